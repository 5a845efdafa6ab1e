#!/usr/bin/env bash
# orvexletcon_test.sh CONSOLE ORVEXLETSTD ORVEXMKDB TMPDIR
#
# The console shell on a real terminal: each check drives orvexletcon inside
# a tmux session of its own (its own server socket, killed at the end), types
# keys with send-keys and reads the screen back with capture-pane. Checked:
# a line typed at the prompt and recalled with Up, editing with the arrow
# keys, Home, End, Delete and Backspace, Ctrl+C on a half-typed line (thrown
# away, new prompt), Ctrl+C during READ and in a running line (INTERRUPT),
# READ with a time-out ($TEST 0 after about a second), with a key in time and
# with a length, READ * on a cursor key ($KEY), cursor control and $X, the
# terminal's mode put back at the end, and SIGTERM and hang-up ending the
# program with what it set kept in the datafile.
#
# Without tmux the test is skipped (exit code 77).
# Every wait is bounded, so a hang fails the check instead of the test run.
set -u

if [ $# -ne 4 ]; then
  echo "usage: $0 CONSOLE ORVEXLETSTD ORVEXMKDB TMPDIR" >&2
  exit 2
fi
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIP: tmux is not installed (scripts/setup installs it); the console shell was not tested" >&2
  exit 77
fi
console=$(readlink -f "$1")
stdshell=$(readlink -f "$2")
mkdb=$(readlink -f "$3")
tmp=$4
[ -x "$console" ] || { echo "FAIL: no console shell at $1 (build the target orvexletcon)" >&2; exit 1; }

. "$(dirname "$0")/shell_test_lib.sh"
start_work "$tmp/orvexletcon"
"$mkdb" con.dat 16 >/dev/null || { echo "FAIL: orvexmkdb" >&2; exit 1; }

socket="orxcon-$$-$RANDOM"
# The server is killed at the end, and its socket file removed with it.
cleanup() {
  tmux -L "$socket" kill-server >/dev/null 2>&1
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket"
}
trap cleanup EXIT

# start NAME: a session NAME running the shell in an 80 by 25 terminal; the
# terminal's mode before and after the shell, and the shell's exit code, land
# in NAME.before, NAME.after and NAME.exit.
start() {
  rm -f "$1".before "$1".after "$1".exit
  tmux -L "$socket" new-session -d -s "$1" -x 80 -y 25 \
    "trap '' HUP; stty -g > $1.before; '$console' -d con.dat; echo \$? > $1.exit; stty -g > $1.after 2>/dev/null; sleep 600"
}
screen() { tmux -L "$socket" capture-pane -p -t "$1" 2>/dev/null; }
keys() { tmux -L "$socket" send-keys -t "$@"; }

# wait_for NAME PATTERN: waits (at most $limit seconds) until the screen
# holds a line matching the extended regular expression PATTERN.
wait_for() {
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -lt $deadline ]; do
    screen "$1" | grep -Eq -- "$2" && return 0
    sleep 0.05
  done
  return 1
}

# count NAME PATTERN: how many screen lines match PATTERN exactly.
count() { screen "$1" | grep -Ecx -- "$2"; }

# check NAME TEXT PATTERN: one check that the screen shows PATTERN.
check() {
  checks=$((checks + 1))
  if ! wait_for "$1" "$3"; then
    fail "$2: no line matching '$3' on the screen:"
    screen "$1" | sed 's/^/  | /' >&2
    return 1
  fi
}

# wait_prompts NAME N: waits until N prompts stand on the screen.
wait_prompts() {
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(count "$1" '%SYS>.*')" -ge "$2" ] && return 0
    sleep 0.05
  done
  return 1
}

# wait_file FILE: waits until FILE exists and is not empty.
wait_file() {
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -lt $deadline ]; do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# ended NAME TEXT: the shell ended with exit code 0 and put the terminal's
# mode back.
ended() {
  checks=$((checks + 1))
  if ! wait_file "$1.exit"; then
    fail "$2: the shell did not end"
    return
  fi
  wait_file "$1.after"
  [ "$(cat "$1.exit")" = 0 ] || fail "$2: exit code $(cat "$1.exit"), expected 0"
  checks=$((checks + 1))
  cmp -s "$1.before" "$1.after" || fail "$2: the terminal's mode was not put back"
}

# ---------------------------------------------------------------------------
start main
check main "start" '^%SYS>$'

# A line typed at the prompt, then recalled with Up and run again.
keys main 'W 11' Enter
check main "W 11" '^11$'
keys main Up
check main "Up recalls the line" '^%SYS>W 11$'
keys main Enter
checks=$((checks + 1))
wait_prompts main 3
[ "$(count main '11')" = 2 ] || { fail "Up Enter: 11 is not shown twice"; screen main >&2; }

# Editing: Left, Backspace, a character in the middle, End, Home, Delete.
keys main 'W 1234' Left Left BSpace 9 End 5 Home Delete W Enter
check main "editing keys" '^19345$'

# Ctrl+C after typing throws the line away and shows a new prompt.
keys main 'W 22'
check main "typed before Ctrl+C" '^%SYS>W 22$'
keys main C-c
check main "Ctrl+C shows a new prompt" '^%SYS>$'
keys main 'W 33' Enter
check main "after Ctrl+C" '^33$'
checks=$((checks + 1))
[ "$(count main '22')" = 0 ] || fail "Ctrl+C ran the half-typed line"

# The keys typed right behind Ctrl+C reach the shell at once, with no time
# for the break to be seen first: the cancelled text still never runs, and
# the keys after Ctrl+C make a line of their own.
keys main 'W 44'
check main "typed before Ctrl+C and more keys" '^%SYS>W 44$'
keys main C-c 'W 55' Enter
check main "keys right behind Ctrl+C" '^55$'
checks=$((checks + 1))
[ "$(count main '44')" = 0 ] || fail "Ctrl+C with keys behind it ran the half-typed line"
checks=$((checks + 1))
[ "$(count main '%SYS>W 55')" = 1 ] || { fail "the keys behind Ctrl+C are not a line of their own"; screen main >&2; }

# READ with a time-out: nothing typed gives $TEST 0 after about a second.
keys main 'W $C(27)_"[2J"_$C(27)_"[H"' Enter
wait_prompts main 1
started=$(date +%s%N)
keys main 'R x:1 W $T' Enter
check main "READ time-out" '^0$'
elapsed=$((($(date +%s%N) - started) / 1000000))
checks=$((checks + 1))
[ "$elapsed" -ge 900 ] || fail "READ x:1 ended after $elapsed ms, before its second"

# READ with a key before the time-out: the text and $TEST 1.
keys main 'R x:20 W "/",x,"/",$T' Enter
check main "READ waits" '^%SYS>R x:20 W "/",x,"/",\$T$'
keys main 'ab' Enter
check main "READ in time" '^ab/ab/1$'

# READ x#3 ends after three characters, with $KEY empty.
keys main 'R x#3 W "/",x,"/",$L($KEY)' Enter
check main "READ x#3 waits" '^%SYS>R x#3'
keys main 'abcd'
check main "READ x#3" '^abc/abc/0$'
keys main BSpace

# READ * on a cursor key: 27, and $KEY holds the sequence.
keys main 'R *x W "/",x,"/",$A($KEY),$E($KEY,2,9)' Enter
check main "READ * waits" '^%SYS>R \*x'
keys main Up
check main "READ * Up" '^/27/27\[A$'

# Ctrl+C during READ interrupts the line.
keys main 'R x W "not reached"' Enter
check main "READ waits for Ctrl+C" '^%SYS>R x W "not reached"$'
keys main 'abc' C-c
check main "Ctrl+C in READ" '^<INTERRUPT>$'
checks=$((checks + 1))
[ "$(count main 'not reached')" = 0 ] || fail "Ctrl+C during READ went on with the line"

# Ctrl+C while a line runs interrupts it and the prompt comes back.
keys main 'W "looping" F  S ^CON("loop")=1' Enter
check main "endless loop runs" '^looping$'
keys main C-c
checks=$((checks + 1))
deadline=$((SECONDS + limit))
until [ "$(count main '<INTERRUPT>')" -ge 2 ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
[ "$(count main '<INTERRUPT>')" -ge 2 ] || { fail "Ctrl+C in a running line: no INTERRUPT"; screen main >&2; }

# Cursor control and $X: the screen cleared, the cursor home, a tab to 10.
keys main 'W $C(27)_"[2J"_$C(27)_"[H"_"hi",?10,$X' Enter
checks=$((checks + 1))
deadline=$((SECONDS + limit))
until [ "$(screen main | head -1)" = "hi        10" ] || [ $SECONDS -ge $deadline ]; do sleep 0.05; done
[ "$(screen main | head -1)" = "hi        10" ] || { fail "clear, home and ?10: top line is '$(screen main | head -1)'"; }

keys main 'S ^CON("halt")=1 H' Enter
ended main "HALT"

# SIGTERM while the shell waits at the prompt: it ends through its exit
# steps, and what the session set is in the datafile.
start term
check term "start (term)" '^%SYS>$'
keys term 'S ^CON("term")=2' Enter
wait_prompts term 2
pid=$(pgrep -P "$(tmux -L "$socket" display -p -t term '#{pane_pid}')" -x orvexletcon)
if [ -n "$pid" ]; then kill -TERM "$pid"; fi
ended term "SIGTERM"

# The terminal goes away (its tmux server is killed) during a READ.
start hup
check hup "start (hup)" '^%SYS>$'
keys hup 'S ^CON("hup")=3 R x' Enter
check hup "READ before hang-up" '^%SYS>S \^CON\("hup"\)=3 R x$'
tmux -L "$socket" kill-server
checks=$((checks + 1))
wait_file hup.exit || fail "hang-up: the shell did not end"
[ "$(cat hup.exit 2>/dev/null)" = 0 ] || fail "hang-up: exit code $(cat hup.exit 2>/dev/null)"

checks=$((checks + 1))
kept=$(timeout "$limit" "$stdshell" -d con.dat -x 'W ^CON("halt"),^CON("term"),^CON("hup")' -h)
[ "$kept" = "123" ] || fail "values set before HALT, SIGTERM and hang-up: '$kept', expected 123"

finish
