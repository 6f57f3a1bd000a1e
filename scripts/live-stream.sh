#!/usr/bin/env bash
# A live stream on this machine, for checks of the viewers' players against the real thing:
# starts nginx with Debian's RTMP module (its own configuration in a temporary folder, RTMP and
# HTTP on 127.0.0.1 only, HLS on: 2 s segments, all kept), stock OBS Studio headless with the
# plug-in, the stand-in capture of the game and the simulated add-on (the recorded game in a
# loop, or a flood of board messages), and streams x264 to nginx. Everything stays on loopback.
#
#   bash scripts/live-stream.sh [--seconds N] [--bframes N] [--rate N] [--fps N] [--reconnect S] [--out DIR] [-- CHECKER [ARGS...]]
#
# Without a checker OBS streams for --seconds (default 60). With one, the checker starts with OBS
# (the playlist appears a few seconds later, with nginx's first segment: poll for it), and OBS
# stops streaming and exits when the checker ends; the script's exit status is the checker's (1 if OBS itself failed, 2 if
# nothing could start). The checker's environment has:
#   GHM_HLS_URL        http://127.0.0.1:PORT/hls/game.m3u8, the live playlist (CORS open)
#   GHM_HLS_FOLDER     the folder nginx writes the playlist and the game-N.ts segments into
#   GHM_PACKET_FOLDER  the plug-in's packet folder: packets-<date>_<time>.bin, every packet the
#                      module pushed, in order, as [u32 LE length][bytes] records, written as
#                      they are pushed (tools/README.md, ghm-decode-packets)
# The stream carries each packet in an H.264 SEI message of type 5 on the frame it belongs on
# (docs/protocol.md, section 4). --out DIR keeps DIR/hls/ (playlist and segments) and
# DIR/packets.bin after the run. --bframes sets x264's B-frames (default 0), --rate N replaces the
# recorded game by N board messages a second, --fps OBS's frame rate (default 30; 640x360 output
# of a 1920x1080 canvas, 1000 kbit/s, a keyframe every 2 s); --reconnect S stops streaming S s
# after it started and starts it again. Lines starting "live-stream:" on
# stderr name the URL and folders when streaming starts and the plug-in's account at the end.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build_dir="${BUILD_DIR:-build}"
if [ "${SKIP_BUILD:-0}" != "1" ]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" -j"${JOBS:-6}" --target ghm-live-stream
fi
exec bash scripts/with-display.sh "$build_dir/tests/obsstudio/ghm-live-stream" "$@"
