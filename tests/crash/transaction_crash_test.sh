#!/usr/bin/env bash
# transaction_crash_test.sh SHELL ORVEXMKDB TMPDIR [ROUNDS]
#
# Kills the standard-I/O shell with SIGKILL while it runs transactions and
# checks, after each restart, that every transaction is in the datafile whole
# or not at all:
#   - a loop of TSTART  S ^A(i)=i,^B(i)=i  TCOMMIT killed at a random moment:
#     no ^A(i) without its ^B(i) and no ^B(i) without its ^A(i), and every
#     transaction the loop reported committed before the kill is there (a
#     TCOMMIT returns only once its records are in the journal file);
#   - a transaction left open across a write-daemon pass (S ^K=1 TSTART
#     S ^K=2,^L=2, then a wait long enough for its blocks to reach the
#     datafile): after the kill ^K is 1 and ^L does not exist;
#   - the journal files are gone after the restart that recovered from them.
# Every run is bounded in time, so a hang fails instead of stopping the run,
# and every wait for the shell is a wait for what it wrote, with a generous
# deadline, so a loaded machine makes the test slower, not wrong.
#
# The test suite runs a few rounds (ROUNDS, 6 by default: kills early, in
# the middle and late in the first write-daemon passes); scripts/crash_loop
# runs as many as asked.
set -u

if [ $# -lt 3 ]; then
  echo "usage: $0 SHELL ORVEXMKDB TMPDIR [ROUNDS]" >&2
  exit 2
fi
shell=$(readlink -f "$1")
mkdb=$(readlink -f "$2")
work="$3/transaction_crash"
rounds=${4:-6}
rm -rf "$work"
mkdir -p "$work" || exit 1
cd "$work" || exit 1

failures=0
passed=0
limit=60     # seconds any one run may take
deadline=120 # seconds a wait for the shell's output may take

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A fresh datafile for one round.
fresh() {
  rm -f db.dat db.dat.* ./*.out
  "$mkdb" "$PWD/db.dat" 4 >/dev/null || { echo "FAIL: orvexmkdb" >&2; exit 1; }
}

# The shells under test write their output line by line (stdbuf), so that
# what they said is in loop.out the moment they said it; stdbuf execs the
# shell, so $! is the shell's own process.

# Runs one line of M on the datafile with a time limit; its output on stdout.
run_m() {
  timeout "$limit" "$shell" -d db.dat -p 0 -x "$1" -h
}

# wait_output PID PATTERN: waits until loop.out holds a line matching the
# extended regular expression PATTERN; false when the shell ended first or
# the deadline passed.
wait_output() {
  local pid=$1 pattern=$2
  local until=$((SECONDS + deadline))
  while [ $SECONDS -lt $until ]; do
    grep -Eaq -- "$pattern" loop.out 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# Starts LINE in the background, waits until it wrote a line matching
# MARK, lets it run for DELAY seconds more and kills it. False (and the
# shell killed) when the mark never came.
kill_after() {
  local line=$1 mark=$2 delay=$3
  stdbuf -oL "$shell" -d db.dat -p 0 -x "$line" -h >loop.out 2>&1 &
  local pid=$!
  local seen=0
  wait_output "$pid" "$mark" && seen=1
  [ "$seen" -eq 1 ] && sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ "$seen" -eq 1 ]
}

check_atomic() {
  local round=$1
  local out
  # Counts pairs, halves and the highest i; prints "pairs halves max".
  out=$(timeout "$limit" "$shell" -d db.dat -p 0 -x @"$work/check.m" -h 2>&1) ||
    { fail "round $round: the restart failed: $out"; return; }
  out=$(printf '%s' "$out" | tr -d '\r' | tail -n 1)
  local pairs halves max
  read -r pairs halves max <<<"$out"
  if [ "${halves:-x}" != "0" ]; then
    fail "round $round: $halves half-applied transactions (pairs $pairs, highest $max): '$out'"
    return
  fi
  # The loop wrote "C n" after every 1,000th commit, once TCOMMIT had
  # returned: whatever it wrote before the kill must be there. A last line
  # the kill cut short is not counted.
  local reported
  reported=$(grep -a '^C [0-9]*$' loop.out 2>/dev/null | tail -n 1 | cut -d' ' -f2)
  if [ -n "$reported" ] && [ "${max:-0}" -lt "$reported" ]; then
    fail "round $round: commit $reported was reported but the highest pair is ${max:-none}"
    return
  fi
  if ls db.dat.[0-9]* >/dev/null 2>&1; then
    fail "round $round: journal files remain after recovery: $(ls db.dat.[0-9]*)"
    return
  fi
  passed=$((passed + 1))
}

# Counts pairs and halves and finds the highest i: "pairs halves highest".
cat >check.m <<'EOF'
S (I,P,H,M)=0
F  S I=$O(^A(I)) Q:I=""  S M=I S:$D(^B(I)) P=P+1 S:'$D(^B(I)) H=H+1
F  S I=$O(^B(I)) Q:I=""  S:'$D(^A(I)) H=H+1
W P," ",H," ",M
EOF

# "S" once the VM runs (the kill times count from there), then "C n" after
# every 1,000th commit.
loop='W "S",! F I=1:1:100000000 TSTART  S ^A(I)=I,^B(I)=I TCOMMIT  I I#1000=0 W "C ",I,!'
for ((r = 1; r <= rounds; r++)); do
  fresh
  # From 0.05 to 2.5 seconds after the start, before, during and after the
  # first write-daemon passes: the golden-ratio sequence spreads any number
  # of rounds evenly (six: 0.05, 1.56, 0.63, 2.14, 1.21, 0.27).
  delay=$(awk -v r="$r" 'BEGIN { f = (r - 1) * 0.6180339887; f -= int(f); printf "%.2f", 0.05 + f * 2.45 }')
  stdbuf -oL "$shell" -d db.dat -p 0 -x "$loop" -h >loop.out 2>&1 &
  pid=$!
  if ! wait_output "$pid" '^S'; then
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    fail "round $r: the loop did not start within ${deadline}s: $(head -c 300 loop.out)"
    continue
  fi
  sleep "$delay"
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  check_atomic "$r"
done

# A transaction open across a pass is undone at the restart.
for delay in 1.8 2.6; do
  fresh
  run_m 'S ^K=1' >/dev/null
  if ! kill_after 'TSTART  S ^K=2,^L=2 W "open",! H 30' '^open' "$delay"; then
    fail "open transaction: the shell never reached it: $(head -c 300 loop.out)"
    continue
  fi
  out=$(run_m 'W $G(^K),",",$D(^L)' 2>&1 | tr -d '\r' | tail -n 1)
  if [ "$out" = "1,0" ]; then
    passed=$((passed + 1))
  else
    fail "open transaction killed after ${delay}s: expected '1,0', got '$out'"
  fi
done

# A transaction committed just before the kill is there after the restart.
# The kill comes half a second after TCOMMIT returned.
fresh
if ! kill_after 'S ^C=0 TSTART  S ^C=1,^D=1 TCOMMIT  W "committed",! H 30' '^committed' 0.5; then
  fail "committed transaction: the shell never reached TCOMMIT: $(head -c 300 loop.out)"
else
  out=$(run_m 'W $G(^C),",",$G(^D)' 2>&1 | tr -d '\r' | tail -n 1)
  if [ "$out" = "1,1" ]; then
    passed=$((passed + 1))
  else
    fail "committed transaction killed 0.5s after TCOMMIT: expected '1,1', got '$out'"
  fi
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
