// The numbers the console and the driver agree on: function codes, result codes, device and
// channel states, clear causes and event kinds. Each is stored in a 16-bit word of the data
// segment, so each is a plain enumeration of that word's values.
#pragma once

#include <cstdint>

// Function codes of the driver requests (the function word of a request). 24 and 25 are not
// used.
enum DriverFunction : int16_t {
  fn_clear_device = 0,
  fn_read_status = 1,
  fn_reset_port = 2,
  fn_char_mode = 3,
  fn_packet_mode = 4,
  fn_set_line = 5,
  fn_read_line = 6,
  fn_dtr_on = 7,
  fn_dtr_off = 8,
  fn_rts_on = 9,
  fn_rts_off = 10,
  fn_read_dsr = 11,
  fn_read_carrier = 12,
  fn_read_ring = 13,
  fn_send_break = 14,
  fn_io_status = 15,
  fn_read_data = 16,
  fn_write_data = 17,
  fn_chan_state = 18,
  fn_call_request = 19,
  fn_clear_call = 20,
  fn_wait_call = 21,
  fn_accept_call = 22,
  fn_read_call_data = 23,
  fn_unused_24 = 24,
  fn_unused_25 = 25,
  fn_arm_event = 26,
  fn_disarm_event = 27,
  fn_read_pad = 28,
  fn_set_pad = 29,
  fn_flush_input = 30,
  fn_flush_output = 31,
};
constexpr int function_count = 32;
static_assert(fn_flush_output == function_count - 1);

// The driver's result codes (the result word), named after the console's error texts.
enum Result : int {
  result_ok = 0,
  illegal_function = 1,
  illegal_device = 2,
  illegal_channel = 3,
  illegal_wait_rq = 4,   // the request needs an open port (device state W)
  illegal_char_rq = 5,   // the request has no meaning in character mode
  illegal_packet_rq = 6, // the request has no meaning in packet mode
  illegal_port = 7,
  illegal_baud = 8,
  illegal_parity = 9,
  illegal_databits = 10,
  illegal_stopbits = 11,
  illegal_dte_dce = 12,
  port_active = 13,
  io_overflow = 14,
  io_blocked = 15,
  illegal_data_type = 16, // a parameter word that does not address a word or buffer in the segment
  illegal_call_format = 17,
  illegal_clearcode = 18,
  illegal_call_state = 19,
  no_chans_avail = 20,
  illegal_pad_parameter = 21,
  pkt_chans_open = 22,
  illegal_event = 23,
  timer_running = 24,
  no_resources = 25,
};
constexpr int result_count = 26; // 0 and the 25 errors
// The result the console stores itself when a request finds no driver to serve it; the driver
// never answers it.
constexpr int result_not_loaded = 99;
static_assert(result_not_loaded >= result_count);

// Device states (DeviceStatus::state).
enum DeviceState : int { device_waiting = 1, device_char = 2, device_packet = 3 };

// Channel states as the read channel state request reports them.
enum ChannelState : int {
  chan_idle = 0,
  chan_calling = 1,
  chan_accepted = 2, // connected, accept data not yet read
  chan_connected = 3,
  chan_clearing = 4,
  chan_waiting = 5,
  chan_incoming = 6, // call data not yet read
  chan_accept_pending = 7,
  chan_cleared = 8,
};

// Clear causes as the read channel state request reports them. 0 to 7 are also the causes
// the operator gives a clear call request.
enum ClearCause : int {
  cause_normal = 0,
  cause_busy = 1,
  cause_out_of_order = 2,
  cause_access_barred = 3,
  cause_congestion = 4,
  cause_procedure = 5,
  cause_not_obtainable = 7,
  cause_confirm_timeout = 9,
  cause_reset = 10,
  cause_restart = 11,
  cause_restart_ending = 12,
  cause_link_lost = 13,
  cause_modem_lost = 14,
};
constexpr int operator_cause_count = 8; // a clear call request takes causes 0 to 7

// The I/O status request's output state: what a write finds on the channel now.
enum OutputState : int16_t {
  output_idle = 0,    // nothing written waits to go
  output_pending = 1, // written data still waits to go; more is taken
  output_blocked = 2, // the channel takes no more data for now
};
// The I/O status request's input state.
enum InputState : int16_t { input_room = 0, input_full = 1 };
// Read data's fourth word: whether more input waits after what the read took.
enum MoreInput : int16_t { no_more_input = 0, more_input = 1 };

// The modem status word (the modem event's flag word), laid out as a UART's modem status
// register: the lines as they stand in the high nibble, which of them changed in the low one.
enum ModemStatusBit : int16_t {
  modem_delta_cts = 0x01,
  modem_delta_dsr = 0x02,
  modem_delta_ri = 0x04,
  modem_delta_dcd = 0x08,
  modem_cts = 0x10,
  modem_dsr = 0x20,
  modem_ri = 0x40,
  modem_dcd = 0x80,
};
constexpr int16_t modem_lines_mask = 0xf0;
constexpr int16_t modem_delta_mask = 0x0f;

// Event kinds of the arm and disarm event requests.
enum EventKind : int16_t { event_timer = 1, event_modem = 2, event_all_sent = 3 };

// msg_done's argument when the request block itself cannot be used; nothing is touched then.
enum BlockError : unsigned {
  block_ok = 0,
  block_out_of_bounds = 1, // the block does not lie inside the segment
  block_wrong_segment = 2, // its data_segment is not the number given at attach
  block_bad_result = 3,    // its result_ptr does not address a word in the segment
  block_not_attached = 4,  // no segment is attached
};
