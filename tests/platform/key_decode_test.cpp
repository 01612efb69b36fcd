// Key decoding: terminal byte sequences into PC key codes, whole or split across reads, the
// lone Escape key, and bytes that make no sense.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/key_decode.h"

namespace {

using Keys = std::vector<int>;

Keys decode_all(KeyDecoder &d, const std::string &bytes) {
  uint16_t out[256];
  int n = key_decode(d, reinterpret_cast<const uint8_t *>(bytes.data()),
                     static_cast<int>(bytes.size()), out, 256);
  return Keys(out, out + n);
}

Keys flush(KeyDecoder &d) {
  uint16_t out[64];
  int n = key_decode_flush(d, out, 64);
  return Keys(out, out + n);
}

Keys append(Keys a, const Keys &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys of the bytes, then those of a flush, in this order.
Keys decode_then_flush(KeyDecoder &d, const std::string &bytes) {
  Keys keys = decode_all(d, bytes);
  return append(keys, flush(d));
}

struct Case {
  const char *name;
  std::string bytes;
  Keys keys; // after the bytes and a flush
};

const Case cases[] = {
    {"ascii", "aZ1 ~", {'a', 'Z', '1', ' ', '~'}},
    {"enter", "\r", {13}},
    {"ctrl keys pass as they are", "\x03\x1a\x13\x11\n", {3, 26, 19, 17, 10}},
    {"backspace as DEL", "\x7f", {8}},
    {"backspace as ^H", "\x08", {8}},
    {"ctrl-@", std::string(1, '\0'), {0, 3}},
    {"lone escape", "\x1b", {27}},
    {"escape then a key", "\x1bx", {27, 'x'}},
    {"two escapes", "\x1b\x1b", {27, 27}},
    {"cursor keys", "\x1b[A\x1b[B\x1b[D\x1b[C", {0, 72, 0, 80, 0, 75, 0, 77}},
    {"application cursor keys", "\x1bOA\x1bOB\x1bOD\x1bOC", {0, 72, 0, 80, 0, 75, 0, 77}},
    {"home end as letters", "\x1b[H\x1b[F\x1bOH\x1bOF", {0, 71, 0, 79, 0, 71, 0, 79}},
    {"editing keys",
     "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     {0, 71, 0, 82, 0, 83, 0, 79, 0, 73, 0, 81, 0, 71, 0, 79}},
    {"F1-F4 as SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0, 59, 0, 60, 0, 61, 0, 62}},
    {"F1-F12 as numbers",
     "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~"
     "\x1b[24~",
     {0, 59, 0, 60, 0, 61, 0, 62, 0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68, 0, 133, 0, 134}},
    {"linux console F1-F5", "\x1b[[A\x1b[[E", {0, 59, 0, 63}},
    {"modifiers are ignored", "\x1b[1;5A\x1b[3;2~\x1b[1;2P", {0, 72, 0, 83, 0, 59}},
    {"shift-tab", "\x1b[Z", {0, 15}},
    {"keypad in application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", {13, '0', '9', '+'}},
    {"unknown sequences give nothing", "\x1b[99~\x1b[?1;2c\x1b[200~a\x1b[M", {'a'}},
    {"escape O then a control key", "\x1bO\r", {27, 'O', 13}},
    {"a control byte cuts a sequence", "\x1b[1\rb", {13, 'b'}},
    {"an unfinished sequence at the quiet time", "\x1b[1", {27, '[', '1'}},
    {"utf-8 to cp437",
     "\xc3\xa9\xc3\x87\xe2\x96\x91\xe2\x94\x82\xce\xb1",
     {130, 128, 176, 179, 224}},
    {"smiley is byte 1", "\xe2\x98\xba", {1}},
    {"no cp437 byte: nothing", "\xe2\x82\xac\xf0\x9f\x98\x80x", {'x'}},
    {"stray continuation bytes",
     "\x80\xbf"
     "a",
     {'a'}},
    {"bytes utf-8 never uses",
     "\xc0\xc1\xf5\xff"
     "a",
     {'a'}},
    {"overlong and surrogate forms",
     "\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80"
     "a",
     {'a'}},
    {"cut-short utf-8",
     "\xe2\x96"
     "a\xc3",
     {'a'}},
    {"escape in the middle of utf-8", "\xc3\x1b[A", {0, 72}},
};

TEST(KeyDecode, SequencesGiveThePcKeys) {
  for (const Case &c : cases) {
    KeyDecoder d;
    key_decoder_reset(d);
    EXPECT_EQ(decode_then_flush(d, c.bytes), c.keys) << c.name;
    EXPECT_EQ(d.count, 0) << c.name;
    EXPECT_EQ(d.state, key_ground) << c.name;
  }
}

// Bytes that arrive one read at a time decode exactly as when they arrive together.
TEST(KeyDecode, SplitReadsGiveTheSameKeys) {
  for (const Case &c : cases) {
    KeyDecoder d;
    key_decoder_reset(d);
    Keys got;
    for (char byte : c.bytes)
      got = append(got, decode_all(d, std::string(1, byte)));
    EXPECT_EQ(append(got, flush(d)), c.keys) << c.name;
  }
}

TEST(KeyDecode, EscapeWaitsForTheQuietTime) {
  KeyDecoder d;
  key_decoder_reset(d);
  EXPECT_EQ(decode_all(d, "a\x1b"), Keys({'a'}));
  EXPECT_EQ(d.count, 1); // ESC is held: it may start a sequence
  EXPECT_EQ(d.state, key_escape);
  EXPECT_EQ(decode_all(d, "["), Keys());
  EXPECT_EQ(d.state, key_csi);
  EXPECT_EQ(decode_all(d, "A"), Keys({0, 72}));
  EXPECT_EQ(d.state, key_ground);
  EXPECT_EQ(flush(d), Keys());
  EXPECT_EQ(decode_all(d, "\x1b"), Keys());
  EXPECT_EQ(flush(d), Keys({27}));
  EXPECT_EQ(flush(d), Keys()); // delivered once
}

// The state names what is pending after each prefix.
TEST(KeyDecode, StateNamesTheUnfinishedSequence) {
  const struct {
    const char *bytes;
    KeyDecoderState state;
  } cases[] = {
      {"\x1b", key_escape}, {"\x1b[1;5", key_csi},  {"\x1b[[", key_csi_fkey},
      {"\x1bO", key_ss3},   {"\xe2\x96", key_utf8}, {"\x1b[[A", key_ground},
  };
  for (const auto &c : cases) {
    KeyDecoder d;
    key_decoder_reset(d);
    decode_all(d, c.bytes);
    EXPECT_EQ(d.state, c.state) << c.bytes;
  }
}

TEST(KeyDecode, OverlongSequenceIsDroppedWhole) {
  KeyDecoder d;
  key_decoder_reset(d);
  std::string seq = "\x1b[" + std::string(40, '1') + "~b";
  EXPECT_EQ(decode_then_flush(d, seq), Keys({'b'}));
}

TEST(KeyDecode, NeverWritesMoreKeysThanAsked) {
  KeyDecoder d;
  key_decoder_reset(d);
  uint16_t out[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  const uint8_t bytes[] = {'a', 'b', 'c'};
  EXPECT_EQ(key_decode(d, bytes, 3, out, 2), 2);
  EXPECT_EQ(out[2], 0xAAAA);
  const uint8_t esc_seq[] = {27, '[', '1'};
  key_decode(d, esc_seq, 3, out, 0);
  out[0] = out[1] = 0xAAAA;
  EXPECT_EQ(key_decode_flush(d, out, 1), 1);
  EXPECT_EQ(out[0], 27);
  EXPECT_EQ(out[1], 0xAAAA);
}

// Random bytes in random slices: every key is a byte or the pair start 0, nothing is written
// past the room given, and the decoder's state stays within its buffer.
TEST(KeyDecode, RandomInputIsSafe) {
  std::mt19937 rng(4242);
  const char alphabet[] = "\x1b[O;0123456789~ABCDHFPQRSZ\r\x7f\xc3\xa9\xe2\x96\x80";
  KeyDecoder d;
  key_decoder_reset(d);
  for (int round = 0; round < 20000; ++round) {
    uint8_t bytes[24];
    int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) {
      uint32_t v = rng();
      bytes[i] = (v & 1) ? static_cast<uint8_t>(v >> 8)
                         : static_cast<uint8_t>(alphabet[(v >> 8) % (sizeof alphabet - 1)]);
    }
    uint16_t out[80];
    int room = static_cast<int>(rng() % 72);
    for (uint16_t &k : out)
      k = 0xBEEF;
    int got = key_decode(d, bytes, n, out, room);
    ASSERT_GE(got, 0);
    ASSERT_LE(got, room);
    for (int i = 0; i < got; ++i)
      ASSERT_LE(out[i], 255);
    for (int i = room; i < 80; ++i)
      ASSERT_EQ(out[i], 0xBEEF);
    ASSERT_GE(d.count, 0);
    ASSERT_LE(d.count, key_decoder_max);
    if (rng() % 8 == 0) {
      got = key_decode_flush(d, out, room);
      ASSERT_LE(got, room);
      ASSERT_EQ(d.count, 0);
    }
  }
}

} // namespace
