#!/usr/bin/env bash
# Installs, idempotently, every Debian package the build, the tests and the tools need.
# Run as root on Debian 12. Set WITH_EXTRAS=1 to add the fuzzing tools, valgrind and the plotting
# library (MinGW and Wine, which also run the cross-compiled Windows platform checks, are in the
# base list).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  # CPack's .deb reads each installed file's kind with file(1) to find the libraries' dependencies.
  file
  qtbase5-dev libqt5network5 libqt5websockets5-dev
  libobs-dev libx11-dev
  xvfb xauth libgl1-mesa-dri libegl-mesa0
  openssl binutils python3
  libbenchmark-dev rapidjson-dev libfmt-dev
  obs-studio
  # The OBS Studio suite's game: a Windows program built with MinGW, run under Wine, on a display
  # with a window manager (OBS's Linux window capture lists windows only under one).
  wine64 g++-mingw-w64-x86-64 openbox
  # Reading recordings back (the OBS suite's recording check).
  ffmpeg
  # A streaming site's ingest on this machine: RTMP in, HLS out (the OBS suite's live stream).
  nginx libnginx-mod-rtmp
  # The screenshot of OBS Studio beside the live preview (obs-screenshot.sh): the display's picture
  # (import) and the two put side by side (convert).
  imagemagick
)
# The viewers' package and its browser check: Debian's Chromium (never a downloaded browser), and
# Node.js with npm unless a node and npm are on PATH already (Debian 12's 18 is enough).
packages+=(chromium)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi
if [ "${WITH_EXTRAS:-0}" = "1" ]; then
  packages+=(clang libfuzzer-14-dev libclang-rt-14-dev valgrind python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
