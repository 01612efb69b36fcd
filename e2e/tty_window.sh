#!/usr/bin/env bash
# A narrow TTY window set corner by corner, then used by TTY mode in character mode on
# channel 0: what the access port echoes stays inside columns 20 to 40 of rows 10 to 14.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"
keys D
wait_row 3 "Device changes"
keys S
wait_row 5 "state= C"
keys Space

keys I
wait_row 3 "S(tuff, W(indow :"
keys W
wait_row 7 "Full [1-80, 1-25]?:"
keys n
wait_row 8 "first row is : 5   change?:"
keys y
wait_row 8 "ok [ 1-23]:"
typed "10"
keys Enter
wait_row 9 "first col is : 1   change?:"
keys y
typed "20"
keys Enter
wait_row 10 "last row is :23  change?:"
keys y
wait_row 10 "ok [11-24]:"
typed "14"
keys Enter
wait_row 11 "last col is :80  change?:"
keys y
wait_row 11 "ok [21-80]:"
typed "40"
keys Enter
wait_row 3 "S(tuff, W(indow :"

# The access port's greeting waits unread on channel 0: flush it first.
keys D
wait_row 7 "Flush:  I(nput or O(output:"
keys I
wait_row 1 "success"
wait_row 3 "S(tuff, W(indow :"

keys T
pad=$(printf '%19s' '')
wait_row 10 "${pad}Type ^Z to exit TTY m"
# 21 columns wide: the heading wraps inside the window.
row 11 | grep -qxF "${pad}ode" || fail "heading not wrapped in the window: $(row 11)"
typed "abcdefghijklmnopqrstuvwxyz"
wait_row 13 "${pad}vwxyz"
row 12 | grep -qxF "${pad}abcdefghijklmnopqrstu" || fail "echo not in the window: $(row 12)"
for r in 1 9 15; do
  row "$r" | grep -qF "abc" && fail "echo outside the window on row $r"
done
keys C-z
wait_row 3 "S(tuff, W(indow :"

keys Space
keys Q
wait_for "clear device"
keys N
[ "$(wait_exit)" = 0 ] || fail "console exit code"
echo PASS
