// Key decoding, pure: bytes from an xterm-like terminal (UTF-8, escape sequences) in, PC key
// codes out. ASCII as is, Enter 13, the Backspace key 8 (DEL and ^H alike), extended keys as 0
// then the scan code, typed non-ASCII characters as their CP437 byte where one exists; ESC
// alone is 27.
#pragma once

#include <cstdint>

constexpr int key_decoder_max = 16;

// Where the decoder stands between two bytes.
enum KeyDecoderState : uint8_t {
  key_ground = 0,   // nothing pending
  key_escape = 1,   // ESC: the Escape key, or the start of a sequence
  key_csi = 2,      // ESC '[' and parameter bytes: a cursor, editing or function key
  key_csi_fkey = 3, // ESC '[' '[': the Linux console's F1-F5
  key_ss3 = 4,      // ESC 'O': cursor keys, F1-F4, the application keypad
  key_utf8 = 5,     // a UTF-8 lead byte and what followed of its character
};

struct KeyDecoder {
  KeyDecoderState state;
  uint8_t pending[key_decoder_max]; // bytes of the unfinished sequence
  int count;                        // how many; 0 exactly in key_ground
};
void key_decoder_reset(KeyDecoder &d);
// Feeds bytes; writes up to max keys into out and returns their number. An unfinished
// sequence is kept for the next call.
int key_decode(KeyDecoder &d, const uint8_t *bytes, int n, uint16_t *out, int max);
// Called when no further byte came within a short time: a lone ESC (or an unfinished
// sequence) is delivered as the keys it stands for.
int key_decode_flush(KeyDecoder &d, uint16_t *out, int max);
