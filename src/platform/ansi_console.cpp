#include "platform/ansi_console.h"

AnsiParser screen_parser = {};

void ansi_put(PcScreen &s, AnsiParser &p, uint8_t byte) {
  const AnsiAction a = ansi_feed(p, byte);
  if (a.kind == ansi_byte)
    pc_byte(s, a.byte);
  else if (a.kind == ansi_sequence)
    pc_sequence(s, a.byte, p.params, p.count);
}
