#!/usr/bin/env bash
# An 80x24 terminal shows the console's rows 1 to 24 as they are, with no size notice: the
# menus, and row 24 where the I/O status line is written. Cursor and function keys at the main
# menu do nothing (PgDn twice once asked "clear device?:" and ended the program).
. "$(dirname "$0")/lib.sh"

menu="D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:"
E2E_ROWS=24

start_driver
start_console
wait_row 2 "$menu"
screen | grep -qF "the console needs" && fail "a size notice on an 80x24 terminal"

pid=$(console_pid)
keys PageDown PageDown Down Right End F1 F12
sleep 0.3
kill -0 "$pid" 2>/dev/null || fail "the console ended on cursor and function keys"
screen | grep -qF "clear device" && fail "an extended key asked to clear the device"
row_blank 3 || fail "an extended key opened a submenu: $(row 3)"
keys D
wait_row 3 "Device changes"
keys Space
wait_row 2 "$menu"

# Row 24 carries the I/O status line while the status display is on.
keys F
go_online 2
wait_row_re 24 "^incnt +[0-9]+   inst [0-9]   outst [0-9]  recv  [YN]  xmit [YN]"
screen | grep -qF "the console needs" && fail "a size notice while row 24 is written"
keys C-z
wait_row 2 "$menu"
quit_console
echo PASS
