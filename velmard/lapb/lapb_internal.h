// What the LAPB source files share: the control field octets of the frames and the limits of
// the output path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lapb::detail {

constexpr uint8_t kPf = 0x10;
constexpr uint8_t kSabm = 0x2F;
constexpr uint8_t kSabme = 0x6F; // set asynchronous balanced mode extended (modulo 128)
constexpr uint8_t kDisc = 0x43;
constexpr uint8_t kDm = 0x0F;
constexpr uint8_t kUa = 0x63;
constexpr uint8_t kFrmr = 0x87;
constexpr uint8_t kRr = 0x01;
constexpr uint8_t kRnr = 0x05;
constexpr uint8_t kRej = 0x09;

// Retry interval for output the line did not take.
constexpr int64_t kWriteRetryMs = 10;
// New I-frames wait while this much framed output is still waiting for the wire (here and in
// the line), so that acknowledgements and retransmissions never queue behind a long backlog.
constexpr size_t kOutHighWater = 300;

} // namespace lapb::detail
