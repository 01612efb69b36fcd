#!/usr/bin/env bash
# File send in character mode on channel 0, where the simulated access port echoes what it
# gets: a missing file, then a file with a TAB sent line by line and echoed back.
. "$(dirname "$0")/lib.sh"

# A short name in /tmp: the console takes at most 30 characters.
text_file=$(mktemp /tmp/vfs.XXXXXX)
trap 'rm -f "$text_file"; cleanup' EXIT
printf 'one\ttab\r\nsecond line\n' >"$text_file"

start_driver
start_console
wait_row 2 "Q(uit:"
# The device status makes channel 0 active in character mode.
keys D
wait_row 3 "Device changes"
keys S
wait_row 5 "state= C"
keys Space

keys I
wait_row 3 "S(tuff, W(indow :"
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "/tmp/no such file"
keys Enter
wait_row 8 "file not found..."
keys Space
wait_row 3 "S(tuff, W(indow :"
[ -z "$(row 7)" ] || fail "row 7 not erased: $(row 7)"

# With local echo the window shows each line as it is sent, the TAB expanded to the next
# multiple of 8, and a line feed after every write.
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "$text_file"
keys Enter
wait_row 7 "local echo?:"
keys y n
wait_for "file sent"
[ "$(row 8)" = "one     tab" ] || fail "first line echoed as: $(row 8)"
[ "$(row 9)" = "second line" ] || fail "second line echoed as: $(row 9)"
[ "$(row 11)" = "waiting for all data sent..." ] || fail "row 11: $(row 11)"
[ "$(row 12)" = "file sent" ] || fail "row 12: $(row 12)"
keys Space
wait_row 3 "S(tuff, W(indow :"

# Without local echo, what the access port echoes is shown. Its echo trails the sending at the
# line's speed, so what has not come when the file is sent is read afterwards with I(nput.
printf 'alpha\nbravo\n' >"$text_file"
keys D
wait_row 7 "Flush:  I(nput or O(output:"
keys I
wait_row 3 "S(tuff, W(indow :"
keys F
wait_row 7 "TEXT file name (CR:exit) :"
typed "$text_file"
keys Enter
wait_row 7 "local echo?:"
keys n n
wait_for "file sent"
window_text() { screen | sed -n "$1,23p" | tr -d '\n'; }
during=$(window_text 8 | sed -e 's/waiting for all data sent\.\.\.//' -e 's/file sent//')
keys Space
wait_row 3 "S(tuff, W(indow :"
keys I
wait_row 8 "INcoming characters read (hit any key to quit) :"
for _ in $(seq 100); do
  echoed="$during$(window_text 9)"
  case "$echoed" in *alphabravo*) break ;; esac
  sleep 0.05
done
case "$echoed" in *alphabravo*) ;; *) fail "the echo was: $echoed" ;; esac
keys Space
wait_row 3 "S(tuff, W(indow :"

keys Space
keys Q
wait_for "clear device"
keys N
[ "$(wait_exit)" = 0 ] || fail "console exit code"
echo PASS
