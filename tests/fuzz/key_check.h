// Fuzz check of key decoding: whatever bytes the terminal sends, in whatever pieces, the decoder
// never gives more keys than the buffer it is handed, stays within the bounds the terminal
// sizes its buffers by, and gives the same keys however the bytes are split.
//
// Input: byte 0 is the buffer size of the bounded pass (0..47), byte 1 picks how the bytes are
// split into reads, the rest are the terminal's bytes.
#pragma once

#include <cstring>
#include <vector>

#include "fuzz/corpus.h"
#include "platform/key_decode.h"

namespace fuzz {

// The largest number of keys n bytes may give, and a flush: what the terminal's buffers hold.
constexpr int keys_for_bytes(int n) {
  return 3 * n + 2 * key_decoder_max;
}
constexpr int keys_for_flush = 2 * key_decoder_max;

// Split sizes of the reads: a small generator seeded by the input.
struct Splitter {
  uint32_t state;
  size_t next(size_t left) {
    state = state * 1103515245u + 12345u;
    const size_t n = 1 + (state >> 16) % 9;
    return n < left ? n : left;
  }
};

inline const char *decoder_fault(const KeyDecoder &d) {
  if (d.count < 0 || d.count > key_decoder_max) return "pending count out of range";
  if (d.state > key_utf8) return "state out of range";
  if ((d.state == key_ground) != (d.count == 0)) return "state and pending bytes disagree";
  return nullptr;
}

// Decodes bytes in pieces with room for cap keys per call (cap < 0: the terminal's own
// bounds); keys go to out. Returns a fault or nullptr.
inline const char *decode_pieces(const uint8_t *bytes, size_t n, uint8_t split, int cap,
                                 std::vector<uint16_t> &out) {
  constexpr uint16_t sentinel = 0xBEEF;
  KeyDecoder d;
  key_decoder_reset(d);
  Splitter sp{split};
  uint16_t keys[keys_for_bytes(9) + 8];
  size_t at = 0;
  bool last = false;
  while (!last) {
    const size_t len = at < n ? sp.next(n - at) : 0;
    last = at + len >= n;
    const int room = cap >= 0 ? cap : keys_for_bytes(static_cast<int>(len));
    for (uint16_t &k : keys)
      k = sentinel;
    const int got = len ? key_decode(d, bytes + at, static_cast<int>(len), keys, room) : 0;
    at += len;
    if (got < 0 || got > room) return "more keys than the buffer holds";
    for (int i = room; i < static_cast<int>(sizeof keys / sizeof keys[0]); ++i)
      if (keys[i] != sentinel) return "key written beyond the buffer";
    out.insert(out.end(), keys, keys + got);
    if (const char *f = decoder_fault(d)) return f;
    // A read of 1 to 3 bytes may be followed by a quiet gap in the bounded pass.
    if (last || (cap >= 0 && len < 4 && (sp.state >> 8) % 5 == 0)) {
      const int froom = cap >= 0 ? cap : keys_for_flush;
      for (uint16_t &k : keys)
        k = sentinel;
      const int fgot = key_decode_flush(d, keys, froom);
      if (fgot < 0 || fgot > froom) return "flush gave more keys than the buffer holds";
      for (int i = froom; i < static_cast<int>(sizeof keys / sizeof keys[0]); ++i)
        if (keys[i] != sentinel) return "flush wrote a key beyond the buffer";
      out.insert(out.end(), keys, keys + fgot);
      if (d.count != 0 || d.state != key_ground) return "flush left bytes pending";
    }
  }
  return nullptr;
}

inline const char *check_keys(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const int cap = in.next() % 48;
  const uint8_t split = in.next();
  size_t n = in.left();
  const uint8_t *bytes = in.take(&n);

  // All the bytes in one read, with the terminal's buffer sizes.
  std::vector<uint16_t> whole;
  {
    KeyDecoder d;
    key_decoder_reset(d);
    std::vector<uint16_t> keys(static_cast<size_t>(keys_for_bytes(static_cast<int>(n))));
    const int got =
        key_decode(d, bytes, static_cast<int>(n), keys.data(), static_cast<int>(keys.size()));
    if (got < 0 || got > static_cast<int>(keys.size())) return "more keys than the buffer holds";
    whole.assign(keys.begin(), keys.begin() + got);
    if (const char *f = decoder_fault(d)) return f;
    uint16_t rest[keys_for_flush];
    const int fgot = key_decode_flush(d, rest, keys_for_flush);
    if (fgot < 0 || fgot > keys_for_flush) return "flush gave more keys than the buffer holds";
    whole.insert(whole.end(), rest, rest + fgot);
  }
  for (uint16_t k : whole)
    if (k > 255) return "a key code beyond a byte";

  // The same bytes in pieces give the same keys.
  std::vector<uint16_t> pieces;
  if (const char *f = decode_pieces(bytes, n, split, -1, pieces)) return f;
  if (pieces != whole) return "keys depend on how the bytes were split";

  // Small buffers: never written beyond (keys that do not fit are the caller's loss).
  std::vector<uint16_t> bounded;
  if (const char *f = decode_pieces(bytes, n, split, cap, bounded)) return f;

  // Plain ASCII without ESC comes through as is (DEL as Backspace, NUL as 0 3).
  bool plain = true;
  for (size_t i = 0; i < n && plain; ++i)
    plain = bytes[i] < 0x80 && bytes[i] != 27;
  if (plain) {
    std::vector<uint16_t> want;
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] == 0) {
        want.push_back(0);
        want.push_back(3);
      } else {
        want.push_back(bytes[i] == 127 ? 8 : bytes[i]);
      }
    }
    if (whole != want) return "plain ASCII not passed through";
  }
  return nullptr;
}

inline std::vector<std::string_view> key_tokens() {
  return {"\x1b",
          "\x1b[",
          "\x1bO",
          "\x1b[[",
          "1",
          "2",
          "~",
          ";",
          "5",
          "A",
          "P",
          "Z",
          "j",
          "\xc3\xa9",
          "\xe2\x94\x82",
          "\xf0\x9f",
          "\x80",
          "\x7f",
          std::string_view("\0", 1)};
}

} // namespace fuzz
