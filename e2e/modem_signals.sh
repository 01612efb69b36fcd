#!/usr/bin/env bash
# Modem signals on the simulated network's access port: reporting switched on, DTR dropped
# and raised with the carrier change seen in the watch, and DSR, carrier and ring read.
. "$(dirname "$0")/lib.sh"

# The watch row: the change flags of Carrier, RING, DSR and CTS, then their states.
watch_row() {
  local g='[^ ]*' # the marker glyph before each change flag
  echo " ${g}Carrier $1  ${g}RING $2  ${g}DSR $3  ${g}CTS $4  Carrier $5  RING $6  DSR $7  CTS $8"
}

start_driver
start_console
wait_row 2 "Q(uit:"

keys L
wait_row 3 "M(odem,  C(har. :"
keys M
wait_row 3 "Modem"
wait_row 3 "S(et, R(eq :"

# Reporting on.
keys S
wait_row 4 "D(TR, R(TS, B(reak, M(dm upd :"
keys M
wait_row 4 "Y (on), N (off)?:"
keys Y
wait_row 1 "success"

# DTR off: the access port's carrier goes with it; the watch shows the change once.
keys S D
wait_row 4 "Y (on), N (off)?:"
keys N
wait_row 4 "?:N"
keys R M
wait_row_re 4 "$(watch_row Y N N N N N Y Y)"
wait_row_re 4 "$(watch_row N N N N N N Y Y)"
keys x
wait_blank_row 4

# DTR on: the carrier comes back.
keys S D
wait_row 4 "Y (on), N (off)?:"
keys Y
wait_row 4 "?:Y"
wait_row 1 "success"
keys R M
wait_row_re 4 "$(watch_row Y N N N Y N Y Y)"
wait_row_re 4 "$(watch_row N N N N Y N Y Y)"
keys x
wait_blank_row 4

# The single reads: DSR on while the port is open, carrier with DTR, ring off.
keys R D
wait_row 4 "D(SR, C(arrier, R(ing, M(dm upd :DSR signal is ON"
keys R C
wait_row 4 "D(SR, C(arrier, R(ing, M(dm upd :Carrier signal is ON"
keys R R
wait_row 4 "D(SR, C(arrier, R(ing, M(dm upd :Ring signal is OFF"
keys S D
wait_row 4 "Y (on), N (off)?:"
keys N
wait_row 4 "?:N"
keys R C
wait_row 4 "Carrier signal is OFF"
keys R D
wait_row 4 "DSR signal is ON"

# Reporting off; space twice back to the main menu.
keys S M
wait_row 4 "Y (on), N (off)?:"
keys N
wait_row 1 "success"
keys Space
wait_row 3 "M(odem,  C(har. :"
keys Space
wait_row 2 "Q(uit:"
quit_console
echo PASS
