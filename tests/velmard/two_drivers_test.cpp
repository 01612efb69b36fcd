// Two real velmard processes joined by a line: a pty pair made by socat, a TCP cable, and a TCP
// cable through a relay that damages the bytes. Each driver is driven over its socket by a test
// console; character-mode bytes go both ways, then a call in packet mode carries data both ways
// and is cleared, and every byte must arrive once and in order.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fault_relay.h"
#include "lapb/lapb.h"
#include "tshark.h"
#include "two_way_transfer.h"
#include "wire_client.h"

namespace {

using namespace wire_test;

constexpr int kTopSpeed = 7; // 9600 bit/s, the highest code; a pty or TCP line is not paced
constexpr int kStateConnected = 3, kStateIncoming = 6, kStateAccepted = 2, kStateCleared = 8;
constexpr int kCauseLinkLost = 13;

class TwoDrivers : public ::testing::Test {
protected:
  // Starts both drivers with the lines given and attaches a console to each.
  void start(const std::vector<std::string> &args_a, const std::vector<std::string> &args_b) {
    a_ = std::make_unique<Velmard>(dir_.path, "a", args_a);
    b_ = std::make_unique<Velmard>(dir_.path, "b", args_b);
    ASSERT_TRUE(a.attach(a_->socket)) << a_->log_text();
    ASSERT_TRUE(b.attach(b_->socket)) << b_->log_text();
  }

  // Both drivers on the two ends of a pty pair that socat makes. Serial devices ask for fast
  // select only for long call data; the accept data of these calls needs it on every call.
  void start_pty_pair() {
    const std::string pa = dir_.path + "/pty-a", pb = dir_.path + "/pty-b";
    socat_ = std::make_unique<Child>(
        std::vector<std::string>{"socat", "pty,raw,echo=0,link=" + pa, "pty,raw,echo=0,link=" + pb},
        dir_.path + "/socat.log");
    for (int i = 0; i < 250 && (access(pa.c_str(), F_OK) != 0 || access(pb.c_str(), F_OK) != 0);
         ++i)
      sleep_ms(20);
    ASSERT_EQ(access(pb.c_str(), F_OK), 0) << "socat made no pty pair";
    ASSERT_NO_FATAL_FAILURE(start({"--com1", pa, "--fast-select", "always"},
                                  {"--com1", pb, "--fast-select", "always"}));
  }

  // Both drivers on a TCP cable: a listens, b connects.
  void start_tcp_cable() {
    const std::string port = std::to_string(free_port());
    ASSERT_NO_FATAL_FAILURE(
        start({"--com1", "tcp-listen:" + port}, {"--com1", "tcp:127.0.0.1:" + port}));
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
    // A listening end takes its peer in its own poll loop: until then what it is given goes
    // nowhere, as on a port with no cable, so both ends wait for DSR (the cable connected).
    for (WireClient *c : {&a, &b}) {
      int on = 0;
      const int64_t end = now_ms() + 5000;
      while (c->read_dsr(&on) == 0 && on != 1 && now_ms() < end)
        c->wait_activity(5);
      EXPECT_EQ(on, 1) << "the cable did not connect";
    }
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

  // The mode agreement as the consoles make it (W on a, S on b): b goes to packet mode first
  // and its first SABM reaches a while a is still in character mode (a takes it as characters);
  // a follows once it sees b's announcement. A call placed on a at once goes as soon as the
  // packet level is ready and connects; meanwhile the channel shows state 1.
  void agree_then_call_at_once() {
    ASSERT_EQ(b.packet_mode(), 0);
    sleep_ms(100); // b's SABM is on a's channel 0 now
    ASSERT_EQ(a.packet_mode(), 0);
    ASSERT_EQ(b.wait_call(0), 0);
    ASSERT_EQ(a.call(0, "123*hello"), 0) << a_->log_text();
    int s = -1;
    ASSERT_EQ(a.chan_state(0, &s), 0);
    EXPECT_TRUE(s == 1 || s == kStateAccepted) << s;
    ASSERT_EQ(wait_state(b, 0, kStateIncoming, 10000), kStateIncoming) << trace_of("b");
    ASSERT_EQ(b.accept(0, "welcome"), 0);
    ASSERT_EQ(wait_state(a, 0, kStateAccepted, 10000), kStateAccepted) << trace_of("a");
    std::string data;
    ASSERT_EQ(a.read_call_data(0, &data), 0);
    EXPECT_EQ(data, "welcome");
    for (const char *end : {"a", "b"}) {
      const std::string t = trace_of(end);
      EXPECT_EQ(t.find("cause 11"), std::string::npos) << end << ": a restart cleared a call";
      EXPECT_NE(t.find("restart-collision"), std::string::npos) << end; // both restarted
      EXPECT_EQ(t.find("t1-"), std::string::npos) << end << ": something waited for T1\n" << t;
    }
  }

  // The driver's trace file (--trace-log) of end a or b.
  std::string trace_of(const std::string &end) const {
    std::ifstream f(dir_.path + "/" + end + ".trace");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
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
    transfer_both_ways(a, b, n_ab, n_ba, ms, 1024);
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
  std::unique_ptr<Child> socat_; // the pty pair, ended before the drivers
};

TEST_F(TwoDrivers, PtyPairCarriesBothModesAndACall) {
  if (!program_exists("socat")) GTEST_SKIP() << "socat is not installed";
  ASSERT_NO_FATAL_FAILURE(start_pty_pair());
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(char_mode_both_ways());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_NO_FATAL_FAILURE(transfer(64 * 1024, 64 * 1024, 40000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

TEST_F(TwoDrivers, TcpCableCarriesBothModesAndACall) {
  ASSERT_NO_FATAL_FAILURE(start_tcp_cable());
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(char_mode_both_ways());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_NO_FATAL_FAILURE(transfer(64 * 1024, 64 * 1024, 40000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

TEST_F(TwoDrivers, PtyPairPlacesACallAtOnceAfterTheModeAgreement) {
  if (!program_exists("socat")) GTEST_SKIP() << "socat is not installed";
  ASSERT_NO_FATAL_FAILURE(start_pty_pair());
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(agree_then_call_at_once());
  ASSERT_NO_FATAL_FAILURE(transfer(4096, 4096, 20000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

TEST_F(TwoDrivers, TcpCablePlacesACallAtOnceAfterTheModeAgreement) {
  ASSERT_NO_FATAL_FAILURE(start_tcp_cable());
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(agree_then_call_at_once());
  ASSERT_NO_FATAL_FAILURE(transfer(4096, 4096, 20000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
}

// Both ends numbered modulo 128 at both levels with a window of 127: the link comes up with
// SABME, one call moves 1 MiB from a to b (and some back) byte for byte, and tshark reads the
// capture without a malformed frame. Its LAPB dissector reads a control field as one octet, so
// it names the SABME and the unnumbered frames; the X.25 packets it reads as modulo 128.
TEST_F(TwoDrivers, Modulo128AtBothLevelsMovesAMebibyteOnOneCall) {
  const std::string port = std::to_string(free_port());
  const std::string pcap = dir_.path + "/a.pcap";
  const std::vector<std::string> numbering = {"--lapb-modulo", "128",      "--modulo",
                                              "128",           "--window", "127"};
  std::vector<std::string> args_a = {"--com1", "tcp-listen:" + port, "--pcap", pcap};
  std::vector<std::string> args_b = {"--com1", "tcp:127.0.0.1:" + port};
  args_a.insert(args_a.end(), numbering.begin(), numbering.end());
  args_b.insert(args_b.end(), numbering.begin(), numbering.end());
  ASSERT_NO_FATAL_FAILURE(start(args_a, args_b));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_NO_FATAL_FAILURE(transfer(1024 * 1024, 64 * 1024, 120000));
  ASSERT_NO_FATAL_FAILURE(clear_a());
  EXPECT_EQ(trace_of("a").find("t1-"), std::string::npos) << "something waited for T1";
  if (tshark::installed()) {
    a_.reset(); // the capture complete
    const auto faults = tshark::faults(pcap);
    EXPECT_TRUE(faults.empty()) << tshark::joined(faults);
    EXPECT_FALSE(tshark::rows(pcap, "lapb.control == 0x7f").empty()) << "no SABME in the capture";
    EXPECT_TRUE(tshark::rows(pcap, "lapb.control == 0x3f || lapb.control == 0x2f").empty())
        << "a SABM went";
  }
}

// An end numbered modulo 8 and one numbered 128 never set the link up: each answers the
// other's set-mode command with DM, and a call placed meanwhile ends as the link's loss.
TEST_F(TwoDrivers, LinkOfTwoNumberingsNeverComesUp) {
  const std::string port = std::to_string(free_port());
  ASSERT_NO_FATAL_FAILURE(start({"--com1", "tcp-listen:" + port, "--lapb-modulo", "128"},
                                {"--com1", "tcp:127.0.0.1:" + port}));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  // b's first SABM meets a in link set-up (DM at once); a's SABME reaches b once b is in
  // packet mode, at the latest when a sends it again after T1.
  const int64_t end = now_ms() + 20000;
  auto refused = [&](const std::string &end_name, const char *line) {
    return trace_of(end_name).find(line) != std::string::npos;
  };
  const char *a_refused = "lapb dte link-setup->disconnected dm-received";
  const char *b_refused = "lapb dce link-setup->disconnected dm-received";
  while (!(refused("a", a_refused) && refused("b", b_refused)) && now_ms() < end)
    sleep_ms(20);
  EXPECT_TRUE(refused("a", a_refused)) << trace_of("a");
  EXPECT_TRUE(refused("b", b_refused)) << trace_of("b");
  EXPECT_EQ(trace_of("a").find("information-transfer"), std::string::npos) << trace_of("a");
  EXPECT_EQ(trace_of("b").find("information-transfer"), std::string::npos) << trace_of("b");
}

// Both ends set as DTE: the link cannot come up, and the driver says why in its trace. Once the
// operator makes b the DCE in packet mode, b's link starts again in its new role and comes up.
TEST_F(TwoDrivers, RoleChangedInPacketModeSetsTheLinkUp) {
  ASSERT_NO_FATAL_FAILURE(start_tcp_cable());
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_EQ(b.set_line(kTopSpeed, true), 0); // b a DTE too
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  const int64_t end = now_ms() + 5000;
  while (trace_of("a").find("peer has the same role") == std::string::npos && now_ms() < end)
    sleep_ms(20);
  EXPECT_NE(trace_of("a").find("lapb dte peer has the same role: its commands come with address "
                               "0x01"),
            std::string::npos)
      << trace_of("a");
  // The life log (a's standard error) and the status command name it too.
  EXPECT_NE(a_->log_text().find("velmard: lapb dte peer has the same role"), std::string::npos)
      << a_->log_text();
  std::string status;
  if (FILE *p =
          popen((std::string(VELMARD_BINARY) + " --status --socket " + a_->socket).c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p))
      status += buf;
    pclose(p);
  }
  EXPECT_NE(status.find("the other end is DTE too: the link cannot come up until one end is set "
                        "to DCE"),
            std::string::npos)
      << status;
  ASSERT_EQ(b.set_line(kTopSpeed, false), 0);
  EXPECT_EQ(b.device_state(), device_packet);
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  EXPECT_NE(trace_of("b").find("packet layer restarted (role changed)"), std::string::npos);
}

// The frames of one direction as the relay sees them, from the end that receives them.
lapb::Frame frame_to(const std::vector<uint8_t> &f, bool receiver_dte) {
  return lapb::decode_frame(f.data(), f.size(), receiver_dte, 135);
}

// A relay that, once armed, turns the next I-frame from b (the DCE) to a into an FRMR from b.
// With drop set it first drops an I-frame from a to b and only then turns b's next frame into
// the FRMR: the dropped frame is still unacknowledged when a resets the link, so the link
// cannot send it again and only the packet layer can signal its loss. a resets the link at
// once; the call stays up on both ends, and a call that lost a packet in the reset is reset
// (the loss is signalled), after which data flows again.
class ResetRelay {
public:
  ResetRelay(int listen_port, int target_port, bool drop)
      : relay(listen_port, target_port,
              std::make_unique<FrameRewriter>(
                  [this, drop](const std::vector<uint8_t> &f) { return b_to_a(f, drop); }),
              std::make_unique<FrameRewriter>(
                  [this, drop](const std::vector<uint8_t> &f) { return a_to_b(f, drop); })) {}
  std::atomic<bool> armed{false}, frmr_sent{false}, dropped{false};
  FaultRelay relay;

private:
  using Frames = std::vector<std::vector<uint8_t>>;
  Frames b_to_a(const std::vector<uint8_t> &f, bool drop) {
    if (!armed || frmr_sent || (drop && !dropped)) return {f};
    // b's next frame after the drop, whatever it is (it cannot acknowledge the dropped frame);
    // without a drop, b's next I-frame.
    if (!drop && frame_to(f, true).kind != lapb::FrameKind::i) return {f};
    frmr_sent = true;
    // FRMR response from the DCE (address B): control field undefined (W).
    return {{lapb::kAddressB, 0x87, f[1], 0x00, lapb::fault_w}};
  }
  Frames a_to_b(const std::vector<uint8_t> &f, bool drop) {
    if (!drop || !armed || dropped || frame_to(f, false).kind != lapb::FrameKind::i) return {f};
    dropped = true;
    return {};
  }
};

class TwoDriversReset : public TwoDrivers {
protected:
  void run(bool drop) {
    const int port_a = free_port(), port_relay = free_port();
    ASSERT_NO_FATAL_FAILURE(start({"--com1", "tcp-listen:" + std::to_string(port_a)},
                                  {"--com1", "tcp:127.0.0.1:" + std::to_string(port_relay)}));
    std::unique_ptr<ResetRelay> relay;
    ASSERT_NO_FATAL_FAILURE(
        open_ports([&] { relay = std::make_unique<ResetRelay>(port_relay, port_a, drop); }));
    ASSERT_NO_FATAL_FAILURE(packet_mode());
    ASSERT_NO_FATAL_FAILURE(call_a_to_b());
    // Data both ways while the relay strikes.
    relay->armed = true;
    std::vector<uint8_t> chunk(200, 'x'), got_b, got_a;
    const int64_t end = now_ms() + 1500;
    while (now_ms() < end) {
      size_t taken = 0;
      a.write(0, chunk.data(), chunk.size(), &taken);
      b.write(0, chunk.data(), chunk.size(), &taken);
      ASSERT_EQ(b.read(0, got_b), 0);
      ASSERT_EQ(a.read(0, got_a), 0);
      int sa = -1, sb = -1;
      ASSERT_EQ(a.chan_state(0, &sa), 0);
      ASSERT_EQ(b.chan_state(0, &sb), 0);
      ASSERT_EQ(sa, kStateConnected) << trace_of("a");
      ASSERT_EQ(sb, kStateConnected) << trace_of("b");
      a.wait_activity(5);
    }
    ASSERT_TRUE(relay->frmr_sent);
    EXPECT_EQ(relay->dropped.load(), drop);
    const std::string ta = trace_of("a"), tb = trace_of("b");
    EXPECT_NE(ta.find("lapb dte information-transfer->link-setup frmr-received"),
              std::string::npos);
    EXPECT_NE(ta.find("link reset: "), std::string::npos);
    EXPECT_NE(tb.find("sabm-received-reset"), std::string::npos);
    EXPECT_EQ(ta.find("link down"), std::string::npos) << ta;
    EXPECT_EQ(tb.find("link down"), std::string::npos) << tb;
    EXPECT_EQ(ta.find("t1-"), std::string::npos) << "the reset waited for a timer";
    // Both ends had packets in flight: each reset the call, and said so.
    EXPECT_NE(ta.find("x25 ch 0 d1->d2 link-reset"), std::string::npos) << ta;
    EXPECT_NE(ta.find("channel 0 reset, cause 10"), std::string::npos);
    EXPECT_NE(tb.find("channel 0 reset, cause 10"), std::string::npos);
    // The call carries data again, in order.
    const std::string mark = "after the reset";
    size_t taken = 0;
    ASSERT_EQ(a.write(0, reinterpret_cast<const uint8_t *>(mark.data()), mark.size(), &taken), 0);
    ASSERT_EQ(taken, mark.size());
    auto ends_with_mark = [&] {
      return got_b.size() >= mark.size() &&
             std::string(got_b.end() - static_cast<long>(mark.size()), got_b.end()) == mark;
    };
    for (const int64_t until = now_ms() + 10000; !ends_with_mark() && now_ms() < until;) {
      ASSERT_EQ(b.read(0, got_b, 16384), 0);
      b.wait_activity(5);
    }
    EXPECT_TRUE(ends_with_mark());
    ASSERT_NO_FATAL_FAILURE(clear_a());
  }
};

TEST_F(TwoDriversReset, FrmrOnTheLineResetsTheLinkAndKeepsTheCall) {
  run(false);
}

TEST_F(TwoDriversReset, IFrameLostInTheResetIsSignalledByACallReset) {
  run(true);
}

// A cut cable with data the driver has received and the console not yet read: the call is
// cleared with cause 13, the device waits for its line, and the data can still be read, every
// byte, until it is.
TEST_F(TwoDrivers, CutCableKeepsUnreadDataReadable) {
  std::unique_ptr<FaultRelay> relay;
  ASSERT_NO_FATAL_FAILURE(relayed_call(0, 0, &relay));
  const size_t n = 6000;
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i)
    data[i] = transfer_pattern(i, 1);
  for (size_t sent = 0; sent < n;) {
    size_t taken = 0;
    const int r = b.write(0, data.data() + sent, n - sent, &taken);
    ASSERT_TRUE(r == 0 || r == io_blocked_code) << r;
    sent += taken;
    if (taken == 0) b.wait_activity(5);
  }
  int in_count = 0, in_state = 0, out_state = 0;
  const int64_t end = now_ms() + 10000;
  while (now_ms() < end) {
    ASSERT_EQ(a.io_status(0, &in_count, &in_state, &out_state), 0);
    if (in_count == static_cast<int>(n)) break;
    a.wait_activity(10);
  }
  ASSERT_EQ(in_count, static_cast<int>(n));
  relay->stop();
  int cause = -1;
  EXPECT_EQ(wait_state(a, 0, kStateCleared, 5000, &cause), kStateCleared);
  EXPECT_EQ(cause, kCauseLinkLost);
  ASSERT_EQ(a.io_status(0, &in_count, &in_state, &out_state), 0);
  EXPECT_EQ(in_count, static_cast<int>(n)) << "the input went with the call";
  std::vector<uint8_t> got;
  for (int i = 0; i < 10 && got.size() < n; ++i)
    ASSERT_EQ(a.read(0, got, 4096), 0);
  EXPECT_EQ(got, data);
  ASSERT_EQ(a.io_status(0, &in_count, &in_state, &out_state), 0);
  EXPECT_EQ(in_count, 0);
  EXPECT_NE(a.read(0, got, 4096), 0); // nothing more: no call, no line
}

TEST_F(TwoDrivers, DamagedCableLosesNoByteOfACall) {
  // 1% of the frames dropped whole (about 1% of the bytes), and a bit flipped in one byte in
  // 10000.
  std::unique_ptr<FaultRelay> relay;
  ASSERT_NO_FATAL_FAILURE(relayed_call(10000, 100, &relay));
  // Every byte arrives once and in order (transfer checks each one as it comes).
  ASSERT_NO_FATAL_FAILURE(transfer(256 * 1024, 0, 50000));
  // The link mended it all: the call was neither reset nor cleared on the way.
  EXPECT_EQ(wait_state(a, 0, kStateConnected, 1000), kStateConnected);
  EXPECT_EQ(wait_state(b, 0, kStateConnected, 1000), kStateConnected);
  relay->stop();
  // ... and there was damage to mend: frames went missing and bits were flipped.
  const FaultStats s = relay->stats();
  EXPECT_GT(s.dropped, 0u) << s.dropped << " dropped, " << s.flipped << " flipped of " << s.bytes;
  EXPECT_GT(s.flipped, 0u) << s.dropped << " dropped, " << s.flipped << " flipped of " << s.bytes;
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
  ASSERT_NO_FATAL_FAILURE(start_tcp_cable());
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

// Two drivers on an X.29 call (both ports put the protocol id before their call data): each is
// the PAD side of it, so an operator's break goes as an interrupt and an indication of break,
// which the other end takes as a PAD message (traced, never shown); the data goes on intact.
TEST_F(TwoDrivers, X29CallCarriesTheBreakAsAPadMessageAndTheDataIntact) {
  const std::string port = std::to_string(free_port());
  ASSERT_NO_FATAL_FAILURE(start({"--com1", "tcp-listen:" + port, "--protocol-id", "01000000"},
                                {"--com1", "tcp:127.0.0.1:" + port, "--protocol-id", "01000000"}));
  ASSERT_NO_FATAL_FAILURE(open_ports());
  ASSERT_NO_FATAL_FAILURE(packet_mode());
  ASSERT_NO_FATAL_FAILURE(call_a_to_b());
  ASSERT_EQ(a.request(0, fn_send_break), 0);
  ASSERT_EQ(b.request(0, fn_send_break), 0);
  const int64_t end = now_ms() + 5000;
  while (now_ms() < end &&
         (trace_of("a").find("x29 ch 0 in indication-of-break") == std::string::npos ||
          trace_of("b").find("x29 ch 0 in indication-of-break") == std::string::npos))
    a.wait_activity(10);
  for (const char *end_name : {"a", "b"}) {
    const std::string t = trace_of(end_name);
    EXPECT_NE(t.find("channel 0 interrupt sent"), std::string::npos) << end_name;
    EXPECT_NE(t.find("x29 ch 0 out indication-of-break"), std::string::npos) << end_name;
    EXPECT_NE(t.find("x29 ch 0 in indication-of-break"), std::string::npos) << end_name << t;
  }
  ASSERT_NO_FATAL_FAILURE(transfer(4096, 4096, 20000)); // no PAD message byte among the data
  ASSERT_NO_FATAL_FAILURE(clear_a());
}
