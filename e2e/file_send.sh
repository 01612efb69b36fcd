#!/usr/bin/env bash
# File send on channel 0 in character mode, echoed by the simulated network's access port:
# names that cannot be opened and why, a name opened as typed (no expansion), a text file with
# a TAB, CR LF line ends and a ^Z after which nothing is sent (the final line says so); the rest
# of the echo read afterwards with I(nput; a file at a 100-character path, and 140 characters
# typed at the name prompt, which change no menu.
. "$(dirname "$0")/lib.sh"

files="$e2e_dir/f"
mkdir -p "$files"
printf 'alpha one\n\tbeta\r\ngamma three\r\n\032never sent\n' >"$files/a.txt"
printf 'literal name\n' >"$files/\$HOME *"
printf 'unreadable\n' >"$files/locked"
chmod 000 "$files/locked"
mkfifo "$files/fifo"
# A file whose absolute path is 100 characters long.
mkdir -p "$files/long"
long="$files/long/"
long="$long$(head -c $((100 - ${#long})) /dev/zero | tr '\0' n)"
[ "${#long}" = 100 ] || fail "the long path is ${#long} characters"
printf 'sent from a long path\n' >"$long"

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

# A missing file, a directory, a FIFO, a device and (unless we are root) a file we may not
# read: each says why, below the prompt.
not_sent() {
  keys F
  wait_row 7 "TEXT file name (CR:exit) :"
  typed "$1"
  keys Enter
  wait_row 8 "$2"
  keys x
  wait_blank_row 8
  wait_blank_row 7
}
not_sent "missing.txt" "file not found..."
not_sent "/nonexistent/dir/file" "file not found..."
not_sent "." "file is a directory..."
not_sent "fifo" "file is a FIFO or socket..."
not_sent "/dev/null" "file is a device..."
[ "$(id -u)" = 0 ] || not_sent "locked" "file not readable (permission denied)..."
# A name with blanks and shell characters is opened as it stands (local echo shows it sent).
not_sent '$HOME' "file not found..."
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
wait_for "file sent: text after ^Z not sent"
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
  sed 's/waiting for all data sent\.\.\.//; s/^file sent.*$//' | tr -d ' \n')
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

# The file at a 100-character path: the name wraps onto row 8 as it is typed, and it is sent.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "$long"
keys Enter
wait_for "   local echo?:"
keys Y N
wait_for "file sent"
screen_has "sent from a long path" || fail "the file at the long path was not sent"
keys x
wait_blank_row 7

# 140 characters at the name prompt, menu keys and spaces among them: the entry takes 131,
# the others only beep, and Enter alone ends it; no I/O menu command starts and the menu
# is not left.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "$(printf 'TFDC SWIO %.0s' $(seq 14))"
wait_row 8 "TFDC SWIO"
sleep 0.3 # the last keys have been read (and refused)
row_blank 9 || fail "a key past the entry's limit went elsewhere: $(row 9)"
wait_row 3 "W(indow :"
keys Enter
wait_row 9 "file not found..."
keys x
wait_blank_row 7
wait_blank_row 9
wait_row 3 "T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :"
for r in $(seq 4 24); do row_blank "$r" || fail "row $r is not blank: $(row "$r")"; done
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
