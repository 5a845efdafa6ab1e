#!/usr/bin/env bash
# echo_test.sh SHELL ORVEXMKDB CLIENT SERVER_SCRIPT REQUESTS TMPDIR
#
# Starts the M echo server script in the standard-I/O shell on a fresh
# datafile, waits for the port it writes to port.txt, runs the client with
# REQUESTS requests against it, and checks that every request was answered
# and that the server served them all and ended with exit code 0.
set -u
if [ $# -ne 6 ]; then
  echo "usage: $0 SHELL ORVEXMKDB CLIENT SERVER_SCRIPT REQUESTS TMPDIR" >&2
  exit 2
fi
shell=$(readlink -f "$1")
mkdb=$(readlink -f "$2")
client=$(readlink -f "$3")
script=$(readlink -f "$4")
requests=$5
work="$6/echo_server"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/server.out" ] && { echo "--- server output:" >&2; cat "$work/server.out" >&2; }
  [ -f "$work/server.err" ] && { echo "--- server errors:" >&2; cat "$work/server.err" >&2; }
  [ -n "${server:-}" ] && kill "$server" 2>/dev/null
  exit 1
}

rm -rf "$work"
mkdir -p "$work" || fail "cannot create $work"
cp "$script" "$work/server.m" || fail "cannot copy $script"
(cd "$work" && "$mkdb" test.dat >mkdb.log 2>&1) || fail "$mkdb test.dat failed"
(cd "$work" && exec timeout -k 5 120 "$shell" -d test.dat -p 0 -x @server.m -h \
    </dev/null >server.out 2>server.err) &
server=$!

# The port, once the server has written the whole line.
port=
for _ in $(seq 1 300); do
  if [ -f "$work/port.txt" ] && [ "$(tail -c 1 "$work/port.txt" | od -An -c | tr -d ' ')" = '\n' ]; then
    port=$(head -n 1 "$work/port.txt")
    break
  fi
  kill -0 "$server" 2>/dev/null || fail "the server ended before it wrote its port"
  sleep 0.1
done
[ -n "$port" ] || fail "the server wrote no port within 30 s"

"$client" "$port" "$requests" 30 >"$work/client.out" 2>"$work/client.err"
code=$?
cat "$work/client.out"
[ $code -eq 0 ] || { cat "$work/client.err" >&2; fail "the client ended with exit code $code"; }
wait "$server"
scode=$?
server=
[ $scode -eq 0 ] || fail "the server ended with exit code $scode"
grep -qx "served $requests" "$work/server.out" || fail "the server did not report serving $requests lines"
[ -s "$work/server.err" ] && fail "the server wrote to standard error"
rm -rf "$work"
exit 0
