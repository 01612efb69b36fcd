// A driver core on a manual clock with a segment of its own, for the driver tests and the
// benchmarks: requests are laid out in the segment as a console would, and time moves only when
// the caller advances it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/line_setup.h"
#include "driver/driver.h"
#include "proto/codes.h"
#include "proto/records.h"
#include "sim/sim_line.h"

using namespace velmard;

class TestSegment {
public:
  TestSegment() { memset(mem_, 0, sizeof mem_); }
  uint8_t *base() { return mem_; }
  // A fresh area of n bytes (word aligned).
  uint16_t alloc(size_t n) {
    if (next_ > 60000) next_ = mark_; // words of earlier requests are not needed any more
    const uint16_t a = next_;
    next_ = static_cast<uint16_t>(next_ + ((n + 1) & ~size_t(1)));
    return a;
  }
  uint16_t word(int16_t v) {
    const uint16_t a = alloc(2);
    set(a, v);
    return a;
  }
  int16_t get(uint16_t a) const {
    int16_t v;
    memcpy(&v, mem_ + a, 2);
    return v;
  }
  void set(uint16_t a, int16_t v) { memcpy(mem_ + a, &v, 2); }
  void put(uint16_t a, const std::string &s) { memcpy(mem_ + a, s.data(), s.size()); }
  void put(uint16_t a, const uint8_t *p, size_t n) { memcpy(mem_ + a, p, n); }
  const uint8_t *at(uint16_t a) const { return mem_ + a; }
  std::string bytes(uint16_t a, size_t n) const {
    return std::string(reinterpret_cast<const char *>(mem_ + a), n);
  }
  // Addresses handed out from here on are reused after reset().
  void mark() { mark_ = next_; }
  void reset() { next_ = mark_; }

private:
  alignas(8) uint8_t mem_[65536];
  uint16_t next_ = 64, mark_ = 64;
};

class DriverHarness {
public:
  static constexpr int16_t segno = 0x1234;

  // The ports' lines come from lines, or are the sim network's; their packet layers from
  // packets, or the daemon's own with default settings.
  explicit DriverHarness(LineFactory lines = {}, PacketFactory packets = {})
      : driver(clock, trace, lines ? std::move(lines) : make_line_factory(clock, "sim", ""),
               packets ? std::move(packets) : make_packet_factory(trace)) {
    driver.attach(SegmentView(seg.base()), segno);
    block = seg.alloc(sizeof(RequestBlock));
    fn = seg.word(0);
    dev = seg.word(0);
    chan = seg.word(0);
    result = seg.word(-1);
    status = seg.alloc(sizeof(DeviceStatus));
    chars = seg.alloc(sizeof(LineChars));
    buf = seg.alloc(4096);
    seg.mark();
  }
  virtual ~DriverHarness() = default;

  // Issues one request; returns its result word (or -1000 - block error when the block was
  // refused).
  int request(int ch, int function, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0,
              uint16_t p4 = 0) {
    seg.set(fn, static_cast<int16_t>(function));
    seg.set(chan, static_cast<int16_t>(ch));
    seg.set(result, -1);
    const RequestBlock b{segno,
                         static_cast<int16_t>(fn),
                         static_cast<int16_t>(dev),
                         static_cast<int16_t>(chan),
                         static_cast<int16_t>(result),
                         static_cast<int16_t>(p1),
                         static_cast<int16_t>(p2),
                         static_cast<int16_t>(p3),
                         static_cast<int16_t>(p4)};
    seg.put(block, reinterpret_cast<const uint8_t *>(&b), sizeof b);
    const unsigned e = driver.call(block);
    if (e) return -1000 - static_cast<int>(e);
    return seg.get(result);
  }

  // Runs the driver for ms of manual time, stopping at every deadline on the way.
  void advance(int64_t ms) {
    const int64_t end = clock.now_ms() + ms;
    driver.service();
    while (clock.now_ms() < end) {
      const int64_t now = clock.now_ms(), d = driver.deadline_ms();
      int64_t next = end;
      if (d > now && d < end)
        next = d;
      else if (d >= 0 && d <= now)
        next = now + 1;
      clock.set(std::min(next, end));
      driver.service();
    }
  }

  int reset_port(int port) {
    seg.set(status + offsetof(DeviceStatus, port), static_cast<int16_t>(port));
    return request(0, fn_reset_port, status);
  }

  // Sets the line characteristics: speed, data bits, parity, stop bits, XON/XOFF, DTE.
  int set_line_chars(const int16_t (&w)[6]) {
    for (int i = 0; i < 6; ++i)
      seg.set(chars + 2 * i, w[i]);
    return request(0, fn_set_line, chars);
  }

  // Reads what waits on a channel (up to cap bytes).
  std::string read_data(int ch, int cap = 131) {
    const uint16_t capw = seg.word(static_cast<int16_t>(cap)), count = seg.word(-1),
                   spare = seg.word(0);
    const int r = request(ch, fn_read_data, buf, capw, count, spare);
    if (r != 0) return "<error " + std::to_string(r) + ">";
    return seg.bytes(buf, static_cast<size_t>(seg.get(count)));
  }

  // Writes data; returns the count taken (or -1 on an error result).
  int write_data(int ch, const std::string &data, int *res = nullptr) {
    seg.put(buf, data);
    const uint16_t n = seg.word(static_cast<int16_t>(data.size())), taken = seg.word(-1),
                   zero = seg.word(0);
    const int r = request(ch, fn_write_data, buf, n, taken, zero);
    if (res) *res = r;
    return r == 0 || r == io_blocked ? seg.get(taken) : -1;
  }

  // A call request with data (ADDRESS[*USER DATA]) and no time-out.
  int call(int ch, const std::string &data) {
    seg.put(buf, data);
    return request(ch, fn_call_request, buf, seg.word(static_cast<int16_t>(data.size())),
                   seg.word(0));
  }

  struct IoStatus {
    int result, in_count, in_state, out_state;
  };
  IoStatus io_status(int ch) {
    const uint16_t a = seg.word(0), b = seg.word(0), c = seg.word(0);
    const int r = request(ch, fn_io_status, a, b, c);
    return {r, seg.get(a), seg.get(b), seg.get(c)};
  }

  int arm(int ch, int kind, uint16_t flag, int sixths = 0) {
    const uint16_t k = seg.word(static_cast<int16_t>(kind)),
                   f = seg.word(static_cast<int16_t>(flag)),
                   d = kind == event_timer ? seg.word(static_cast<int16_t>(sixths)) : 0;
    return request(ch, fn_arm_event, k, f, d);
  }
  int disarm(int ch, int kind) {
    return request(ch, fn_disarm_event, seg.word(static_cast<int16_t>(kind)));
  }

  int set_pad(int ch, int n, int v) {
    return request(ch, fn_set_pad, seg.word(static_cast<int16_t>(n)),
                   seg.word(static_cast<int16_t>(v)));
  }

  virtual SimLine *sim() { return dynamic_cast<SimLine *>(driver.line()); }

  ManualClock clock;
  Trace trace;
  Driver driver;
  TestSegment seg;
  uint16_t block, fn, dev, chan, result, status, chars, buf;
};
