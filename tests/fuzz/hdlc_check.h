// Fuzz check of the HDLC frame decoder: a line of any bytes gives only frames the decoder's
// bounds allow, each of which encodes back into a frame that decodes to itself; the frames do not
// depend on how the bytes arrive in pieces; and frames encoded from the input come through
// exactly, noise between them and the line's flow control characters notwithstanding.
//
// Input: byte 0 holds the options (bit 0: XON/XOFF; the rest seed the split into pieces), then
// the line's bytes. The same bytes are then read as frames: a length byte and that many bytes.
#pragma once

#include <vector>

#include "fuzz/corpus.h"
#include "lapb/hdlc.h"

namespace fuzz {

using Frames = std::vector<std::vector<uint8_t>>;

struct HdlcRun {
  Frames frames;
  hdlc::DecoderStats stats;
};

inline HdlcRun hdlc_decode(const uint8_t *p, size_t n, bool xon_xoff, uint32_t split) {
  hdlc::Decoder d;
  d.set_xon_xoff(xon_xoff);
  HdlcRun run;
  auto sink = [&](const uint8_t *f, size_t m) { run.frames.emplace_back(f, f + m); };
  if (split == 0) {
    d.feed(p, n, sink);
  } else {
    size_t at = 0;
    while (at < n) {
      split = split * 1103515245u + 12345u;
      size_t len = 1 + (split >> 16) % 17;
      if (len > n - at) len = n - at;
      d.feed(p + at, len, sink);
      at += len;
    }
  }
  run.stats = d.stats();
  return run;
}

inline bool same_stats(const hdlc::DecoderStats &a, const hdlc::DecoderStats &b) {
  return a.frames == b.frames && a.bad_fcs == b.bad_fcs && a.too_short == b.too_short &&
         a.too_long == b.too_long && a.aborted == b.aborted;
}

inline const char *check_hdlc(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t options = in.next();
  const bool xon = options & 1;
  size_t n = in.left();
  const uint8_t *line = in.take(&n);

  // Any bytes as a line.
  const HdlcRun whole = hdlc_decode(line, n, xon, 0);
  if (whole.stats.frames != whole.frames.size()) return "frame count differs from frames given";
  for (const auto &f : whole.frames) {
    if (f.size() < hdlc::kMinFrame - 2 || f.size() > hdlc::kMaxFrame - 2)
      return "frame outside the decoder's bounds";
    std::vector<uint8_t> again;
    hdlc::encode(f.data(), f.size(), xon, again);
    const HdlcRun back = hdlc_decode(again.data(), again.size(), xon, 0);
    if (back.frames.size() != 1 || back.frames[0] != f) return "a decoded frame does not re-encode";
  }
  const HdlcRun pieces = hdlc_decode(line, n, xon, options | 1u);
  if (pieces.frames != whole.frames || !same_stats(pieces.stats, whole.stats))
    return "frames depend on how the bytes were split";

  // The input as frames, encoded with noise between them (bytes without a flag, which the
  // decoder takes as a frame too short or with a bad check, or skips before the first flag).
  Frames sent, want;
  std::vector<uint8_t> stream;
  Bytes frames_in(line, n);
  while (!frames_in.empty()) {
    size_t len = frames_in.next();
    const uint8_t *f = frames_in.take(&len);
    sent.emplace_back(f, f + len);
    if (len >= hdlc::kMinFrame - 2) want.emplace_back(f, f + len);
    hdlc::encode(f, len, xon, stream);
    if (len % 5 == 1) { // noise of a few bytes between two frames
      const uint8_t noise[3] = {0x01, 0x00, static_cast<uint8_t>(len)};
      stream.insert(stream.end(), noise, noise + 3);
    }
    if (xon && len % 3 == 0) stream.push_back(0x13); // XOFF from the line's flow control
  }
  // Flow control characters anywhere in the stream are removed while XON/XOFF is on.
  if (xon) {
    std::vector<uint8_t> with;
    for (size_t i = 0; i < stream.size(); ++i) {
      with.push_back(stream[i]);
      if (i % 7 == 3) with.push_back(i % 2 ? 0x11 : 0x91);
    }
    stream.swap(with);
  }
  const HdlcRun got = hdlc_decode(stream.data(), stream.size(), xon, options);
  if (got.frames != want) return "encoded frames did not come through exactly";
  (void)sent;
  return nullptr;
}

inline std::vector<std::string_view> hdlc_tokens() {
  return {"\x7e", "\x7d",     "\x7d\x5e", "\x7d\x5d", "\x11",
          "\x13", "\x01\x3f", "\x03\x73", "\x7e\x7e"};
}

} // namespace fuzz
