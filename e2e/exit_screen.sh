#!/usr/bin/env bash
# The user's own screen: what stood on it before the console started is there again after Q,
# and nothing of the console's menus is left on it.
. "$(dirname "$0")/lib.sh"

start_driver
tmux -f /dev/null new-session -d -s "$session" -x 80 -y 25 \
  "echo 'before the console'; '$VELMAR_CONSOLE'; echo \$? >'$e2e_dir/exit'; sleep 30"
wait_row 2 "D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:"
screen | grep -qF "before the console" && fail "the console does not have a screen of its own"
quit_console
for _ in $(seq 100); do screen | grep -qF "before the console" && break; sleep 0.05; done
screen | grep -qF "before the console" || fail "the user's screen was not put back"
screen | grep -qF "D(ev, M(ode" && fail "the main menu was left on the user's screen"
screen | grep -qF "ANSI.SYS" && fail "the start-up warning was left on the user's screen"
echo PASS
