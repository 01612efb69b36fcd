// libFuzzer target: any bytes from the line into a link end, in any state.
//
// The first byte picks the role and what the end does between chunks (start, stop, busy, send,
// time passing); the rest is line bytes, fed in chunks of sizes taken from the data itself.
#include "lapb/lapb.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  lapb::Config cfg;
  cfg.dte = data[0] & 1;
  cfg.xon_xoff = data[0] & 2;
  size_t written = 0;
  lapb::Lapb::Callbacks cb;
  cb.write_line = [&written](const uint8_t *, size_t n) {
    written += n;
    return n;
  };
  lapb::Lapb end(cfg, cb);
  int64_t now = 0;
  size_t pos = 1;
  while (pos < size) {
    const uint8_t op = data[pos++];
    const size_t n = op & 0x3F;
    const size_t take = n < size - pos ? n : size - pos;
    end.on_line_bytes(data + pos, take, now);
    pos += take;
    switch (op >> 6) {
    case 0: now += 1000; break;
    case 1: end.start(now); break;
    case 2: end.set_busy(!end.busy()); break;
    default: {
      const uint8_t packet[8] = {1, 2, 3, 4, 5, 6, 7, 8};
      end.send(packet, sizeof packet);
      break;
    }
    }
    end.tick(now);
  }
  return 0;
}
