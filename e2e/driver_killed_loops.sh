#!/usr/bin/env bash
# The driver killed while the other loops that talk to it run: the character streams in and
# out, continuous output, the final wait of a file send, the timer check and the modem watch.
# Each ends with the driver-missing text on the status line and one key takes the console back
# to its menu; a file send stopped by a key says so, with its line count, instead of "file sent".
. "$(dirname "$0")/lib.sh"

files="$e2e_dir/f"
mkdir -p "$files"
# 2000 lines at 9600 bit/s take over half a minute: the key and the kill come in the middle.
awk 'BEGIN { for (i = 0; i < 2000; i++) printf "line %04d of the file\n", i }' >"$files/long.txt"

# The loop has ended on the missing driver; a key goes back to the menu whose row and text are
# given, and from there (through as many menus as the third argument says, default 1) to the
# main menu, where the driver is loaded again.
gone_back_to() {
  wait_row 1 "Driver is not loaded, SPACE"
  keys Space
  wait_row "$1" "$2"
  row_has 1 "Driver is not loaded" || fail "the reason left the status line"
  for _ in $(seq "${3:-1}"); do keys Space; done
  wait_blank_row 3
  rm -f "$VELMAR_SOCKET"
  start_driver
  sleep 0.3 # past the console's pause between attach attempts
  status_read
  wait_row 1 "success"
}
io_menu() {
  keys I
  wait_row 3 "W(indow :"
}
send_long_file() {
  io_menu
  keys F
  wait_row 7 "TEXT file name (CR:exit) :"
  typed "long.txt"
  keys Enter
  wait_row 7 "local echo?:"
  keys Y N
  wait_for " of the file"
}

cd "$files"
start_with_status
wait_row 2 "Q(uit:"

io_menu
keys I
wait_for "INcoming characters read"
kill_driver
gone_back_to 3 "W(indow :"

io_menu
keys O
wait_for "OUTgoing characters"
kill_driver
typed "abc"
keys Enter
gone_back_to 3 "W(indow :"

io_menu
keys S
wait_row 7 "continuous output"
typed "abcdefg"
keys Enter C-z
wait_row 10 "delay"
keys 0 Enter
wait_row 10 "serialize lines?:"
keys N
sleep 0.5
kill_driver
gone_back_to 3 "W(indow :"

# A key stops the sending; in the final wait a second one stops the wait too.
send_long_file
keys x
wait_for "waiting for all data sent..."
keys x
wait_row_re 23 "stopped by a key, [0-9]+ lines taken, not all sent"
screen_has "file sent" && fail "file sent claimed for a file stopped by a key"
keys Space
wait_row 3 "W(indow :"
keys Space
wait_row 2 "Q(uit:"

# The driver killed in the final wait.
send_long_file
keys x
wait_for "waiting for all data sent..."
kill_driver
wait_row 1 "Driver is not loaded, SPACE"
screen_has "file sent" && fail "file sent claimed after the driver was killed"
gone_back_to 3 "W(indow :"

keys T
wait_row 3 "C(heck on timer :"
keys S 6 0 Enter
wait_row 1 "success"
keys C
wait_row 6 "RUNNING..."
kill_driver
gone_back_to 3 "C(heck on timer :"

keys L
wait_row 3 "M(odem,  C(har. :"
keys M
wait_row 3 "S(et, R(eq :"
keys R M
sleep 0.5
kill_driver
gone_back_to 3 "S(et, R(eq :" 2

quit_console
echo PASS
