#!/usr/bin/env bash
# A narrow TTY window set corner by corner on channel 0 (rows 10 to 15, columns 20 to 40) and
# used: the greeting and the echo of a long line wrap and scroll inside it, and nothing around
# it is touched. Then the full-screen answer, and a first row moved below the last one.
. "$(dirname "$0")/lib.sh"

# Fails unless every cell outside rows $1-$2, columns $3-$4 is as the surrounding screen
# should be: rows 4 to 23 blank outside the rectangle.
only_inside() {
  local s n=0 line
  s=$(screen)
  while IFS= read -r line; do
    n=$((n + 1))
    [ $n -ge 4 ] && [ $n -le 23 ] || continue
    if [ $n -lt "$1" ] || [ $n -gt "$2" ]; then
      [ -z "${line// /}" ] || fail "row $n outside the window written: $line"
    else
      local left=${line:0:$(($3 - 1))} right=${line:$4}
      [ -z "${left// /}" ] && [ -z "${right// /}" ] || fail "row $n written outside columns $3-$4: $line"
    fi
  done <<<"$s"
}

start_driver
start_console
wait_row 2 "Q(uit:"
# A status read makes channel 0 active; the line characteristics stay on row 24 throughout.
status_read
keys L C R
wait_row 24 "LINE char: baud 9600"
keys Space Space
wait_row 2 "Q(uit:"

keys I
wait_row 3 "W(indow :"
keys W
wait_row 7 "Full [1-80, 1-25]?:"
keys N
wait_row 8 "first row is : 5   change?:"
keys Y
wait_row 8 "ok [ 1-23]:"
keys 1 0 Enter
wait_row 9 "first col is : 1   change?:"
keys Y
wait_row 9 "ok [ 1-79]:"
keys 2 0 Enter
wait_row 10 "last row is :23  change?:"
keys Y
wait_row 10 "ok [11-24]:" # the first row changed above already bounds it
keys 0 9 Enter # below the range: asked again
wait_row 10 "last row is :23  change?:Y"
wait_row 10 "ok [11-24]:"
keys 1 5 Enter
wait_row 11 "last col is :80  change?:"
keys Y
wait_row 11 "ok [21-80]:"
keys 4 0 Enter
wait_blank_row 11
keys W
wait_row 7 "Full [1-80, 1-25]?:"
keys N
wait_row 8 "first row is :10"
keys N
wait_row 9 "first col is :20"
keys N
wait_row 10 "last row is :15"
keys N
wait_row 11 "last col is :40"
keys N
wait_blank_row 11

keys T
wait_row 10 "                   " # the window's left edge is column 20
wait_for "Velmar simulated netw"
wait_for "ork, access port read"
only_inside 10 15 20 40
typed "The quick brown fox jumps over the lazy dog and keeps running far away"
keys Enter
wait_for "ar away"
wait_for "                   umps over the lazy do"
only_inside 10 15 20 40
wait_row 3 "T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :T"
wait_row 24 "LINE char: baud 9600   len= 8  parity= N  stop= 0  xon_xoff= N  dxe= DTE"
wait_row 2 "D(ev, M(ode, O(nline"
keys C-z
wait_row 3 "W(indow :"
only_inside 10 15 20 40
screen | grep -qF "quick" && fail "the window was not blanked"

# A first row moved to or below the last row takes the last row to the foot of the screen.
keys W
wait_row 7 "Full [1-80, 1-25]?:"
keys N Y
wait_row 8 "ok [ 1-23]:"
keys 2 0 Enter
wait_row 9 "first col is :20"
keys N
wait_row 10 "last row is :24"
keys N N
wait_blank_row 11
keys T
wait_row 20 "                   Type ^Z to exit TTY m"
keys C-z
wait_blank_row 20

# Full screen at one stroke.
keys W
wait_row 7 "Full [1-80, 1-25]?:"
keys Y
wait_row 3 "W(indow :"
keys T
wait_row 1 "Type ^Z to exit TTY mode"
keys C-z
wait_row 3 "W(indow :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
