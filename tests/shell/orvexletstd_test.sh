#!/usr/bin/env bash
# orvexletstd_test.sh SHELL ORVEXMKDB TMPDIR
#
# Behaviour of the standard-I/O shell as a program: its option errors and
# usage text, refused option values, the national file, exit codes (a failed
# last -x line with -h), how it frames error texts, several -x lines and -x
# files, the prompt loop with and without the prompt, overlong lines, a
# missing library, a datafile held by another process, a VM that cannot start
# (and the reason shown), where the files of a datafile named without a folder
# go, persistence between runs, Ctrl+C (in running code, at the idle prompt,
# during READ), and the options -c, -r and -j. Every check compares the exact
# bytes written to standard output.
# Every wait is bounded, so a hang fails the check instead of the test run.
set -u
# A shell that ended early must fail the check that feeds it, not end this
# script.
trap '' PIPE

if [ $# -ne 3 ]; then
  echo "usage: $0 SHELL ORVEXMKDB TMPDIR" >&2
  exit 2
fi
shell=$(readlink -f "$1")
mkdb=$(readlink -f "$2")
tmp=$3
[ -x "$shell" ] || { echo "FAIL: no shell at $1 (build the target orvexletstd)" >&2; exit 1; }
[ -x "$mkdb" ] || { echo "FAIL: no datafile tool at $2 (build the target orvexmkdb)" >&2; exit 1; }

. "$(dirname "$0")/shell_test_lib.sh"
# A run that was killed may have left its unwritable datafile immutable.
chattr -i "$tmp/orvexletstd/ro.dat" 2>/dev/null
start_work "$tmp/orvexletstd"
# The folder as the VM names it in its messages: links resolved.
here=$(pwd -P)

first_code=0

# Shows two byte strings (files) one under the other, with escapes visible.
show_bytes() {
  echo "  expected:" >&2
  od -c "$1" | sed 's/^/    /' | head -20 >&2
  echo "  got:" >&2
  od -c "$2" | sed 's/^/    /' | head -20 >&2
}

# expect NAME CODE EXPECTED_TEXT STDIN -- ARGS...
# Runs the shell with ARGS (STDIN a file, or /dev/null) and checks its exit
# code (a number, or "nonzero") and that its standard output is exactly
# EXPECTED_TEXT (a printf format without arguments).
expect() {
  local name=$1 code=$2 text=$3 input=$4
  shift 5
  checks=$((checks + 1))
  printf "$text" >"$work/expected.out"
  timeout -k 5 "$limit" "$shell" "$@" <"$input" >"$work/actual.out" 2>"$work/actual.err"
  local got=$?
  if [ $got -eq 124 ] || [ $got -eq 137 ]; then
    fail "$name: the shell did not end within $limit s (arguments: $*)"
    return
  fi
  if [ "$code" = nonzero ]; then
    [ $got -ne 0 ] || fail "$name: exit code 0, expected a non-zero exit code (arguments: $*)"
  elif [ $got -ne "$code" ]; then
    fail "$name: exit code $got, expected $code (arguments: $*)"
  fi
  if ! cmp -s "$work/expected.out" "$work/actual.out"; then
    fail "$name: standard output differs (arguments: $*)"
    show_bytes "$work/expected.out" "$work/actual.out"
    [ -s "$work/actual.err" ] && sed 's/^/  stderr: /' "$work/actual.err" >&2
  fi
}

# Waits at most $2 seconds for process $1 to end; its exit code goes to the
# variable named by $3. Returns 1 (after killing it) when it does not end.
wait_bounded() {
  local pid=$1 seconds=$2 var=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      printf -v "$var" '%d' $?
      return 0
    fi
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 1
}

# Waits at most $2 seconds until file $1 contains the text $3.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Waits at most $2 seconds until file $1 contains the text $3 at least $4 times.
wait_for_count() {
  local file=$1 seconds=$2 text=$3 count=$4 i
  for ((i = 0; i < seconds * 10; i++)); do
    [ "$(grep -oF -- "$text" "$file" 2>/dev/null | wc -l)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits at most $3 seconds until process $2 holds datafile $1: a VM keeps an
# exclusive lock on its datafile for its life, which /proc/locks lists with
# the holder's process id and the file's inode (looking there takes no lock).
wait_until_held() {
  local file=$1 pid=$2 seconds=$3 inode i
  inode=$(stat -c %i "$file") || return 1
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qE "^[0-9]+: FLOCK +ADVISORY +WRITE +$pid +[0-9a-f]+:[0-9a-f]+:$inode " /proc/locks 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

usage='Usage: orvexletstd arguments\n   -d datafile\n   -n natfile\n   -r readonly\n   -c cacheinmegbytes\n   -j journaling\n   -p showprompt\n   -x xecute\n   -x @xecutefile\n   -h stop after all lines executed\n'

"$mkdb" run.dat >/dev/null 2>&1 || fail "orvexmkdb run.dat failed"
db=run.dat

# --- Options -------------------------------------------------------------
expect "no arguments: usage only" 255 "$usage" /dev/null --
expect "-d as the last argument" 255 "Datafile name does not specified.\n$usage" /dev/null -- -d
expect "no -d at all" 255 "Datafile name does not specified.\n$usage" /dev/null -- -p 0
expect "-h alone" 255 "Datafile name does not specified.\n$usage" /dev/null -- -h
expect "-n without a value" 255 "National file name does not specified.\n$usage" /dev/null -- -d $db -n
expect "-x without a value" 255 "Execute option does not specified.\n$usage" /dev/null -- -d $db -x
expect "-p without a value" 255 "ShowPrompt option does not specified.\n$usage" /dev/null -- -d $db -p
expect "-j without a value" 255 "Journaling option does not specified.\n$usage" /dev/null -- -d $db -j
expect "-c without a value" 255 "Database cache option does not specified.\n$usage" /dev/null -- -d $db -c
expect "-r without a value" 255 "ReadOnly option does not specified.\n$usage" /dev/null -- -d $db -r
expect "an option that needs a value takes the next argument" 255 \
  "Datafile name does not specified.\n$usage" /dev/null -- -x "W 1" -d
expect "unsupported option" 255 "Unsupported argument: -q\n$usage" /dev/null -- -d $db -q
expect "unsupported word" 255 "Unsupported argument: extra\n$usage" /dev/null -- -d $db extra -h
expect "unsupported long option" 255 "Unsupported argument: -dd\n$usage" /dev/null -- -dd $db
expect "options in capitals" 0 "7" /dev/null -- -D $db -P 0 -X "W 7" -H
expect "a later option overrides an earlier one" 0 "2" /dev/null -- -d nope.dat -d $db -p 1 -p 0 -r 1 -r 0 -x "W 2" -h

# --- Option values -----------------------------------------------------------
# A value an option does not take is refused with the usage text before
# anything runs: -r, -j and -p take 0 or 1, -c a whole number of megabytes.
while IFS='|' read -r option value message; do
  expect "-$option \"$value\" is refused" 255 "$message\n$usage" /dev/null -- -d $db -$option "$value" -x 'W "ran"' -h
done <<'CASES'
c|abc|Database cache option must be a whole number of megabytes, not "abc".
c|12x|Database cache option must be a whole number of megabytes, not "12x".
c|-5|Database cache option must be a whole number of megabytes, not "-5".
c| 12|Database cache option must be a whole number of megabytes, not " 12".
c||Database cache option must be a whole number of megabytes, not "".
c|99999999999|Database cache option must be a whole number of megabytes, not "99999999999".
p|x|ShowPrompt option must be 0 or 1, not "x".
p|2|ShowPrompt option must be 0 or 1, not "2".
p|01|ShowPrompt option must be 0 or 1, not "01".
j|abc|Journaling option must be 0 or 1, not "abc".
j|-1|Journaling option must be 0 or 1, not "-1".
r|2|ReadOnly option must be 0 or 1, not "2".
r|yes|ReadOnly option must be 0 or 1, not "yes".
CASES
expect "-c 0 is raised to the smallest cache" 0 "ok" /dev/null -- -d $db -p 0 -c 0 -x 'W "ok"' -h
expect "-p 1 shows the prompt" 0 "\n%%SYS>" /dev/null -- -d $db -p 1

# --- The national file --------------------------------------------------------
# A national file that cannot be read is an error of its own (the library
# would use the built-in collation without a word); one that can be read
# sets the collation. This one swaps the weights of "a" and "b".
mkdir -p natdir
national_file() {
  local c w
  for ((c = 0; c < 256; c++)); do
    w=$c
    [ $c -eq 97 ] && w=98
    [ $c -eq 98 ] && w=97
    printf "\\$(printf %03o $w)"
  done
  for ((c = 0; c < 256; c++)); do  # upper case of each code
    w=$c
    [ $c -ge 97 ] && [ $c -le 122 ] && w=$((c - 32))
    printf "\\$(printf %03o $w)"
  done
  for ((c = 0; c < 256; c++)); do  # lower case of each code
    w=$c
    [ $c -ge 65 ] && [ $c -le 90 ] && w=$((c + 32))
    printf "\\$(printf %03o $w)"
  done
}
national_file >swapped.nat
checks=$((checks + 1))
[ "$(stat -c %s swapped.nat)" -eq 768 ] || fail "the national file has $(stat -c %s swapped.nat) bytes, not 768"
expect "-n with a missing file" 1 "National file nope.nat cannot be read: No such file or directory.\n" /dev/null \
  -- -d $db -p 0 -n nope.nat -x 'W "ran"' -h
expect "-n with a folder" 1 "National file natdir cannot be read: a directory, not a national file.\n" /dev/null \
  -- -d $db -p 0 -n natdir -x 'W "ran"' -h
expect "-n with a national file sets the collation" 0 "b" /dev/null \
  -- -d $db -p 0 -n swapped.nat -x 'S X("a")=1,X("b")=1 W $O(X(""))' -h
expect "without -n the built-in collation" 0 "a" /dev/null -- -d $db -p 0 -x 'S X("a")=1,X("b")=1 W $O(X(""))' -h
expect "an empty -n value names no file" 0 "a" /dev/null -- -d $db -p 0 -n "" -x 'S X("a")=1,X("b")=1 W $O(X(""))' -h

# --- Running lines ---------------------------------------------------------
expect "-x line and -h" 0 "2" /dev/null -- -d $db -p 0 -x "W 1+1" -h
expect "-x line error framed by new lines" 1 "\n<UNDEFINED> *X\n" /dev/null -- -d $db -p 0 -x "W X" -h
expect "output before an error in a -x line" 1 "1\n<DIVIDE>\n" /dev/null -- -d $db -p 0 -x "W 1 S Y=1/0 W 2" -h
expect "HALT in a -x line" 0 "1" /dev/null -- -d $db -p 0 -x "W 1 H  W 2" -h

printf 'W "a",!\nW "b" H\nW "not run",!\n' >halt.m
printf 'W "from stdin",!\n' >stdin-line.in
expect "HALT in a -x file ends the program" 0 "a\nb" /dev/null -- -d $db -p 0 -x @halt.m -h
expect "HALT in a -x file: no prompt loop afterwards" 0 "a\nb" stdin-line.in -- -d $db -p 0 -x @halt.m

printf 'W 1\r\nW 2,!\r\nS C="x"\r\nW C,"|",!\r\n' >crlf.m
expect "CR LF lines in a -x file" 0 "12\nx|\n" /dev/null -- -d $db -p 0 -x @crlf.m -h

printf 'W 1\nW X\nW 2\nS Y=1/0\nW 3,!\n' >errors.m
expect "errors of -x file lines: the text and a line feed" 0 "1<UNDEFINED> *X\n2<DIVIDE>\n3\n" /dev/null \
  -- -d $db -p 0 -x @errors.m -h

printf 'W "file"\n' >then-prompt.m
printf 'W 9\n' >nine.in
expect "-x file then the prompt loop" 0 "file9" nine.in -- -d $db -p 0 -x @then-prompt.m

expect "missing -x file" nonzero "Failed to open file no-such-file.m.\n" /dev/null -- -d $db -p 0 -x @no-such-file.m -h
# A missing -x file ends the program before the prompt loop.
checks=$((checks + 1))
timeout -k 5 "$limit" "$shell" -d $db -p 0 -x @no-such-file.m <nine.in >missing.out 2>/dev/null
[ "$(cat missing.out)" = "Failed to open file no-such-file.m." ] ||
  fail "missing -x file: the prompt loop ran afterwards: $(od -c missing.out | head -3)"

# Several -x run in the order given, lines and files alike.
printf 'S A=A+1\nW A\n' >add-one.m
: >empty.m
expect "several -x lines run in order" 0 "123" /dev/null -- -d $db -p 0 -x "W 1" -x "W 2" -x "W 3" -h
expect "-x lines and -x files run in order" 0 "2|3" /dev/null -- -d $db -p 0 -x "S A=1" -x @add-one.m -x 'W "|"' -x @add-one.m -h
expect "HALT in a -x ends the later ones" 0 "1" /dev/null -- -d $db -p 0 -x "W 1" -x "H" -x "W 2" -h
expect "a missing -x file ends the run" 1 "1Failed to open file no-such-file.m.\n" nine.in \
  -- -d $db -p 0 -x "W 1" -x @no-such-file.m -x "W 2"

# With -h the exit code tells whether the last line run from -x failed.
printf 'W 1\nW 1/0\n' >fails-last.m
expect "-h: the last -x line failed" 1 "\n<DIVIDE>\n" /dev/null -- -d $db -p 0 -x 'W 1/0' -h
expect "-h: an earlier -x line failed" 0 "\n<DIVIDE>\n2" /dev/null -- -d $db -p 0 -x 'W 1/0' -x 'W 2' -h
expect "-h: the last of several -x lines failed" 1 "2\n<DIVIDE>\n" /dev/null -- -d $db -p 0 -x 'W 2' -x 'W 1/0' -h
expect "-h: the last line of a -x file failed" 1 "1<DIVIDE>\n" /dev/null -- -d $db -p 0 -x @fails-last.m -h
expect "-h: a -x file without lines after a failed line" 1 "\n<DIVIDE>\n" /dev/null \
  -- -d $db -p 0 -x 'W 1/0' -x @empty.m -h
expect "-h: HALT after a failed line" 0 "\n<DIVIDE>\n" /dev/null -- -d $db -p 0 -x 'W 1/0' -x 'H' -h
expect "a failed -x line, then the prompt loop" 0 "\n<DIVIDE>\n9" nine.in -- -d $db -p 0 -x 'W 1/0'

# --- The prompt loop -------------------------------------------------------
expect "end of input at the prompt" 0 "\n%%SYS>" /dev/null -- -d $db
expect "end of input, no prompt" 0 "" /dev/null -- -d $db -p 0
printf 'W 1\nW 2\n' >two.in
expect "prompt before every line" 0 "\n%%SYS>1\n%%SYS>2\n%%SYS>" two.in -- -d $db
expect "-p 0 shows no prompt" 0 "12" two.in -- -d $db -p 0
printf 'W X\nW 5\n' >prompt-error.in
expect "prompt line error framed by new lines" 0 "\n%%SYS>\n<UNDEFINED> *X\n\n%%SYS>5\n%%SYS>" prompt-error.in -- -d $db
expect "-p 0: a line's error text and a line feed only" 0 "<UNDEFINED> *X\n5" prompt-error.in -- -d $db -p 0
# A script on standard input with -p 0: only what M writes and the error
# texts, no line of the shell's own per line read.
printf 'W "a",!\nS A=1\nW X\nS B=2\n\nW "b",A+B,!\n' >script.in
expect "-p 0: a script on standard input" 0 "a\n<UNDEFINED> *X\nb3\n" script.in -- -d $db -p 0
printf 'S A=1\r\nW A+1\r\n' >crlf.in
expect "CR LF lines at the prompt" 0 "2" crlf.in -- -d $db -p 0
printf 'W 1\nH\nW 2\n' >halt.in
expect "HALT at the prompt ends the program" 0 "1" halt.in -- -d $db -p 0
expect "a line without a line feed at the end of input" 0 "4" <(printf 'W 4') -- -d $db -p 0
expect "-x line then the prompt loop" 0 "x9" nine.in -- -d $db -p 0 -x 'W "x"'
printf 'R X W "[",X,"]"\nhello\nW 2\n' >read-prompt.in
expect "READ at the prompt takes the next line of input" 0 "[hello]2" read-prompt.in -- -d $db -p 0
expect "READ in a -x line reads standard input" 0 "[R X W \"[\",X,\"]\"]\n[hello]\n" read-prompt.in \
  -- -d $db -p 0 -x 'R X W "[",X,"]",! R X W "[",X,"]",!' -h

# --- Lines longer than 32,767 bytes ---------------------------------------
# A line of 32,768 bytes is refused whole and the next line still runs; one
# of exactly 32,767 bytes runs.
long_line() {  # long_line LENGTH PREFIX: PREFIX padded with x to LENGTH bytes
  local length=$1 prefix=$2
  printf '%s' "$prefix"
  head -c $((length - ${#prefix})) /dev/zero | tr '\0' x
  printf '\n'
}
{
  long_line 32768 'S A=1 ;'
  long_line 32767 'S B=2 ;'
  printf 'W $D(A),B,!\n'
} >long.m
expect "a -x file line over 32,767 bytes" 0 "Line too long.\n02\n" /dev/null -- -d $db -p 0 -x @long.m -h
expect "a prompt line over 32,767 bytes" 0 "Line too long.\n02\n" long.m -- -d $db -p 0
{
  long_line 40000 'S A=1 ;'
  printf 'W $D(A),!\n'
} >longer.m
expect "a much longer -x file line is not run in pieces" 0 "Line too long.\n0\n" /dev/null -- -d $db -p 0 -x @longer.m -h
long_line 32768 'S A=1 ;' >longer-last.m
expect "-h: a line too long at the end of a -x file" 1 "Line too long.\n02\nLine too long.\n" /dev/null \
  -- -d $db -p 0 -x @long.m -x @longer-last.m -h

# --- Options that reach the VM ---------------------------------------------
expect "-c 3 is accepted" 0 "ok" /dev/null -- -d $db -p 0 -c 3 -x 'W "ok"' -h
expect "-c 32" 0 "ok" /dev/null -- -d $db -p 0 -c 32 -x 'W "ok"' -h
expect "a global set before -r" 0 "" /dev/null -- -d $db -p 0 -x 'S ^RO=5' -h
expect "-r 1 reads globals" 0 "5" /dev/null -- -d $db -p 0 -r 1 -x 'W ^RO' -h
expect "-r 1 refuses SET of a global" 1 "\n<DBREADONLY>\n" /dev/null -- -d $db -p 0 -r 1 -x 'S ^RO=6' -h
expect "-r 1: the global is unchanged" 0 "5" /dev/null -- -d $db -p 0 -r 1 -x 'W ^RO' -h
expect "-r 0 writes" 0 "6" /dev/null -- -d $db -p 0 -r 0 -x 'S ^RO=6 W ^RO' -h
expect "-j 0 runs lines" 0 "ok" /dev/null -- -d $db -p 0 -j 0 -x 'W "ok"' -h
expect "-j 0: TROLLBACK has no journal to undo from" 1 "\n<COMMAND> *NO JOURNAL\n" /dev/null \
  -- -d $db -p 0 -j 0 -x 'TS  S ^J=1 TRO' -h
expect "-j 1: TROLLBACK undoes the transaction" 0 "00" /dev/null \
  -- -d $db -p 0 -j 1 -x 'K ^J TS  S ^J=1 TRO  W $TL,$D(^J)' -h
# The journal must be usable from the first line of a run: repeat a rollback
# on the first line so that a start-up race shows.
checks=$((checks + 1))
early_bad=0
for i in $(seq 1 40); do
  out=$(timeout -k 5 "$limit" "$shell" -d $db -p 0 -x 'K ^J TS  S ^J=1 TRO  W $TL,$D(^J)' -h 2>/dev/null)
  [ "$out" = "00" ] || { early_bad=$((early_bad + 1)); early_out=$out; }
done
[ $early_bad -eq 0 ] ||
  fail "TROLLBACK on the first line of a run failed in $early_bad of 40 runs, last output: $(printf '%q' "$early_out")"
# Changes made by the first line of a run are journaled, so a later rollback
# undoes them.
printf 'K ^J TS  S ^J=1\nH .1\nTRO  W $TL,$D(^J)\n' >early.m
checks=$((checks + 1))
early_bad=0
for i in $(seq 1 30); do
  out=$(timeout -k 5 "$limit" "$shell" -d $db -p 0 -x @early.m -h 2>/dev/null)
  [ "$out" = "00" ] || { early_bad=$((early_bad + 1)); early_out=$out; }
done
[ $early_bad -eq 0 ] ||
  fail "a change made on the first line of a run was not rolled back in $early_bad of 30 runs, last output: $(printf '%q' "$early_out")"

# --- Persistence between runs -------------------------------------------------
expect "a global set in one run" 0 "" /dev/null -- -d $db -p 0 -x 'K ^P S ^P="kept",^P(1,"a")=2' -h
expect "is there in the next run" 0 "kept 2 1" /dev/null -- -d $db -p 0 -x 'W ^P," ",^P(1,"a")," ",$O(^P(""))' -h

# --- A missing library -------------------------------------------------------
mkdir -p alone
cp "$shell" alone/orvexletstd
checks=$((checks + 1))
LD_LIBRARY_PATH='' timeout -k 5 "$limit" alone/orvexletstd -d $db -p 0 -x "W 1" -h </dev/null >alone.out 2>/dev/null
code=$?
[ $code -ne 0 ] || fail "missing library: exit code 0, expected a non-zero exit code"
[ $code -ne 124 ] || fail "missing library: the shell did not end"
printf 'LoadLibrary liborvexlet.so failed.\n' >alone.expected
cmp -s alone.expected alone.out || { fail "missing library: standard output differs"; show_bytes alone.expected alone.out; }

# --- A datafile held by another process ---------------------------------------
"$mkdb" hold.dat >/dev/null 2>&1 || fail "orvexmkdb hold.dat failed"
rm -f hold.fifo
mkfifo hold.fifo
"$shell" -d hold.dat -p 0 <hold.fifo >first.out 2>first.err &
first=$!
exec 3>hold.fifo
printf 'S ^HOLD="first" W "ready",!\n' >&3
checks=$((checks + 1))
if wait_for_text first.out "$limit" ready; then
  expect "second process while the first holds the datafile" 1 \
    "Orvexlet virtual machine startup failed, err = 2.\n$here/hold.dat: in use by another process\n" \
    /dev/null -- -d hold.dat -p 0 -x "W 1" -h
  # The first journals its change beside the datafile, named without a
  # folder, and not beside the program.
  checks=$((checks + 1))
  ls hold.dat.????-??-??.??? >/dev/null 2>&1 || fail "no journal file beside hold.dat: $(ls)"
  ! ls "$(dirname "$shell")"/hold.dat.* >/dev/null 2>&1 ||
    fail "files of hold.dat beside the program: $(ls "$(dirname "$shell")"/hold.dat.*)"
  # The first still runs lines on it.
  printf 'W ^HOLD,!\n' >&3
  wait_for_text first.out "$limit" first || fail "the first process stopped running lines: $(cat first.out)"
else
  fail "the first process did not run its line: $(cat first.out first.err)"
fi
exec 3>&-
checks=$((checks + 1))
if wait_bounded $first "$limit" first_code; then
  [ "$first_code" -eq 0 ] || fail "the first process ended with exit code $first_code at the end of its input"
else
  fail "the first process did not end at the end of its input"
fi
expect "once the first has ended the second starts" 0 "first" /dev/null -- -d hold.dat -p 0 -x "W ^HOLD" -h

# --- A VM that cannot start ----------------------------------------------------
# The start-up message, then on the next line the reason: the file as the VM
# resolved it and the cause. Nothing is made beside a path that names no
# datafile.
failed='Orvexlet virtual machine startup failed, err = 2.\n'
mkdir -p refused && cd refused || exit 1
mkdir adir
printf 'hello\n' >notes.txt
head -c 2097152 /dev/zero >zeros.dat
expect "a missing datafile" 1 "$failed$here/refused/nope.dat: No such file or directory\n" /dev/null \
  -- -d nope.dat -p 0 -x "W 1" -h
expect "a datafile in a missing folder" 1 "$failed$here/refused/nodir/x.dat: No such file or directory\n" \
  /dev/null -- -d nodir/x.dat -p 0 -x "W 1" -h
expect "a directory" 1 "$failed$here/refused/adir: a directory, not a datafile\n" /dev/null \
  -- -d adir -p 0 -x "W 1" -h
expect "a text file" 1 \
  "$failed$here/refused/notes.txt: not a datafile: its size (6 bytes) is not a whole number of megabytes\n" \
  /dev/null -- -d notes.txt -p 0 -x "W 1" -h
expect "a text file, read-only" 1 \
  "$failed$here/refused/notes.txt: not a datafile: its size (6 bytes) is not a whole number of megabytes\n" \
  /dev/null -- -d ./notes.txt -r 1 -p 0 -x "W 1" -h
expect "megabytes of zeros" 1 "$failed$here/refused/zeros.dat: not a datafile: block 0 is not a block map (its type word is 0)\n" \
  /dev/null -- -d zeros.dat -p 0 -x "W 1" -h
checks=$((checks + 1))
[ "$(ls -A . | tr '\n' ' ')" = "adir notes.txt zeros.dat " ] || fail "files made beside non-datafiles: $(ls -A .)"
[ -z "$(ls -A adir)" ] || fail "files made in a directory given as datafile: $(ls -A adir)"
cd "$work" || exit 1

# A datafile cut short is still a datafile: the cause goes into its log too,
# which gets no more permission than the datafile has.
"$mkdb" cut.dat >/dev/null 2>&1 || fail "orvexmkdb cut.dat failed"
truncate -s -4096 cut.dat
chmod 600 cut.dat
cut_size=$(stat -c %s cut.dat)
expect "a datafile cut short" 1 \
  "${failed}$here/cut.dat: not a datafile: its size ($cut_size bytes) is not a whole number of megabytes\n" \
  /dev/null -- -d cut.dat -p 0 -x "W 1" -h
checks=$((checks + 1))
grep -q ": $here/cut.dat: not a datafile: its size ($cut_size bytes)" cut.dat.log 2>/dev/null ||
  fail "the refusal of a datafile cut short is not in its log"
[ "$(stat -c %a cut.dat.log 2>/dev/null)" = 600 ] || fail "cut.dat.log has mode $(stat -c %a cut.dat.log)"

# A cache the machine cannot give: the reason comes from the VM's log.
checks=$((checks + 1))
timeout -k 5 "$limit" "$shell" -d $db -p 0 -c 99999999 -x "W 1" -h </dev/null >huge.out 2>/dev/null
code=$?
[ $code -eq 1 ] || fail "a cache too large: exit code $code, expected 1"
[ "$(sed -n 1p huge.out)" = "Orvexlet virtual machine startup failed, err = 2." ] &&
  sed -n 2p huge.out | grep -q "^$here/run.dat: Setting DBCacheSize=99999999 MB is out of range: it must be 1 to [0-9]* MB" &&
  [ "$(wc -l <huge.out)" -eq 2 ] || { fail "a cache too large: standard output differs"; cat huge.out >&2; }

# A datafile that cannot be written starts only with -r 1. Permission bits do
# not stop root, so as root the file is made immutable instead (when the file
# system allows it); a read-only mount is the case met in the field.
"$mkdb" ro.dat >/dev/null 2>&1 || fail "orvexmkdb ro.dat failed"
expect "a global set before the datafile is made unwritable" 0 "" /dev/null -- -d ro.dat -p 0 -x 'S ^RO="kept"' -h
unwritable=""
if [ "$(id -u)" -ne 0 ]; then
  chmod a-w ro.dat && unwritable="Permission denied"
elif chattr +i ro.dat 2>/dev/null; then
  unwritable="Operation not permitted"
fi
if [ -n "$unwritable" ]; then
  expect "an unwritable datafile without -r 1" 1 \
    "$failed$here/ro.dat: cannot be written ($unwritable); only a read-only VM may open it\n" /dev/null \
    -- -d ro.dat -p 0 -x "W 1" -h
  expect "an unwritable datafile with -r 1" 0 "kept" /dev/null -- -d ro.dat -r 1 -p 0 -x "W ^RO" -h
  chattr -i ro.dat 2>/dev/null
  chmod u+w ro.dat
else
  echo "SKIP: an unwritable datafile: running as root and chattr +i is refused here" >&2
fi

# --- Ctrl+C -------------------------------------------------------------------
# Waits at most $2 seconds until process $1 has taken its pending SIGINT
# (the shell's break thread takes it at once; looking takes nothing). A
# process that has ended took it too; its exit code is checked elsewhere.
wait_signal_taken() {
  local pid=$1 seconds=$2 status pending i
  for ((i = 0; i < seconds * 10; i++)); do
    status=$(cat "/proc/$pid/status" 2>/dev/null) || return 0
    grep -q '^State:\s*Z' <<<"$status" && return 0
    pending=$(sed -n 's/^ShdPnd:\s*//p' <<<"$status")
    [ -n "$pending" ] && (((16#$pending & 2) == 0)) && return 0
    sleep 0.1
  done
  return 1
}

# SIGINT interrupts an endless loop and the error text is shown; with -h the
# interrupted line is the last -x line, so the exit code is 1.
# check_end NAME PID CODE EXPECTED OUT WHAT: waits for process PID to end
# and checks its exit code and that file OUT holds exactly EXPECTED (a printf
# format); WHAT says what did not happen when it does not end.
check_end() {
  local name=$1 pid=$2 code=$3 text=$4 out=$5 what=$6 got=0
  if wait_bounded "$pid" "$limit" got; then
    [ "$got" -eq "$code" ] || fail "$name: exit code $got, expected $code"
    printf "$text" >"$out.expected"
    cmp -s "$out.expected" "$out" || { fail "$name: standard output differs"; show_bytes "$out.expected" "$out"; }
  else
    fail "$name: $what within $limit s"
  fi
}

# expect_interrupt NAME STDIN CODE EXPECTED_TEXT OUT ARGS...: starts the
# shell on an endless loop, sends SIGINT once the VM holds the datafile, and
# checks the exit code and the exact standard output.
expect_interrupt() {
  local name=$1 input=$2 code=$3 text=$4 out=$5
  shift 5
  checks=$((checks + 1))
  "$shell" -d $db -p 0 -x "F  S I=1" "$@" <"$input" >"$out" 2>"$out.err" &
  local pid=$!
  wait_until_held $db $pid "$limit" || fail "$name: the VM did not start"
  sleep 0.5
  kill -INT $pid 2>/dev/null
  check_end "$name" $pid "$code" "$text" "$out" "the loop was not interrupted"
}
expect_interrupt "Ctrl+C" /dev/null 1 '\n<INTERRUPT>\n' int.out -h
# Without -h the prompt loop follows the interrupted line.
expect_interrupt "Ctrl+C then prompt" nine.in 0 '\n<INTERRUPT>\n9' int2.out

# A session on a pipe that the test feeds step by step: start_session NAME
# ARGS... starts the shell reading the pipe (descriptor 3 writes to it) with
# its output in NAME.out; end_session NAME CODE EXPECTED closes the pipe and
# checks the exit code and the exact output.
start_session() {
  local name=$1
  shift
  rm -f "$name.fifo"
  mkfifo "$name.fifo"
  "$shell" -d $db "$@" <"$name.fifo" >"$name.out" 2>"$name.err" &
  session=$!
  exec 3>"$name.fifo"
}
end_session() {
  exec 3>&-
  check_end "$1" $session "$2" "$3" "$1.out" "the shell did not end at the end of its input"
}
# step NAME TEXT WAIT_FOR: writes TEXT (a printf format) to the session and
# waits until its output holds WAIT_FOR.
step() {
  printf "$2" >&3
  wait_for_text "$1.out" "$limit" "$3" || fail "$1: no \"$3\" in the output after $(printf '%q' "$2"): $(cat "$1.out")"
}
# interrupt NAME: sends SIGINT to the session and waits until it is taken.
interrupt() {
  kill -INT $session 2>/dev/null
  wait_signal_taken $session "$limit" || fail "$1: SIGINT was not taken"
  sleep 0.2  # the break thread's few steps after taking it
}

# Ctrl+C at the idle prompt reaches no line: the next line typed runs. A
# part of a line already read is kept. With the prompt on, a new prompt is
# shown.
checks=$((checks + 1))
start_session idle -p 0
step idle 'W "one",!\n' one
interrupt idle
printf 'W "tw' >&3
interrupt idle
interrupt idle
step idle 'o",!\n' two
end_session idle 0 'one\ntwo\n'

checks=$((checks + 1))
start_session idle-prompt
step idle-prompt 'W "one"\n' one
interrupt idle-prompt
wait_for_count idle-prompt.out "$limit" '%SYS>' 3 || fail "idle-prompt: no new prompt after Ctrl+C: $(cat idle-prompt.out)"
printf 'W "two"\n' >&3
end_session idle-prompt 0 '\n%%SYS>one\n%%SYS>\n%%SYS>two\n%%SYS>'

# Ctrl+C during READ at the principal device ends the READ with INTERRUPT;
# the line after it runs, and what is typed later is not taken by the READ.
for form in 'R X' 'R *X'; do
  name=read-$([ "$form" = 'R X' ] && echo line || echo char)
  checks=$((checks + 1))
  start_session $name -p 0
  step $name "W \"reading\",! $form W \"[\",X,\"]\",!\n" reading
  interrupt $name
  wait_for_text $name.out "$limit" '<INTERRUPT>' || fail "$name: $form was not interrupted: $(cat $name.out)"
  step $name 'W "next",!\n' next
  step $name 'R X W "[",X,"]",!\nlater\n' '[later]'
  end_session $name 0 'reading\n<INTERRUPT>\nnext\n[later]\n'
done

# In a -x line with -h: the READ ends, the line fails, the exit code is 1.
checks=$((checks + 1))
start_session read-x -p 0 -x 'W "reading",! R X W "[",X,"]",!' -h
wait_for_text read-x.out "$limit" reading || fail "read-x: the line did not start: $(cat read-x.out)"
interrupt read-x
end_session read-x 1 'reading\n\n<INTERRUPT>\n'

finish
