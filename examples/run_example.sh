#!/usr/bin/env bash
# Runs an example host on a fresh datafile and compares what it prints with
# the expected text; a mismatch shows the diff.
# Usage: run_example.sh PROGRAM ORVEXMKDB EXPECTED
set -euo pipefail
program="$1" mkdb="$2" expected="$3"
base="${ORX_TEST_TMP:-/tmp}"
mkdir -p "$base"
dir="$(mktemp -d "$base/orx-example-XXXXXX")"
trap 'rm -rf "$dir"' EXIT

"$mkdb" "$dir/example.dat" >/dev/null
status=0
"$program" "$dir/example.dat" >"$dir/actual.out" 2>&1 || status=$?
if ! diff -u "$expected" "$dir/actual.out"; then
  echo "$(basename "$program"): output differs from $expected" >&2
  exit 1
fi
if [[ $status -ne 0 ]]; then
  echo "$(basename "$program") exited with $status" >&2
  exit 1
fi
