#!/usr/bin/env bash
# The test command: installs what the build needs, configures, builds and runs every test.
# Usage: bash scripts/test.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build}"
jobs="$(nproc)"

bash scripts/setup.sh
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$jobs"
bash scripts/with-display.sh ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
