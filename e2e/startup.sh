#!/usr/bin/env bash
# Start-up without a driver, then a session on the simulated network: the main menu, the
# device status, and quitting with the terminal as it was.
. "$(dirname "$0")/lib.sh"

# No driver loaded: the message, exit code 0.
out=$("$VELMAR_CONSOLE" </dev/null 2>&1) || fail "console without driver exited $?"
echo "$out" | grep -qF "The Velmar Driver is not loaded..." || fail "no driver message: $out"

start_driver
start_console
wait_row 2 "D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:"

# D then S: the status line on row 5, the result on row 1.
keys D
wait_row 3 "Device changes"
keys S
wait_row 5 "state= C"
row 5 | grep -qF "port #= 1" || fail "port 1 not shown: $(row 5)"
wait_row 1 "success"
keys Space

# An unknown key only redraws the menu.
keys Z
wait_row 2 "Q(uit:"

quit_console Y
diff "$e2e_dir/stty.before" "$e2e_dir/stty.after" >/dev/null || fail "terminal settings changed"
echo PASS
