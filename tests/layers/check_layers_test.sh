#!/usr/bin/env bash
# The layer check: the library's own tree passes, and on small trees of its
# own the check finds an upward include, accepts one listed with a reason,
# and finds a listed include that no longer exists.
set -uo pipefail
check="$1"
work="$2"
failures=0
expect() {  # expect <exit code> <text in the output> <args...>
  local code="$1" text="$2"
  shift 2
  local out
  out="$("$check" "$@" 2>&1)"
  local got=$?
  if [[ $got -ne $code || "$out" != *"$text"* ]]; then
    echo "FAIL: check_layers $* gave $got: $out (wanted $code and '$text')"
    failures=$((failures + 1))
  fi
}

expect 0 "no include reaches above its layer"

rm -rf "$work" && mkdir -p "$work/src/core" "$work/src/db" "$work/src/interp" "$work/scripts"
printf '#include "interp/orx_x.h"\n#include "core/rt_y.h"\n' > "$work/src/db/db_a.cpp"
printf '#include "db/db_b.h"\n' > "$work/src/interp/orx_x.h"
: > "$work/src/core/rt_y.h"
expect 1 "src/db/db_a.cpp includes interp/orx_x.h: interp is a layer above db" --root "$work"

echo 'src/db/db_a.cpp -> interp/orx_x.h  # the fixture keeps one' > "$work/scripts/layer_exceptions"
expect 0 "but the 1 listed" --root "$work"

echo 'src/db/db_a.cpp -> interp/orx_x.h' > "$work/scripts/layer_exceptions"
expect 1 "want 'file -> header  # reason'" --root "$work"

echo 'src/db/db_a.cpp -> interp/orx_x.h  # the fixture keeps one' > "$work/scripts/layer_exceptions"
printf '#include "core/rt_y.h"\n' > "$work/src/db/db_a.cpp"
expect 1 "no longer includes interp/orx_x.h: take the line out" --root "$work"

rm -rf "$work"
if [[ $failures -ne 0 ]]; then exit 1; fi
echo "check_layers: all cases passed"
