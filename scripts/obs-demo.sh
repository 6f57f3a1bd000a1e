#!/usr/bin/env bash
# Stock OBS Studio hosting the module, with nobody at the keyboard: installs OBS Studio and the
# build's packages, builds, prepares a throw-away OBS configuration (a profile streaming to a
# local udp:// target, a scene with a stand-in game capture that draws the recorded game and the
# add-on's window), starts the simulated add-on and OBS with the plug-in, goes live, plays the
# sample game, stops, closes OBS and prints every stream packet the plug-in's push module got.
#
#   bash scripts/obs-demo.sh                 (as root on Debian 12; installs what is missing first)
#   SKIP_SETUP=1 bash scripts/obs-demo.sh    (the packages are known to be there)
#   DEMO_KEEP_OPEN=1 bash scripts/obs-demo.sh  (on a display: OBS stays open after the game; close it yourself)
#   DEMO_WS_PORT=4479 bash scripts/obs-demo.sh (the viewer preview follows ws://127.0.0.1:4479)
#   DEMO_SAMPLE=FILE                          (another recorded game for the add-on and the capture)
#   DEMO_START_WHEN=FILE                      (go live only once FILE says "go", e.g. when a viewer is connected)
#
# Runs on the current display when DISPLAY is set, else on a private Xvfb. Exits with 0 when the
# game's packets arrived and OBS closed cleanly.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$(pwd)"
build_dir="${BUILD_DIR:-build}"

if [ "${SKIP_SETUP:-0}" != "1" ]; then
  bash scripts/setup.sh
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target gamehandler-obs ghm-obs-testkit ghm-addon-sim ghm-decode-packets
build="$(cd "$build_dir" && pwd)"

run="$(mktemp -d /tmp/ghm-obs-demo-XXXXXX)"
config="$run/config/obs-studio"
packet_folder="$run/packets"
sample="${DEMO_SAMPLE:-$root/samples/hearthstone-game.jsonl}"
ws_port="${DEMO_WS_PORT:-4479}"
announcement="ghm-obs-demo-$$"

mkdir -p "$config/basic/profiles/Demo" "$config/basic/scenes" "$config/plugin_config/gamehandler-obs"
for plugin in gamehandler-obs ghm-obs-testkit; do
  mkdir -p "$config/plugins/$plugin/bin/64bit" "$build/obs-plugins/$plugin/data"
  ln -s "$build/obs-plugins/$plugin/bin/64bit/$plugin.so" "$config/plugins/$plugin/bin/64bit/"
  # The data folder holds the plug-in's locale: the dialog's and the dock's texts.
  ln -s "$build/obs-plugins/$plugin/data" "$config/plugins/$plugin/data"
done

# No first-run wizard and no questions: nobody may be there to answer them.
cat >"$config/global.ini" <<INI
[General]
FirstRun=true
LastVersion=486539266
ConfirmOnExit=false
WarnBeforeStartingStream=false
WarnBeforeStoppingStream=false
[Basic]
Profile=Demo
ProfileDir=Demo
SceneCollection=Demo
SceneCollectionFile=Demo
INI
cat >"$config/basic/profiles/Demo/basic.ini" <<INI
[General]
Name=Demo
[Output]
Mode=Simple
[SimpleOutput]
StreamEncoder=x264
Preset=ultrafast
VBitrate=1000
FilePath=$run
[Video]
BaseCX=1920
BaseCY=1080
OutputCX=1280
OutputCY=720
FPSCommon=30
INI
# A udp:// server: OBS streams MPEG-TS to the local machine, no network and no account needed.
cat >"$config/basic/profiles/Demo/service.json" <<JSON
{"type":"rtmp_custom","settings":{"server":"udp://127.0.0.1:9","key":""}}
JSON
cat >"$config/basic/scenes/Demo.json" <<JSON
{"name":"Demo","current_scene":"Live","current_program_scene":"Live","scene_order":[{"name":"Live"}],
 "sources":[
  {"id":"ghm_game_capture","versioned_id":"ghm_game_capture","name":"Hearthstone",
   "settings":{"window":"Hearthstone:UnityWndClass:Hearthstone.exe","sample":"$sample"}},
  {"id":"ghm_window_capture","versioned_id":"ghm_window_capture","name":"Deck tracker",
   "settings":{"window":"HearthstoneOfficialAddon:Qt5QWindowIcon:HearthstoneOfficialAddon.exe","width":320,"height":720}},
  {"id":"scene","versioned_id":"scene","name":"Live","settings":{"id_counter":2,"items":[
   {"name":"Hearthstone","id":1,"pos":{"x":240,"y":135},"scale":{"x":0.75,"y":0.75},"rot":0,"align":5,
    "bounds_type":0,"bounds_align":0,"bounds":{"x":0,"y":0},"crop_left":0,"crop_top":0,"crop_right":0,"crop_bottom":0,"visible":true},
   {"name":"Deck tracker","id":2,"pos":{"x":1600,"y":180},"scale":{"x":0.5,"y":0.5},"rot":0,"align":5,
    "bounds_type":0,"bounds_align":0,"bounds":{"x":0,"y":0},"crop_left":0,"crop_top":0,"crop_right":0,"crop_bottom":0,"visible":true}]}}
 ]}
JSON
# The host's side of the streamer: a room, so that the module looks for the game.
cat >"$config/plugin_config/gamehandler-obs/settings.json" <<JSON
{"roomId":123456,"token":"demo-token","signature":"demo-signature","packetFolder":"$packet_folder","webSocketPort":$ws_port}
JSON
# It holds the platform token: readable by its owner alone, as the settings dialog writes it.
chmod 600 "$config/plugin_config/gamehandler-obs/settings.json"
# Go live, play the game to its end, stop, close OBS (or leave it open).
quit_step=',{"do":"stopStreaming"},{"wait":"event","event":"streamingStopped"},{"do":"quit"}'
if [ "${DEMO_KEEP_OPEN:-0}" = "1" ]; then quit_step=""; fi
start_step=""
if [ -n "${DEMO_START_WHEN:-}" ]; then
  start_step="{\"wait\":\"text\",\"file\":\"$DEMO_START_WHEN\",\"text\":\"go\",\"timeoutMs\":120000},"
fi
cat >"$run/plan.json" <<JSON
[$start_step{"do":"startStreaming"},{"wait":"event","event":"streamingStarted"},
 {"wait":"packets","file":"$packet_folder","type":47,"timeoutMs":120000}$quit_step]
JSON

source scripts/addon-sim.sh
export GHM_ANNOUNCEMENT_NAME="$announcement"
start_addon_sim "$build" "$run/addon-sim.log" --sample "$sample"

echo "obs-demo: OBS Studio's configuration and output are in $run"
echo "obs-demo: packets are served on ws://127.0.0.1:$ws_port (viewer preview: ?ws=ws://127.0.0.1:$ws_port)"
set +e
# OBS's RTMP services list updates itself from the internet at start: a proxy on a closed loopback
# port keeps that on this machine.
HOME="$run" XDG_CONFIG_HOME="$run/config" GHM_OBS_PLAN="$run/plan.json" GHM_OBS_RESULT="$run/result.json" \
  GHM_OBS_FOLLOW_PACKETS="$packet_folder" \
  http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 ALL_PROXY=http://127.0.0.1:9 \
  no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1 \
  timeout "${DEMO_SECONDS:-600}" bash scripts/with-display.sh \
  obs --multi --collection Demo --profile Demo --scene Live --disable-updater --disable-missing-files-check \
  >"$run/obs.log" 2>&1
obs_status=$?
set -e
stop_addon_sim

# The session's packet file: the plug-in writes a new one, named for its start, each time OBS starts.
packets="$(ls -t "$packet_folder"/packets-*.bin 2>/dev/null | head -n 1 || true)"
echo "obs-demo: decoded stream packets of ${packets:-(no packet file)}:"
"$build/tools/ghm-decode-packets" "$packets" || true
echo "obs-demo: the plug-in's and the module's lines in OBS's log:"
grep -E "\[gamehandler-obs\]|PluginMgr|Hearthstone|hearthStone|memory leaks" "$run/obs.log" | sed 's/^/  /' || true
echo "obs-demo: the add-on simulator's side:"
sed 's/^/  /' "$run/addon-sim.log"
count=$([ -n "$packets" ] && "$build/tools/ghm-decode-packets" "$packets" 2>/dev/null | grep -c '"type":"0x[12]' || true)
count="${count:-0}"
echo "obs-demo: $count game packets; OBS exit status $obs_status"
if [ "$obs_status" -ne 0 ] || [ "$count" -eq 0 ]; then
  exit 1
fi
