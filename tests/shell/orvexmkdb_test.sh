#!/usr/bin/env bash
# orvexmkdb_test.sh ORVEXMKDB TMPDIR
#
# Behaviour of the datafile tool as a program: usage and --help, names that
# look like options, megabyte counts, an existing file or folder, folders
# that cannot be made, a file that cannot be created or written (a file size
# limit stands in for a full disk), and that a failure leaves nothing behind.
# Every check compares the exact exit code and the exact texts.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 ORVEXMKDB TMPDIR" >&2
  exit 2
fi
mkdb=$(readlink -f "$1")
tmp=$2
[ -x "$mkdb" ] || { echo "FAIL: no datafile tool at $1 (build the target orvexmkdb)" >&2; exit 1; }

. "$(dirname "$0")/shell_test_lib.sh"
# A run that was killed may have left its unwritable folder immutable.
chattr -i "$tmp/orvexmkdb/locked" 2>/dev/null
start_work "$tmp/orvexmkdb"

# run NAME CODE STDOUT STDERR -- ARGS...: runs the tool with ARGS and checks
# its exit code and both outputs exactly (printf formats without arguments).
run() {
  local name=$1 code=$2 out=$3 err=$4
  shift 5
  checks=$((checks + 1))
  printf "$out" >expected.out
  printf "$err" >expected.err
  timeout -k 5 "$limit" "$mkdb" "$@" >actual.out 2>actual.err
  local got=$?
  [ $got -eq "$code" ] || fail "$name: exit code $got, expected $code (arguments: $*)"
  cmp -s expected.out actual.out || { fail "$name: standard output differs"; diff expected.out actual.out >&2; }
  cmp -s expected.err actual.err || { fail "$name: standard error differs"; diff expected.err actual.err >&2; }
}

# The listing of the folder, the files the checks use themselves left out.
listing() {
  ls -A | grep -v -x -e expected.out -e expected.err -e actual.out -e actual.err | tr '\n' ' '
}

size_of() { stat -c %s "$1" 2>/dev/null || echo none; }

usage='Usage: orvexmkdb PATH [MB]\n  Creates a new datafile PATH of MB megabytes (1 to 131072; 1 when omitted),\n  making any missing folders. An existing file is never touched.\n  PATH must not begin with "-" (write ./-name for such a file).\n       orvexmkdb --upgrade PATH\n  Converts a datafile made by an earlier build to this build'"'"'s block checks.\n'

# --- Usage ----------------------------------------------------------------------
run "--help" 0 "$usage" "" -- --help
run "-h" 0 "$usage" "" -- -h
run "no arguments" 2 "" "$usage" --
run "an empty name" 2 "" "$usage" -- ""
run "too many arguments" 2 "" "$usage" -- x.dat 1 2
for name in -x --help-me -1 --; do
  run "the name $name" 2 "" "orvexmkdb: $name: a datafile name must not begin with \"-\"\n$usage" -- "$name"
done
for mb in 0 abc 1x -1 131073 99999999999; do
  run "$mb megabytes" 2 "" "$usage" -- x.dat "$mb"
done
checks=$((checks + 1))
[ -z "$(listing)" ] || fail "refused arguments left files behind: $(listing)"

# --- Creation -------------------------------------------------------------------
run "a new datafile" 0 "" "" -- new.dat
run "two megabytes" 0 "" "" -- two.dat 2
run "missing folders are made" 0 "" "" -- sub/dir/deep.dat
run "a name beginning with - written as ./-name" 0 "" "" -- ./-dash.dat
checks=$((checks + 1))
for f in new.dat:1048576 two.dat:2097152 sub/dir/deep.dat:1048576 ./-dash.dat:1048576; do
  [ "$(size_of "${f%%:*}")" = "${f##*:}" ] || fail "${f%%:*}: size $(size_of "${f%%:*}"), expected ${f##*:}"
done

# --- Refusals -------------------------------------------------------------------
sum_before=$(md5sum new.dat)
run "an existing datafile" 1 "" "orvexmkdb: new.dat: a file of that name exists; it is left as it is\n" -- new.dat
printf 'keep me\n' >notes.txt
run "an existing text file" 1 "" "orvexmkdb: notes.txt: a file of that name exists; it is left as it is\n" -- notes.txt 2
ln -s nowhere dangling
run "a link to nothing" 1 "" "orvexmkdb: dangling: a file of that name exists; it is left as it is\n" -- dangling
run "an existing folder" 1 "" "orvexmkdb: sub: a folder of that name exists\n" -- sub
run "a file in the way of a folder" 1 "" "orvexmkdb: notes.txt/x.dat: its folder cannot be made (Not a directory)\n" \
  -- notes.txt/x.dat
checks=$((checks + 1))
[ "$(md5sum new.dat)" = "$sum_before" ] || fail "the existing datafile was changed"
[ "$(cat notes.txt)" = "keep me" ] || fail "the existing text file was changed"
[ ! -e dangling ] && [ -L dangling ] || fail "the link to nothing was followed"

# A folder that cannot be written. Permission bits do not stop root, so as
# root the folder is made immutable instead, when the file system allows it.
mkdir locked
denied=""
if [ "$(id -u)" -ne 0 ]; then
  chmod a-w locked && denied="Permission denied"
elif chattr +i locked 2>/dev/null; then
  denied="Operation not permitted"
fi
if [ -n "$denied" ]; then
  run "an unwritable folder" 1 "" "orvexmkdb: locked/x.dat: the datafile cannot be created ($denied)\n" -- locked/x.dat
  run "a folder that cannot be made" 1 "" "orvexmkdb: locked/sub/x.dat: its folder cannot be made ($denied)\n" \
    -- locked/sub/x.dat
  chattr -i locked 2>/dev/null
  chmod u+w locked
  checks=$((checks + 1))
  [ -z "$(ls -A locked)" ] || fail "files made in the unwritable folder: $(ls -A locked)"
else
  echo "SKIP: an unwritable folder: running as root and chattr +i is refused here" >&2
fi

# A write that fails part way (a file size limit of 100 KB stands in for a
# full disk): said with the system's reason, and the part written is removed.
checks=$((checks + 1))
(ulimit -f 100 && exec timeout -k 5 "$limit" "$mkdb" big.dat) >actual.out 2>actual.err
code=$?
[ $code -eq 1 ] || fail "a write over the file size limit: exit code $code, expected 1"
[ "$(cat actual.err)" = "orvexmkdb: big.dat: the datafile could not be written (File too large); nothing was left there" ] ||
  fail "a write over the file size limit: standard error: $(cat actual.err)"
[ ! -e big.dat ] || fail "a write over the file size limit left big.dat behind ($(size_of big.dat) bytes)"
run "the same name once the limit is gone" 0 "" "" -- big.dat

# --- Conversion of an earlier datafile (the unit tests make earlier files) --------
run "--upgrade without a path" 2 "" "$usage" -- --upgrade
run "--upgrade with an empty path" 2 "" "$usage" -- --upgrade ""
run "--upgrade with two paths" 2 "" "$usage" -- --upgrade new.dat two.dat
sum_before=$(md5sum new.dat)
run "--upgrade of a datafile of this build" 0 \
  "orvexmkdb: new.dat: already carries this build's block checks; nothing was changed\n" "" -- --upgrade new.dat
run "--upgrade of a text file" 1 "" \
  "orvexmkdb: notes.txt: not converted: not a datafile: its size (8 bytes) is not a whole number of megabytes\n" \
  -- --upgrade notes.txt
checks=$((checks + 1))
[ "$(md5sum new.dat)" = "$sum_before" ] || fail "--upgrade changed a datafile of this build"

finish
