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

#include "x25/packet_layer.h"
#include "xot/routes.h"

namespace velmard {

struct PortSettings {
  std::string address;
  int packet_size = 128;                      // 16..4096, a power of two
  int window = 2;                             // 1..7
  std::optional<x25::FastSelect> fast_select; // unset: the line kind's default
  std::vector<uint8_t> protocol_id;           // put before the user data of outgoing calls
  std::vector<XotRoute> xot_routes;
  std::string xot_listen; // "[ADDR:]PORT", empty: no incoming XOT calls
};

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

} // namespace velmard
