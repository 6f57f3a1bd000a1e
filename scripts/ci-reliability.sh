#!/usr/bin/env bash
# The reliability checks, in order: sanitizer builds and suites (ASan+UBSan with LeakSanitizer,
# then ThreadSanitizer), the libFuzzer targets, the Windows compile check with the platform checks run under Wine. Every stage runs even
# when an earlier one failed; the script fails if any did, and prints each stage's time.
# Usage: bash scripts/ci-reliability.sh    (GHM_FUZZ_SECONDS sets the time per fuzz target)
set -uo pipefail
cd "$(dirname "$0")/.."

WITH_EXTRAS=1 bash scripts/setup.sh || exit 1

failed=()
summary=()
stage() {
  local name="$1"
  shift
  local start=$SECONDS
  echo "=== reliability stage: $name"
  if "$@"; then
    summary+=("$name: ok, $((SECONDS - start)) s")
  else
    summary+=("$name: FAILED, $((SECONDS - start)) s")
    failed+=("$name")
  fi
}

stage "asan+ubsan+lsan suites" bash scripts/test-sanitizers.sh address
stage "tsan suites" bash scripts/test-sanitizers.sh thread
stage "fuzz" bash scripts/fuzz.sh "${GHM_FUZZ_SECONDS:-60}"
stage "windows compile and run under wine" bash scripts/check-windows.sh

echo "=== reliability summary"
printf '  %s\n' "${summary[@]}"
[ "${#failed[@]}" -eq 0 ]
