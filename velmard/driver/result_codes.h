// The driver's result codes, as the console names them in its error table.
#pragma once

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

// msg_done's argument when the request block itself cannot be used; nothing is touched then.
enum BlockError : unsigned {
  block_ok = 0,
  block_out_of_bounds = 1, // the block does not lie inside the segment
  block_wrong_segment = 2, // its data_segment is not the number given at attach
  block_bad_result = 3,    // its result_ptr does not address a word in the segment
  block_not_attached = 4,  // no segment is attached
};
