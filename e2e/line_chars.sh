#!/usr/bin/env bash
# Line characteristics: read as velmard loads them, set to the defaults, changed field by field
# (a value out of range asked again), read back, and the DTE/DCE choice seen in the mode menu.
. "$(dirname "$0")/lib.sh"

start_driver
start_console
wait_row 2 "Q(uit:"

keys L C
wait_row 3 "Char."
wait_row 3 "S(et, R(eq :"
keys R
wait_row 24 "LINE char: baud 9600   len= 8  parity= N  stop= 0  xon_xoff= N  dxe= DTE"
wait_row 1 "success"

# Defaults: 1200, 8 bits, no parity, stop code 0, XON/XOFF on, DTE.
keys S
wait_row 6 " defaults?:"
keys Y
wait_row 24 "LINE char: baud 1200   len= 8  parity= N  stop= 0  xon_xoff= Y  dxe= DTE"
wait_row 1 "success"
wait_blank_row 6

# Field by field; the speed prompt shows the code, not the rate.
keys S
wait_row 6 " defaults?:"
keys N
wait_row 7 "Baud = 4   change?:"
keys Y
wait_row 7 "ok  [0-7]:"
keys 9 Enter # out of range: asked again
wait_row 7 "Baud = 4   change?:Y         ok  [0-7]:"
row 7 | grep -qF "[0-7]:9" && fail "the refused 9 stayed on the row"
keys 7 Enter
wait_row 8 "Data Bits= 8   change?:"
keys N
wait_row 9 "Parity = 0   change?:"
keys Y 2 Enter
wait_row 10 "Stop bits = 0   change?:"
keys N
wait_row 11 "XOFF enabled = Y   change?:"
keys Y
wait_row 11 "ok ?:"
keys N
wait_row 12 "dxe (1=DTE) = 1   change?:"
keys Y
wait_row 12 "ok  [0-1]:"
keys 0 Enter
wait_row 24 "LINE char: baud 9600   len= 8  parity= E  stop= 0  xon_xoff= N  dxe= DCE"
wait_row 1 "success"
for r in 6 7 8 9 10 11 12; do wait_blank_row $r; done

# Read back from velmard after the screen has been cleared.
keys Space
wait_row 3 "M(odem,  C(har. :"
keys Space
wait_row 2 "Q(uit:"
keys Space
wait_blank_row 24
keys L C R
wait_row 24 "LINE char: baud 9600   len= 8  parity= E  stop= 0  xon_xoff= N  dxe= DCE"
keys Space Space
wait_row 2 "Q(uit:"

# The mode menu names the side.
keys M
wait_row 3 "[DCE] C(haracter,  P(acket,  W(ait for packet, S(tart packet :"
keys Space
wait_row 2 "Q(uit:"
keys L C S
wait_row 6 " defaults?:"
keys Y
wait_row 24 "dxe= DTE"
keys Space Space
wait_row 2 "Q(uit:"
keys M
wait_row 3 "[DTE] C(haracter"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
