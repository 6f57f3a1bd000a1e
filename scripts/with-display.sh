#!/usr/bin/env bash
# Runs a command with an X display: the current one if DISPLAY is set, else a private Xvfb that
# lives as long as the command. libobs needs a display to start its graphics on Linux.
set -euo pipefail

# GHM_PRIVATE_DISPLAY=1 starts a private server even when DISPLAY is set (for screenshots of a
# screen of its own); GHM_SCREEN sets that server's screen (default 1280x1024x24).
if [ -n "${DISPLAY:-}" ] && [ "${GHM_PRIVATE_DISPLAY:-0}" != 1 ]; then
  exec "$@"
fi

# Xvfb picks a free display number itself and reports it (-displayfd), so that several of these
# started at once never share, or kill, each other's server.
number_file="$(mktemp)"
Xvfb -displayfd 5 -screen 0 "${GHM_SCREEN:-1280x1024x24}" -nolisten tcp 5>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -f "$number_file"' EXIT

number=""
for _ in $(seq 1 200); do
  number="$(tr -dc '0-9' < "$number_file")"
  [ -n "$number" ] && [ -e "/tmp/.X11-unix/X${number}" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "with-display: Xvfb failed to start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ -z "$number" ]; then
  echo "with-display: Xvfb did not report a display" >&2
  exit 1
fi

# What runs inside uses this server, and so do the launchers it starts itself.
unset GHM_PRIVATE_DISPLAY GHM_SCREEN
export DISPLAY=":${number}"
"$@"
