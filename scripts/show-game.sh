#!/usr/bin/env bash
# The game as a streamer sees it without the real game and add-on: the simulated add-on playing
# the recorded game again and again (--loop), and the game's window (tools/wingame under Wine,
# "Hearthstone", window class hearthstone.exe) showing the picture after each message as the
# add-on sends it. OBS's Window Capture of that window is then the capture of the game. Ctrl-C, or
# closing the window, stops both.
#
#   bash scripts/show-game.sh [--fullscreen] [ghm-addon-sim option...]
#     BUILD_DIR=build            where ghm-addon-sim and tools/wingame/Hearthstone.exe were built
#                                (cmake --build build --target ghm-addon-sim ghm-wingame)
#     WINEPREFIX=...             the Wine prefix (default ~/.local/share/gamehandler/wine, made on
#                                first use, which takes a few seconds)
#     GHM_ANNOUNCEMENT_NAME=...  the add-on's announcement, for a run of its own (give OBS the same)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build="${BUILD_DIR:-build}"
addon="$build/tools/ghm-addon-sim"
game="$build/tools/wingame/Hearthstone.exe"
wine="$(command -v wine64 || command -v wine || true)"
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
if [ ! -x "$addon" ] || [ ! -f "$game" ]; then
  echo "show-game: build them first: cmake --build $build --target ghm-addon-sim ghm-wingame (MinGW builds the game)" >&2
  exit 2
fi
if [ -z "$wine" ]; then
  echo "show-game: no Wine (apt install wine64)" >&2
  exit 2
fi

fullscreen=()
if [ "${1:-}" = "--fullscreen" ]; then
  fullscreen=(--fullscreen)
  shift
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/ghm-show-game-XXXXXX")"
pictures="$work/pictures.txt"
step="$work/step.txt"
shown="$work/shown.txt" # the step the window has on the screen, rewritten once it is painted
addon_pid=""
game_pid=""
finish() {
  if [ -n "$addon_pid" ] && kill -0 "$addon_pid" 2>/dev/null; then
    kill -TERM "$addon_pid" 2>/dev/null || true
    wait "$addon_pid" 2>/dev/null || true
  fi
  # The window closes itself when its control file says so.
  if [ -n "$game_pid" ] && kill -0 "$game_pid" 2>/dev/null; then
    echo quit >"$step"
    for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$game_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The add-on writes the pictures of the game it plays (after its --window, if given) and then
# keeps the step file at the message it last sent.
"$addon" --loop --pictures "$pictures" --picture-step "$step" "$@" &
addon_pid=$!
for _ in $(seq 100); do [ -s "$pictures" ] && [ -s "$step" ] && break; sleep 0.1; done
if [ ! -s "$pictures" ]; then
  echo "show-game: the simulated add-on wrote no pictures" >&2
  exit 1
fi

# Wine names a Unix path on drive Z:.
windows_path() { local path; path="$(realpath "$1")"; printf 'Z:%s' "${path//\//\\}"; }
prefix="${WINEPREFIX:-${XDG_DATA_HOME:-$HOME/.local/share}/gamehandler/wine}"
mkdir -p "$prefix"
# No Mono or Gecko installer is offered on a new prefix: nobody needs them here.
WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  "$wine" "$game" --pictures "$(windows_path "$pictures")" --control "$(windows_path "$step")" \
  --shown "$(windows_path "$shown")" "${fullscreen[@]}" &
game_pid=$!
echo "show-game: the game's window shows the add-on's game; close it or press Ctrl-C to stop"
wait -n "$addon_pid" "$game_pid" || true
