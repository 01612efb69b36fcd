// A driver line in memory, one end of a cable for tests and fuzz checks that join two driver
// ports without a device.
#pragma once

#include <deque>
#include <vector>

#include "lines/line.h"

using namespace velmard;

namespace fuzz {

// One end of a cable: what the port writes is kept for the cable to carry (at once, or over a
// faulty line), what the cable delivers waits to be read.
class MemLine : public Line {
public:
  bool open(std::string *) override { return true; }
  void close() override {}
  bool is_open() const override { return true; }
  bool lost() const override { return false; }
  int fd() const override { return -1; }
  short events() const override { return 0; }
  void service(short, int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  size_t write(const uint8_t *data, size_t n) override {
    written.insert(written.end(), data, data + n);
    return n;
  }
  size_t read(uint8_t *out, size_t max) override {
    size_t n = 0;
    for (; n < max && !arrived.empty(); ++n) {
      out[n] = arrived.front();
      arrived.pop_front();
    }
    return n;
  }
  size_t pending_out() const override { return 0; }
  bool set_params(const LineParams &) override { return true; }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  ModemLines modem() const override { return {true, true, true, true, true, false}; }
  void send_break() override {}

  std::vector<uint8_t> written;
  std::deque<uint8_t> arrived;
};

// A cable whose bytes arrive at once: what one end wrote waits to be read at the other.
inline void carry(MemLine &from, MemLine &to) {
  to.arrived.insert(to.arrived.end(), from.written.begin(), from.written.end());
  from.written.clear();
}

} // namespace fuzz
