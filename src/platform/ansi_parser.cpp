// The ANSI parser: where in a sequence we are (state), the numbers seen so far (params, count).
// Whatever bytes arrive, count stays within the slots, and a sequence that is not understood
// is swallowed up to its final byte.
#include "platform/ansi_parser.h"

namespace {

constexpr uint8_t esc = 27;

AnsiAction nothing() {
  return AnsiAction{ansi_nothing, 0};
}

// A byte outside a sequence: ESC starts one, every other byte takes effect.
AnsiAction ground(AnsiParser &p, uint8_t byte) {
  if (byte == esc) {
    p.state = ansi_escape;
    return nothing();
  }
  p.state = ansi_ground;
  return AnsiAction{ansi_byte, byte};
}

AnsiAction after_escape(AnsiParser &p, uint8_t byte) {
  if (byte == '[') {
    p.state = ansi_csi;
    p.count = 0;
    for (int &n : p.params)
      n = 0;
    return nothing();
  }
  if (byte == esc) return nothing(); // ESC ESC: still one ESC pending
  // A stray ESC: a control byte takes effect as usual; any other byte (an ESC typed into a
  // text entry and echoed) is drawn, the ESC dropped, so no typed character goes unseen.
  p.state = ansi_ground;
  return AnsiAction{ansi_byte, byte};
}

AnsiAction in_sequence(AnsiParser &p, uint8_t byte) {
  const bool ours = p.state == ansi_csi;
  if (byte >= '0' && byte <= '9') {
    if (ours) {
      if (p.count == 0) p.count = 1;
      int &n = p.params[p.count - 1];
      n = n * 10 + (byte - '0');
      if (n > ansi_param_max) n = ansi_param_max;
    }
    return nothing();
  }
  if (byte == ';') {
    if (ours) {
      if (p.count == 0) p.count = 1;
      if (p.count < ansi_param_slots)
        ++p.count;
      else
        p.state = ansi_csi_ignore; // more numbers than we keep: not ours
    }
    return nothing();
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    p.state = ansi_csi_ignore; // private markers and intermediates: not ours
    return nothing();
  }
  if (byte >= 0x40 && byte <= 0x7E) {
    p.state = ansi_ground;
    return ours ? AnsiAction{ansi_sequence, byte} : nothing();
  }
  // A control or non-ASCII byte cannot be part of a sequence: the sequence is dropped and the
  // byte takes effect as usual (so a stray ESC never eats a line end).
  return ground(p, byte);
}

} // namespace

void ansi_reset(AnsiParser &p) {
  p = AnsiParser{};
}

AnsiAction ansi_feed(AnsiParser &p, uint8_t byte) {
  if (p.count < 0 || p.count > ansi_param_slots) p.count = 0;
  switch (p.state) {
  case ansi_escape: return after_escape(p, byte);
  case ansi_csi:
  case ansi_csi_ignore: return in_sequence(p, byte);
  default: return ground(p, byte);
  }
}
