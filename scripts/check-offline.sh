#!/usr/bin/env bash
# Fails when an output that a test, demo or soak kept shows a name lookup or a connection meant
# for somewhere other than this machine: Qt's "host not found" and "network unreachable", the
# resolver's own words, Chromium's, or a request the module logged to an address that is not
# loopback. Reads the text files below each folder given (CTest's log of every test's output,
# the soak's and the demos' outputs).
# Usage: bash scripts/check-offline.sh FOLDER...
set -uo pipefail
[ "$#" -gt 0 ] || { echo "usage: check-offline.sh FOLDER..." >&2; exit 2; }

pattern='HostNotFoundError|NetworkUnreachable|Temporary failure in name resolution|Name or service not known|Could not resolve host'
pattern+='|ERR_NAME_NOT_RESOLVED|ERR_INTERNET_DISCONNECTED'
pattern+='|error URL: (?!https?://(127\.\d+\.\d+\.\d+|localhost|\[::1\])[:/])'

folders=()
for folder in "$@"; do
  [ -d "$folder" ] && folders+=("$folder")
done
if [ "${#folders[@]}" -eq 0 ]; then
  echo "check-offline: none of $* exists: nothing to read" >&2
  exit 1
fi
hits=$(grep -rIP --include='*.log' --include='*.txt' --include='*.jsonl' -e "$pattern" "${folders[@]}" 2>/dev/null | head -20)
read_count=$(find "${folders[@]}" -type f \( -name '*.log' -o -name '*.txt' -o -name '*.jsonl' \) | wc -l)
if [ -n "$hits" ]; then
  echo "check-offline: FAILED: a run reached for a name or an address off this machine:" >&2
  printf '%s\n' "$hits" >&2
  exit 1
fi
echo "check-offline: no lookup and no address off this machine in $read_count output files"
