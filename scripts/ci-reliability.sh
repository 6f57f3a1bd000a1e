#!/usr/bin/env bash
# The reliability checks, in order: sanitizer builds and suites (ASan+UBSan with LeakSanitizer,
# then ThreadSanitizer), the libFuzzer targets, a three-minute soak in OBS Studio, the Windows
# compile check with the platform checks run under Wine. Every stage runs even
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

# The address stage also runs the OBS Studio suite inside stock OBS Studio and a one-minute soak
# there, the plug-ins instrumented.
stage "asan+ubsan+lsan suites, OBS Studio suite and soak" env GHM_SANITIZER_SOAK_SECONDS="${GHM_SANITIZER_SOAK_SECONDS:-60}" \
  bash scripts/test-sanitizers.sh address
stage "tsan suites" bash scripts/test-sanitizers.sh thread
stage "fuzz" bash scripts/fuzz.sh "${GHM_FUZZ_SECONDS:-60}"
# An evening in OBS Studio, compressed to three minutes (scripts/soak.sh 1800 for half an hour).
stage "soak in OBS Studio" env SKIP_SETUP=1 BUILD_DIR="${GHM_SOAK_BUILD_DIR:-build-ci}" bash scripts/soak.sh "${GHM_SOAK_SECONDS:-180}"
stage "windows compile and run under wine" bash scripts/check-windows.sh

echo "=== reliability summary"
printf '  %s\n' "${summary[@]}"
[ "${#failed[@]}" -eq 0 ]
