#!/usr/bin/env bash
# A driver that is ended and loaded again while the console waits at a menu is taken up by the
# console's next request, which reports success rather than a missing driver.
. "$(dirname "$0")/lib.sh"

start_with_status
wait_row 2 "Q(uit:"
keys Space # the whole screen is erased, the status line too
wait_blank_row 1
kill "$velmard_pid"
wait "$velmard_pid" 2>/dev/null || true
velmard_pid=
rm -f "$VELMAR_SOCKET"
start_driver
keys D
wait_row 3 "Device changes"
keys S
retry row_matches 1 "success|Driver is not loaded" || true
row 1 | grep -qF "Driver is not loaded" && fail "the reloaded driver was not taken up"
wait_row 1 "success"
wait_row 5 "state= C"
keys Space
quit_console
echo PASS
