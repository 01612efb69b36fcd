#!/usr/bin/env bash
# In packet mode: a NET login to the simulated network's echo host (100) on channel 1, then a
# text file sent on that channel and echoed back, the all data sent event ending the wait.
. "$(dirname "$0")/lib.sh"

text_file=$(mktemp /tmp/vfp.XXXXXX)
trap 'rm -f "$text_file"; cleanup' EXIT
printf 'first\tline\nsecond-line\nthird-line\n' >"$text_file"

start_driver --com1 sim --port 1 --trace-log "$e2e_dir/trace.log"
start_console
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes"
keys S
wait_row 5 "state= C"
keys Space
# S(tart packet: six ESC characters, then packet mode.
keys M
wait_row 3 "S(tart packet :"
keys S
wait_row 5 "state= P"
keys Space

keys C
wait_row 3 "N(ET login"
keys N
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 7 "Enter Request data (up to ^Z):"
typed "100"
keys C-z
wait_row 5 "Type ^Z to exit TTY mode"
keys C-z
wait_row 3 "N(ET login"
keys Space
wait_row 2 "Q(uit:"

keys I
wait_row 3 "S(tuff, W(indow :"
keys F
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 7 "TEXT file name (CR:exit) :"
typed "$text_file"
keys Enter
wait_row 7 "local echo?:"
keys n y
wait_for "file sent"
window_text() { screen | sed -n "$1,23p" | tr -d '\n'; }
during=$(window_text 8 | sed -e 's/waiting for all data sent\.\.\.//' -e 's/file sent//')
grep -qF "channel 1 all-sent event armed" "$e2e_dir/trace.log" || fail "the event was not armed"
grep -qF "channel 1 all-sent event disarmed" "$e2e_dir/trace.log" || fail "the event stayed armed"
keys Space
wait_row 3 "S(tuff, W(indow :"
# What the echo host had not sent back by then arrives in I(nput.
keys I
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 8 "INcoming characters read (hit any key to quit) :"
for _ in $(seq 100); do
  echoed="$during$(window_text 9)"
  case "$echoed" in *third-line*) break ;; esac
  sleep 0.05
done
case "$echoed" in
  *"first   line"*second-line*third-line*) ;;
  *) fail "the echo was: $echoed" ;;
esac
keys Space
wait_row 3 "S(tuff, W(indow :"

keys Space
quit_console Y
echo PASS
