# `cpack` in the build folder: the plug-in alone, as a .deb installed system-wide and as a
# .tar.gz unpacked into ~/.config/obs-studio/plugins/ (see the README).
set(CPACK_PACKAGE_NAME "gamehandler-obs")
set(CPACK_PACKAGE_VENDOR "GameHandlerModule")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OBS Studio plug-in carrying a running game's cards into the live stream")
set(CPACK_PACKAGE_DESCRIPTION "Hosts the game handler module inside OBS Studio: it finds the game's add-on,\n\
follows the capture of the game in the program scene and writes the game's stream packets\n\
beside the stream, to a local WebSocket and beside every recording.")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
# Each generator packs its own component (chosen in PackagingPerGenerator.cmake).
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/PackagingPerGenerator.cmake")

set(CPACK_DEBIAN_SYSTEM_PACKAGE_NAME "gamehandler-obs")
set(CPACK_DEBIAN_SYSTEM_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "GameHandlerModule developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
# The libraries' own dependencies (libobs, Qt Core, Network, WebSockets, Widgets, ...) from
# dpkg-shlibdeps; OBS Studio itself, whose front end loads the plug-in, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "obs-studio (>= 29)")

set(CPACK_ARCHIVE_PERUSER_FILE_NAME "gamehandler-obs-${PROJECT_VERSION}-linux-x86_64-per-user")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)

include(CPack)
