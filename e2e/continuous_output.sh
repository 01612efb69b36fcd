#!/usr/bin/env bash
# Continuous output on channel 0 in character mode: one string written again and again with
# running numbers [00] to [99] and round again, echoed back by the access port, until a key;
# every echoed line follows the one before. ^Z alone asks nothing and sends nothing.
. "$(dirname "$0")/lib.sh"

# Succeeds when the window shows whole echoed lines whose numbers follow each other and the
# count has gone from 99 back to 00.
numbers_follow() {
  local s prev= n wrapped=
  s=$(screen | sed -n '9,23p' | grep -E '^\[[0-9]{2}\]efg$' | cut -c2-3) || return 1
  for n in $s; do
    n=$((10#$n))
    if [ -n "$prev" ]; then
      [ "$n" = $(((prev + 1) % 100)) ] || fail "line [$n] followed [$prev]: $(screen | sed -n '9,23p')"
      [ "$n" = 0 ] && wrapped=1
    fi
    prev=$n
  done
  [ -n "$wrapped" ]
}

start_with_status
keys I
wait_row 3 "W(indow :"
# Flush the greeting that waits on the channel; a key other than I or O flushes nothing and
# shows the previous result again.
keys D
wait_row 7 "Flush:  I(nput or O(output:"
keys I
wait_row 1 "success"
wait_row 3 "W(indow :"
keys D
wait_row 7 "Flush:  I(nput or O(output:"
keys x
wait_row 1 "success"
wait_row 3 "W(indow :"

# ^Z alone: straight back to the menu.
keys S
wait_row 7 "continuous output, string up to ^Z (to exit: ^Z only):"
keys C-z
wait_blank_row 7
wait_row 3 "W(indow :"
row 10 | grep -qF "delay" && fail "the pause was asked after an empty string"

keys S
wait_row 7 "continuous output, string up to ^Z (to exit: ^Z only):"
typed "abcdefg"
keys Enter C-z
wait_row 10 "delay between writes [ 0-25]:"
keys 2 6 Enter # out of range: asked again
wait_row 10 "delay between writes [ 0-25]:"
keys 0 Enter
wait_row 10 "serialize lines?:"
keys Y
wait_row_re 9 '^\[[0-9]{2}\]efg' # the window starts on row 9
# Up to 15 s for the count to come round. The verdict is the pass that saw it: the window
# scrolls on, and a second look may find the wrap gone from it already.
came_round=
for _ in $(seq 300); do
  if numbers_follow; then
    came_round=1
    break
  fi
  sleep 0.05
done
[ -n "$came_round" ] || fail "the running numbers never came round from 99 to 00"
keys x
wait_blank_row 9
wait_blank_row 10
wait_row 3 "W(indow :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
