// Payload throughput of a large transfer through the whole driver on the sim line, on a manual
// clock.
//
// The driver core runs as the daemon runs it, without sockets: requests are laid out in a
// segment of its own as a console lays them out, and time moves only when the program advances
// it (stopping at every deadline of the driver on the way). Port 1 is the sim line at
// 9600 bit/s, 8N1; the device goes to packet mode, calls a host of the sim network and keeps
// the channel's output queue full with write requests, as a console sending a file does every
// poll. The figure is the user data the host received (and, for the echo host, what came back
// and was read) per second, as a share of the line's raw byte rate (960 bytes a second).
//
// A 128-byte data packet is a 137-byte frame on the line (3 bytes of packet header, 2 of
// address and control, 2 of FCS, 2 flags): 93.4% at most. What else goes the same way: the
// packet layer's RR for data that no data packet carries back (an I-frame of 9 line bytes), an
// RR frame for an I-frame that no I-frame of ours acknowledges (6), and the link's polls for
// last I-frames that no acknowledgement followed within its poll delay, and their answers (6
// each).
//
//   sim_throughput [seconds [poll_ms [trace_file]]]
//   (default 120 s of line time per case, a 10 ms poll; the trace is the first case's)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "velmard/driver_harness.h"

using namespace velmard;

namespace {

// The driver harness of the driver tests, with the fixed words a console sending a file uses
// on every poll.
class Bench {
public:
  explicit Bench(const char *trace_file = nullptr) {
    if (trace_file && !h_.trace.open_file(trace_file))
      std::fprintf(stderr, "cannot write %s\n", trace_file);
    w1_ = h_.seg.alloc(2);
    w2_ = h_.seg.alloc(2);
    w3_ = h_.seg.alloc(2);
    h_.seg.mark();
  }

  int request(int ch, int function, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0,
              uint16_t p4 = 0) {
    return h_.request(ch, function, p1, p2, p3, p4);
  }
  void advance(int64_t ms) { h_.advance(ms); }

  // Writes n bytes of data (from data_ at from); returns the count taken.
  int write(int ch, size_t n, size_t from = 0) {
    h_.seg.put(h_.buf, data_.data() + from, n);
    set(w1_, static_cast<int16_t>(n));
    set(w2_, -1);
    set(w3_, 0);
    const int r = request(ch, fn_write_data, h_.buf, w1_, w2_, w3_);
    return r == 0 || r == io_blocked ? get(w2_) : -1;
  }
  // Reads what waits on a channel (up to cap bytes); returns the count.
  int read(int ch, int cap) {
    set(w1_, static_cast<int16_t>(cap));
    set(w2_, -1);
    set(w3_, 0);
    return request(ch, fn_read_data, h_.buf, w1_, w2_, w3_) == 0 ? get(w2_) : -1;
  }
  int channel_state(int ch) {
    set(w1_, -1);
    set(w2_, -1);
    return request(ch, fn_chan_state, w1_, w2_) == 0 ? get(w1_) : -1;
  }

  // Port 1 on sim, packet mode, a call to host (connected and its accept data read).
  bool connect(int ch, const char *host) {
    if (h_.reset_port(1) != 0) return fail("reset port");
    advance(300);
    read(0, 4096);
    fill_data(std::string(6, '\x1b'));
    if (write(0, 6) != 6 || request(0, fn_packet_mode) != 0) return fail("packet mode");
    advance(2000);
    if (!sim() || !sim()->packet_mode()) return fail("the sim did not go to packet mode");
    h_.seg.put(h_.buf, host);
    set(w1_, static_cast<int16_t>(strlen(host)));
    set(w2_, 0);
    if (request(ch, fn_call_request, h_.buf, w1_, w2_) != 0) return fail("call request");
    for (int t = 0; t < 100 && driver().chan_state(ch) != chan_accepted; ++t)
      advance(50);
    if (channel_state(ch) != chan_accepted) return fail("the call was not connected");
    set(w1_, 128);
    set(w2_, -1);
    set(w3_, 0);
    if (request(ch, fn_read_call_data, h_.buf, w1_, w2_, w3_) != 0 ||
        channel_state(ch) != chan_connected)
      return fail("accept data");
    return true;
  }

  const uint8_t *read_buffer() const { return h_.seg.at(h_.buf); }
  void fill_data(const std::string &s) { data_.assign(s.begin(), s.end()); }
  SimLine *sim() { return h_.sim(); }
  Driver &driver() { return h_.driver; }
  int64_t now() const { return h_.clock.now_ms(); }

private:
  static bool fail(const char *what) {
    std::fprintf(stderr, "setup failed: %s\n", what);
    return false;
  }
  int16_t get(uint16_t a) const { return h_.seg.get(a); }
  void set(uint16_t a, int16_t v) { h_.seg.set(a, v); }

  DriverHarness h_;
  uint16_t w1_, w2_, w3_;
  std::vector<uint8_t> data_;
};

struct Case {
  const char *name;
  const char *host;
  bool random_bytes; // uniform random data (1 byte in 128 is escaped); else text
};

struct Figures {
  bool ok = false;
  double up = 0, down = 0; // shares of the line rate
  uint64_t up_bytes = 0, down_bytes = 0;
};

Figures run(const Case &k, int seconds, int poll_ms, const char *trace_file) {
  Figures res;
  Bench b(trace_file);
  const int ch = 1;
  if (!b.connect(ch, k.host)) return res;

  // The stream: a long run of distinct bytes, written on from where the last write stopped
  // (offered twice over so that a write never runs off its end).
  constexpr size_t chunk = 2048; // more than the output queue takes
  constexpr size_t period = 32768;
  std::string data(period + chunk, '\0');
  std::mt19937 rng(1);
  for (size_t i = 0; i < period; ++i) {
    if (k.random_bytes)
      data[i] = static_cast<char>(rng());
    else // lines of printable text without the flag and escape characters (~ and })
      data[i] = i % 74 == 72 ? '\r' : i % 74 == 73 ? '\n' : static_cast<char>(' ' + rng() % 93);
  }
  std::copy_n(data.begin(), chunk, data.begin() + period);
  b.fill_data(data);
  size_t pos = 0;

  const bool echo = std::strcmp(k.host, "100") == 0;
  const bool chargen = std::strcmp(k.host, "300") == 0; // sends; nothing is written to it
  uint64_t read_total = 0;
  size_t rpos = 0;
  bool garbled = false;
  auto poll = [&] {
    // What a console sending a file does every poll: top up the output queue, take the input.
    const int taken = chargen ? 0 : b.write(ch, chunk, pos);
    if (taken > 0) pos = (pos + static_cast<size_t>(taken)) % period;
    for (int n; (n = b.read(ch, 4096)) > 0;) {
      // What comes back is the stream, in order.
      if (echo)
        for (int i = 0; i < n; ++i, rpos = (rpos + 1) % period)
          if (b.read_buffer()[i] != static_cast<uint8_t>(data[rpos])) garbled = true;
      read_total += static_cast<uint64_t>(n);
    }
    b.advance(poll_ms);
  };
  const int64_t warm_up_ms = 5000;
  for (int64_t t = 0; t < warm_up_ms; t += poll_ms)
    poll();
  const uint64_t up0 = b.sim()->data_received(), down0 = read_total;
  const int64_t t0 = b.now();
  while (b.now() < t0 + seconds * 1000LL)
    poll();
  if (b.driver().chan_state(ch) != chan_connected) {
    std::fprintf(stderr, "%s: the call did not stay up\n", k.name);
    return res;
  }
  if (garbled) {
    std::fprintf(stderr, "%s: the echo did not bring the stream back as sent\n", k.name);
    return res;
  }
  const double line_bytes = 960.0 * static_cast<double>(b.now() - t0) / 1000.0;
  res.up_bytes = b.sim()->data_received() - up0;
  res.down_bytes = read_total - down0;
  res.up = static_cast<double>(res.up_bytes) / line_bytes;
  res.down = static_cast<double>(res.down_bytes) / line_bytes;
  res.ok = true;
  return res;
}

} // namespace

int main(int argc, char **argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  const int poll_ms = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const char *trace_file = argc > 3 ? argv[3] : nullptr; // the driver's trace of the first case
  const Case cases[] = {
      {"discard host 400, text", "400", false},
      {"discard host 400, random bytes", "400", true},
      {"echo host 100, text, both ways", "100", false},
      {"character generator 300, received", "300", false},
  };
  std::printf("Whole driver on the sim line at 9600 bit/s 8N1 (960 bytes/s), 128-byte data "
              "packets, window 2; %d s per case, a write every %d ms\n",
              seconds, poll_ms);
  bool goal = true;
  for (const Case &c : cases) {
    const Figures r = run(c, seconds, poll_ms, &c == &cases[0] ? trace_file : nullptr);
    if (!r.ok) {
      goal = false;
      continue;
    }
    if (r.up_bytes)
      std::printf("  %-34s to the host %6.2f%% (%llu bytes)", c.name, r.up * 100.0,
                  static_cast<unsigned long long>(r.up_bytes));
    else
      std::printf("  %-34s", c.name);
    if (r.down_bytes)
      std::printf(" back %6.2f%% (%llu bytes)", r.down * 100.0,
                  static_cast<unsigned long long>(r.down_bytes));
    std::printf("\n");
    if (&c == &cases[0] && r.up < 0.90) goal = false;
  }
  std::printf("goal (>= 90%% to the discard host): %s\n", goal ? "met" : "NOT met");
  return goal ? 0 : 1;
}
