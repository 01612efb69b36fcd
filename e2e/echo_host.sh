#!/usr/bin/env bash
# A text file sent on a virtual call to the echo host 100 and echoed back: the final wait on a
# channel other than 0 (the all-data-sent event), the echo seen in the window and the rest
# read with I(nput; then a file sent to the login host whose "bye" makes the host clear the
# call while the file is still being sent.
. "$(dirname "$0")/lib_packet.sh"

files="$e2e_dir/f"
mkdir -p "$files"
{
  for i in $(seq 1 40); do printf 'line %02d of the file\tend\n' "$i"; done
} >"$files/lines.txt"
{
  printf 'guest\nsecret\nbye\n'
  for i in $(seq 1 60); do printf 'after bye %02d, never answered\n' "$i"; done
} >"$files/session.txt"

cd "$files"
start_in_packet_mode

# The call: a NET login to the echo host, left at once with ^Z (the call stays up).
call_echo_host
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"

keys I
wait_row 3 "W(indow :"
keys F
wait_row 4 "Enter Channel Number [0-F] :"
keys 1
wait_row 7 "TEXT file name (CR:exit) :"
typed "lines.txt"
keys Enter
wait_row 7 "local echo?:"
keys N
wait_row 7 "add LFs?:"
keys Y # each line ends CR LF, so the host's echo shows one line a row
wait_for "waiting for all data sent..."
wait_for "file sent"
sent_window=$(screen | sed -n '8,23p')
keys x
wait_blank_row 7
keys I 1
wait_row 8 "INcoming characters read (hit any key to quit) :"
sleep 0.5 # what the host echoed after the last packet was acknowledged waits on the channel
input_window=$(screen | sed -n '9,23p')
keys x
wait_blank_row 8
# The window scrolls, so only the tail of the file is still on the screen: its last lines,
# each once, in order, the TAB expanded to the next multiple of 8.
all=$(printf '%s\n%s' "$sent_window" "$input_window" |
  sed 's/waiting for all data sent\.\.\.//; s/^file sent$//' | tr -d ' \n')
want=""
for i in $(seq 35 40); do want="${want}line${i}ofthefileend"; done
case "$all" in
*"$want") ;;
*) fail "the echo of the last lines is not whole: $all
$sent_window
---
$input_window" ;;
esac
printf '%s\n%s\n' "$sent_window" "$input_window" | grep -qF "line 40 of the file     end" ||
  fail "the TAB was not sent as blanks to column 24"

# The login host reads the file as a dialogue; at "bye" it clears the call.
keys Space
wait_row 2 "Q(uit:"
keys C N 2
wait_row 7 "Enter Request data (up to ^Z):"
typed "200"
keys C-z
wait_for "login:"
keys C-z
wait_row 3 "S(tatus :"
keys Space
wait_row 2 "Q(uit:"
keys I F 2
wait_row 7 "TEXT file name (CR:exit) :"
typed "session.txt"
keys Enter
wait_row 7 "local echo?:"
keys N N
wait_row 1 "state of chan  2 =  8, Call Cleared cause= 0, Normal Call End"
keys x
wait_for "Call lost..."
screen | grep -qF "file sent" && fail "a lost call reported the file as sent"
keys x
wait_row 3 "W(indow :"
wait_blank_row 8
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
