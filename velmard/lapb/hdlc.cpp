/*
 * Turns byte blocks into flag-delimited, escaped frames with a 16-bit check sequence, and recovers
 * them from a byte stream. The encoder appends to the caller's buffer; the decoder keeps its state
 * between feeds, so a frame may arrive split at any byte. Both sides share the checksum table, and
 * both must agree on whether flow-control bytes are escaped.
 */
#include "lapb/hdlc.h"

#include <array>

namespace hdlc {
namespace {

// The FCS-16 table for the reflected polynomial x^16 + x^12 + x^5 + 1 (0x8408).
constexpr std::array<uint16_t, 256> make_fcs_table() {
  std::array<uint16_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t v = static_cast<uint16_t>(b);
    // For b = 1 the first shift gives 0x8408, the fifth 0x8C48 and the eighth 0x1189, the value
    // asserted below.
    for (int i = 0; i < 8; ++i)
      v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : static_cast<uint16_t>(v >> 1);
    t[b] = v;
  }
  return t;
}
constexpr std::array<uint16_t, 256> kFcsTable = make_fcs_table();
static_assert(kFcsTable[1] == 0x1189 && kFcsTable[255] == 0x0F78);

bool is_flow_control(uint8_t b) {
  return b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93;
}

void put_escaped(uint8_t b, bool xon_xoff, std::vector<uint8_t> &out) {
  if (needs_escape(b, xon_xoff)) {
    out.push_back(kEscape);
    out.push_back(static_cast<uint8_t>(b ^ kEscapeXor));
  } else {
    out.push_back(b);
  }
}

} // namespace

uint16_t fcs16(uint16_t fcs, const uint8_t *data, size_t n) {
  for (size_t i = 0; i < n; ++i)
    fcs = static_cast<uint16_t>((fcs >> 8) ^ kFcsTable[(fcs ^ data[i]) & 0xFF]);
  return fcs;
}

bool needs_escape(uint8_t b, bool xon_xoff) {
  return b == kFlag || b == kEscape || (xon_xoff && is_flow_control(b));
}

void encode(const uint8_t *data, size_t n, bool xon_xoff, std::vector<uint8_t> &out) {
  out.reserve(out.size() + n + n / 8 + 8);
  out.push_back(kFlag);
  for (size_t i = 0; i < n; ++i)
    put_escaped(data[i], xon_xoff, out);
  // The complement goes out low byte first, so a receiver that runs the sum over data and check
  // bytes together ends at a fixed value.
  uint16_t fcs = static_cast<uint16_t>(~fcs16(kFcsInit, data, n));
  put_escaped(static_cast<uint8_t>(fcs & 0xFF), xon_xoff, out);
  put_escaped(static_cast<uint8_t>(fcs >> 8), xon_xoff, out);
  out.push_back(kFlag);
}

// The limit counts unescaped bytes, including the two check bytes.
Decoder::Decoder(size_t max_frame) : max_frame_(max_frame < kMinFrame ? kMinFrame : max_frame) {
  buf_.reserve(max_frame_);
}

void Decoder::reset() {
  in_frame_ = false;
  escaped_ = false;
  overflow_ = false;
  buf_.clear();
}

void Decoder::end_of_frame(const FrameSink &sink) {
  // Overflow is tested before emptiness because feed() empties the buffer when a frame grows too
  // long.
  if (escaped_) {
    ++stats_.aborted;
  } else if (overflow_) {
    ++stats_.too_long;
  } else if (buf_.empty()) {
    // Back-to-back flags: nothing between them.
  } else if (buf_.size() < kMinFrame) {
    ++stats_.too_short;
  } else if (fcs16(kFcsInit, buf_.data(), buf_.size()) != kFcsGood) {
    ++stats_.bad_fcs;
  } else {
    ++stats_.frames;
    // The sink gets the data without its check bytes; the pointer is good only during the call,
    // since the buffer is reused.
    sink(buf_.data(), buf_.size() - 2);
  }
  escaped_ = false;
  overflow_ = false;
  buf_.clear();
  in_frame_ = true; // a flag both closes a frame and opens the next
}

void Decoder::feed(const uint8_t *data, size_t n, const FrameSink &sink) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (b == kFlag) {
      if (in_frame_) end_of_frame(sink);
      in_frame_ = true;
      continue;
    }
    if (!in_frame_) continue; // noise before the first flag
    // Tested before unescaping, so a flow-control byte landing between an escape and its partner
    // leaves the escape pending.
    if (xon_xoff_ && is_flow_control(b))
      continue; // the line's flow control, inserted outside the frame's own bytes
    if (b == kEscape) {
      escaped_ = true;
      continue;
    }
    if (escaped_) {
      b ^= kEscapeXor;
      escaped_ = false;
    }
    if (overflow_) continue;
    if (buf_.size() >= max_frame_) {
      overflow_ = true;
      buf_.clear();
      continue;
    }
    buf_.push_back(b);
  }
}

} // namespace hdlc
