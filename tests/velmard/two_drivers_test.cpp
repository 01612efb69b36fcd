// Two real velmard processes joined by a line: a pty pair made by socat, a TCP cable, and a TCP
// cable through a relay that damages the bytes. Each driver is driven over its socket by a test
// console; character-mode bytes go both ways, then a call in packet mode carries data both ways
// and is cleared, and every byte must arrive once and in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fault_relay.h"
#include "wire_client.h"

namespace {

using namespace wire_test;

constexpr int kTopSpeed = 7; // 9600 bit/s, the highest code; a pty or TCP line is not paced
constexpr int kStateConnected = 3, kStateIncoming = 6, kStateAccepted = 2, kStateCleared = 8;
constexpr int kCauseLinkLost = 13;

// Byte i of the data sent in direction dir: a pattern that does not repeat every 256 bytes.
uint8_t pattern(size_t i, int dir) {
  return static_cast<uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 16) * 5 + dir * 101);
}

class TwoDrivers : public ::testing::Test {
protected:
  // Starts both drivers with the lines given and attaches a console to each.
  void start(const std::vector<std::string> &args_a, const std::vector<std::string> &args_b) {
    a_ = std::make_unique<Velmard>(dir_.path, "a", args_a);
    b_ = std::make_unique<Velmard>(dir_.path, "b", args_b);
    ASSERT_TRUE(a.attach(a_->socket)) << a_->log_text();
    ASSERT_TRUE(b.attach(b_->socket)) << b_->log_text();
  }

  // Port 1 opened on both, at the top speed; a is the DTE, b the DCE (a first: it may be the
  // end that listens); between runs after a has opened its port.
  void open_ports(const std::function<void()> &between = {}) {
    ASSERT_EQ(a.reset_port(1), 0) << a_->log_text();
    if (between) between();
    EXPECT_EQ(b.reset_port(1), 0) << b_->log_text();
    EXPECT_EQ(a.set_line(kTopSpeed, true), 0);
    EXPECT_EQ(b.set_line(kTopSpeed, false), 0);
    EXPECT_EQ(a.device_state(), device_char); // character mode
    EXPECT_EQ(b.device_state(), device_char);
  }

  // Waits until read() on a channel gave n bytes or ms passed.
  static std::vector<uint8_t> collect(WireClient &c, int ch, size_t n, int ms) {
    std::vector<uint8_t> got;
    const int64_t end = now_ms() + ms;
    while (got.size() < n && now_ms() < end) {
      if (c.read(ch, got) != 0) break;
      if (got.size() < n) c.wait_activity(5);
    }
    return got;
  }

  void char_mode_both_ways() {
    const std::string hello_a = "hello from a\r\n", hello_b = "and from b\r\n";
    size_t taken = 0;
    ASSERT_EQ(a.write(0, reinterpret_cast<const uint8_t *>(hello_a.data()), hello_a.size(), &taken),
              0);
    ASSERT_EQ(taken, hello_a.size());
    ASSERT_EQ(b.write(0, reinterpret_cast<const uint8_t *>(hello_b.data()), hello_b.size(), &taken),
              0);
    ASSERT_EQ(taken, hello_b.size());
    const std::vector<uint8_t> at_b = collect(b, 0, hello_a.size(), 5000);
    const std::vector<uint8_t> at_a = collect(a, 0, hello_b.size(), 5000);
    EXPECT_EQ(std::string(at_b.begin(), at_b.end()), hello_a);
    EXPECT_EQ(std::string(at_a.begin(), at_a.end()), hello_b);
  }

  // Packet mode on both ends.
  void packet_mode() {
    // a first: b's link set-up then meets a already in packet mode (the other order costs a
    // T1 time-out, as a's character mode swallows b's first SABM).
    ASSERT_EQ(a.packet_mode(), 0);
    ASSERT_EQ(b.packet_mode(), 0);
    EXPECT_EQ(a.device_state(), device_packet);
    EXPECT_EQ(b.device_state(), device_packet);
  }

  // Polls a channel's state until it is want (or ms passed); returns the last state read.
  static int wait_state(WireClient &c, int ch, int want, int ms, int *cause = nullptr) {
    const int64_t end = now_ms() + ms;
    int s = -1;
    do {
      if (c.chan_state(ch, &s, cause) != 0) return -1;
      if (s == want) return s;
      c.wait_activity(10);
    } while (now_ms() < end);
    return s;
  }

  // b waits on channel 0, a calls it with user data, b accepts with accept data.
  // Two drivers joined by a TCP cable that runs through a fault relay (its frame-drop and byte-flip
  // rates as FaultRelay takes them), both in packet mode, with a call from a to b.
  void relayed_call(unsigned drop_frame, unsigned flip_byte, std::unique_ptr<FaultRelay> *relay) {
    const int port_a = free_port(), port_relay = free_port();
    ASSERT_NO_FATAL_FAILURE(start({"--com1", "tcp-listen:" + std::to_string(port_a)},
                                  {"--com1", "tcp:127.0.0.1:" + std::to_string(port_relay)}));
    ASSERT_NO_FATAL_FAILURE(open_ports(
        [&] { *relay = std::make_unique<FaultRelay>(port_relay, port_a, drop_frame, flip_byte); }));
    ASSERT_TRUE(*relay && (*relay)->listening());
    ASSERT_NO_FATAL_FAILURE(packet_mode());
    ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  }

  void call_a_to_b() {
    ASSERT_EQ(b.wait_call(0), 0);
    // The link may still be coming up: a call request is refused until it is.
    const int64_t end = now_ms() + 15000;
    int r;
    while ((r = a.call(0, "123*hello")) != 0 && now_ms() < end)
      sleep_ms(50);
    ASSERT_EQ(r, 0) << a_->log_text();
    ASSERT_EQ(wait_state(b, 0, kStateIncoming, 10000), kStateIncoming) << b_->log_text();
    std::string data;
    ASSERT_EQ(b.read_call_data(0, &data), 0);
    EXPECT_EQ(data.substr(data.find('*')), "*hello");
    ASSERT_EQ(b.accept(0, "welcome"), 0);
    ASSERT_EQ(wait_state(a, 0, kStateAccepted, 10000), kStateAccepted) << a_->log_text();
    ASSERT_EQ(a.read_call_data(0, &data), 0);
    EXPECT_EQ(data, "welcome");
    int s;
    ASSERT_EQ(a.chan_state(0, &s), 0);
    EXPECT_EQ(s, kStateConnected);
  }

  // Sends n_ab bytes from a to b and n_ba from b to a on channel 0, both at once, within ms;
  // every byte must arrive once and in order.
  void transfer(size_t n_ab, size_t n_ba, int ms) {
    struct Dir {
      WireClient &from, &to;
      size_t n;
      int id;
      size_t sent = 0;
      std::vector<uint8_t> got;
    } dirs[2] = {{a, b, n_ab, 0, 0, {}}, {b, a, n_ba, 1, 0, {}}};
    std::vector<uint8_t> chunk(1024);
    const int64_t end = now_ms() + ms;
    bool done = false;
    while (!done && now_ms() < end) {
      bool moved = false;
      done = true;
      for (Dir &d : dirs) {
        if (d.sent < d.n) {
          const size_t k = std::min(chunk.size(), d.n - d.sent);
          for (size_t i = 0; i < k; ++i)
            chunk[i] = pattern(d.sent + i, d.id);
          size_t taken = 0;
          const int r = d.from.write(0, chunk.data(), k, &taken);
          ASSERT_TRUE(r == 0 || r == io_blocked_code) << "write result " << r;
          d.sent += taken;
          moved |= taken > 0;
        }
        const size_t before = d.got.size();
        ASSERT_EQ(d.to.read(0, d.got), 0);
        for (size_t i = before; i < d.got.size(); ++i)
          ASSERT_EQ(d.got[i], pattern(i, d.id)) << "byte " << i << " of direction " << d.id;
        ASSERT_LE(d.got.size(), d.n) << "more bytes than were sent";
        moved |= d.got.size() > before;
        done &= d.got.size() == d.n;
      }
      if (!moved) a.wait_activity(2);
    }
    EXPECT_EQ(dirs[0].got.size(), n_ab) << "a to b: " << dirs[0].sent << " taken";
    EXPECT_EQ(dirs[1].got.size(), n_ba) << "b to a: " << dirs[1].sent << " taken";
  }

  // a clears with cause 3; b sees the call cleared with that cause, a the confirmation.
  void clear_a() {
    ASSERT_EQ(a.clear(0, 3, 60), 0);
    int cause = -1;
    EXPECT_EQ(wait_state(b, 0, kStateCleared, 10000, &cause), kStateCleared);
    EXPECT_EQ(cause, 3);
    EXPECT_EQ(wait_state(a, 0, 0, 10000), 0);
  }

  static constexpr int io_blocked_code = 15;
  TempDir dir_;
  std::unique_ptr<Velmard> a_, b_;
  WireClient a, b;
};

TEST_F(TwoDrivers, PtyPairCarriesBothModesAndACall) {
  if (!program_exists("socat")) GTEST_SKIP() << "socat is not installed";
  const std::string pa = dir_.path + "/pty-a", pb = dir_.path + "/pty-b";
  Child socat({"socat", "pty,raw,echo=0,link=" + pa, "pty,raw,echo=0,link=" + pb},
              dir_.path + "/socat.log");
  for (int i = 0; i < 250 && (access(pa.c_str(), F_OK) != 0 || access(pb.c_str(), F_OK) != 0); ++i)
    sleep_ms(20);
  ASSERT_EQ(access(pb.c_str(), F_OK), 0) << "socat made no pty pair";
  // Serial devices ask for fast select only for long call data; the accept data of this call
  // needs it on every call.
  ASSERT_NO_FATAL_FAILURE(
      start({"--com1", pa, "--fast-select", "always"}, {"--com1", pb, "--fast-select", "always"}));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(char_mode_both_ways());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_NO_FATAL_FAILURE(transfer(64 * 1024, 64 * 1024, 40000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

TEST_F(TwoDrivers, TcpCableCarriesBothModesAndACall) {
  const std::string port = std::to_string(free_port());
  ASSERT_NO_FATAL_FAILURE(
      start({"--com1", "tcp-listen:" + port}, {"--com1", "tcp:127.0.0.1:" + port}));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(char_mode_both_ways());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_NO_FATAL_FAILURE(transfer(64 * 1024, 64 * 1024, 40000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

TEST_F(TwoDrivers, DamagedCableLosesNoByteOfACall) {
  // 1% of the frames dropped whole (about 1% of the bytes), and a bit flipped in one byte in
  // 10000.
  std::unique_ptr<FaultRelay> relay;
  ASSERT_NO_FATAL_FAILURE(relayed_call(10000, 100, &relay));
  ASSERT_NO_FATAL_FAILURE(transfer(256 * 1024, 0, 50000));
  relay->stop();
  const FaultStats s = relay->stats();
  const double faulty = static_cast<double>(s.dropped + s.flipped) / static_cast<double>(s.bytes);
  EXPECT_GT(faulty, 0.005) << s.dropped << " dropped, " << s.flipped << " flipped of " << s.bytes;
  EXPECT_LT(faulty, 0.02) << s.dropped << " dropped, " << s.flipped << " flipped of " << s.bytes;
  EXPECT_GT(s.flipped, 0u);
}

TEST_F(TwoDrivers, CutCableEndsTheCallOnBothEndsWithLinkLost) {
  std::unique_ptr<FaultRelay> relay;
  ASSERT_NO_FATAL_FAILURE(relayed_call(0, 0, &relay));
  relay->stop(); // both drivers see their peer gone
  int state[2], cause[2] = {-1, -1};
  for (int i = 0; i < 2; ++i)
    state[i] = wait_state(i ? b : a, 0, kStateCleared, 5000, &cause[i]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(state[i], kStateCleared) << (i ? "b" : "a");
    EXPECT_EQ(cause[i], kCauseLinkLost) << (i ? "b" : "a");
  }
}

TEST_F(TwoDrivers, ListeningEndTakesThePeerThatConnectsAgain) {
  const std::string port = std::to_string(free_port());
  ASSERT_NO_FATAL_FAILURE(
      start({"--com1", "tcp-listen:" + port}, {"--com1", "tcp:127.0.0.1:" + port}));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  // b's reset port connects anew: a loses its peer while the new connection waits for it to
  // listen again. That connection must stand: b never loses its line.
  ASSERT_EQ(b.reset_port(1), 0);
  const int64_t end = now_ms() + 4000;
  while (now_ms() < end) {
    ASSERT_EQ(b.device_state(), device_char) << b_->log_text();
    sleep_ms(50);
  }
  EXPECT_EQ(a.device_state(), device_char); // a listens again and has taken the new connection
  ASSERT_NO_FATAL_FAILURE(char_mode_both_ways());
}

} // namespace
