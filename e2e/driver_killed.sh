#!/usr/bin/env bash
# The driver killed while a loop runs: TTY mode, then a file send in the middle of its lines.
# Each loop ends with the driver-missing text on the status line, one key takes the console
# back to its menu, "file sent" is never claimed, and a driver loaded again is taken up.
. "$(dirname "$0")/lib.sh"

files="$e2e_dir/f"
mkdir -p "$files"
# 2000 lines at 9600 bit/s take over half a minute: the kill comes in the middle.
awk 'BEGIN { for (i = 0; i < 2000; i++) printf "line %04d of the file\n", i }' >"$files/long.txt"

cd "$files" # the console's working directory: the file is named as it stands there
start_with_status
wait_row 2 "Q(uit:"

# TTY mode on channel 0 (going on line: its window covers the status line, so the text goes
# with the window once its key has been pressed).
go_online
wait_for "Type PACKET to go to packet mode."
kill_driver
wait_row 1 "Driver is not loaded, SPACE"
keys Space
wait_row 2 "Q(uit:"
wait_blank_row 5 # TTY mode's window is blanked

# File send, killed while its lines go.
rm -f "$VELMAR_SOCKET"
start_driver
sleep 0.3 # past the console's pause between attach attempts
status_read
wait_row 1 "success"
keys I
wait_row 3 "W(indow :"
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "long.txt"
keys Enter
wait_row 7 "local echo?:"
keys Y N
wait_for " of the file"
kill_driver
wait_row 1 "Driver is not loaded, SPACE"
screen_has "file sent" && fail "file sent claimed after the driver was killed"
keys Space
wait_row 3 "W(indow :"
row_has 1 "Driver is not loaded" || fail "the reason left the status line"
screen_has "file sent" && fail "file sent claimed after the driver was killed"
keys Space
wait_row 2 "Q(uit:"

# A driver loaded again is taken up by the next request.
rm -f "$VELMAR_SOCKET"
start_driver
sleep 0.3 # past the console's pause between attach attempts
status_read
wait_row 1 "success"
quit_console
echo PASS
