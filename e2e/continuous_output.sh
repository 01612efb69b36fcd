#!/usr/bin/env bash
# Continuous output on channel 0 in character mode: one string written again and again with
# running numbers [00] to [99] and round again, echoed back by the access port, until a key;
# every echoed write follows the one before. ^Z alone asks nothing and sends nothing.
. "$(dirname "$0")/lib.sh"

# Once the line's queues are full (after some hundred writes, sooner or later as the machine is
# loaded), a write is often taken only in part and the next one offers the whole string again:
# the window then shows rows such as "[17[18]efg" or "[19]efg[20]efg". So each row is read as a
# run of writes, each one "[" and a leading part of "nn]efg", the numbers following each other
# over the whole window; a row ended by the line end closes with a whole write. The last row
# written may still be under way. Exit 0: all rows follow and the count has come round from 99
# to 00; 1: they follow, not yet round; 2: they do not follow (the reason is printed).
judge_window() {
  screen | sed -n '9,23p' | awk '
    { sub(/ +$/, ""); if ($0 != "") rows[++n] = $0 }
    END {
      w = 0
      for (r = 1; r <= n; r++) {
        if (substr(rows[r], 1, 1) != "[") { print "row " r " does not begin with [: " rows[r]; exit 2 }
        k = split(substr(rows[r], 2), part, /\[/)
        for (j = 1; j <= k; j++) {
          piece[w] = part[j]; piece_row[w] = r; row_end[w] = (j == k && r < n); ++w
        }
      }
      base = -1
      for (i = 0; i < w && base < 0; i++)
        if (piece[i] ~ /^[0-9][0-9]/) base = ((substr(piece[i], 1, 2) + 0 - i) % 100 + 100) % 100
      if (base < 0) exit 1
      wrapped = 0
      for (i = 0; i < w; i++) {
        number = (base + i) % 100
        whole = sprintf("%02d]efg", number)
        p = piece[i]
        if (length(p) > length(whole) || substr(whole, 1, length(p)) != p ||
            (row_end[i] && p != whole)) {
          print "write [" whole " shows as [" p " on row " piece_row[i] ":"
          for (r = 1; r <= n; r++) print rows[r]
          exit 2
        }
        if (i > 0 && number == 0 && length(p) >= 2) wrapped = 1
      }
      exit wrapped ? 0 : 1
    }'
}

# Succeeds when the window shows the writes following each other and the count come round. A
# capture may catch the terminal in the middle of redrawing the scrolled window, so one window
# that does not follow is looked at again; three in a row fail the scenario.
windows_out_of_order=0
numbers_follow() {
  local verdict code=0
  verdict=$(judge_window) || code=$?
  case $code in
  0) return 0 ;;
  2)
    windows_out_of_order=$((windows_out_of_order + 1))
    [ "$windows_out_of_order" -lt 3 ] || fail "the echoed writes do not follow: $verdict"
    ;;
  *) windows_out_of_order=0 ;;
  esac
  return 1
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
# The output goes on while the screen is read: the window that showed the count come round is
# the one judged, as a later capture may already have scrolled the 00 line out of the window.
retry numbers_follow || fail "the running numbers never came round from 99 to 00"
keys x
wait_blank_row 9
wait_blank_row 10
wait_row 3 "W(indow :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
