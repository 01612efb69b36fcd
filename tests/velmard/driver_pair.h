// Two driver cores in one process, joined by a real line on the loopback (a TCP cable, or XOT:
// each end's gateway is the other's listener), each on a manual clock of its own. Every round
// polls both drivers' descriptors (waiting at most a millisecond for the sockets), moves both
// clocks on by a millisecond and runs both drivers. a places a call on channel 0 to b, which
// takes it on channel 0; then data moves with requests as a console makes them.
#pragma once

#include <poll.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon/line_setup.h"
#include "lines/tcp_line.h"
#include "velmard/driver_harness.h"
#include "xot/connection.h"
#include "xot/xot_line.h"

namespace driver_pair {

enum class Cable { tcp, xot };

// One end: the driver harness with its port 1 on the line that spec() names when the port
// is reset, with the port's settings from setup.
class End : public DriverHarness {
public:
  End(std::function<std::string()> spec, std::shared_ptr<PortSetup> setup)
      : DriverHarness(
            [this, spec](int port, std::string *why) {
              return make_line_factory(clock, spec(), "", setup_)(port, why);
            },
            [this](Line &line, bool dte, bool xon, PacketEvents &ev) {
              return make_packet_factory(trace, setup_)(line, dte, xon, ev);
            }),
        setup_(std::move(setup)) {}

private:
  std::shared_ptr<PortSetup> setup_;
};

class Pair {
public:
  // Both ports with this packet size and window as their defaults (what the call asks for),
  // numbered modulo 128 at the packet level when the window needs it.
  Pair(Cable cable, int packet_size, int window) : cable_(cable) {
    for (auto *s : {&setup_a_, &setup_b_}) {
      *s = std::make_shared<PortSetup>();
      PortSettings &p = (*s)->options.all[1];
      p.packet_size = packet_size;
      p.window = window;
      p.modulo = window > 7 ? 128 : 8;
    }
    setup_a_->options.all[1].address = "1111";
    setup_b_->options.all[1].address = "2222";
    if (cable == Cable::xot) setup_b_->options.all[1].xot_listen = "127.0.0.1:0";
    b = std::make_unique<End>(
        [this] {
          return cable_ == Cable::tcp ? std::string("tcp-listen:0")
                                      : "xot:127.0.0.1:" + std::to_string(unused_port());
        },
        setup_b_);
    a = std::make_unique<End>(
        [this] {
          return (cable_ == Cable::tcp ? "tcp:127.0.0.1:" : "xot:127.0.0.1:") +
                 std::to_string(b_port_);
        },
        setup_a_);
  }

  // One round for both ends; wait_ms: how long the poll may wait for the sockets.
  void round(int wait_ms = 1) {
    End *ends[2] = {a.get(), b.get()};
    std::vector<pollfd> fds[2];
    std::vector<pollfd> all;
    for (int i = 0; i < 2; ++i) {
      ends[i]->driver.poll_fds(fds[i]);
      all.insert(all.end(), fds[i].begin(), fds[i].end());
    }
    if (!all.empty()) poll(all.data(), all.size(), wait_ms);
    size_t k = 0;
    for (int i = 0; i < 2; ++i) {
      std::vector<short> ready;
      for (size_t j = 0; j < fds[i].size(); ++j)
        ready.push_back(all[k++].revents);
      ends[i]->clock.advance(1);
      ends[i]->driver.service(ready);
    }
  }
  // Rounds until done() or at most n of them; returns done().
  bool until(const std::function<bool()> &done, int n = 20000) {
    for (int i = 0; i < n && !done(); ++i)
      round();
    return done();
  }

  // Opens both ports (b first: it listens), packet mode on both, and the call from a's channel
  // 0 to b's channel 0, accepted. False with *why when a step does not come.
  bool connect(std::string *why) {
    auto fail = [why](const std::string &w) {
      *why = w;
      return false;
    };
    if (b->reset_port(1) != 0) return fail("b: reset port");
    if (cable_ == Cable::tcp) {
      auto *line = dynamic_cast<TcpLine *>(b->driver.line());
      if (!line) return fail("b: no TCP line");
      b_port_ = line->local_port();
    } else {
      auto *line = dynamic_cast<xot::XotLine *>(b->driver.line());
      if (!line || line->listener_fd() < 0) return fail("b: no XOT listener");
      b_port_ = xot::bound_port(line->listener_fd());
    }
    if (a->reset_port(1) != 0) return fail("a: reset port");
    if (cable_ == Cable::tcp) {
      // a is the DTE, b the DCE; the cable is connected before the link starts on it.
      if (a->set_line_chars({7, 8, 0, 0, 0, 1}) != 0 || b->set_line_chars({7, 8, 0, 0, 0, 0}) != 0)
        return fail("line characteristics");
      auto connected = [this] {
        auto *la = dynamic_cast<TcpLine *>(a->driver.line());
        auto *lb = dynamic_cast<TcpLine *>(b->driver.line());
        return la && lb && la->connected() && lb->connected();
      };
      if (!until(connected, 2000)) return fail("the cable did not connect");
      if (a->request(0, fn_packet_mode) != 0 || b->request(0, fn_packet_mode) != 0)
        return fail("packet mode");
    }
    if (b->request(0, fn_wait_call) != 0) return fail("b: wait call");
    int r = -1;
    if (!until([&] { return r == 0 || (r = a->call(0, "2222*pair")) == 0; }, 10000))
      return fail("a: call request " + std::to_string(r));
    if (!until([&] { return b->driver.chan_state(0) == chan_incoming; }))
      return fail("b: no incoming call");
    const uint16_t cap = b->seg.word(131), count = b->seg.word(-1), spare = b->seg.word(0);
    b->request(0, fn_read_call_data, b->buf, cap, count, spare);
    if (b->request(0, fn_accept_call, b->buf, b->seg.word(0), b->seg.word(0)) != 0)
      return fail("b: accept");
    if (!until([&] { return a->driver.chan_state(0) == chan_accepted; }))
      return fail("a: not connected");
    a->request(0, fn_read_call_data, a->buf, a->seg.word(131), a->seg.word(-1), a->seg.word(0));
    return true;
  }

  std::unique_ptr<End> a, b;

private:
  // A port where nothing listens: b never calls out.
  static int unused_port() { return 9; }

  Cable cable_;
  std::shared_ptr<PortSetup> setup_a_, setup_b_;
  int b_port_ = 0;
};

// Byte i of the data a sends: a pattern that does not repeat every 256 bytes.
inline uint8_t pattern(uint64_t i) {
  return static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 16) * 5 + (i >> 24) * 3);
}

// What a transfer found.
struct Transfer {
  uint64_t sent = 0, received = 0;
  uint64_t first_wrong = UINT64_MAX; // the first byte that differs from what was sent
  bool stalled_busy = false;         // b's input was full at some point (its reader stalled)
  int rounds = 0;
};

// Sends total bytes from a's channel 0 to b's, writing 4096 at a time as the output queue
// takes them; b's reader reads for read_rounds rounds, then stalls for stall_rounds, and so
// on. Ends when all has arrived, after max_rounds, or when nothing has arrived for 20 cycles
// of reading and stalling (what was lost never comes). The loopback has delivered what was
// sent by the time send() returns, so the rounds do not wait for the sockets until nothing has
// arrived for a whole cycle.
inline Transfer transfer(Pair &p, uint64_t total, int read_rounds, int stall_rounds,
                         int max_rounds) {
  Transfer t;
  int idle = 0;
  uint8_t chunk[4096];
  const uint16_t wn = p.a->seg.alloc(2), wtaken = p.a->seg.alloc(2), wzero = p.a->seg.alloc(2);
  const uint16_t rcap = p.b->seg.alloc(2), rcount = p.b->seg.alloc(2), rmore = p.b->seg.alloc(2);
  for (; t.rounds < max_rounds && t.received < total; ++t.rounds) {
    while (t.sent < total) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, total - t.sent));
      for (size_t i = 0; i < k; ++i)
        chunk[i] = pattern(t.sent + i);
      p.a->seg.put(p.a->buf, chunk, k);
      p.a->seg.set(wn, static_cast<int16_t>(k));
      p.a->seg.set(wzero, 0);
      const int r = p.a->request(0, fn_write_data, p.a->buf, wn, wtaken, wzero);
      const int16_t taken = p.a->seg.get(wtaken);
      if ((r != 0 && r != io_blocked) || taken <= 0) break;
      t.sent += static_cast<uint64_t>(taken);
    }
    const bool reading = t.rounds % (read_rounds + stall_rounds) < read_rounds;
    if (p.b->driver.channel(0).receiver_busy) t.stalled_busy = true;
    const uint64_t before = t.received;
    while (reading) {
      p.b->seg.set(rcap, 4096);
      if (p.b->request(0, fn_read_data, p.b->buf, rcap, rcount, rmore) != 0) break;
      const int16_t n = p.b->seg.get(rcount);
      if (n <= 0) break;
      const uint8_t *d = p.b->seg.at(p.b->buf);
      for (int16_t i = 0; i < n; ++i, ++t.received)
        if (t.first_wrong == UINT64_MAX && d[i] != pattern(t.received)) t.first_wrong = t.received;
    }
    idle = t.received == before ? idle + 1 : 0;
    if (idle > 20 * (read_rounds + stall_rounds)) break;
    p.round(idle > read_rounds + stall_rounds ? 1 : 0);
  }
  return t;
}

} // namespace driver_pair
