// Fuzz check of the X.25 packet decoder: any bytes decode into a value whose fields keep their
// limits, and a packet that decodes encodes into bytes that decode to the same value again.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "fuzz/corpus.h"
#include "x25/packet.h"

namespace fuzz {

inline bool digits_only(const std::string &s) {
  return s.size() <= x25::kMaxAddressDigits && x25::valid_address(s);
}

inline const char *packet_fault(const x25::Packet &p, size_t input_size) {
  using x25::PacketType;
  if (p.lcn > 0xFFF) return "logical channel beyond 12 bits";
  if (p.modulo != 8 && p.modulo != 128) return "numbering neither modulo 8 nor 128";
  if (p.ps >= p.modulo || p.pr >= p.modulo) return "sequence number beyond the modulo";
  if (p.facilities.window_from_called > x25::max_window(p.modulo) ||
      p.facilities.window_from_calling > x25::max_window(p.modulo))
    return "window beyond the modulo";
  if (!digits_only(p.called) || !digits_only(p.calling)) return "address not 0..15 digits";
  if (p.user_data.size() > input_size) return "more user data than bytes";
  switch (p.type) {
  case PacketType::invalid:
    if (p.diagnostic == 0) return "invalid packet without a diagnostic";
    break;
  case PacketType::data:
    if (p.user_data.size() > x25::kMaxDataField) return "data field too long";
    break;
  case PacketType::call_request:
    if (p.user_data.size() >
        (p.facilities.fast_select ? x25::kMaxFastSelectUserData : x25::kMaxCallUserData))
      return "call user data too long";
    break;
  case PacketType::interrupt:
    if (p.user_data.empty() || p.user_data.size() > x25::kMaxInterruptData)
      return "interrupt data out of range";
    break;
  default:
    if (p.user_data.size() > x25::kMaxFastSelectUserData) return "user data too long";
    break;
  }
  const x25::Facilities &f = p.facilities;
  if (x25::packet_size_code(f.packet_size_from_called) == 0 ||
      x25::packet_size_code(f.packet_size_from_calling) == 0)
    return "packet size not a power of two 16..4096";
  if (f.window_from_called < 1 || f.window_from_calling < 1) return "window below 1";
  return nullptr;
}

// The fields a packet's meaning rests on.
inline bool same_packet(const x25::Packet &a, const x25::Packet &b) {
  return a.type == b.type && a.lcn == b.lcn && a.q == b.q && a.d == b.d && a.m == b.m &&
         a.ps == b.ps && a.pr == b.pr && a.called == b.called && a.calling == b.calling &&
         a.facilities == b.facilities && a.user_data == b.user_data && a.cause == b.cause &&
         a.has_diagnostic == b.has_diagnostic &&
         (!a.has_diagnostic || a.diagnostic == b.diagnostic);
}

inline const char *check_x25_packet(const uint8_t *data, size_t n) {
  const x25::Packet p = x25::decode(std::span<const uint8_t>(data, n));
  if (const char *f = packet_fault(p, n)) return f;
  if (p.type == x25::PacketType::invalid) return nullptr;
  const std::vector<uint8_t> once = x25::encode(p);
  const x25::Packet q = x25::decode(once);
  if (const char *f = packet_fault(q, once.size())) return f;
  if (!same_packet(p, q)) return "encoding a decoded packet changed its meaning";
  if (x25::encode(q) != once) return "encoding is not stable";
  return nullptr;
}

inline std::vector<std::string_view> x25_tokens() {
  using std::string_view;
  return {string_view("\x10\x01\x0b", 3), string_view("\x10\x01\x0f", 3),
          string_view("\x10\x01\x13", 3), string_view("\x10\x00\xfb", 3),
          string_view("\x10\x01\x00", 3), string_view("\x10\x01\x21", 3),
          string_view("\x10\x01\x23", 3), string_view("\x10\x00\xf1", 3),
          string_view("\x42\x07\x07", 3), string_view("\x43\x02\x02", 3),
          string_view("\x01\x80", 2),     string_view("\x33\x12\x34\x56", 4),
          string_view("\x06", 1),         string_view("\x00", 1)};
}

} // namespace fuzz
