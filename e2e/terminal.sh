#!/usr/bin/env bash
# The real terminal: a window smaller than the screen gets a notice and the screen comes back
# whole when it is large enough again; SIGTERM and SIGHUP end the console with the terminal
# settings as they were.
. "$(dirname "$0")/lib.sh"

menu="D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:"


start_driver
start_console
wait_row 2 "$menu"

tmux resize-window -t "$session" -x 60 -y 20
wait_row 20 "terminal is 60x20; the console needs 80x24"
row 2 | grep -qF "D(ev, M(ode" || fail "the rows that fit are not drawn: $(row 2)"
tmux resize-window -t "$session" -x 80 -y 25
wait_row 2 "$menu"
screen | grep -qF "the console needs" && fail "the notice stayed"

# Typed keys still reach the console after the resize.
keys D
wait_row 3 "Device changes"
keys Space
wait_row 2 "$menu"

for sig in TERM HUP; do
  rm -f "$e2e_dir/exit" "$e2e_dir/stty.after"
  pid=$(console_pid) || fail "no console process"
  kill -"$sig" "$pid"
  code=$(wait_exit)
  expected=$((128 + $(kill -l "$sig")))
  [ "$code" = "$expected" ] || fail "SIG$sig: exit code $code, expected $expected"
  for _ in $(seq 100); do [ -s "$e2e_dir/stty.after" ] && break; sleep 0.05; done
  diff "$e2e_dir/stty.before" "$e2e_dir/stty.after" >/dev/null ||
    fail "SIG$sig: terminal settings changed"
  if [ "$sig" = TERM ]; then
    # A fresh console: the old tmux server must be gone before a new one starts.
    tmux kill-server >/dev/null 2>&1 || true
    for _ in $(seq 100); do [ -S "$TMUX_TMPDIR/tmux-$(id -u)/default" ] || break; sleep 0.05; done
    start_console
    wait_row 2 "$menu"
  fi
done
echo PASS
