# shell_test_lib.sh - what the program tests in this folder share (sourced,
# not run): the check counters, failure reports and the work folder.
#
#   start_work DIR   empties DIR (made when missing) and enters it
#   fail TEXT        reports one failed check
#   finish           prints the summary and exits: 1 when a check failed
#                    (the work folder is kept to look at), else 0 (removed)
#
# Every run a test makes is bounded by $limit seconds, so a hang fails its
# check instead of the test run.

failures=0
checks=0
limit=30  # seconds any one run may take
work=""

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

start_work() {
  work=$1
  rm -rf "$work"
  mkdir -p "$work" || { echo "FAIL: cannot create $work" >&2; exit 1; }
  cd "$work" || exit 1
}

finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures of $checks checks failed (files in $work)" >&2
    exit 1
  fi
  echo "all $checks checks passed"
  cd / && rm -rf "$work"
  exit 0
}
