#include "xot/framing.h"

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

Fault Deframer::feed(const uint8_t *data, size_t n, const PacketSink &sink) {
  if (fault_ != Fault::none) return fault_;
  buf_.insert(buf_.end(), data, data + n);
  size_t pos = 0;
  while (buf_.size() - pos >= kHeaderSize) {
    const uint16_t version = static_cast<uint16_t>(buf_[pos] << 8 | buf_[pos + 1]);
    const size_t length = static_cast<size_t>(buf_[pos + 2] << 8 | buf_[pos + 3]);
    if (version != kVersion)
      fault_ = Fault::bad_version;
    else if (length > kMaxPacket)
      fault_ = Fault::too_long;
    else if (length < kMinPacket)
      fault_ = Fault::too_short;
    if (fault_ != Fault::none) {
      buf_.clear();
      return fault_;
    }
    if (buf_.size() - pos - kHeaderSize < length) break;
    sink(std::span<const uint8_t>(buf_.data() + pos + kHeaderSize, length));
    pos += kHeaderSize + length;
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos));
  return fault_;
}

} // namespace velmard::xot
