#include "xot/framing.h"

#include <algorithm>
#include <array>

namespace velmard::xot {

namespace {
constexpr std::array<std::string_view, 4> kFaultNames = {"none", "bad version", "length too long",
                                                         "length too short"};
static_assert(kFaultNames.size() == static_cast<size_t>(Fault::too_short) + 1);
// The packet type identifiers (the third octet) of the packets that concern the packet level
// as a whole, in either numbering (X.25 Table 5-1).
struct PacketLevelType {
  uint8_t type;
  std::string_view name;
};
constexpr std::array<PacketLevelType, 5> kPacketLevelTypes = {{
    {0xFB, "restart-request"},
    {0xFF, "restart-confirmation"},
    {0xF1, "diagnostic"},
    {0xF3, "registration-request"},
    {0xF7, "registration-confirmation"},
}};
} // namespace

uint16_t packet_lcn(std::span<const uint8_t> packet) {
  if (packet.size() < 2) return 0;
  return static_cast<uint16_t>((packet[0] & 0x0F) << 8 | packet[1]);
}

void set_packet_lcn(std::span<uint8_t> packet, uint16_t lcn) {
  if (packet.size() < 2) return;
  packet[0] = static_cast<uint8_t>((packet[0] & 0xF0) | ((lcn >> 8) & 0x0F));
  packet[1] = static_cast<uint8_t>(lcn & 0xFF);
}

std::string_view packet_level_name(std::span<const uint8_t> packet) {
  if (packet.size() < kMinPacket) return {};
  for (const PacketLevelType &t : kPacketLevelTypes)
    if (packet[2] == t.type) return t.name;
  return {};
}

std::string_view fault_name(Fault f) {
  const auto i = static_cast<size_t>(f);
  return i < kFaultNames.size() ? kFaultNames[i] : "?";
}

void frame(std::span<const uint8_t> packet, std::vector<uint8_t> &out) {
  const size_t n = packet.size();
  out.insert(out.end(), {static_cast<uint8_t>(kVersion >> 8), static_cast<uint8_t>(kVersion),
                         static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  out.insert(out.end(), packet.begin(), packet.end());
}

// Whether the header at p is one to take; fault_ says why not.
bool Deframer::header_ok(const uint8_t *p) {
  const uint16_t version = static_cast<uint16_t>(p[0] << 8 | p[1]);
  const size_t length = packet_length(p);
  if (version != kVersion)
    fault_ = Fault::bad_version;
  else if (length > kMaxPacket)
    fault_ = Fault::too_long;
  else if (length < kMinPacket)
    fault_ = Fault::too_short;
  return fault_ == Fault::none;
}

// The size of the frame at p (header and packet) when all of it is among the avail bytes; 0
// when more must come, or when the header is bad.
size_t Deframer::whole_frame(const uint8_t *p, size_t avail) {
  if (avail < kHeaderSize || !header_ok(p)) return 0;
  return avail - kHeaderSize >= packet_length(p) ? kHeaderSize + packet_length(p) : 0;
}

// Frames that lie whole in what came are handed on from there; only a frame cut by the end of
// what came is kept, and completed by what comes next.
Fault Deframer::feed(const uint8_t *data, size_t n, const PacketSink &sink) {
  if (fault_ != Fault::none) return fault_;
  if (!buf_.empty()) {
    // The frame begun before: its header first, then as much of its packet as it lacks.
    const size_t head = std::min(n, buf_.size() < kHeaderSize ? kHeaderSize - buf_.size() : 0);
    buf_.insert(buf_.end(), data, data + head);
    data += head;
    n -= head;
    if (buf_.size() < kHeaderSize) return fault_;
    if (!header_ok(buf_.data())) {
      buf_.clear();
      return fault_;
    }
    const size_t want = kHeaderSize + packet_length(buf_.data());
    const size_t rest = std::min(n, want - buf_.size());
    buf_.insert(buf_.end(), data, data + rest);
    data += rest;
    n -= rest;
    if (buf_.size() < want) return fault_;
    sink(std::span<const uint8_t>(buf_.data() + kHeaderSize, want - kHeaderSize));
    buf_.clear();
  }
  size_t pos = 0;
  while (const size_t f = whole_frame(data + pos, n - pos)) {
    sink(std::span<const uint8_t>(data + pos + kHeaderSize, f - kHeaderSize));
    pos += f;
  }
  if (fault_ != Fault::none) return fault_;
  buf_.assign(data + pos, data + n);
  return fault_;
}

} // namespace velmard::xot
