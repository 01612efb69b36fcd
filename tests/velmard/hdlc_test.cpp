#include "lapb/hdlc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const char *s) {
  return Bytes(s, s + std::strlen(s));
}

std::vector<Bytes> decode_all(hdlc::Decoder &d, const Bytes &in, size_t piece = 0) {
  std::vector<Bytes> frames;
  auto sink = [&](const uint8_t *p, size_t n) { frames.emplace_back(p, p + n); };
  if (piece == 0) {
    d.feed(in.data(), in.size(), sink);
  } else {
    for (size_t i = 0; i < in.size(); i += piece)
      d.feed(in.data() + i, std::min(piece, in.size() - i), sink);
  }
  return frames;
}

Bytes encoded(const Bytes &frame, bool xon_xoff = false) {
  Bytes out;
  hdlc::encode(frame.data(), frame.size(), xon_xoff, out);
  return out;
}

TEST(HdlcFcs, CheckValueAndGoodFrameResidue) {
  Bytes s = bytes("123456789");
  EXPECT_EQ(0x906E, static_cast<uint16_t>(~hdlc::fcs16(hdlc::kFcsInit, s.data(), s.size())));

  // The frame followed by its FCS, low byte first, leaves the good-frame residue.
  uint16_t fcs = static_cast<uint16_t>(~hdlc::fcs16(hdlc::kFcsInit, s.data(), s.size()));
  s.push_back(static_cast<uint8_t>(fcs & 0xFF));
  s.push_back(static_cast<uint8_t>(fcs >> 8));
  EXPECT_EQ(hdlc::kFcsGood, hdlc::fcs16(hdlc::kFcsInit, s.data(), s.size()));

  // On the wire: flag, bytes, FCS low byte, high byte, flag.
  Bytes wire = encoded(bytes("123456789"));
  ASSERT_EQ(13u, wire.size());
  EXPECT_EQ(0x7E, wire.front());
  EXPECT_EQ(0x6E, wire[10]);
  EXPECT_EQ(0x90, wire[11]);
  EXPECT_EQ(0x7E, wire.back());
}

TEST(HdlcEscape, TableWithAndWithoutXonXoff) {
  for (int b = 0; b < 256; ++b) {
    const bool always = b == 0x7E || b == 0x7D;
    const bool flow = b == 0x11 || b == 0x13 || b == 0x91 || b == 0x93;
    EXPECT_EQ(always, hdlc::needs_escape(static_cast<uint8_t>(b), false)) << b;
    EXPECT_EQ(always || flow, hdlc::needs_escape(static_cast<uint8_t>(b), true)) << b;
  }
  Bytes all(256);
  for (int b = 0; b < 256; ++b)
    all[static_cast<size_t>(b)] = static_cast<uint8_t>(b);
  for (bool xon : {false, true}) {
    Bytes wire = encoded(all, xon);
    // Inside the flags no flag, and no flow control character while XON/XOFF is on.
    for (size_t i = 1; i + 1 < wire.size(); ++i) {
      EXPECT_NE(0x7E, wire[i]);
      if (xon) {
        EXPECT_TRUE(wire[i] != 0x11 && wire[i] != 0x13 && wire[i] != 0x91 && wire[i] != 0x93);
      }
    }
    hdlc::Decoder d;
    d.set_xon_xoff(xon);
    auto frames = decode_all(d, wire);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(all, frames[0]);
  }
  // 0x7D 0x5E stands for 0x7E.
  Bytes e = encoded(Bytes{0x01, 0x7E});
  EXPECT_EQ((Bytes{0x7E, 0x01, 0x7D, 0x5E}), Bytes(e.begin(), e.begin() + 4));
}

TEST(HdlcDecoder, SplitInputAndGarbage) {
  const Bytes f1 = bytes("\x01\x03hello"), f2 = bytes("\x03\x01"), f3 = Bytes(200, 0x7D);
  Bytes wire = {0x55, 0x12}; // noise before the first flag
  Bytes e1 = encoded(f1), e2 = encoded(f2), e3 = encoded(f3);
  wire.insert(wire.end(), e1.begin(), e1.end());
  wire.insert(wire.end(), e2.begin() + 1, e2.end()); // shares the flag before it
  wire.insert(wire.end(), e3.begin(), e3.end());
  for (size_t piece : {0, 1, 2, 7}) {
    hdlc::Decoder d;
    auto frames = decode_all(d, wire, piece);
    ASSERT_EQ(3u, frames.size()) << piece;
    EXPECT_EQ(f1, frames[0]);
    EXPECT_EQ(f2, frames[1]);
    EXPECT_EQ(f3, frames[2]);
    EXPECT_EQ(3u, d.stats().frames);
    EXPECT_EQ(0u, d.stats().bad_fcs + d.stats().too_short + d.stats().too_long);
  }
}

TEST(HdlcDecoder, DropsAndCountsBadFrames) {
  const Bytes good = {0x01, 0x00, 'p', 'a', 0x7E, 0x7D, 0x00};
  Bytes corrupt = encoded(good);
  corrupt[4] ^= 0x01;
  Bytes aborted = encoded(good);
  aborted.pop_back();
  aborted.push_back(0x7D); // escape then flag: abort
  aborted.push_back(0x7E);
  Bytes shortf = {0x7E, 0x01, 0x02, 0x03, 0x7E};
  Bytes longf = encoded(Bytes(100, 0x41));

  Bytes wire;
  for (const Bytes *b : {&corrupt, &aborted, &shortf, &longf})
    wire.insert(wire.end(), b->begin(), b->end());
  Bytes e = encoded(good);
  wire.insert(wire.end(), e.begin(), e.end());

  hdlc::Decoder d(64);
  auto frames = decode_all(d, wire);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(good, frames[0]);
  EXPECT_EQ(1u, d.stats().bad_fcs);
  EXPECT_EQ(1u, d.stats().aborted);
  EXPECT_EQ(1u, d.stats().too_short);
  EXPECT_EQ(1u, d.stats().too_long);
}

TEST(HdlcDecoder, RemovesLineFlowControlWhileXonXoffIsOn) {
  const Bytes f = {0x01, 0x00, 0x11, 0x13, 0x91, 0x93, 'd'};
  Bytes wire = encoded(f, true);
  wire.insert(wire.begin() + 3, 0x13); // XOFF and XON from the line's flow control
  wire.insert(wire.begin() + 6, 0x11);
  hdlc::Decoder on;
  on.set_xon_xoff(true);
  auto frames = decode_all(on, wire);
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(f, frames[0]);
  hdlc::Decoder off;
  EXPECT_TRUE(decode_all(off, wire).empty());
  EXPECT_EQ(1u, off.stats().bad_fcs);
}

} // namespace
