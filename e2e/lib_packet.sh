# Shared by the packet-mode scenarios: velmard on the sim line, the console started and the
# device taken to packet mode with the mode menu's S key (six ESC characters).
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

start_in_packet_mode() {
  start_with_status
  wait_row 2 "Q(uit:"
  keys M S
  wait_row 5 "state= P"
  keys Space
  wait_row 2 "Q(uit:"
}
