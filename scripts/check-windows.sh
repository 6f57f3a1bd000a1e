#!/usr/bin/env bash
# Compiles the Windows code path with MinGW-w64 (x86_64-w64-mingw32-g++, POSIX threads flavour,
# so that std::mutex and std::condition_variable exist as with MSVC), and runs what can run.
#  - Files that need neither Qt nor libobs (the named-mapping reader, TickClock.cpp,
#    StopSignal.cpp) are compiled for real, linked with tests/windows/tst_windows_platform.cpp
#    into a static Windows program, and that program is run under Wine (Debian's wine64) in a
#    Wine prefix of its own: named mappings read through the reader, the tick clock across its
#    wrap, the stop signal. Set GHM_WINE=0 to compile it without running it.
#  - Every other source of src/ except the POSIX shared memory is compiled syntax-only: no Qt for
#    Windows is installed, so Qt's and libobs's headers come from the Linux install. Those headers
#    select their Windows branches from _WIN32 themselves (Q_OS_WIN, Q_DECL_IMPORT, libobs's
#    windows.h paths); nothing is linked, so the Linux build configuration does not matter.
#  - Every file of src/ with a _WIN32 block must be among the compiled files.
# Fails on any compile error or warning in our code.
set -euo pipefail
cd "$(dirname "$0")/.."

WITH_EXTRAS=1 bash scripts/setup.sh >/dev/null

cxx=x86_64-w64-mingw32-g++-posix
qt="$(pkg-config --variable=includedir Qt5Core)"
out="$(mktemp -d -t ghm-win.XXXXXX)"
trap 'rm -rf "$out"' EXIT
# libobs's headers include SIMDe, and the message path RapidJSON and {fmt}, from /usr/include, which
# must not be searched as a whole (it holds the Linux C library's headers): only those are made
# visible.
mkdir -p "$out/include"
ln -s /usr/include/simde "$out/include/simde"
ln -s /usr/include/rapidjson "$out/include/rapidjson"
ln -s /usr/include/fmt "$out/include/fmt"
flags=(-std=c++17 -Wall -Wextra -Werror -Isrc -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN)
qtflags=(-isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtNetwork" -isystem /usr/include/obs
         -isystem "$out/include"
         -DQT_CORE_LIB -DQT_NETWORK_LIB -DFMT_HEADER_ONLY -Wno-attributes)

real=(src/platform/NamedMapping_win.cpp src/platform/TickClock.cpp src/platform/StopSignal.cpp)
mapfile -t syntax < <(find src -name '*.cpp' ! -name '*_posix.cpp' | sort)

status=0
for f in "${real[@]}"; do
  echo "check-windows: compile $f"
  "$cxx" "${flags[@]}" -O2 -c "$f" -o "$out/$(basename "$f").o" || status=1
done
for f in "${syntax[@]}"; do
  echo "check-windows: syntax $f"
  "$cxx" "${flags[@]}" "${qtflags[@]}" -fsyntax-only "$f" || status=1
done

program="$out/tst_windows_platform.exe"
echo "check-windows: link $(basename "$program")"
if "$cxx" "${flags[@]}" -O2 -static tests/windows/tst_windows_platform.cpp "${real[@]}" -o "$program"; then
  if [ "${GHM_WINE:-1}" != "0" ]; then
    echo "check-windows: run $(basename "$program") under Wine"
    # A prefix and a home of its own in the scratch folder: nothing of the user's Wine is used
    # or changed, and two runs side by side never meet.
    if ! HOME="$out/home" WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all \
        timeout 600 /usr/lib/wine/wine64 "$program" 2> >(grep -v -e 'rundll32.exe' -e 'configuration' >&2); then
      echo "check-windows: the Windows platform checks failed under Wine" >&2
      status=1
    fi
    # The prefix's server outlives the program by a few seconds: wait for it, so that it is gone
    # before the scratch folder is.
    HOME="$out/home" WINEPREFIX="$out/wine-prefix" /usr/lib/wine/wineserver64 -w || true
  fi
else
  status=1
fi

# Every _WIN32 block must be seen by one of the compiles above.
while IFS= read -r f; do
  case "$f" in
    *.h)
      # A header is covered when a compiled source includes it.
      if ! grep -lq "#include \"${f#src/}\"" "${syntax[@]}"; then
        echo "check-windows: $f has a _WIN32 block but no compiled source includes it" >&2
        status=1
      fi ;;
    *)
      if ! printf '%s\n' "${syntax[@]}" | grep -qx "$f"; then
        echo "check-windows: $f has a _WIN32 block but is not compiled" >&2
        status=1
      fi ;;
  esac
done < <(grep -rlE '_WIN32|defined\(WIN32\)|Q_OS_WIN' src | sort)

if [ "$status" -ne 0 ]; then
  echo "check-windows: FAILED" >&2
else
  echo "check-windows: ok (${#real[@]} compiled and run, ${#syntax[@]} syntax-checked)"
fi
exit "$status"
