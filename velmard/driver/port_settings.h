// What a port's calls carry, as velmard's options set it: its own X.121 address, the packet
// size and window it asks for and allows, when it asks for fast select, the protocol
// identifier of PAD calls, and for an XOT line its routes and listening address.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/packet_port.h"
#include "x25/packet_layer.h"
#include "xot/routes.h"

namespace velmard {

struct PortSettings {
  std::string address;
  int packet_size = 128; // 16..4096, a power of two
  int window = 2;        // 1..7, 1..127 modulo 128
  int modulo = 8;        // packet-level numbering: 8 or 128
  // The link level (LAPB) of a serial, sim or TCP-cable line: its numbering and the
  // subscription's k, T1, T2 and N2.
  int lapb_modulo = 8;   // 8 or 128
  int lapb_k = 7;        // 1..7, 1..127 modulo 128
  int lapb_t1_ms = 3000; // acknowledgement timer
  int lapb_t2_ms = 10;   // longest wait before an I-frame taken is acknowledged
  int lapb_n2 = 10;      // transmissions of a frame before the link is given up
  // Packet-level timers in seconds, by their number: a DTE runs T20 (restart request), T21
  // (call request), T22 (reset request) and T23 (clear request); a DCE T10 (restart
  // indication), T11 (incoming call), T12 (reset indication) and T13 (clear indication).
  int t10_s = 60, t11_s = 180, t12_s = 60, t13_s = 60;
  int t20_s = 180, t21_s = 200, t22_s = 180, t23_s = 180;
  // The logical channels the port's calls use (the console's channels map onto them).
  x25::LcnRanges lcns;
  std::optional<x25::FastSelect> fast_select; // unset: the line kind's default
  std::vector<uint8_t> protocol_id;           // put before the user data of outgoing calls
  std::vector<XotRoute> xot_routes;
  std::string xot_listen;   // "[ADDR:]PORT", empty: no incoming XOT calls
  int xot_keepalive_s = 60; // TCP keepalive of XOT connections, seconds; 0: off
};

// The packet timers of the role: T20-T23 for a DTE, T10-T13 for a DCE, into the layer's
// restart, call, reset and clear timers.
inline void set_packet_timers(x25::Config &c, const PortSettings &s) {
  const bool dte = c.role == x25::Role::dte;
  c.t20_ms = 1000LL * (dte ? s.t20_s : s.t10_s);
  c.t21_ms = 1000LL * (dte ? s.t21_s : s.t11_s);
  c.t22_ms = 1000LL * (dte ? s.t22_s : s.t12_s);
  c.t23_ms = 1000LL * (dte ? s.t23_s : s.t13_s);
}

// Incoming call user data without the protocol identifier id, when it starts with it.
inline std::vector<uint8_t> strip_protocol_id(const std::vector<uint8_t> &id,
                                              std::span<const uint8_t> user_data) {
  if (!id.empty() && user_data.size() >= id.size() &&
      std::equal(id.begin(), id.end(), user_data.begin()))
    return {user_data.begin() + static_cast<ptrdiff_t>(id.size()), user_data.end()};
  return {user_data.begin(), user_data.end()};
}

// Outgoing call user data with the port's protocol identifier before it.
inline std::vector<uint8_t> with_protocol_id(const PortSettings &s,
                                             std::span<const uint8_t> user_data) {
  std::vector<uint8_t> out(s.protocol_id);
  out.insert(out.end(), user_data.begin(), user_data.end());
  return out;
}

// What the status shows of a call that both kinds of port take from their packet layer.
inline void fill_call_status(const x25::ChannelView &v, CallStatus *out) {
  out->lcn = v.lcn;
  out->calling = v.call.calling;
  out->called = v.call.called;
  out->tx_packet_size = v.call.tx_packet_size;
  out->rx_packet_size = v.call.rx_packet_size;
  out->tx_window = v.call.tx_window;
  out->rx_window = v.call.rx_window;
}

} // namespace velmard
