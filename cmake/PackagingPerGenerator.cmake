# Read by cpack once per generator: the .deb holds the system-wide layout under /usr, the
# .tar.gz the per-user layout from its root (gamehandler-obs/bin/64bit, gamehandler-obs/data).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL system)
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
else()
  set(CPACK_COMPONENTS_ALL peruser)
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()
