#!/usr/bin/env bash
# Builds the module and its test suites twice, with AddressSanitizer + UndefinedBehaviorSanitizer
# (LeakSanitizer included) and with ThreadSanitizer, and runs the whole CTest suite in each under a
# private X display. Any sanitizer report stops the test it occurs in and fails the run.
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
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DGHM_SANITIZE="$kind" -DGHM_BUILD_TESTS=ON -DGHM_BUILD_TOOLS=OFF -DGHM_BUILD_BENCH=OFF \
    -DGHM_BUILD_FUZZ=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  if [ "$kind" = thread ]; then
    # shellcheck disable=SC2046
    g++ -std=c++17 -fPIC -shared -O1 $(pkg-config --cflags Qt5Core) -o "$dir/qt-tsan-shim.so" \
      "$supp/qt-tsan-shim.cpp" $(pkg-config --libs Qt5Core) -ldl
    env_ref+=("LD_PRELOAD=$root/$dir/qt-tsan-shim.so")
  fi
  echo "== sanitizer tests: $kind (build took $((SECONDS - start)) s)"
  local test_start=$SECONDS status=0
  env "${env_ref[@]}" GHM_SANITIZER_RUN="$kind" \
    bash scripts/with-display.sh ctest --test-dir "$dir" --output-on-failure -j"$jobs" \
    --timeout "${GHM_SANITIZER_TIMEOUT:-900}" || status=$?
  echo "== sanitizer $kind: tests took $((SECONDS - test_start)) s, exit $status"
  return "$status"
}

overall=0
for kind in "${kinds[@]}"; do
  run_kind "$kind" || overall=1
done
exit "$overall"
