#!/usr/bin/env bash
# File send on channel 0 in character mode, echoed by the simulated network's access port:
# names that cannot be opened, a name opened as typed (no expansion), a text file with a TAB,
# CR LF line ends and a ^Z after which nothing is sent; the rest of the echo read afterwards
# with I(nput.
. "$(dirname "$0")/lib.sh"

files="$e2e_dir/f"
mkdir -p "$files"
printf 'alpha one\n\tbeta\r\ngamma three\r\n\032never sent\n' >"$files/a.txt"
printf 'literal name\n' >"$files/\$HOME *"
printf 'unreadable\n' >"$files/locked"
chmod 000 "$files/locked"

start_driver
cd "$files"
start_console
wait_row 2 "Q(uit:"
status_read
keys I
wait_row 3 "W(indow :"
# I(nput first takes the greeting that waits on the channel.
keys I
wait_row 8 "INcoming characters read (hit any key to quit) :"
wait_for "Type PACKET to go to packet mode."
keys x
wait_blank_row 8

# An empty name returns at once.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
keys Enter
wait_blank_row 7

# A missing file, a directory, and (unless we are root) a file we may not read.
not_found() {
  keys F
  wait_row 7 "TEXT file name (CR:exit) :"
  typed "$1"
  keys Enter
  wait_row 8 "file not found..."
  keys x
  wait_blank_row 8
  wait_blank_row 7
}
not_found "missing.txt"
not_found "/nonexistent/dir/file"
not_found "."
[ "$(id -u)" = 0 ] || not_found "locked"
# A name with blanks and shell characters is opened as it stands (local echo shows it sent).
not_found '$HOME'
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed '$HOME *'
keys Enter
wait_row 7 "local echo?:"
keys Y
wait_row 7 "add LFs?:"
keys N
wait_for "file sent"
wait_row 8 "literal name"
keys x
wait_blank_row 7

# The text file, echoed by the access port.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "a.txt"
keys Enter
wait_row 7 "TEXT file name (CR:exit) :a.txt   local echo?:"
keys N
wait_row 7 "add LFs?:"
keys N
wait_for "waiting for all data sent..."
wait_for "file sent"
sent_window=$(screen | sed -n '8,23p')
keys x
wait_blank_row 7
# What the access port echoed after the output was all sent is still waiting: I(nput reads
# it. Both windows together hold the echo once and in order (blanks aside: the screen capture
# drops them at the end of a row).
keys I
wait_row 8 "INcoming characters read (hit any key to quit) :"
sleep 0.5 # the rest arrived while the file send waited for its key; one read takes it
input_window=$(screen | sed -n '9,23p')
keys x
wait_blank_row 8
echoed=$(printf '%s\n%s' "$sent_window" "$input_window" |
  sed 's/waiting for all data sent\.\.\.//; s/^file sent$//' | tr -d ' \n')
case "$echoed" in
*alphaonebetagammathree*) ;;
*) fail "the echo of the file is not whole: $echoed" ;;
esac
case "$echoed" in *never*) fail "the text behind ^Z was sent" ;; esac
wait_row 3 "W(indow :"

# Sent again, now with local echo: each line as it was sent, the TAB as eight blanks.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "a.txt"
keys Enter
wait_row 7 "local echo?:"
keys Y
wait_row 7 "add LFs?:"
keys Y
wait_for "file sent"
wait_row 8 "alpha one"
wait_row 9 "        beta"
wait_row 10 "gamma three"
screen | grep -qF "never" && fail "the text behind ^Z was sent"
keys x
wait_blank_row 7
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
