// Key decoding: the bytes an xterm-like terminal sends, turned into the keys a PC keyboard
// gives (ASCII as is, extended keys as 0 then the scan code, non-ASCII as CP437 bytes).
//
// Pure and byte-driven: the decoder's state says what an unfinished escape or UTF-8 sequence
// is, and its bytes wait in pending for the next call. Each state has its own function below.
// Bytes that make no sense (stray UTF-8 continuation bytes, sequences we do not know) produce
// no key; nothing here can overrun a buffer whatever arrives.
#include "platform/key_decode.h"

#include "platform/cp437.h"

namespace {

constexpr uint8_t esc = 27;

// PC scan codes of the extended keys.
enum Scan : uint16_t {
  scan_f1 = 59,
  scan_home = 71,
  scan_up = 72,
  scan_pgup = 73,
  scan_left = 75,
  scan_right = 77,
  scan_end = 79,
  scan_down = 80,
  scan_pgdn = 81,
  scan_ins = 82,
  scan_del = 83,
  scan_f11 = 133,
  scan_f12 = 134,
  scan_backtab = 15, // Shift-Tab
  scan_ctrl_at = 3,  // Ctrl-@ gives 0, 3
};

struct Out {
  uint16_t *keys;
  int max;
  int n;
  void put(uint16_t k) {
    if (n < max) keys[n++] = k;
  }
  void extended(uint16_t scan) {
    put(0);
    put(scan);
  }
};

// The scan code of the final byte of ESC [ ... or ESC O ... (cursor and F1-F4 keys), or 0.
uint16_t letter_scan(uint8_t final) {
  switch (final) {
  case 'A': return scan_up;
  case 'B': return scan_down;
  case 'C': return scan_right;
  case 'D': return scan_left;
  case 'H': return scan_home;
  case 'F': return scan_end;
  case 'P': return scan_f1;
  case 'Q': return scan_f1 + 1;
  case 'R': return scan_f1 + 2;
  case 'S': return scan_f1 + 3;
  default: return 0;
  }
}

// ESC [ n ~ : the scan code for n, or 0.
struct TildeKey {
  int number;
  uint16_t scan;
};
constexpr TildeKey tilde_keys[] = {
    {1, scan_home},    {2, scan_ins},     {3, scan_del},     {4, scan_end},     {5, scan_pgup},
    {6, scan_pgdn},    {7, scan_home},    {8, scan_end},     {11, scan_f1},     {12, scan_f1 + 1},
    {13, scan_f1 + 2}, {14, scan_f1 + 3}, {15, scan_f1 + 4}, {17, scan_f1 + 5}, {18, scan_f1 + 6},
    {19, scan_f1 + 7}, {20, scan_f1 + 8}, {21, scan_f1 + 9}, {23, scan_f11},    {24, scan_f12},
};

// The ASCII key of the application keypad (ESC O j .. ESC O y, ESC O X, ESC O M), or 0.
uint8_t keypad_ascii(uint8_t final) {
  static constexpr char from_j[] = "*+,-./0123456789"; // j .. y
  if (final >= 'j' && final <= 'y') return static_cast<uint8_t>(from_j[final - 'j']);
  if (final == 'X') return '=';
  if (final == 'M') return 13;
  return 0;
}

// A plain byte as a key: DEL and ^H are both the Backspace key; NUL is Ctrl-@.
void plain_key(uint8_t b, Out &o) {
  if (b == 127)
    o.put(8);
  else if (b == 0)
    o.extended(scan_ctrl_at);
  else
    o.put(b);
}

int utf8_length(uint8_t lead) {
  return lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
}

// A complete UTF-8 sequence: its CP437 byte, if the code point is valid and CP437 has it.
void utf8_key(const uint8_t *p, int len, Out &o) {
  static constexpr uint32_t lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  static constexpr uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t cp = p[0] & lead_mask[len];
  for (int i = 1; i < len; ++i)
    cp = (cp << 6) | (p[i] & 0x3F);
  if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  int byte = unicode_to_cp437(cp);
  if (byte > 0) o.put(static_cast<uint16_t>(byte));
}

// A finished ESC [ params final. Unknown sequences give no key.
void csi_key(const KeyDecoder &d, uint8_t final, Out &o) {
  if (d.count >= key_decoder_max) return; // overlong: not a key we know
  // The first number, if the parameters start with one (modifiers after ';' are ignored).
  int number = 0;
  bool has_number = false;
  for (int i = 2; i < d.count; ++i) {
    uint8_t b = d.pending[i];
    if (b < '0' || b > '9') {
      if (i == 2 && b != ';') return; // private marker (<, =, >, ?) or intermediate
      break;
    }
    if (number < 10000) number = number * 10 + (b - '0'); // no key has a longer number
    has_number = true;
  }
  if (final == '~') {
    if (!has_number) return;
    for (const TildeKey &t : tilde_keys)
      if (t.number == number) {
        o.extended(t.scan);
        return;
      }
    return;
  }
  if (final == 'Z') {
    o.extended(scan_backtab);
    return;
  }
  if (uint16_t scan = letter_scan(final)) o.extended(scan);
}

void push(KeyDecoder &d, uint8_t b) {
  if (d.count < key_decoder_max) d.pending[d.count++] = b;
}

void to_ground(KeyDecoder &d) {
  d.state = key_ground;
  d.count = 0;
}

void feed(KeyDecoder &d, uint8_t b, Out &o);

void feed_ground(KeyDecoder &d, uint8_t b, Out &o) {
  if (b == esc) {
    push(d, b);
    d.state = key_escape;
    return;
  }
  if (b >= 0xC2 && b <= 0xF4) {
    push(d, b);
    d.state = key_utf8;
    return;
  }
  if (b >= 0x80) return; // a continuation byte or a lead byte that UTF-8 never uses
  plain_key(b, o);
}

void feed_escape(KeyDecoder &d, uint8_t b, Out &o) {
  if (b == '[' || b == 'O') {
    push(d, b);
    d.state = b == '[' ? key_csi : key_ss3;
    return;
  }
  // ESC then another key (as Alt-key sends it): the two keys, one after the other.
  to_ground(d);
  o.put(esc);
  feed_ground(d, b, o);
}

void feed_ss3(KeyDecoder &d, uint8_t b, Out &o) {
  to_ground(d);
  if (uint16_t scan = letter_scan(b)) {
    o.extended(scan);
  } else if (uint8_t ascii = keypad_ascii(b)) {
    o.put(ascii);
  } else if (b < 0x40 || b > 0x7E) {
    // Not a sequence after all: ESC and 'O' were typed, then this byte.
    o.put(esc);
    o.put('O');
    feed(d, b, o);
  }
}

void feed_csi_fkey(KeyDecoder &d, uint8_t b, Out &o) {
  to_ground(d);
  if (b >= 'A' && b <= 'E')
    o.extended(static_cast<uint16_t>(scan_f1 + (b - 'A')));
  else if (b < 0x40 || b > 0x7E)
    feed(d, b, o);
}

void feed_csi(KeyDecoder &d, uint8_t b, Out &o) {
  if (d.count == 2 && b == '[') { // ESC [ [: the Linux console's F1-F5 follow
    push(d, b);
    d.state = key_csi_fkey;
    return;
  }
  if (b >= 0x20 && b <= 0x3F) { // parameter and intermediate bytes; an overlong one is dropped
    push(d, b);
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    csi_key(d, b, o);
    to_ground(d);
    return;
  }
  // A control or non-ASCII byte cannot continue the sequence: drop it and take the byte anew.
  to_ground(d);
  feed(d, b, o);
}

void feed_utf8(KeyDecoder &d, uint8_t b, Out &o) {
  if ((b & 0xC0) != 0x80) { // cut short: what came so far is dropped
    to_ground(d);
    feed_ground(d, b, o);
    return;
  }
  push(d, b);
  int len = utf8_length(d.pending[0]);
  if (d.count == len) {
    utf8_key(d.pending, len, o);
    to_ground(d);
  }
}

void feed(KeyDecoder &d, uint8_t b, Out &o) {
  switch (d.state) {
  case key_ground: feed_ground(d, b, o); return;
  case key_escape: feed_escape(d, b, o); return;
  case key_csi: feed_csi(d, b, o); return;
  case key_csi_fkey: feed_csi_fkey(d, b, o); return;
  case key_ss3: feed_ss3(d, b, o); return;
  case key_utf8: feed_utf8(d, b, o); return;
  }
  to_ground(d); // a state that cannot be: start afresh
  feed_ground(d, b, o);
}

// A decoder whose record was damaged starts afresh rather than reading out of bounds.
bool sound(const KeyDecoder &d) {
  if (d.count < 0 || d.count > key_decoder_max || d.state > key_utf8) return false;
  return (d.state == key_ground) == (d.count == 0);
}

} // namespace

void key_decoder_reset(KeyDecoder &d) {
  to_ground(d);
}

int key_decode(KeyDecoder &d, const uint8_t *bytes, int n, uint16_t *out, int max) {
  if (!sound(d)) to_ground(d);
  Out o{out, max < 0 ? 0 : max, 0};
  for (int i = 0; i < n; ++i)
    feed(d, bytes[i], o);
  return o.n;
}

int key_decode_flush(KeyDecoder &d, uint16_t *out, int max) {
  Out o{out, max < 0 ? 0 : max, 0};
  if (sound(d) && d.state != key_ground && d.state != key_utf8) {
    // An ESC that nothing followed in time is the Escape key; bytes typed after it are
    // ordinary keys.
    o.put(esc);
    for (int i = 1; i < d.count; ++i)
      plain_key(d.pending[i], o);
  }
  // An unfinished UTF-8 character is dropped.
  to_ground(d);
  return o.n;
}
