#!/usr/bin/env bash
# One console at a time: a second console is told the driver is in use and ends.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
out=$("$VELMAR_CONSOLE" </dev/null 2>&1) || fail "second console exited $?"
echo "$out" | grep -qF "in use by another console" || fail "second console said: $out"
# A second driver on the same socket ends with a message and a non-zero code.
if "$VELMARD" --com1 sim >"$e2e_dir/second.log" 2>&1; then fail "a second velmard started"; fi
[ -s "$e2e_dir/second.log" ] || fail "the second velmard gave no message"
quit_console
echo PASS
