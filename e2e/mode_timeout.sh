#!/usr/bin/env bash
# The wait for packet mode with nobody announcing it: the 20-second driver timer runs out,
# "TIMEOUT waiting" waits for a key, and the device stays in character mode.
. "$(dirname "$0")/lib.sh"

start_with_status
keys M W
wait_row 4 "waiting for packet mode, hit key to abort..."
wait_row 1 "success"
for _ in $(seq 500); do # up to 25 s
  screen | grep -qF "TIMEOUT waiting" && break
  sleep 0.05
done
wait_for "TIMEOUT waiting"
keys x
wait_row 5 "state= C"
wait_row_re 3 "S\(tart packet :$"
keys Space
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes  [C]"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
