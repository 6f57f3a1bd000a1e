#!/usr/bin/env bash
# Builds the module and its test suites twice, with AddressSanitizer + UndefinedBehaviorSanitizer
# (LeakSanitizer included) and with ThreadSanitizer, and runs the whole CTest suite in each under a
# private X display. Any sanitizer report stops the test it occurs in and fails the run. The
# OBS Studio suite runs inside stock OBS Studio with our plug-ins
# instrumented (see obs_sanitizer_env), in both builds; with GHM_SANITIZER_SOAK_SECONDS set, the
# address build also runs a soak of that length (scripts/soak.sh).
# Usage: bash scripts/test-sanitizers.sh [address|thread]...   (default: both)
# Build directories: build-asan and build-tsan (override with GHM_ASAN_DIR / GHM_TSAN_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

kinds=("$@")
[ "${#kinds[@]}" -gt 0 ] || kinds=(address thread)
jobs="${GHM_JOBS:-$(nproc)}"

WITH_EXTRAS="${WITH_EXTRAS:-1}" bash scripts/setup.sh

supp="$root/tests/sanitizers"
# The libobs fixture's own leak check (bnum_allocs) stays in force; the sanitizers add theirs.
asan_env=(
  "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:fast_unwind_on_malloc=0:malloc_context_size=30:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1:print_suppressions=0:suppressions=$supp/asan.supp"
  "LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
)
# Qt, glib, libobs and Mesa are not built with ThreadSanitizer: what their own code does through
# intercepted calls is not checked (ignore_noninstrumented_modules), and the preloaded shim makes
# Qt's futex-based locks and thread hand-overs that our code goes through visible (see the shim).
tsan_env=(
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:report_signal_unsafe=0:print_suppressions=0:suppressions=$supp/tsan.supp"
)

# Stock OBS Studio is not built with the sanitizers; the OBS Studio suite's plug-ins (ours and
# the test plug-in) are. OBS gets the runtime of the build's compiler preloaded, options of its
# own and suppressions of OBS's own findings (tests/sanitizers/obs-*.supp); the test processes keep
# the options above. Under ASan a shim keeps unloaded plug-ins mapped for the leak report, and
# stacks are taken from frame pointers (the exact unwinder through OBS's and Mesa's uninstrumented
# code takes minutes per frame); under TSan the Qt shim is preloaded into OBS too.
obs_sanitizer_env() {
  local kind="$1" dir="$2" compiler runtime
  compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")"
  local short=asan
  [ "$kind" = thread ] && short=tsan
  if "$compiler" --version | grep -q clang; then
    runtime="$("$compiler" -print-file-name="libclang_rt.$short-x86_64.so")"
  else
    runtime="$("$compiler" -print-file-name="lib$short.so")"
  fi
  if [ "$kind" = address ]; then
    g++ -shared -fPIC -O1 -o "$dir/keep-modules-shim.so" "$supp/keep-modules-shim.cpp"
    obs_env=(
      "GHM_OBS_PRELOAD=$runtime $root/$dir/keep-modules-shim.so"
      "GHM_OBS_ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:fast_unwind_on_malloc=1:malloc_context_size=20:detect_stack_use_after_return=0:print_suppressions=0:suppressions=$supp/asan.supp"
      "GHM_OBS_LSAN_OPTIONS=suppressions=$supp/obs-lsan.supp:print_suppressions=0"
    )
  else
    cat "$supp/tsan.supp" "$supp/obs-tsan.supp" >"$dir/obs-tsan-all.supp"
    obs_env=(
      "GHM_OBS_PRELOAD=$runtime $root/$dir/qt-tsan-shim.so"
      "GHM_OBS_TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:report_signal_unsafe=0:print_suppressions=0:suppressions=$root/$dir/obs-tsan-all.supp"
    )
  fi
}

run_kind() {
  local kind="$1" dir env_name
  case "$kind" in
    address) dir="${GHM_ASAN_DIR:-build-asan}"; env_name=asan_env ;;
    thread) dir="${GHM_TSAN_DIR:-build-tsan}"; env_name=tsan_env ;;
    *) echo "test-sanitizers: unknown kind '$kind' (address or thread)" >&2; return 2 ;;
  esac
  local -n env_ref="$env_name"
  local start=$SECONDS
  echo "== sanitizer build: $kind in $dir"
  # Debug information and a little optimisation keep stacks readable without making the suites
  # crawl; tools and benches are not needed by the tests.
  # The tools too: the OBS Studio suite needs the simulated add-on.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DGHM_SANITIZE="$kind" -DGHM_BUILD_TESTS=ON -DGHM_BUILD_TOOLS=ON -DGHM_BUILD_BENCH=OFF \
    -DGHM_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ "$kind" = thread ]; then
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -shared -O1 $(pkg-config --cflags Qt5Core) -o "$dir/qt-tsan-shim.so" \
      "$supp/qt-tsan-shim.cpp" $(pkg-config --libs Qt5Core) -ldl
    env_ref+=("LD_PRELOAD=$root/$dir/qt-tsan-shim.so")
  fi
  obs_sanitizer_env "$kind" "$dir"
  env_ref+=("${obs_env[@]}")
  # The game picture's suite (a tools library, never shipped) renders through Mesa, whose
  # uninstrumented frames the exact unwinder takes minutes over: it stays out, as before the tools
  # were built here. Packaging is the same in every build: the .deb's tests run in the plain suite
  # only (cpack under the TSan shim took three minutes).
  local skip=(-E '^tst_gamepicture$')
  [ "$kind" = thread ] && skip=(-E '^(tst_gamepicture|package_plugin|tst_obsstudio_installedPackage_.*)$')
  echo "== sanitizer tests: $kind (build took $((SECONDS - start)) s)"
  local test_start=$SECONDS status=0
  env "${env_ref[@]}" GHM_SANITIZER_RUN="$kind" \
    bash scripts/with-display.sh ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${skip[@]}" \
    --timeout "${GHM_SANITIZER_TIMEOUT:-900}" || status=$?
  echo "== sanitizer $kind: tests took $((SECONDS - test_start)) s, exit $status"
  if [ "$kind" = address ] && [ "${GHM_SANITIZER_SOAK_SECONDS:-0}" -gt 0 ]; then
    local soak_start=$SECONDS soak_status=0
    env "${env_ref[@]}" GHM_SANITIZER_RUN="$kind" SKIP_SETUP=1 SKIP_BUILD=1 BUILD_DIR="$dir" SOAK_OUT="$dir/soak" \
      bash scripts/soak.sh "$GHM_SANITIZER_SOAK_SECONDS" || soak_status=$?
    echo "== sanitizer $kind: soak of $GHM_SANITIZER_SOAK_SECONDS s took $((SECONDS - soak_start)) s, exit $soak_status"
    [ "$soak_status" -eq 0 ] || status=1
  fi
  return "$status"
}

overall=0
for kind in "${kinds[@]}"; do
  run_kind "$kind" || overall=1
done
exit "$overall"
