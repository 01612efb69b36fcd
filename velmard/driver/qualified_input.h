// Received data split by its Q bit, for the ports: packets without the Q bit go on to the
// driver as they come (on_data); the packets of an M-bit sequence with the Q bit are gathered
// and handed over as one message once its last packet (M bit clear) is in
// (on_qualified_data). A message longer than x29::kMaxMessage is kept only up to that length
// and handed over as too long. A sequence that a packet without the Q bit cuts short, or that a
// reset or the end of the call leaves unfinished, is dropped with a trace line.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "driver/packet_port.h"
#include "driver/trace.h"

namespace velmard {

class QualifiedInput {
public:
  void take(int ch, std::span<const uint8_t> data, bool more, bool q, PacketEvents &events,
            Trace &trace);
  // The call was reset or ended: a message under way is lost.
  void drop(int ch, Trace &trace, const char *why);

private:
  struct Partial {
    std::vector<uint8_t> bytes;
    bool open = false;     // packets of a message have come, not yet its last
    bool too_long = false; // bytes beyond x29::kMaxMessage were dropped
  };
  bool valid(int ch) const { return ch >= 0 && ch < static_cast<int>(partial_.size()); }
  std::array<Partial, 16> partial_;
};

} // namespace velmard
