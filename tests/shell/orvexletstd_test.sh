#!/usr/bin/env bash
# orvexletstd_test.sh SHELL ORVEXMKDB TMPDIR
#
# Behaviour of the standard-I/O shell as a program: its option errors and
# usage text, exit codes, how it frames error texts, the -x line and the -x
# file, the prompt loop, overlong lines, a missing library, a datafile held by
# another process, a VM that cannot start (and the reason shown), where the
# files of a datafile named without a folder go, persistence between runs,
# Ctrl+C, and the options -c, -r and -j. Every check compares the exact bytes
# written to standard output.
# Every wait is bounded, so a hang fails the check instead of the test run.
set -u

if [ $# -ne 3 ]; then
  echo "usage: $0 SHELL ORVEXMKDB TMPDIR" >&2
  exit 2
fi
shell=$(readlink -f "$1")
mkdb=$(readlink -f "$2")
tmp=$3
[ -x "$shell" ] || { echo "FAIL: no shell at $1 (build the target orvexletstd)" >&2; exit 1; }
[ -x "$mkdb" ] || { echo "FAIL: no datafile tool at $2 (build the target orvexmkdb)" >&2; exit 1; }

work="$tmp/orvexletstd"
# A run that was killed may have left its unwritable datafile immutable.
chattr -i "$work/ro.dat" 2>/dev/null
rm -rf "$work"
mkdir -p "$work" || { echo "FAIL: cannot create $work" >&2; exit 1; }
cd "$work" || exit 1
# The folder as the VM names it in its messages: links resolved.
here=$(pwd -P)

failures=0
first_code=0
int_code=0
checks=0
limit=30  # seconds any one run may take

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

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
expect "a later option overrides an earlier one" 0 "2" /dev/null -- -d $db -x "W 1" -x "W 2" -h

# --- Running lines ---------------------------------------------------------
expect "-x line and -h" 0 "2" /dev/null -- -d $db -p 0 -x "W 1+1" -h
expect "-x line error framed by new lines" 0 "\n<UNDEFINED> *X\n" /dev/null -- -d $db -p 0 -x "W X" -h
expect "output before an error in a -x line" 0 "1\n<DIVIDE>\n" /dev/null -- -d $db -p 0 -x "W 1 S Y=1/0 W 2" -h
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
expect "-x file then the prompt loop" 0 "file\n9\n" nine.in -- -d $db -p 0 -x @then-prompt.m

expect "missing -x file" nonzero "Failed to open file no-such-file.m.\n" /dev/null -- -d $db -p 0 -x @no-such-file.m -h
# A missing -x file ends the program before the prompt loop.
checks=$((checks + 1))
timeout -k 5 "$limit" "$shell" -d $db -p 0 -x @no-such-file.m <nine.in >missing.out 2>/dev/null
[ "$(cat missing.out)" = "Failed to open file no-such-file.m." ] ||
  fail "missing -x file: the prompt loop ran afterwards: $(od -c missing.out | head -3)"

# --- The prompt loop -------------------------------------------------------
expect "end of input at the prompt" 0 "\n%%SYS>" /dev/null -- -d $db
expect "end of input, no prompt" 0 "\n" /dev/null -- -d $db -p 0
printf 'W 1\nW 2\n' >two.in
expect "prompt before every line" 0 "\n%%SYS>1\n%%SYS>2\n%%SYS>" two.in -- -d $db
expect "-p 0 shows no prompt" 0 "\n1\n2\n" two.in -- -d $db -p 0
printf 'W X\nW 5\n' >prompt-error.in
expect "prompt line error framed by new lines" 0 "\n\n<UNDEFINED> *X\n\n5\n" prompt-error.in -- -d $db -p 0
printf 'S A=1\r\nW A+1\r\n' >crlf.in
expect "CR LF lines at the prompt" 0 "\n\n2\n" crlf.in -- -d $db -p 0
printf 'W 1\nH\nW 2\n' >halt.in
expect "HALT at the prompt ends the program" 0 "\n1\n" halt.in -- -d $db -p 0
expect "a line without a line feed at the end of input" 0 "\n4\n" <(printf 'W 4') -- -d $db -p 0
expect "-x line then the prompt loop" 0 "x\n9\n" nine.in -- -d $db -p 0 -x 'W "x"'
printf 'R X W "[",X,"]"\nhello\nW 2\n' >read-prompt.in
expect "READ at the prompt takes the next line of input" 0 "\n[hello]\n2\n" read-prompt.in -- -d $db -p 0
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
expect "a prompt line over 32,767 bytes" 0 "\nLine too long.\n\n\n02\n\n" long.m -- -d $db -p 0
{
  long_line 40000 'S A=1 ;'
  printf 'W $D(A),!\n'
} >longer.m
expect "a much longer -x file line is not run in pieces" 0 "Line too long.\n0\n" /dev/null -- -d $db -p 0 -x @longer.m -h

# --- Options that reach the VM ---------------------------------------------
expect "-c 3 is accepted" 0 "ok" /dev/null -- -d $db -p 0 -c 3 -x 'W "ok"' -h
expect "-c with a text value is accepted" 0 "ok" /dev/null -- -d $db -p 0 -c abc -x 'W "ok"' -h
expect "-c 32" 0 "ok" /dev/null -- -d $db -p 0 -c 32 -x 'W "ok"' -h
expect "a global set before -r" 0 "" /dev/null -- -d $db -p 0 -x 'S ^RO=5' -h
expect "-r 1 reads globals" 0 "5" /dev/null -- -d $db -p 0 -r 1 -x 'W ^RO' -h
expect "-r 1 refuses SET of a global" 0 "\n<DBREADONLY>\n" /dev/null -- -d $db -p 0 -r 1 -x 'S ^RO=6' -h
expect "-r 1: the global is unchanged" 0 "5" /dev/null -- -d $db -p 0 -r 1 -x 'W ^RO' -h
expect "-r 0 writes" 0 "6" /dev/null -- -d $db -p 0 -r 0 -x 'S ^RO=6 W ^RO' -h
expect "-j 0 runs lines" 0 "ok" /dev/null -- -d $db -p 0 -j 0 -x 'W "ok"' -h
expect "-j 0: TROLLBACK has no journal to undo from" 0 "\n<COMMAND> *NO JOURNAL\n" /dev/null \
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
# SIGINT interrupts an endless loop; the error text is shown and, with -h,
# the program ends with 0.
# expect_interrupt NAME STDIN EXPECTED_TEXT OUT ARGS...: starts the shell on
# an endless loop, sends SIGINT once the VM holds the datafile, and checks the
# exit code 0 and the exact standard output.
expect_interrupt() {
  local name=$1 input=$2 text=$3 out=$4
  shift 4
  checks=$((checks + 1))
  "$shell" -d $db -p 0 -x "F  S I=1" "$@" <"$input" >"$out" 2>"$out.err" &
  local pid=$!
  wait_until_held $db $pid "$limit" || fail "$name: the VM did not start"
  sleep 0.5
  kill -INT $pid 2>/dev/null
  if wait_bounded $pid "$limit" int_code; then
    [ "$int_code" -eq 0 ] || fail "$name: exit code $int_code, expected 0"
    printf "$text" >"$out.expected"
    cmp -s "$out.expected" "$out" || { fail "$name: standard output differs"; show_bytes "$out.expected" "$out"; }
  else
    fail "$name: the loop was not interrupted within $limit s"
  fi
}
expect_interrupt "Ctrl+C" /dev/null '\n<INTERRUPT>\n' int.out -h
# Without -h the prompt loop follows the interrupted line.
expect_interrupt "Ctrl+C then prompt" nine.in '\n<INTERRUPT>\n\n9\n' int2.out

if [ $failures -ne 0 ]; then
  echo "$failures of $checks checks failed (files in $work)" >&2
  exit 1
fi
echo "all $checks checks passed"
cd / && rm -rf "$work"
exit 0
