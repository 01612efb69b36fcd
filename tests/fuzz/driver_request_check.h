// Fuzz check of the driver's requests: the input is a run of request blocks, parameter words
// and the words they point at, as a console that does anything at all might lay them out, on
// the sim line in every device state. Every call must answer (the block's result word gets a
// code 0..25, or the block is refused as a whole), and the driver must never touch memory
// outside the 64 KiB segment (a heap buffer of exactly that size, so the sanitizers see it).
#pragma once

#include <memory>
#include <vector>

#include "daemon/line_setup.h"
#include "driver/driver.h"
#include "fuzz/corpus.h"

using namespace velmard;

namespace fuzz {

inline const char *check_driver_requests(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  ManualClock clock;
  Trace trace;
  Driver driver(clock, trace, make_line_factory(clock, "sim", ""), make_packet_factory(trace));
  std::vector<uint8_t> seg(SegmentView::kSize, 0);
  constexpr int16_t segno = 0x2345;
  driver.attach(SegmentView(seg.data()), segno);
  auto put = [&seg](uint32_t at, int16_t v) {
    if (at + 1 < seg.size()) {
      seg[at] = static_cast<uint8_t>(v);
      seg[at + 1] = static_cast<uint8_t>(v >> 8);
    }
  };
  auto word = [&in] { return static_cast<uint16_t>(in.next() | (in.next() << 8)); };
  // One well-formed request at 64 with its words at 200 on.
  auto request = [&](int16_t fn, int16_t p1, int16_t p2, int16_t p3) {
    const int16_t w[9] = {segno, 200, 202, 204, 206, p1, p2, p3, 0};
    put(200, fn);
    put(202, 0);
    put(204, 0);
    for (int i = 0; i < 9; ++i)
      put(64 + 2u * i, w[i]);
    driver.call(64);
  };
  // By the first byte: a port open, and packet mode with the link up.
  const uint8_t setup = in.next();
  if (setup & 1) driver.reset_port(1);
  if ((setup & 3) == 3) {
    for (uint32_t a = 300; a < 306; ++a)
      seg[a] = 27;
    put(310, 6);
    request(fn_write_data, 300, 310, 312); // six ESC take the sim to packet mode
    request(fn_packet_mode, 0, 0, 0);
    clock.advance(2000);
    driver.service();
  }
  for (int round = 0; round < 64 && !in.empty(); ++round) {
    const uint8_t op = in.next();
    if (op == 0xff) { // time passes
      clock.advance(in.next() * 20);
      driver.service();
      continue;
    }
    // Words at fixed places that the parameters may point at, with values from the input.
    for (uint32_t a = 100; a < 132; a += 2)
      put(a, static_cast<int16_t>(word()));
    const uint16_t block = (op & 0x80) ? word() : 64;
    const int16_t fn = static_cast<int16_t>(op % 34) - 1;
    put(200, fn);
    put(202, (op & 0x40) ? static_cast<int16_t>(word()) : 0);
    put(204, static_cast<int16_t>(in.next() % 18) - 1);
    put(206, -1);
    int16_t w[9] = {segno, 200, 202, 204, 206, 0, 0, 0, 0};
    for (int i = 5; i < 9; ++i) {
      switch (in.next() % 4) {
      case 0: w[i] = 0; break;
      case 1: w[i] = static_cast<int16_t>(100 + 2 * (in.next() % 16)); break; // a word above
      case 2: w[i] = static_cast<int16_t>(65536 - in.next() % 8); break;      // the very end
      default: w[i] = static_cast<int16_t>(word()); break;
      }
    }
    for (int i = 0; i < 9; ++i)
      put(static_cast<uint32_t>(block) + 2u * i, w[i]);
    const unsigned e = driver.call(block);
    if (e > block_not_attached) return "unknown block error";
    if (e == 0) {
      const int16_t r = static_cast<int16_t>(seg[206] | (seg[207] << 8));
      // The block itself may lie over the result word; only a block elsewhere is checked.
      if ((block >= 208 || block + 18 <= 206) && (r < 0 || r > 25)) return "result out of range";
    }
  }
  clock.advance(5000);
  driver.service();
  driver.detach();
  return nullptr;
}

} // namespace fuzz
