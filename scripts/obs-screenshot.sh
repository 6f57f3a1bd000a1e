#!/usr/bin/env bash
# docs/obs-studio-live.png: OBS Studio with the game capture on its canvas (left) and the viewer
# preview page following the same session over the plug-in's WebSocket (right), both taken at
# the same packet. Runs OBS on a private Xvfb (scripts/with-display.sh), the preview in headless
# Chromium; the game is replayed four times slower than recorded so that both shots show the
# same moment.
#   bash scripts/obs-screenshot.sh            (after bash scripts/setup.sh; npm packages from the lock file)
#   SHOT_AT=24 bash scripts/obs-screenshot.sh (the packet count to take the shots at)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# OBS and the shot of its window get a screen of their own, from the one display launcher.
if [ "${GHM_SHOT_ON_DISPLAY:-0}" != 1 ]; then
  GHM_SHOT_ON_DISPLAY=1 GHM_PRIVATE_DISPLAY=1 GHM_SCREEN=1600x900x24 exec bash scripts/with-display.sh \
    bash scripts/obs-screenshot.sh "$@"
fi
root="$(pwd)"
out="${SHOT_OUT:-docs/obs-studio-live.png}"
shot_at="${SHOT_AT:-24}"
work="$(mktemp -d /tmp/ghm-obs-shot-XXXXXX)"

(cd viewer && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run --silent build && npm run --silent build:dev)

# The recorded game, slowed down.
python3 - "$root/samples/hearthstone-game.jsonl" "$work/slow-game.jsonl" <<'PY'
import json, sys
with open(sys.argv[1]) as src, open(sys.argv[2], "w") as dst:
    for line in src:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        entry = json.loads(line)
        entry["delayMs"] = entry["delayMs"] * 4
        dst.write(json.dumps(entry, separators=(",", ":")) + "\n")
PY
ws_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
web_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# exec: the cleanup stops the server itself, not a shell around it.
(cd viewer && exec python3 -m http.server "$web_port" --bind 127.0.0.1 >"$work/http.log" 2>&1) &
pids+=($!)

SKIP_SETUP=1 DEMO_SAMPLE="$work/slow-game.jsonl" DEMO_WS_PORT="$ws_port" DEMO_START_WHEN="$work/go" \
  bash scripts/obs-demo.sh >"$work/demo.log" 2>&1 &
demo_pid=$!
pids+=("$demo_pid")

sleep 1
node scripts/obs-screenshot.mjs "http://127.0.0.1:$web_port/preview/index.html?ws=ws://127.0.0.1:$ws_port" \
  "$work/go" "$shot_at" "$work/obs.png" "$work/preview.png"
wait "$demo_pid" || { echo "obs-screenshot: the OBS run failed (see $work/demo.log)" >&2; exit 1; }

# OBS's window without the empty screen around it, beside the page at the same height.
convert "$work/obs.png" -trim +repage "$work/obs-window.png"
height="$(identify -format '%h' "$work/obs-window.png")"
convert "$work/obs-window.png" \( "$work/preview.png" -resize "x$height" \) -background '#1e1e1e' -gravity north +append "$out"
echo "obs-screenshot: wrote $out (the parts are in $work)"
