// XOT framing (RFC 1613): every X.25 packet on the TCP connection goes behind a 4-octet header,
// a 2-octet version (0) and the 2-octet length of the packet, both big-endian.
//
// The Deframer takes the stream in any pieces and hands out whole packets. A header with
// another version, a length beyond the largest X.25 packet (a 4096-octet data field and its
// 3-octet header) or shorter than a packet header is a fault: the stream cannot be trusted
// past it, and the deframer takes nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace velmard::xot {

constexpr uint16_t kDefaultPort = 1998;
constexpr size_t kHeaderSize = 4;
constexpr uint16_t kVersion = 0;
constexpr size_t kMinPacket = 3; // general format identifier, channel, type
// The largest data field and its header (4 octets modulo 128).
constexpr size_t kMaxPacket = 4096 + 4;
constexpr size_t kMaxCalls = 16; // calls at once on one XOT port

enum class Fault { none, bad_version, too_long, too_short };
std::string_view fault_name(Fault f);

// The logical channel identifier of a packet (the first octet's low four bits and the second
// octet); the packet has at least kMinPacket octets (the deframer hands out no shorter one).
uint16_t packet_lcn(std::span<const uint8_t> packet);
// Writes lcn into the packet's logical channel identifier.
void set_packet_lcn(std::span<uint8_t> packet, uint16_t lcn);

// The packets that concern the packet level as a whole and never travel on an XOT connection
// (RFC 1613 section 6.4): restart and its confirmation, diagnostic, registration and its
// confirmation. Their trace name, or empty for every other packet.
std::string_view packet_level_name(std::span<const uint8_t> packet);

// Appends the header and the packet to out.
void frame(std::span<const uint8_t> packet, std::vector<uint8_t> &out);

class Deframer {
public:
  using PacketSink = std::function<void(std::span<const uint8_t> packet)>;
  // Takes n bytes; calls sink once per whole packet, in order. Returns the fault that stopped
  // it (none while all is well); after a fault, every call returns it again.
  Fault feed(const uint8_t *data, size_t n, const PacketSink &sink);
  Fault fault() const { return fault_; }
  // Bytes of an unfinished header or packet.
  size_t partial() const { return buf_.size(); }

private:
  static size_t packet_length(const uint8_t *header) {
    return static_cast<size_t>(header[2] << 8 | header[3]);
  }
  bool header_ok(const uint8_t *header);
  size_t whole_frame(const uint8_t *p, size_t avail);
  std::vector<uint8_t> buf_;
  Fault fault_ = Fault::none;
};

} // namespace velmard::xot
