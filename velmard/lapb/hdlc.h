// Asynchronous HDLC-like framing for the link layer (octet-stuffed, as PPP frames a byte stream).
//
// A frame on the line: flag 0x7E, the frame's bytes and its FCS-16 (low byte first), each byte
// that needs it sent as 0x7D followed by the byte XOR 0x20, then a closing flag. 0x7E and 0x7D
// are always escaped; 0x11, 0x13, 0x91 and 0x93 too while XON/XOFF flow control is on, so that
// the line's own flow control characters never occur inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hdlc {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;

constexpr uint16_t kFcsInit = 0xFFFF; // FCS register before the first byte
constexpr uint16_t kFcsGood = 0xF0B8; // register after a frame and its own FCS when intact

// Frame bytes the decoder accepts, FCS included; longer frames are dropped as too long.
constexpr size_t kMaxFrame = 512;
// The shortest frame: address, control and the two FCS bytes.
constexpr size_t kMinFrame = 4;

// Runs the FCS-16 register over n bytes (start with kFcsInit; the FCS sent is the complement).
uint16_t fcs16(uint16_t fcs, const uint8_t *data, size_t n);

// Whether byte b goes on the line escaped.
bool needs_escape(uint8_t b, bool xon_xoff);

// Appends one complete frame (both flags, escaped bytes, FCS) for the n bytes at data to out.
void encode(const uint8_t *data, size_t n, bool xon_xoff, std::vector<uint8_t> &out);

struct DecoderStats {
  uint64_t frames = 0;    // good frames delivered
  uint64_t bad_fcs = 0;   // frames whose check failed
  uint64_t too_short = 0; // fewer than kMinFrame bytes between flags (empty ones not counted)
  uint64_t too_long = 0;  // more than the decoder's bound
  uint64_t aborted = 0;   // escape followed by a flag
};

// Streaming decoder: bytes in any pieces in, intact frames (FCS stripped) out.
class Decoder {
public:
  using FrameSink = std::function<void(const uint8_t *frame, size_t n)>;

  explicit Decoder(size_t max_frame = kMaxFrame);

  // While XON/XOFF is on, unescaped 0x11, 0x13, 0x91 and 0x93 are the line's flow control and
  // are removed from the stream before decoding.
  void set_xon_xoff(bool on) { xon_xoff_ = on; }

  // Decodes n bytes; calls sink once per intact frame, in order.
  void feed(const uint8_t *data, size_t n, const FrameSink &sink);

  // Forgets a partly received frame (after the line was reopened).
  void reset();

  const DecoderStats &stats() const { return stats_; }

private:
  void end_of_frame(const FrameSink &sink);

  size_t max_frame_;
  bool xon_xoff_ = false;
  bool in_frame_ = false; // a flag was seen: bytes belong to a frame
  bool escaped_ = false;  // the previous byte was the control escape
  bool overflow_ = false; // the frame under way grew past max_frame_: drop it at its end
  std::vector<uint8_t> buf_;
  DecoderStats stats_;
};

} // namespace hdlc
