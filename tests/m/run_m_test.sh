#!/usr/bin/env bash
# run_m_test.sh SHELL ORVEXMKDB SCRIPT EXPECTED TMPDIR
#
# Runs one M script through the standard-I/O shell on a datafile made fresh
# for it:
#     SHELL -d <fresh datafile> -p 0 -x @SCRIPT -h
# and compares what it prints with EXPECTED; the run must also end with exit
# code 0. When a file named like the script with the ending .in instead of .m
# exists beside it, it is the shell's standard input (else /dev/null). On a
# mismatch the difference is shown with diff -u and the test fails.
set -u

if [ $# -ne 5 ]; then
  echo "usage: $0 SHELL ORVEXMKDB SCRIPT EXPECTED TMPDIR" >&2
  exit 2
fi
shell=$1
mkdb=$2
script=$3
expected=$4
tmp=$5

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -x "$shell" ] || fail "the shell $shell is not there (build the target orvexletstd)"
[ -x "$mkdb" ] || fail "the datafile tool $mkdb is not there (build the target orvexmkdb)"
[ -f "$script" ] || fail "no script $script"
[ -f "$expected" ] || fail "no expected output $expected"

# Absolute names: the shell runs in a directory of its own.
shell=$(readlink -f "$shell")
mkdb=$(readlink -f "$mkdb")
script=$(readlink -f "$script")
expected=$(readlink -f "$expected")
name=$(basename "$script" .m)
input="${script%.m}.in"
[ -f "$input" ] || input=/dev/null

# A directory of its own for every run: the datafile, its before-image and
# journal files, and the copy of the script. The shell is started inside it
# so that the names it is given stay short (its option values hold at most
# 255 characters).
work="$tmp/$name"
rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"
cp "$script" "$work/script.m" || fail "cannot copy $script"
(cd "$work" && "$mkdb" test.dat >mkdb.log 2>&1) || fail "$mkdb test.dat failed: $(cat "$work/mkdb.log")"

# A script that hangs fails instead of stopping the test run.
limit=${ORX_M_TEST_TIMEOUT:-60}
(cd "$work" && timeout -k 5 "$limit" "$shell" -d test.dat -p 0 -x @script.m -h \
    <"$input" >actual.out 2>stderr.out)
code=$?

status=0
if [ $code -eq 124 ] || [ $code -eq 137 ]; then
  echo "FAIL: $name did not end within $limit s" >&2
  status=1
elif [ $code -ne 0 ]; then
  echo "FAIL: $name ended with exit code $code (expected 0)" >&2
  status=1
fi
if ! diff -u --label "expected ($expected)" --label "actual (shell output)" \
    "$expected" "$work/actual.out"; then
  echo "FAIL: $name printed other output than $expected (see the diff above)" >&2
  status=1
fi
if [ -s "$work/stderr.out" ]; then
  echo "--- standard error of the shell:" >&2
  cat "$work/stderr.out" >&2
fi
[ $status -eq 0 ] && rm -rf "$work"
exit $status
