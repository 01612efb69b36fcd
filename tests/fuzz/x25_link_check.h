// Fuzz check of a call across the whole packet-mode stack: two driver ports (X.25 over LAPB over
// HDLC framing) joined by a line that loses frames and flips bits as the input says, a call from
// one to the other, and numbered bytes both ways. While the call stands and was never reset,
// every byte arrives once and in order; once the line is clean again, everything taken arrives.
#pragma once

#include <vector>

#include "driver/x25_port.h"
#include "fuzz/lapb_check.h"
#include "fuzz/mem_line.h"

using namespace velmard;

namespace fuzz {

// Byte i of a numbered stream.
inline uint8_t stream_byte(uint64_t i, int dir) {
  return static_cast<uint8_t>((i >> (8 * (i % 4))) + i / 1024 + dir * 77);
}

// What a driver port tells its driver, and the call on channel 0 as this end sees it.
struct PortEnd : PacketEvents {
  X25Port *port = nullptr;
  bool connected = false,
       ended = false; // the call stands / it stood and was cleared, reset or lost
  uint64_t received = 0, sent = 0;
  int dir = 0;
  const char *fault = nullptr;

  void on_call_connected(int ch, const std::vector<uint8_t> &) override {
    if (ch == 0) connected = true;
  }
  void on_incoming_call(int ch, const std::string &, const std::vector<uint8_t> &) override {
    if (ch == 0 && port->accept(ch, {}) == 0) connected = true;
  }
  void on_call_cleared(int, int, const char *) override { lose(); }
  void on_clear_confirmed(int) override { lose(); }
  void on_data(int ch, const uint8_t *data, size_t n) override {
    if (ch != 0) fault = "data on a channel without a call";
    for (size_t i = 0; i < n && !ended; ++i, ++received)
      if (data[i] != stream_byte(received, 1 - dir))
        fault = "a byte of the call lost, doubled or changed";
  }
  void on_interrupt(int, std::span<const uint8_t>) override {}
  void on_reset(int, int, uint8_t, uint8_t, bool) override { lose(); } // data in flight is lost
  void on_link_state(bool up) override {
    if (!up) lose();
  }
  void lose() { // the call ends here, if it stood
    if (connected) ended = true;
    connected = false;
  }
};

inline const char *check_x25_link(const uint8_t *data, size_t size) {
  Bytes in(data, size);
  const uint8_t opts = in.next();
  const int64_t delay = (opts % 6) * 100; // one way; a round trip stays under T1
  MemLine la, lb;
  PortEnd ea, eb;
  ea.dir = 0;
  eb.dir = 1;
  Trace trace;
  X25Port a(la, true, opts & 0x10, ea, trace), b(lb, false, opts & 0x10, eb, trace);
  ea.port = &a;
  eb.port = &b;
  FaultyLine ab, ba;
  int64_t now = 0;
  bool called = false;
  a.start(now);
  b.start(now);
  std::vector<uint8_t> chunk;

  auto send = [&](X25Port &p, PortEnd &e, size_t n) {
    if (!e.connected || e.ended) return;
    chunk.resize(n);
    for (size_t i = 0; i < n; ++i)
      chunk[i] = stream_byte(e.sent + i, e.dir);
    e.sent += p.send(0, chunk.data(), n);
  };
  auto step = [&](bool clean, int64_t dt, size_t n_a, size_t n_b, uint8_t busy) -> const char * {
    if (!called && a.ready() && b.ready()) {
      called = b.listen(0) == 0 && a.call(0, "1234", {}) == 0;
    }
    send(a, ea, n_a);
    send(b, eb, n_b);
    if (busy & 1) b.set_receiver_busy(0, busy & 2);
    now += dt;
    a.service(now);
    b.service(now);
    line_carry(ab, la.written, opts & 0x10, in, clean, now, delay);
    line_carry(ba, lb.written, opts & 0x10, in, clean, now, delay);
    line_deliver(ab, now, [&](const std::vector<uint8_t> &f) {
      lb.arrived.insert(lb.arrived.end(), f.begin(), f.end());
    });
    line_deliver(ba, now, [&](const std::vector<uint8_t> &f) {
      la.arrived.insert(la.arrived.end(), f.begin(), f.end());
    });
    if (ea.fault) return ea.fault;
    if (eb.fault) return eb.fault;
    if (ea.received > eb.sent || eb.received > ea.sent) return "more bytes arrived than were sent";
    return nullptr;
  };

  while (!in.empty()) {
    const uint8_t op = in.next();
    if (const char *f =
            step(false, (op % 8) * 25, (op >> 3) % 4 * 100, (op >> 5) % 2 * 150, in.next()))
      return f;
  }
  // A clean line: the link stands again, and a call that stood through it all delivers
  // everything that was taken.
  for (int i = 0; i < 900; ++i) {
    const size_t n = i >= 300 && i < 400 ? 200 : 0; // more data once the link is back
    if (const char *f = step(true, 100, n, n, i == 0 ? 1 : 0)) return f;
  }
  if (!a.ready() || !b.ready()) return "the packet level did not come back on a clean line";
  if (ea.connected && eb.connected && !ea.ended && !eb.ended &&
      (eb.received != ea.sent || ea.received != eb.sent))
    return "bytes of a standing call never arrived";
  return nullptr;
}

} // namespace fuzz
