// Link layer throughput over a paced serial line, on a virtual clock.
//
// Two LAPB ends (DTE and DCE) are joined by a simulated asynchronous line of a given speed:
// each byte takes start bit + data bits + stop bit(s) of line time, the line's transmitter
// holds a small buffer as a UART driver would, and nothing waits for real time. The DTE sends
// a long run of full packets; the figure is payload bytes delivered per second as a share of
// the line's raw byte rate.
//
//   lapb_throughput [seconds]     (default 120 s of line time per case)

#include "lapb/lapb.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace {

// One direction of the line: bytes wait in the transmitter, leave at the line's pace, and
// arrive at the far end as each one completes.
struct PacedWire {
  int bits_per_byte = 10;
  int bps = 9600;
  size_t buffer = 4096; // what a UART driver holds
  std::deque<uint8_t> tx;
  int64_t bit_budget_x1000 = 0; // line time not yet used, in thousandths of a bit

  size_t write(const uint8_t *p, size_t n) {
    const size_t take = std::min(n, buffer - std::min(buffer, tx.size()));
    tx.insert(tx.end(), p, p + take);
    return take;
  }
  // Moves one millisecond of line time: the bytes that completed in it.
  void step(std::vector<uint8_t> &arrived) {
    bit_budget_x1000 += bps; // bps bits a second = bps/1000 bits a millisecond
    const int64_t byte_cost = static_cast<int64_t>(bits_per_byte) * 1000;
    while (!tx.empty() && bit_budget_x1000 >= byte_cost) {
      arrived.push_back(tx.front());
      tx.pop_front();
      bit_budget_x1000 -= byte_cost;
    }
    if (tx.empty() && bit_budget_x1000 > byte_cost)
      bit_budget_x1000 = byte_cost; // an idle line saves no time for later
  }
};

struct Result {
  double share;      // payload rate / raw byte rate
  uint64_t payload;  // bytes delivered in the measured time
  uint64_t resent;   // I-frames sent again
  uint64_t back = 0; // payload the other way, in all
  bool went_down = false;
};

struct Case {
  const char *name;
  size_t packet, payload; // I-frame information field, and the payload it carries
  bool xon_xoff = false;
  int bps = 9600;
  bool both_ways = false;   // the DCE sends as much back
  bool line_pending = true; // Lapb sees the line's own backlog
};

Result run(const Case &k, int seconds) {
  const size_t packet_size = k.packet, payload_per_packet = k.payload;
  PacedWire wire[2];
  wire[0].bps = wire[1].bps = k.bps;
  std::unique_ptr<lapb::Lapb> end[2];
  stack::LinkEventFns events[2];
  uint64_t delivered = 0, delivered_back = 0;
  bool went_down = false;
  bool up[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    lapb::Config c;
    c.dte = i == 0;
    c.xon_xoff = k.xon_xoff;
    lapb::Lapb::Callbacks cb;
    cb.write_line = [&wire, i](const uint8_t *p, size_t n) { return wire[i].write(p, n); };
    if (k.line_pending) cb.line_pending = [&wire, i] { return wire[i].tx.size(); };
    events[i].packet = [&delivered, &delivered_back, payload_per_packet, i](const uint8_t *,
                                                                            size_t) {
      (i == 1 ? delivered : delivered_back) += payload_per_packet;
    };
    events[i].up = [&up, i] { up[i] = true; };
    events[i].down = [&up, i](const char *) { up[i] = false; };
    end[i] = std::make_unique<lapb::Lapb>(c, cb);
    end[i]->set_events(&events[i]);
  }

  std::mt19937 rng(1);
  std::vector<uint8_t> packet(packet_size);
  int64_t now = 0;
  end[0]->start(now);
  int64_t measure_from = -1;
  uint64_t delivered_at_start = 0;
  std::vector<uint8_t> arrived;
  while (measure_from < 0 || now < measure_from + seconds * 1000LL) {
    ++now;
    for (int i = 0; i < 2; ++i) {
      arrived.clear();
      wire[i].step(arrived);
      if (!arrived.empty()) end[1 - i]->on_line_bytes(arrived.data(), arrived.size(), now);
    }
    if (up[0] && up[1]) {
      if (measure_from < 0) {
        measure_from = now;
        delivered_at_start = delivered;
      }
      for (int i = 0; i < (k.both_ways ? 2 : 1); ++i) {
        while (end[i]->can_send()) {
          for (auto &b : packet)
            b = static_cast<uint8_t>(rng());
          end[i]->send(packet.data(), packet.size());
        }
      }
    }
    end[0]->tick(now);
    end[1]->tick(now);
    if (!(up[0] && up[1]) && measure_from >= 0) {
      went_down = true;
      break;
    }
    if (now > 60000 && measure_from < 0) {
      std::fprintf(stderr, "link did not come up\n");
      std::exit(1);
    }
  }
  const double raw_bytes = static_cast<double>(k.bps) / wire[0].bits_per_byte * seconds;
  Result r;
  r.payload = delivered - delivered_at_start;
  r.share = static_cast<double>(r.payload) / raw_bytes;
  r.resent = end[0]->stats().i_resent + end[1]->stats().i_resent;
  r.back = delivered_back;
  r.went_down = went_down;
  return r;
}

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  Case cases[] = {
      {"I-frames of 135 bytes (N1)", 135, 135},
      {"I-frames of 135 bytes, XON/XOFF escaping", 135, 135, true},
      {"128-byte data packets (131-byte I-frames)", 131, 128},
      {"I-frames of 32 bytes", 32, 32},
      {"135 bytes, both ways at once", 135, 135, false, 9600, true},
      {"135 bytes, line backlog not reported", 135, 135, false, 9600, false, false},
      {"135 bytes at 1200 bit/s, both ways", 135, 135, false, 1200, true},
      {"135 bytes at 300 bit/s, both ways", 135, 135, false, 300, true},
      {"135 bytes at 300 bit/s, both ways, backlog not reported", 135, 135, false, 300, true,
       false},
      {"135 bytes at 110 bit/s, both ways", 135, 135, false, 110, true},
  };

  std::printf("LAPB over async HDLC on a paced line, 8N1 (10 bits a byte), %d s per case\n",
              seconds);
  bool goal = true;
  for (const Case &c : cases) {
    Result r = run(c, seconds * 9600 / c.bps);
    std::printf("  %-56s %6.2f%% of line rate (%llu payload bytes, %llu back, %llu resent)%s\n",
                c.name, r.share * 100.0, static_cast<unsigned long long>(r.payload),
                static_cast<unsigned long long>(r.back), static_cast<unsigned long long>(r.resent),
                r.went_down ? " LINK WENT DOWN" : "");
    if (&c == &cases[0] && r.share < 0.90) goal = false;
  }
  std::printf("goal (>= 90%% for large I-frames): %s\n", goal ? "met" : "NOT met");
  return goal ? 0 : 1;
}
