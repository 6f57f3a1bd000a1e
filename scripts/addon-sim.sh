# Sourced by the scripts that run a host beside the simulated add-on: starts the add-on
# simulator in the background and stops it again, at the latest when the script ends.
#
#   source scripts/addon-sim.sh
#   start_addon_sim BUILD_DIR LOG [ARGUMENT...]   (ghm-addon-sim with the arguments, output to LOG)
#   stop_addon_sim

addon_pid=""

start_addon_sim() {
  local build="$1" log="$2"
  shift 2
  "$build/tools/ghm-addon-sim" "$@" >"$log" 2>&1 &
  addon_pid=$!
}

stop_addon_sim() {
  if [ -n "$addon_pid" ] && kill -0 "$addon_pid" 2>/dev/null; then
    kill -TERM "$addon_pid" 2>/dev/null || true
    wait "$addon_pid" 2>/dev/null || true
  fi
  addon_pid=""
}

trap stop_addon_sim EXIT
trap 'exit 130' INT TERM
