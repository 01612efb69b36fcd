// XOT: framing and routes; a driver's XOT port against a gateway played by the test (facilities
// negotiated down, echo, interrupt, reset, clearing; a peer that sends garbage or goes away);
// the XOT packets of a call decoded by tshark.
#include "core_fixture.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/capture.h"
#include "daemon/port_options.h"
#include "driver/make_line.h"
#include "rfc1613_peer.h"
#include "tshark.h"
#include "x25/packet.h"
#include "xot/connection.h"
#include "xot/framing.h"
#include "xot/routes.h"
#include "xot/xot_line.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v)
    out.push_back(static_cast<uint8_t>(b));
  return out;
}

} // namespace

TEST(XotFraming, HeaderAndPieces) {
  std::vector<uint8_t> out;
  xot::frame(bytes({0x10, 0x01, 0x0B, 0x00}), out);
  EXPECT_EQ(out, bytes({0x00, 0x00, 0x00, 0x04, 0x10, 0x01, 0x0B, 0x00}));
  xot::frame(bytes({0x10, 0x01, 0x01}), out);

  // Byte by byte, the two packets come out whole and in order.
  xot::Deframer d;
  std::vector<std::vector<uint8_t>> got;
  for (uint8_t b : out)
    ASSERT_EQ(
        d.feed(&b, 1, [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); }),
        xot::Fault::none);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], bytes({0x10, 0x01, 0x0B, 0x00}));
  EXPECT_EQ(got[1], bytes({0x10, 0x01, 0x01}));
  EXPECT_EQ(d.partial(), 0u);

  struct Case {
    std::vector<uint8_t> header;
    xot::Fault fault;
  };
  const Case faults[] = {
      {bytes({0x00, 0x01, 0x00, 0x03}), xot::Fault::bad_version},
      {bytes({0x47, 0x45, 0x54, 0x20}), xot::Fault::bad_version}, // "GET "
      {bytes({0x00, 0x00, 0x10, 0x05}), xot::Fault::too_long},    // 4101
      {bytes({0x00, 0x00, 0x00, 0x02}), xot::Fault::too_short},
  };
  for (const Case &c : faults) {
    xot::Deframer f;
    int packets = 0;
    EXPECT_EQ(f.feed(c.header.data(), c.header.size(), [&](auto) { ++packets; }), c.fault);
    const uint8_t more[4] = {0, 0, 0, 3};
    EXPECT_EQ(f.feed(more, 4, [&](auto) { ++packets; }), c.fault); // nothing more is taken
    EXPECT_EQ(packets, 0);
  }
  // The largest packet (a 4096-octet data field behind a modulo 128 header) is a packet.
  xot::Deframer big;
  std::vector<uint8_t> large;
  xot::frame(std::vector<uint8_t>(4100, 0x10), large);
  int n = 0;
  EXPECT_EQ(big.feed(large.data(), large.size(), [&](auto p) { n += p.size() == 4100; }),
            xot::Fault::none);
  EXPECT_EQ(n, 1);
}

// However the stream is cut into reads, the packets come out the same, whole and in order;
// a bad header found across a cut is a fault all the same.
TEST(XotFraming, EveryCutOfTheStreamGivesTheSamePackets) {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint8_t> stream;
  for (size_t size : {3u, 4100u, 10u, 200u, 4096u, 3u}) {
    std::vector<uint8_t> p(size);
    for (size_t i = 0; i < size; ++i)
      p[i] = static_cast<uint8_t>(i * 7 + size);
    packets.push_back(p);
    xot::frame(p, stream);
  }
  for (size_t cut : {1u, 2u, 3u, 5u, 7u, 4099u, 4103u, 4104u, 4105u, 9000u, 100000u}) {
    xot::Deframer d;
    std::vector<std::vector<uint8_t>> got;
    for (size_t at = 0; at < stream.size(); at += cut)
      ASSERT_EQ(d.feed(stream.data() + at, std::min(cut, stream.size() - at),
                       [&](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); }),
                xot::Fault::none)
          << cut;
    EXPECT_EQ(got, packets) << cut;
    EXPECT_EQ(d.partial(), 0u) << cut;
  }
  std::vector<uint8_t> bad = stream;
  const size_t second = 4 + 3; // the second frame's header
  bad[second] = 0x01;
  for (size_t cut : {1u, 5u, 8u, 9u}) {
    xot::Deframer d;
    int n = 0;
    xot::Fault f = xot::Fault::none;
    for (size_t at = 0; at < bad.size() && f == xot::Fault::none; at += cut)
      f = d.feed(bad.data() + at, std::min(cut, bad.size() - at), [&](auto) { ++n; });
    EXPECT_EQ(f, xot::Fault::bad_version) << cut;
    EXPECT_EQ(n, 1) << cut;
  }
}

TEST(XotLineSpec, GatewayAndPort) {
  struct Case {
    const char *spec;
    const char *host, *port; // nullptr: refused with a reason
  };
  const Case cases[] = {
      {"xot:gw.example", "gw.example", "1998"},
      {"xot:127.0.0.1:2001", "127.0.0.1", "2001"},
      {"xot:[::1]", "::1", "1998"},
      {"xot:[::1]:2001", "::1", "2001"},
      {"xot:", nullptr, nullptr},
      {"xot:host:", nullptr, nullptr},
      {"xot:host:70000", nullptr, nullptr},
      {"xot:[::1", nullptr, nullptr},
      {"xot:[::1]2001", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    std::string why;
    auto line = make_line(c.spec, &why);
    auto *x = dynamic_cast<xot::XotLine *>(line.get());
    if (!c.host) {
      EXPECT_EQ(line, nullptr) << c.spec;
      EXPECT_FALSE(why.empty()) << c.spec;
      continue;
    }
    ASSERT_NE(x, nullptr) << c.spec << ": " << why;
    EXPECT_EQ(x->gateway_host(), c.host);
    EXPECT_EQ(x->gateway_port(), c.port);
    EXPECT_TRUE(x->packet_only());
  }
}

TEST(XotRoutes, LongestPrefixWins) {
  xot::RouteTable t;
  t.add({"", "gw", "1998"});
  t.add({"31", "a", "1998"});
  t.add({"3110", "b", "2000"});
  t.add({"311", "c", "1998"});
  t.add({"3110", "d", "1998"}); // the same prefix again: the first stays
  const std::pair<const char *, const char *> cases[] = {
      {"31101234", "b"}, {"3119", "c"}, {"3120", "a"}, {"4000", "gw"}, {"", "gw"}, {"3", "gw"}};
  for (const auto &[called, host] : cases) {
    const XotRoute *r = t.lookup(called);
    ASSERT_NE(r, nullptr) << called;
    EXPECT_EQ(r->host, host) << called;
  }
  xot::RouteTable none;
  none.add({"9", "x", "1"});
  EXPECT_EQ(none.lookup("1"), nullptr);
}

namespace {

// One connection of the test's gateway: XOT packets in and out, decoded with the codec.
struct GatewayCall {
  int fd = -1;
  xot::Deframer deframer;
  std::vector<x25::Packet> got;
  std::vector<std::vector<uint8_t>> raw; // the same packets as they came
  bool closed = false;
  uint8_t vs = 0, vr = 0;
  uint16_t lcn = 0;

  void send(const x25::Packet &p) { send_raw(frame_of(p)); }
  static std::vector<uint8_t> frame_of(const x25::Packet &p) {
    std::vector<uint8_t> out;
    xot::frame(x25::encode(p), out);
    return out;
  }
  void send_raw(const std::vector<uint8_t> &b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  void read_some() {
    uint8_t buf[8192];
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) closed = true;
      if (n <= 0) return;
      deframer.feed(buf, static_cast<size_t>(n), [&](std::span<const uint8_t> p) {
        got.push_back(x25::decode(p));
        raw.emplace_back(p.begin(), p.end());
      });
    }
  }
  ~GatewayCall() {
    if (fd >= 0) close(fd);
  }
};

class XotGatewayTest : public CoreTest {
protected:
  XotGatewayTest()
      : CoreTest(
            [this](int port, std::string *why) {
              return make_line_factory(clock, "xot:127.0.0.1:" + std::to_string(gateway_port), "",
                                       setup)(port, why);
            },
            [this](Line &line, bool dte, bool xon, PacketEvents &ev) {
              return make_packet_factory(trace, setup)(line, dte, xon, ev);
            }) {}

  void SetUp() override {
    std::string why;
    listener = xot::listen_socket("127.0.0.1:0", &why);
    ASSERT_GE(listener, 0) << why;
    gateway_port = xot::bound_port(listener);
    PortSettings &s = setup->options.all[1];
    s.address = "1111";
    s.packet_size = 1024;
    s.window = 7;
  }
  void TearDown() override {
    if (listener >= 0) close(listener);
    if (!capture_path_.empty()) std::filesystem::remove(capture_path_);
  }

  // Records the port's packets in a capture file of the test's own, removed when the test
  // ends; false when it cannot be opened.
  bool record_packets(const char *tag, std::string *path) {
    capture_path_ = (std::filesystem::temp_directory_path() /
                     ("velmard-" + std::string(tag) + "-" + std::to_string(getpid()) + ".eyesdn"))
                        .string();
    *path = capture_path_;
    if (!capture_.open(capture_path_.c_str())) return false;
    setup->capture = &capture_;
    return true;
  }

  // Runs the driver and the gateway's sockets until done() or about two seconds of polling.
  bool pump(const std::function<bool()> &done) {
    for (int i = 0; i < 2000; ++i) {
      clock.advance(1);
      driver.service();
      const int fd = driver.line() ? driver.line()->fd() : -1;
      pollfd p[2] = {{fd, POLLIN, 0}, {listener, POLLIN, 0}};
      poll(p, 2, 1);
      if (p[1].revents & POLLIN) {
        auto c = std::make_unique<GatewayCall>();
        c->fd = accept(listener, nullptr, nullptr);
        calls.push_back(std::move(c));
      }
      for (auto &c : calls)
        c->read_some();
      driver.service();
      if (done()) return true;
    }
    return done();
  }
  bool got(GatewayCall &c, x25::PacketType t) {
    return pump([&] {
      for (const auto &p : c.got)
        if (p.type == t) return true;
      return false;
    });
  }
  std::pair<int, int> state(int ch) {
    const uint16_t s = seg.word(-1), c = seg.word(-1);
    request(ch, fn_chan_state, s, c);
    return {seg.get(s), seg.get(c)};
  }
  std::string read_call_data(int ch) {
    const uint16_t cap = seg.word(131), count = seg.word(-1), spare = seg.word(0);
    if (request(ch, fn_read_call_data, buf, cap, count, spare) != 0) return "<error>";
    return seg.bytes(buf, static_cast<size_t>(seg.get(count)));
  }
  // Places a call and has the gateway accept it with the facilities given.
  GatewayCall &connected_call(int ch, int size, int window) {
    EXPECT_EQ(call(ch, "2222*hi"), 0);
    EXPECT_TRUE(pump([&] { return !calls.empty() && !calls.back()->got.empty(); }));
    GatewayCall &g = *calls.back();
    const x25::Packet &req = g.got.front();
    g.lcn = req.lcn;
    x25::Facilities f;
    f.has_packet_size = f.has_window_size = true;
    f.packet_size_from_called = f.packet_size_from_calling = static_cast<uint16_t>(size);
    f.window_from_called = f.window_from_calling = static_cast<uint8_t>(window);
    g.send(x25::make_call_accepted(g.lcn, &f, {}));
    EXPECT_TRUE(pump([&] { return driver.chan_state(ch) == 2 || driver.chan_state(ch) == 3; }));
    read_call_data(ch);
    return g;
  }

  // The connection the driver made for its latest call, taken over by an RFC 1613 peer once
  // the call request is in.
  rfc1613::Peer &peer_of_call() {
    const size_t before = calls.size();
    EXPECT_TRUE(pump([&] { return calls.size() > before && !calls.back()->raw.empty(); }));
    auto p = std::make_unique<rfc1613::Peer>();
    if (calls.size() > before) {
      GatewayCall &g = *calls.back();
      p->fd = g.fd;
      g.fd = -1;
      for (const auto &raw : g.raw)
        p->got.push_back({raw});
    }
    peers.push_back(std::move(p));
    return *peers.back();
  }
  // A connection of an RFC 1613 peer to the port's listener.
  rfc1613::Peer &dial_peer() {
    const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
    auto p = std::make_unique<rfc1613::Peer>();
    p->fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(p->fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    peers.push_back(std::move(p));
    return *peers.back();
  }
  bool peer_got(rfc1613::Peer &p, uint8_t type, int n = 1) {
    return pump([&] {
      p.read_some();
      return p.count(type) >= n;
    });
  }
  // Runs the loop a while (nothing awaited): what the driver does with a packet that it should
  // leave without an answer.
  void settle() {
    int turns = 0;
    pump([&] { return ++turns > 50; });
    for (auto &p : peers)
      p->read_some();
  }

  std::shared_ptr<PortSetup> setup = std::make_shared<PortSetup>();
  int listener = -1, gateway_port = 0;
  std::vector<std::unique_ptr<GatewayCall>> calls;
  std::vector<std::unique_ptr<rfc1613::Peer>> peers;

private:
  Capture capture_;
  std::string capture_path_;
};

} // namespace

TEST_F(XotGatewayTest, CallNegotiatedDownCarriesDataInterruptResetAndClear) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xot", &capture_path));
  ASSERT_EQ(reset_port(1), 0);
  EXPECT_EQ(driver.device_state(), 3);    // packet mode from the reset port on
  EXPECT_EQ(request(0, fn_char_mode), 6); // no character mode on XOT: Illegal Packet RQ
  const uint16_t dsr = seg.word(0), carrier = seg.word(0);
  EXPECT_EQ(request(0, fn_read_dsr, dsr), 0);
  EXPECT_EQ(request(0, fn_read_carrier, carrier), 0);
  EXPECT_EQ(seg.get(dsr), 1);
  EXPECT_EQ(seg.get(carrier), 1);

  ASSERT_EQ(call(5, "2222*hi"), 0);
  EXPECT_EQ(state(5).first, 1);
  ASSERT_TRUE(pump([&] { return !calls.empty() && !calls[0]->got.empty(); }));
  GatewayCall &g = *calls[0];
  // The call request: our address, both facilities (as RFC 1613 asks), no fast select for two
  // octets of call data, the data as typed.
  const x25::Packet &req = g.got[0];
  ASSERT_EQ(req.type, x25::PacketType::call_request);
  EXPECT_EQ(req.called, "2222");
  EXPECT_EQ(req.calling, "1111");
  EXPECT_TRUE(req.facilities.has_packet_size);
  EXPECT_EQ(req.facilities.packet_size_from_calling, 1024);
  EXPECT_TRUE(req.facilities.has_window_size);
  EXPECT_EQ(req.facilities.window_from_calling, 7);
  EXPECT_FALSE(req.facilities.fast_select);
  EXPECT_EQ(std::string(req.user_data.begin(), req.user_data.end()), "hi");

  // The gateway negotiates down to 256 and 3.
  g.lcn = req.lcn;
  x25::Facilities f;
  f.has_packet_size = f.has_window_size = true;
  f.packet_size_from_called = f.packet_size_from_calling = 256;
  f.window_from_called = f.window_from_calling = 3;
  g.send(x25::make_call_accepted(g.lcn, &f, {}));
  ASSERT_TRUE(pump([&] { return driver.chan_state(5) == 2; }));
  read_call_data(5);
  EXPECT_EQ(state(5).first, 3);

  // 600 bytes go as 256 + 256 + 88 with the M bit, in the window of 3.
  const std::string block(600, 'x');
  ASSERT_EQ(write_data(5, block), 600);
  ASSERT_TRUE(pump([&] {
    size_t data = 0;
    for (const auto &p : g.got)
      data += p.type == x25::PacketType::data;
    return data == 3;
  }));
  std::vector<std::pair<size_t, bool>> segments;
  for (const auto &p : g.got)
    if (p.type == x25::PacketType::data) segments.emplace_back(p.user_data.size(), p.m);
  EXPECT_EQ(segments,
            (std::vector<std::pair<size_t, bool>>{{256, true}, {256, true}, {88, false}}));

  // Echoed back: the driver's input gets it all, acknowledged by RR.
  for (int i = 0; i < 3; ++i) {
    const auto &d = segments[static_cast<size_t>(i)];
    g.send(x25::make_data(g.lcn, g.vs, 3, d.second, std::vector<uint8_t>(d.first, 'y')));
    g.vs = static_cast<uint8_t>((g.vs + 1) & 7);
  }
  ASSERT_TRUE(pump([&] { return driver.channel(5).in.size() == 600; }));
  EXPECT_EQ(read_data(5, 131).size(), 131u);
  EXPECT_TRUE(got(g, x25::PacketType::rr));

  // An interrupt is confirmed; a reset is confirmed and the call goes on.
  g.send(x25::make_interrupt(g.lcn, bytes({0x01})));
  EXPECT_TRUE(got(g, x25::PacketType::interrupt_confirmation));
  EXPECT_TRUE(trace.has("channel 5 interrupt received"));
  g.send(x25::make_reset_request(g.lcn, 0x00, 0));
  EXPECT_TRUE(got(g, x25::PacketType::reset_confirmation));
  EXPECT_EQ(state(5).first, 3);

  // The gateway clears; the driver confirms and closes the connection.
  g.send(x25::make_clear_request(g.lcn, 0x83, 0));
  ASSERT_TRUE(pump([&] { return g.closed; }));
  bool confirmed = false;
  for (const auto &p : g.got)
    confirmed |= p.type == x25::PacketType::clear_confirmation;
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(state(5), (std::pair<int, int>{8, 3}));
  EXPECT_EQ(state(5).first, 0);

  // The same call as tshark's X.25 dissector reads it, with the direction of each packet: the
  // driver is the DTE of its calls, the gateway the DCE.
  if (tshark::installed()) {
    const auto rows = tshark::rows(capture_path);
    SCOPED_TRACE(tshark::joined(rows));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    for (const char *info :
         {"Call req.", "Call conn.", "Data", "RR", "Interrupt", "Interrupt Conf.", "Reset ind.",
          "Reset conf.", "Clear ind.", "Clear Conf."})
      EXPECT_TRUE(tshark::any(rows, "X.25", info)) << info;
  }
}

TEST_F(XotGatewayTest, APeerThatSendsGarbageOrGoesAwayEndsOnlyItsOwnCall) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &one = connected_call(1, 128, 2);
  GatewayCall &two = connected_call(2, 128, 2);
  GatewayCall &three = connected_call(3, 128, 2);
  ASSERT_EQ(calls.size(), 3u);

  one.send_raw({'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'});
  ASSERT_TRUE(pump([&] { return driver.chan_state(1) == 8; }));
  EXPECT_EQ(state(1), (std::pair<int, int>{8, 13}));
  EXPECT_TRUE(trace.has("xot ch 1 peer 127.0.0.1:" + std::to_string(gateway_port) +
                        " cut off: bad version"));
  EXPECT_TRUE(pump([&] { return one.closed; }));

  // A length beyond the largest packet.
  two.send_raw(bytes({0x00, 0x00, 0x10, 0x05}));
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == 8; }));
  EXPECT_EQ(state(2), (std::pair<int, int>{8, 13}));
  EXPECT_TRUE(trace.has("cut off: length too long"));

  // The third call still carries data; then its peer goes away.
  EXPECT_EQ(state(3).first, 3);
  ASSERT_EQ(write_data(3, "still here"), 10);
  ASSERT_TRUE(got(three, x25::PacketType::data));
  close(three.fd);
  three.fd = -1;
  ASSERT_TRUE(pump([&] { return driver.chan_state(3) == 8; }));
  EXPECT_EQ(state(3), (std::pair<int, int>{8, 13}));

  // Clear device clears what is left and the port stays in packet mode.
  GatewayCall &four = connected_call(4, 128, 2);
  ASSERT_EQ(request(0, fn_clear_device), 0);
  EXPECT_EQ(driver.device_state(), 3);
  ASSERT_TRUE(pump([&] { return four.closed; }));
  EXPECT_EQ(four.got.back().type, x25::PacketType::clear_request);
  EXPECT_EQ(call(4, "2222"), 0);
}

// A call the packet layer refuses (call data too long without fast select) opens no
// connection to the gateway; the next call on the channel goes as usual.
TEST_F(XotGatewayTest, ARefusedCallOpensNoConnection) {
  std::string why;
  ASSERT_TRUE(apply_port_option(setup->options, "--fast-select", "never", &why)) << why;
  ASSERT_EQ(reset_port(1), 0);
  EXPECT_EQ(call(3, "2222*" + std::string(17, 'u')), 17);
  int turns = 0;
  pump([&] { return !calls.empty() || ++turns > 50; });
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(trace.has("xot ch 3 call to"));
  EXPECT_EQ(state(3).first, 0);
  GatewayCall &g = connected_call(3, 128, 2);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(g.got.front().called, "2222");
  EXPECT_EQ(state(3).first, 3);
}

TEST_F(XotGatewayTest, RoutesPickTheGatewayAndAnUnreachableOneClearsWithCause13) {
  std::string why;
  const int dead = xot::listen_socket("127.0.0.1:0", &why);
  const std::string dead_port = std::to_string(xot::bound_port(dead));
  close(dead); // nothing listens there now
  setup->options.all[1].xot_routes = {{"9", "127.0.0.1", dead_port}};
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(6, "9999"), 0);
  ASSERT_TRUE(pump([&] { return driver.chan_state(6) == 8; }));
  EXPECT_EQ(state(6), (std::pair<int, int>{8, 13}));
  EXPECT_TRUE(trace.has("xot ch 6 call to 9999 via 127.0.0.1:" + dead_port));
  EXPECT_TRUE(trace.has("xot ch 6 connection to 127.0.0.1:" + dead_port + " lost"));
  // Other addresses go to the line's own gateway.
  GatewayCall &g = connected_call(6, 128, 2);
  EXPECT_EQ(g.got.front().called, "2222");
}

TEST_F(XotGatewayTest, IncomingCallsGoToWaitingChannelsOrAreCleared) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  setup->options.all[1].protocol_id = {1, 0, 0, 0}; // taken off, as for X.29 calls
  ASSERT_EQ(reset_port(1), 0);
  const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
  ASSERT_GT(port, 0);
  ASSERT_EQ(request(4, fn_wait_call), 0); // channel 4 waits
  auto dial = [&](bool with_call = true) {
    auto c = std::make_unique<GatewayCall>();
    c->fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(c->fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    c->lcn = 1;
    x25::Facilities f;
    f.has_packet_size = true;
    f.packet_size_from_called = f.packet_size_from_calling = 2048;
    if (with_call)
      c->send(x25::make_call_request(1, "1111", "3333", f, bytes({1, 0, 0, 0, 'h', 'i'})));
    calls.push_back(std::move(c));
    return calls.back().get();
  };
  GatewayCall *in = dial();
  ASSERT_TRUE(pump([&] { return driver.chan_state(4) == 6; }));
  EXPECT_EQ(read_call_data(4), "3333*hi");
  seg.put(buf, "");
  ASSERT_EQ(request(4, fn_accept_call, buf, seg.word(0), seg.word(0)), 0);
  ASSERT_TRUE(got(*in, x25::PacketType::call_accepted));
  // Negotiated down to what the port allows (1024).
  for (const auto &p : in->got)
    if (p.type == x25::PacketType::call_accepted) {
      EXPECT_EQ(p.facilities.packet_size_from_calling, 1024);
    }

  // No channel waits now: the next call is cleared, and the caller sees why.
  GatewayCall *refused = dial();
  ASSERT_TRUE(got(*refused, x25::PacketType::clear_request));
  EXPECT_EQ(refused->got.back().cause, 0x81);
  refused->send(x25::make_simple(x25::PacketType::clear_confirmation, 1));
  EXPECT_TRUE(pump([&] { return refused->closed; }));
  EXPECT_EQ(state(4).first, 3); // the call on channel 4 is untouched

  // Something that does not start with a call request is discarded.
  GatewayCall *bad = dial(false);
  bad->send(x25::make_data(1, 0, 0, false, bytes({'x'})));
  EXPECT_TRUE(pump([&] { return trace.has("packet discarded before a call request"); }));
  EXPECT_FALSE(bad->closed);

  // Connections that send nothing wait no more than there are channels, and not for ever.
  for (int i = 0; i < 17; ++i)
    dial(false);
  EXPECT_TRUE(pump([&] { return trace.has("room made for a new connection"); }));
  clock.advance(31000);
  EXPECT_TRUE(pump([&] { return trace.has("cut off: no call request"); }));
  EXPECT_EQ(state(4).first, 3);
}

// A call request the driver cannot take as it is (here a window of 0) is cleared with the
// diagnostic that says why, instead of the connection being dropped without a word; the
// channel that waits goes on waiting.
TEST_F(XotGatewayTest, AFaultyIncomingCallIsClearedWithItsDiagnostic) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
  auto c = std::make_unique<GatewayCall>();
  GatewayCall &g = *c;
  calls.push_back(std::move(c));
  g.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(g.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // Called 1111, calling 3333, facilities: window size 0 both ways.
  std::vector<uint8_t> framed;
  xot::frame(bytes({0x10, 0x01, 0x0B, 0x44, 0x11, 0x11, 0x33, 0x33, 0x03, 0x43, 0x00, 0x00}),
             framed);
  g.send_raw(framed);
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  const x25::Packet &clear = g.got.back();
  EXPECT_EQ(clear.lcn, 1);
  EXPECT_EQ(clear.cause, x25::clear_cause::kDteOriginated);
  EXPECT_EQ(clear.diagnostic, x25::diag::kFacilityParameterNotAllowed);
  EXPECT_TRUE(trace.has("refused: faulty call request, diag 66"));
  EXPECT_EQ(state(4).first, 5);
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, 1));
  EXPECT_TRUE(pump([&] { return g.closed; }));
  EXPECT_EQ(state(4).first, 5);
}

// A call request numbered modulo 128, which the driver does not offer, is cleared in the
// caller's numbering with the diagnostic for the format identifier (40), and the connection
// closes on the caller's confirmation; the waiting channel goes on waiting.
TEST_F(XotGatewayTest, AModulo128IncomingCallIsClearedWithDiagnostic40) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xot128", &capture_path));
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
  // The listener names the address it is bound to, not the option's text.
  EXPECT_TRUE(trace.has("listening on 127.0.0.1:" + std::to_string(port)));
  auto c = std::make_unique<GatewayCall>();
  GatewayCall &g = *c;
  calls.push_back(std::move(c));
  g.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(g.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  // GFI 0x2 (modulo 128), LCN 0x102, called 1111, calling 3333, no facilities.
  std::vector<uint8_t> framed;
  xot::frame(bytes({0x21, 0x02, 0x0B, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00}), framed);
  g.send_raw(framed);
  ASSERT_TRUE(pump([&] { return !g.raw.empty(); }));
  EXPECT_EQ(g.raw.front(), bytes({0x21, 0x02, 0x13, 0x00, 40})); // clear request, cause 0
  EXPECT_FALSE(g.closed);
  EXPECT_TRUE(trace.has("refused: modulo 128, diag 40"));
  EXPECT_EQ(state(4).first, 5);
  framed.clear();
  xot::frame(bytes({0x21, 0x02, 0x17}), framed); // clear confirmation, modulo 128
  g.send_raw(framed);
  EXPECT_TRUE(pump([&] { return g.closed; }));
  EXPECT_EQ(state(4).first, 5);

  // tshark reads both packets as modulo 128, the incoming call and the clear from
  // the driver with its diagnostic.
  if (tshark::installed()) {
    const auto rows = tshark::rows(capture_path, "x25.mod == 2");
    SCOPED_TRACE(tshark::joined(rows));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(tshark::any(rows, "X.25", "Inc. call"));
    EXPECT_TRUE(tshark::any(rows, "X.25", "Clear req."));
    EXPECT_EQ(tshark::rows(capture_path, "x25.diagnostic == 40").size(), 1u);
  }
}

// A port set for modulo 128 takes a modulo-128 call and answers it in that numbering: the
// call accepted carries GFI 0x2 and the window agreed (up to 127), data goes both ways with
// the extended layout, the caller's RR acknowledges with a P(R) beyond 7, and tshark reads
// the whole exchange as modulo 128 with nothing malformed.
TEST_F(XotGatewayTest, AModulo128CallIsTakenByAPortSetFor128) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xot128ok", &capture_path));
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  setup->options.all[1].modulo = 128;
  setup->options.all[1].window = 100;
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
  auto c = std::make_unique<GatewayCall>();
  GatewayCall &g = *c;
  calls.push_back(std::move(c));
  g.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(g.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  x25::Facilities f;
  f.has_window_size = true;
  f.window_from_called = f.window_from_calling = 127;
  x25::Packet call = x25::make_call_request(0x102, "1111", "3333", f, {});
  call.modulo = 128;
  g.send(call);
  ASSERT_TRUE(pump([&] { return driver.chan_state(4) == 6; }));
  seg.put(buf, "");
  ASSERT_EQ(request(4, fn_accept_call, buf, seg.word(0), seg.word(0)), 0);
  ASSERT_TRUE(got(g, x25::PacketType::call_accepted));
  const x25::Packet &accepted = g.got.back();
  EXPECT_EQ(accepted.modulo, 128);
  EXPECT_EQ(accepted.lcn, 0x102);
  EXPECT_EQ(accepted.facilities.window_from_called, 100); // held to what the port allows
  EXPECT_EQ(accepted.facilities.window_from_calling, 100);

  // Twenty data packets from the caller, P(S) 0..19: all are taken, and the RR that answers
  // acknowledges past 7.
  std::string sent;
  for (int k = 0; k < 20; ++k) {
    const std::string piece = "piece " + std::to_string(k) + ";";
    sent += piece;
    g.send(x25::make_data(0x102, static_cast<uint8_t>(k), 0, false,
                          std::vector<uint8_t>(piece.begin(), piece.end()), 128));
  }
  std::string in;
  ASSERT_TRUE(pump([&] {
    in += read_data(4);
    return in.size() >= sent.size();
  }));
  EXPECT_EQ(in, sent);
  ASSERT_TRUE(pump([&] {
    for (const auto &p : g.got)
      if ((p.type == x25::PacketType::rr || p.type == x25::PacketType::data) && p.pr == 20)
        return true;
    return false;
  }));
  // And back: the driver's data packets are numbered modulo 128 too.
  ASSERT_EQ(write_data(4, "and back"), 8);
  ASSERT_TRUE(got(g, x25::PacketType::data));
  const auto back = std::find_if(g.got.begin(), g.got.end(), [](const x25::Packet &p) {
    return p.type == x25::PacketType::data;
  });
  EXPECT_EQ(back->modulo, 128);
  EXPECT_EQ(back->ps, 0);
  EXPECT_EQ(std::string(back->user_data.begin(), back->user_data.end()), "and back");
  for (const auto &raw : g.raw)
    EXPECT_EQ(raw[0] & 0x30, 0x20) << "a packet numbered modulo 8";

  if (tshark::installed()) {
    const auto faults = tshark::faults(capture_path);
    EXPECT_TRUE(faults.empty()) << tshark::joined(faults);
    EXPECT_TRUE(tshark::rows(capture_path, "x25.mod == 1").empty());
    const auto rows = tshark::rows(capture_path, "x25.mod == 2");
    EXPECT_TRUE(tshark::any(rows, "X.25", "Call acc.") || tshark::any(rows, "X.25", "Call conn."))
        << tshark::joined(rows);
  }
}

// The RR that opens a whole modulo-128 window of 4096-octet packets lets the whole window go
// in the pass that takes it: the connection's output holds a window, so no data packet waits
// for a later pass while the socket takes what it is given.
TEST_F(XotGatewayTest, AWholeModulo128WindowGoesInThePassThatOpensIt) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xotwin", &capture_path));
  setup->options.all[1].modulo = 128;
  setup->options.all[1].window = 127;
  setup->options.all[1].packet_size = 4096;
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(3, "2222"), 0);
  rfc1613::Peer &peer = peer_of_call();
  ASSERT_EQ(peer.got.size(), 1u);
  ASSERT_EQ(peer.got[0].bytes[0] & 0x30, 0x20) << "the call request is not numbered modulo 128";
  const uint16_t lcn = peer.got[0].lcn();
  peer.modulo = 128;
  // Packet size 4096 (2^12) and window 127 each way.
  peer.accept(lcn, {0x42, 12, 12, 0x43, 127, 127});
  ASSERT_TRUE(pump([&] { return driver.chan_state(3) == 2; }));
  read_call_data(3);

  // Reads what the driver sent, with no pass of its loop, until n data packets have come.
  auto read_until = [&](int n) {
    for (int i = 0; i < 500 && peer.count(rfc1613::data) < n; ++i) {
      pollfd p = {peer.fd, POLLIN, 0};
      poll(&p, 1, 10);
      peer.read_some();
    }
  };
  // Two windows' worth: the first goes as it is written, the second waits for the window.
  const std::string packet(4096, 'w');
  for (int k = 0; k < 2 * 127; ++k) {
    ASSERT_EQ(write_data(3, packet), 4096) << k;
    peer.read_some();
  }
  read_until(127);
  ASSERT_EQ(peer.count(rfc1613::data), 127);
  // The RR for all of it, and one pass of the loop once it is there.
  peer.vr = 127;
  peer.send_rr(lcn);
  pollfd p = {driver.line()->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  driver.service();
  read_until(2 * 127);
  EXPECT_EQ(peer.count(rfc1613::data), 2 * 127) << "data packets waited for a later pass";
  uint8_t ps = 0;
  for (const rfc1613::Packet &d : peer.got) {
    if (d.type() != rfc1613::data) continue;
    EXPECT_TRUE(d.extended());
    EXPECT_EQ(d.ps(), ps);
    ps = static_cast<uint8_t>((ps + 1) % 128);
    EXPECT_EQ(d.user_data().size(), 4096u);
  }
  if (tshark::installed()) {
    EXPECT_TRUE(tshark::faults(capture_path).empty())
        << tshark::joined(tshark::faults(capture_path));
    EXPECT_TRUE(tshark::rows(capture_path, "x25.mod == 1").empty());
    const auto rows = tshark::rows(capture_path, "x25.mod == 2");
    EXPECT_TRUE(tshark::any(rows, "X.25", "Data")) << tshark::joined(rows);
    EXPECT_TRUE(tshark::any(rows, "X.25", "RR")) << tshark::joined(rows);
  }
}

// Out of descriptors, the listener rests instead of waking the loop without end; the call that
// waited in the backlog is taken once there are descriptors again.
TEST_F(XotGatewayTest, ListenerRestsWhileTheProcessIsOutOfDescriptors) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(2, fn_wait_call), 0);
  const int port = xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd());
  GatewayCall c;
  c.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  c.send(x25::make_call_request(1, "1111", "3333", x25::Facilities{}, {}));

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int highest = 0;
  for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
    highest = std::max(highest, std::stoi(e.path().filename().string()));
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(highest + 1); // no descriptor left to accept with
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers; // the holes below the limit taken too
  for (int fd; (fd = dup(0)) >= 0;)
    fillers.push_back(fd);
  driver.service();
  driver.service();
  const bool rested = trace.has("xot listener out of descriptors");
  const int64_t next = driver.deadline_ms() - clock.now_ms();
  for (int fd : fillers)
    close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_TRUE(rested);
  EXPECT_GT(next, 500); // not at once again
  clock.advance(1000);
  EXPECT_TRUE(pump([&] { return driver.chan_state(2) == 6; }));
}

// RFC 1613 section 5: the connection, not the logical channel, names the call. A peer that
// answers on another logical channel than the call request's, and puts every packet on one of
// its own, is understood: the call connects, carries data both ways and clears from either
// end, and the driver keeps to the call request's channel for everything it sends.
TEST_F(XotGatewayTest, APeerThatAnswersOnOtherChannelsIsUnderstood) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xotlcn", &capture_path));
  ASSERT_EQ(reset_port(1), 0);
  for (const bool peer_clears : {true, false}) {
    SCOPED_TRACE(peer_clears ? "the peer clears" : "the console clears");
    ASSERT_EQ(call(5, "2222"), 0);
    rfc1613::Peer &peer = peer_of_call();
    ASSERT_EQ(peer.got.size(), 1u);
    ASSERT_EQ(peer.got[0].type(), rfc1613::call_request);
    const uint16_t lcn = peer.got[0].lcn();
    peer.accept(lcn);
    ASSERT_TRUE(pump([&] { return driver.chan_state(5) == 2; }));
    read_call_data(5);
    EXPECT_EQ(state(5).first, 3);

    peer.send_data(lcn, "from the peer");
    ASSERT_TRUE(pump([&] { return driver.channel(5).in.size() == 13; }));
    EXPECT_EQ(read_data(5), "from the peer");
    ASSERT_EQ(write_data(5, "from the console"), 16);
    ASSERT_TRUE(peer_got(peer, rfc1613::data));
    EXPECT_EQ(peer.last(rfc1613::data)->user_data(), "from the console");
    peer.vr = 1;
    peer.send_rr(lcn);
    ASSERT_TRUE(pump([&] { return driver.channel(5).out.empty(); }));

    if (peer_clears) {
      peer.clear(lcn, 0x83, 0);
      ASSERT_TRUE(peer_got(peer, rfc1613::clear_confirmation));
      ASSERT_TRUE(pump([&] { return driver.chan_state(5) == 8; }));
      EXPECT_EQ(state(5), (std::pair<int, int>{8, 3}));
    } else {
      ASSERT_EQ(request(5, fn_clear_call, seg.word(0), seg.word(60)), 0);
      ASSERT_TRUE(peer_got(peer, rfc1613::clear_request));
      peer.confirm_clear(lcn);
      ASSERT_TRUE(pump([&] { return driver.chan_state(5) == 0; }));
    }
    EXPECT_TRUE(pump([&] {
      peer.read_some();
      return peer.closed;
    }));
    // Everything the driver sent went on the call request's logical channel, and nothing of
    // the peer's was taken for a packet on an unassigned channel.
    for (const rfc1613::Packet &p : peer.got)
      EXPECT_EQ(p.lcn(), lcn) << int(p.type());
    EXPECT_FALSE(trace.has("unassigned"));
  }
  if (tshark::installed()) {
    const auto rows = tshark::rows(capture_path);
    SCOPED_TRACE(tshark::joined(rows));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    for (const char *info : {"Call req.", "Call conn.", "Data", "RR", "Clear ind.", "Clear Conf."})
      EXPECT_TRUE(tshark::any(rows, "X.25", info)) << info;
  }
}

// A peer's data is acknowledged at once when half the call's window has come (4 packets of a
// window of 7), and otherwise within a moment of the clock: a packet of the driver's own could
// carry P(R) meanwhile. X.25 leaves the moment of an RR to the receiver; the peer counts on
// nothing but P(R) arriving before its window is used up. tshark decodes the RRs.
TEST_F(XotGatewayTest, APeersDataIsAcknowledgedOnceHalfTheWindowHasCome) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xotrr", &capture_path));
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(5, "2222"), 0);
  rfc1613::Peer &peer = peer_of_call();
  ASSERT_EQ(peer.got.size(), 1u);
  const uint16_t lcn = peer.got[0].lcn();
  peer.accept(lcn, {0x43, 7, 7}); // window size facility: 7 each way
  ASSERT_TRUE(pump([&] { return driver.chan_state(5) == 2; }));
  read_call_data(5);
  // Serves the driver on its own clock's present moment until n bytes are in channel 5.
  auto take_without_time = [&](size_t n) {
    for (int i = 0; i < 200 && driver.channel(5).in.size() < n; ++i) {
      pollfd p = {driver.line()->fd(), POLLIN, 0};
      poll(&p, 1, 10);
      driver.service();
    }
    ASSERT_EQ(driver.channel(5).in.size(), n);
    peer.read_some();
  };
  for (int i = 0; i < 3; ++i)
    peer.send_data(lcn, "x");
  ASSERT_NO_FATAL_FAILURE(take_without_time(3));
  EXPECT_EQ(peer.count(rfc1613::rr), 0) << "an RR before half the window came";
  peer.send_data(lcn, "x");
  ASSERT_NO_FATAL_FAILURE(take_without_time(4));
  ASSERT_EQ(peer.count(rfc1613::rr), 1) << "no RR once half the window came";
  EXPECT_EQ(peer.last(rfc1613::rr)->pr(), 4);
  // One more: its RR waits for the clock.
  peer.send_data(lcn, "x");
  ASSERT_NO_FATAL_FAILURE(take_without_time(5));
  EXPECT_EQ(peer.count(rfc1613::rr), 1);
  ASSERT_TRUE(peer_got(peer, rfc1613::rr, 2));
  EXPECT_EQ(peer.last(rfc1613::rr)->pr(), 5);
  for (const rfc1613::Packet &p : peer.got)
    EXPECT_EQ(p.lcn(), lcn);
  if (tshark::installed()) {
    const auto rows = tshark::rows(capture_path);
    SCOPED_TRACE(tshark::joined(rows));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    EXPECT_TRUE(tshark::any(rows, "RR VC:", "P(R):4"));
    EXPECT_TRUE(tshark::any(rows, "RR VC:", "P(R):5"));
  }
}

// A call that waits for its call connected ends at once when the far end clears it (on any
// logical channel) or its connection goes, with the cause, never only when T21 runs out.
TEST_F(XotGatewayTest, ACallBeingSetUpEndsAtOnceOnTheFarEndsClearOrALostConnection) {
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(3, "2222"), 0);
  rfc1613::Peer &refusing = peer_of_call();
  const uint16_t lcn = refusing.got.at(0).lcn();
  const int64_t start = clock.now_ms();
  refusing.clear(lcn, 0x01, 0); // number busy
  ASSERT_TRUE(peer_got(refusing, rfc1613::clear_confirmation));
  ASSERT_TRUE(pump([&] { return driver.chan_state(3) == 8; }));
  EXPECT_LT(clock.now_ms() - start, 10'000);
  EXPECT_EQ(refusing.last(rfc1613::clear_confirmation)->lcn(), lcn);
  const std::pair<int, int> busy = state(3);
  EXPECT_EQ(busy.first, 8);
  EXPECT_NE(busy.second, 0);

  ASSERT_EQ(call(3, "2222"), 0);
  rfc1613::Peer &vanishing = peer_of_call();
  close(vanishing.fd);
  vanishing.fd = -1;
  ASSERT_TRUE(pump([&] { return driver.chan_state(3) == 8; }));
  EXPECT_LT(clock.now_ms() - start, 10'000);
  EXPECT_EQ(state(3), (std::pair<int, int>{8, 13}));
}

// RFC 1613 section 6.4: restart, diagnostic and registration packets are not used on XOT.
// Received in the middle of a call they are discarded: the call keeps its data, and nothing
// goes back.
TEST_F(XotGatewayTest, RestartDiagnosticAndRegistrationPacketsAreDiscarded) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xotrst", &capture_path));
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(2, "2222"), 0);
  rfc1613::Peer &peer = peer_of_call();
  const uint16_t lcn = peer.got.at(0).lcn();
  peer.accept(lcn);
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == 2; }));
  read_call_data(2);
  peer.send_data(lcn, "before");
  ASSERT_TRUE(peer_got(peer, rfc1613::rr));
  const size_t answers = peer.got.size();

  peer.send_restart(0x00);
  peer.send_on(lcn, {rfc1613::restart_request, 0x07, 0}); // on the call's channel, too
  peer.send_on(0, {rfc1613::restart_confirmation});
  peer.send_diagnostic(36);
  peer.send_registration();
  peer.send_on(0, {rfc1613::registration_confirmation, 0x7F, 0x00, 0x00, 0x00});
  settle();
  EXPECT_EQ(peer.got.size(), answers); // nothing back
  EXPECT_FALSE(peer.closed);
  EXPECT_EQ(state(2).first, 3);
  EXPECT_TRUE(trace.has("xot ch 2 restart-request discarded"));
  EXPECT_TRUE(trace.has("xot ch 2 diagnostic discarded"));
  EXPECT_TRUE(trace.has("xot ch 2 registration-request discarded"));

  peer.send_data(lcn, "after");
  ASSERT_TRUE(pump([&] { return driver.channel(2).in.size() == 11; }));
  EXPECT_EQ(read_data(2), "beforeafter");
  ASSERT_EQ(write_data(2, "still"), 5);
  EXPECT_TRUE(peer_got(peer, rfc1613::data));

  // tshark sees the peer's three restart packets and no answer to any of them.
  if (tshark::installed()) {
    const auto all = tshark::rows(capture_path);
    SCOPED_TRACE(tshark::joined(all));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    EXPECT_EQ(tshark::rows(capture_path, "x25.type == 0xfb || x25.type == 0xff").size(), 3u);
    EXPECT_TRUE(tshark::any(all, "X.25", "Diag. 36"));
  }
}

// RFC 1613 section 6.1: the call accepted carries the packet size and window facilities, the
// defaults encoded when the incoming call asked for none.
TEST_F(XotGatewayTest, TheCallAcceptedAlwaysCarriesPacketSizeAndWindow) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  rfc1613::Peer &peer = dial_peer();
  // Called 1111, calling 3333, no facilities.
  peer.send_on(7, {rfc1613::call_request, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00});
  ASSERT_TRUE(pump([&] { return driver.chan_state(4) == 6; }));
  seg.put(buf, "");
  ASSERT_EQ(request(4, fn_accept_call, buf, seg.word(0), seg.word(0)), 0);
  ASSERT_TRUE(peer_got(peer, rfc1613::call_accepted));
  const rfc1613::Packet &accepted = *peer.last(rfc1613::call_accepted);
  EXPECT_EQ(accepted.lcn(), 7);
  // Packet size 2^7 both ways (0x42), window 2 both ways (0x43), in either order.
  std::vector<uint8_t> f = accepted.facilities();
  ASSERT_EQ(f.size(), 6u);
  if (f[0] == 0x43) std::rotate(f.begin(), f.begin() + 3, f.end());
  EXPECT_EQ(f, (std::vector<uint8_t>{0x42, 7, 7, 0x43, 2, 2}));
  // The call goes on the connection whatever channel the caller uses from now on.
  peer.send_data(7, "hello");
  ASSERT_TRUE(pump([&] { return driver.channel(4).in.size() == 5; }));
  peer.clear(7, 0x00, 0);
  ASSERT_TRUE(peer_got(peer, rfc1613::clear_confirmation));
  EXPECT_EQ(peer.last(rfc1613::clear_confirmation)->lcn(), 7);
}

// Before its call request a connection carries no call: a first packet of another kind, or a
// call request on logical channel 0 (which X.25 keeps for restart and diagnostic packets), is
// discarded and changes no channel; the call request that follows is taken.
TEST_F(XotGatewayTest, WhatComesBeforeTheCallRequestIsDiscarded) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  rfc1613::Peer &peer = dial_peer();
  peer.send_on(0, {rfc1613::call_request, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00});
  peer.send_restart(0);
  peer.send_on(1, {0x00, 'x'});                    // data
  peer.send_on(1, {rfc1613::clear_request, 0, 0}); // a clear for no call
  settle();
  EXPECT_EQ(state(4).first, 5); // still waiting
  EXPECT_TRUE(peer.got.empty());
  EXPECT_FALSE(peer.closed);
  EXPECT_TRUE(trace.has("packet discarded before a call request"));
  for (int i = 0; i < 16; ++i) { // sixteen more on logical channel 0 change nothing either
    rfc1613::Peer &more = dial_peer();
    more.send_on(0, {rfc1613::call_request, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00});
  }
  settle();
  EXPECT_EQ(state(4).first, 5);

  peer.send_on(9, {rfc1613::call_request, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00});
  ASSERT_TRUE(pump([&] { return driver.chan_state(4) == 6; }));
  EXPECT_EQ(read_call_data(4), "3333");
}

// Idle connections to the listener cannot keep a proper call out: when as many wait as there
// are channels, the oldest that has said nothing gives way to the new one.
TEST_F(XotGatewayTest, AFloodOfIdleConnectionsDoesNotKeepACallOut) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(4, fn_wait_call), 0);
  std::vector<rfc1613::Peer *> idle;
  for (int round = 0; round < 2; ++round) { // opened again, as a flood would
    for (int i = 0; i < 16; ++i)
      idle.push_back(&dial_peer());
    settle();
  }
  rfc1613::Peer &caller = dial_peer();
  caller.send_on(1, {rfc1613::call_request, 0x44, 0x11, 0x11, 0x33, 0x33, 0x00});
  ASSERT_TRUE(pump([&] { return driver.chan_state(4) == 6; }));
  EXPECT_TRUE(trace.has("cut off: idle, room made for a new connection"));
  seg.put(buf, "");
  ASSERT_EQ(request(4, fn_accept_call, buf, seg.word(0), seg.word(0)), 0);
  EXPECT_TRUE(peer_got(caller, rfc1613::call_accepted));
  // The oldest gave way, the newest idle ones still wait.
  EXPECT_TRUE(pump([&] {
    idle.front()->read_some();
    return idle.front()->closed;
  }));
  idle.back()->read_some();
  EXPECT_FALSE(idle.back()->closed);
}

TEST(XotKeepalive, OnByDefaultWithASettingToChangeOrTurnItOff) {
  EXPECT_EQ(PortSettings{}.xot_keepalive_s, 60);
  struct Case {
    const char *value;
    bool ok;
    int seconds;
  };
  const Case cases[] = {{"30", true, 30}, {"off", true, 0},   {"7200", true, 7200},
                        {"0", false, 0},  {"7201", false, 0}, {"", false, 0},
                        {"1m", false, 0}, {"-5", false, 0}};
  for (const Case &c : cases) {
    PortOptions o;
    std::string why;
    EXPECT_EQ(apply_port_option(o, "--com2-xot-keepalive", c.value, &why), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(o.all[2].xot_keepalive_s, c.seconds) << c.value;
    } else {
      EXPECT_FALSE(why.empty()) << c.value;
    }
  }
  // On the socket: probes after the idle time, at that interval, four of them; or none.
  std::string why;
  const int l = xot::listen_socket("127.0.0.1:0", &why);
  ASSERT_GE(l, 0) << why;
  for (const int seconds : {45, 0}) {
    auto c = xot::Connection::to("127.0.0.1", std::to_string(xot::bound_port(l)));
    c->set_keepalive(seconds);
    c->dial();
    ASSERT_GE(c->fd(), 0);
    int on = -1, idle = 0, interval = 0, count = 0;
    socklen_t n = sizeof on;
    getsockopt(c->fd(), SOL_SOCKET, SO_KEEPALIVE, &on, &n);
    EXPECT_EQ(on != 0, seconds > 0);
    if (seconds == 0) continue;
    getsockopt(c->fd(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &n);
    getsockopt(c->fd(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, &n);
    getsockopt(c->fd(), IPPROTO_TCP, TCP_KEEPCNT, &count, &n);
    EXPECT_EQ(idle, seconds);
    EXPECT_EQ(interval, seconds);
    EXPECT_EQ(count, xot::Connection::kKeepaliveProbes);
  }
  close(l);
}

// ---------------------------------------------------------------- X.29 over XOT

namespace {

// The gateway as a small X.29 host: its PAD messages are written out octet by octet as X.29
// codes them, in data packets with the Q bit.
class XotX29Test : public XotGatewayTest {
protected:
  void SetUp() override {
    XotGatewayTest::SetUp();
    setup->options.all[1].protocol_id = {1, 0, 0, 0};
  }
  // Data packets the driver has sent so far: P(R) for the host's packets.
  static uint8_t received(const GatewayCall &g) {
    size_t n = 0;
    for (const auto &p : g.got)
      n += p.type == x25::PacketType::data;
    return static_cast<uint8_t>(n & 7);
  }
  // pr: the P(R) to send, -1 for all the driver's data packets so far.
  static void host_send(GatewayCall &g, const std::vector<uint8_t> &data, bool q, bool more = false,
                        int pr = -1) {
    const uint8_t acked = pr < 0 ? received(g) : static_cast<uint8_t>(pr);
    x25::Packet p = x25::make_data(g.lcn, g.vs, acked, more, data);
    p.q = q;
    g.send(p);
    g.vs = static_cast<uint8_t>((g.vs + 1) & 7);
  }
  static void acknowledge(GatewayCall &g) {
    g.send(x25::make_flow(x25::PacketType::rr, g.lcn, received(g)));
  }
  // The data packets the driver sent with the Q bit given, one entry each.
  static std::vector<std::vector<uint8_t>> sent(const GatewayCall &g, bool q) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &p : g.got)
      if (p.type == x25::PacketType::data && p.q == q) out.push_back(p.user_data);
    return out;
  }
};

} // namespace

TEST_F(XotX29Test, HostSetsAndReadsTheEchoAndInvitesTheClearWithDataQueued) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(2, 128, 2);
  ASSERT_EQ(g.got.front().user_data, bytes({1, 0, 0, 0, 'h', 'i'}));

  // Set 2:1 (echo): what the console writes now comes back into its input.
  host_send(g, bytes({0x02, 0x02, 0x01}), true);
  ASSERT_TRUE(pump([&] { return driver.channel(2).pad[1] == 1; }));
  ASSERT_EQ(write_data(2, "ab"), 2);
  EXPECT_EQ(read_data(2), "ab");
  // A read split over an M-bit sequence (read 2, then 4), answered as one indication.
  host_send(g, bytes({0x04, 0x02}), true, true);
  host_send(g, bytes({0x00, 0x04, 0x00}), true);
  ASSERT_TRUE(pump([&] { return !sent(g, true).empty(); }));
  EXPECT_EQ(sent(g, true).front(), bytes({0x00, 0x02, 0x01, 0x04, 0x00}));
  // Set 2:0: no echo any more.
  host_send(g, bytes({0x02, 0x02, 0x00}), true);
  ASSERT_TRUE(pump([&] { return driver.channel(2).pad[1] == 0; }));
  ASSERT_EQ(write_data(2, "cd"), 2);
  EXPECT_EQ(read_data(2), "");
  acknowledge(g);

  // Held back by the forwarding character (CR): queued when the host invites the clear, after
  // data of its own. The queued bytes go; once they are acknowledged and the console has read
  // the host's data, the clear, cause 0.
  ASSERT_EQ(set_pad(2, 7, 0x0d), 0);
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 2; })); // "ab", "cd"
  acknowledge(g);
  ASSERT_EQ(write_data(2, "queued"), 6);
  host_send(g, bytes({'b', 'y', 'e'}), false);
  host_send(g, bytes({0x01}), true);
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 3; }));
  EXPECT_EQ(sent(g, false).back(), bytes({'q', 'u', 'e', 'u', 'e', 'd'}));
  int passes = 0; // a few passes more: no clear before the data is acknowledged
  pump([&] { return ++passes > 50; });
  for (const auto &p : g.got)
    EXPECT_NE(p.type, x25::PacketType::clear_request);
  acknowledge(g);
  passes = 0; // nor while the host's data waits unread
  pump([&] { return ++passes > 50; });
  for (const auto &p : g.got)
    EXPECT_NE(p.type, x25::PacketType::clear_request);
  EXPECT_EQ(driver.chan_state(2), chan_connected);
  EXPECT_EQ(read_data(2), "bye");
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  EXPECT_EQ(g.got.back().cause, 0x00); // DTE originated
  EXPECT_EQ(state(2), (std::pair<int, int>{8, 0}));
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, g.lcn));
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == 0 && g.closed; }));
}

// A host that invites the clear and then never acknowledges what the PAD still sends does not
// keep the call: the clear goes, cause 0, once a clear request's own wait has passed (on the
// manual clock), and the output left is dropped, so the all-sent event never says it went. The
// capture of the call reads as X.25 carrying X.29 in tshark.
TEST_F(XotX29Test, AnInvitedClearWaitsForUnacknowledgedOutputOnlySoLong) {
  std::string capture_path;
  ASSERT_TRUE(record_packets("xot-x29", &capture_path));
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(2, 128, 2);
  host_send(g, bytes({0x04}), true); // read all: answered with a parameter indication
  ASSERT_TRUE(pump([&] { return !sent(g, true).empty(); }));
  acknowledge(g);
  // A window of two packets: two go and are never acknowledged, the rest stays queued.
  ASSERT_EQ(write_data(2, std::string(400, 'q')), 400);
  const uint16_t all_sent = seg.word(1);
  ASSERT_EQ(arm(2, event_all_sent, all_sent), 0);
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 2; }));
  // The host's packets go on acknowledging only what came before the data.
  const int pr = (received(g) + 6) & 7;
  host_send(g, bytes({'b', 'y', 'e'}), false, false, pr);
  host_send(g, bytes({0x01}), true, false, pr); // invitation to clear
  ASSERT_TRUE(pump([&] { return trace.has("x29 ch 2 in invitation-to-clear"); }));
  const int64_t wait = sixths_to_ms(kDefaultClearTimeoutSixths);
  advance(wait - 100);
  settle();
  for (const auto &p : g.got)
    EXPECT_NE(p.type, x25::PacketType::clear_request);
  EXPECT_EQ(driver.chan_state(2), chan_connected);
  advance(200);
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  EXPECT_EQ(g.got.back().cause, 0x00); // DTE originated
  EXPECT_EQ(sent(g, false).size(), 2u);
  EXPECT_TRUE(trace.has("x29 ch 2 output not acknowledged in time: cleared without it"));
  EXPECT_EQ(seg.get(all_sent), 1);
  EXPECT_EQ(state(2), (std::pair<int, int>{8, 0}));
  EXPECT_EQ(read_data(2), "bye");
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, g.lcn));
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == 0 && g.closed; }));

  if (tshark::installed()) {
    const auto rows = tshark::rows(capture_path);
    SCOPED_TRACE(tshark::joined(rows));
    EXPECT_TRUE(tshark::faults(capture_path).empty());
    // The call request's user data starts with the X.29 protocol identifier: tshark names
    // the packet by it.
    EXPECT_EQ(tshark::rows(capture_path, "x25.type == 0x0b && x29").size(), 1u);
    for (const char *x25_info : {"Call conn.", "Clear req.", "Clear Conf."})
      EXPECT_TRUE(tshark::any(rows, "X.25", x25_info)) << x25_info;
    for (const char *x29_info : {"Read", "Parameter indication", "Invitation to clear"})
      EXPECT_TRUE(tshark::any(rows, "X.29", x29_info)) << x29_info;
  }
}

// Output flushed in the middle of a data M-bit sequence: the packets that went carry M=1, so an
// empty data packet with M=0 ends the sequence as soon as the window lets it go, before a PAD
// message (Q bit) or new data; the new data is a sequence of its own.
TEST_F(XotX29Test, FlushedOutputEndsItsSequenceBeforeAnythingElseGoes) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(2, 128, 2);
  ASSERT_EQ(write_data(2, std::string(400, 's')), 400); // one sequence of four packets
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 2; }));
  ASSERT_EQ(request(2, fn_flush_output), 0);
  // Read 2, acknowledging none of the two: answered once the window opens.
  host_send(g, bytes({0x04, 0x02, 0x00}), true, false, (received(g) + 6) & 7);
  ASSERT_EQ(write_data(2, "next"), 4);
  settle();
  EXPECT_EQ(sent(g, false).size(), 2u); // the window is closed: nothing more went
  EXPECT_TRUE(sent(g, true).empty());
  acknowledge(g);
  // The end of the sequence and the answer fill the window; the new data follows them.
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 3 && !sent(g, true).empty(); }));
  acknowledge(g);
  ASSERT_TRUE(pump([&] { return sent(g, false).size() == 4; }));
  struct Seen {
    bool q, m;
    size_t size;
    bool operator==(const Seen &) const = default;
  };
  std::vector<Seen> seen;
  for (const auto &p : g.got)
    if (p.type == x25::PacketType::data) seen.push_back({p.q, p.m, p.user_data.size()});
  const std::vector<Seen> expected = {{false, true, 128},
                                      {false, true, 128},
                                      {false, false, 0},
                                      {true, false, 3},
                                      {false, false, 4}};
  std::string listed;
  for (const Seen &d : seen)
    listed += std::string(d.q ? "Q" : "-") + (d.m ? "M" : "-") + std::to_string(d.size) + " ";
  EXPECT_TRUE(seen == expected) << listed;
  EXPECT_EQ(sent(g, false).back(), bytes({'n', 'e', 'x', 't'}));
  EXPECT_TRUE(trace.has("channel 2 data sequence ended (output flushed)"));
  EXPECT_EQ(state(2).first, 3);
}

// After an invited clear the channel reads 0 at once, as after a clearing by the far end, while
// the clear still waits for its confirmation: a call placed then is taken (state 1) and goes
// once the old call is confirmed cleared. One withdrawn before that never goes.
TEST_F(XotX29Test, ACallPlacedWhileTheInvitedClearIsUnconfirmedGoesAfterIt) {
  ASSERT_EQ(reset_port(1), 0);
  for (const bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "placed");
    GatewayCall &g = connected_call(2, 128, 2);
    host_send(g, bytes({0x01}), true); // invitation to clear
    ASSERT_TRUE(got(g, x25::PacketType::clear_request));
    EXPECT_EQ(state(2), (std::pair<int, int>{8, 0}));
    EXPECT_EQ(state(2).first, 0);
    const size_t connections = calls.size();
    ASSERT_EQ(call(2, "2222*again"), 0);
    EXPECT_TRUE(trace.has("channel 2 call to 2222 (5 bytes of user data), held until the clear "
                          "is confirmed"));
    EXPECT_EQ(state(2).first, 1);
    if (withdrawn) {
      ASSERT_EQ(request(2, fn_clear_call, seg.word(0), seg.word(60)), 0);
      EXPECT_EQ(state(2).first, 4);
    }
    settle();
    EXPECT_EQ(calls.size(), connections); // nothing goes before the confirmation
    g.send(x25::make_simple(x25::PacketType::clear_confirmation, g.lcn));
    if (withdrawn) {
      ASSERT_TRUE(pump([&] { return driver.chan_state(2) == chan_idle; }));
      settle();
      EXPECT_EQ(calls.size(), connections);
      EXPECT_EQ(state(2).first, 0);
      continue;
    }
    ASSERT_TRUE(pump([&] { return calls.size() > connections && !calls.back()->got.empty(); }));
    GatewayCall &again = *calls.back();
    ASSERT_EQ(again.got.front().type, x25::PacketType::call_request);
    EXPECT_EQ(again.got.front().user_data, bytes({1, 0, 0, 0, 'a', 'g', 'a', 'i', 'n'}));
    EXPECT_TRUE(trace.has("channel 2 held call to 2222 placed"));
    EXPECT_EQ(state(2).first, 1);
    again.lcn = again.got.front().lcn;
    again.send(x25::make_call_accepted(again.lcn, nullptr, {}));
    ASSERT_TRUE(pump([&] { return driver.chan_state(2) == chan_accepted; }));
    read_call_data(2);
    EXPECT_EQ(state(2).first, 3);
    // The next round's call.
    ASSERT_EQ(request(2, fn_clear_call, seg.word(0), seg.word(60)), 0);
    ASSERT_TRUE(got(again, x25::PacketType::clear_request));
    again.send(x25::make_simple(x25::PacketType::clear_confirmation, again.lcn));
    ASSERT_TRUE(pump([&] { return driver.chan_state(2) == chan_idle; }));
  }
}

// A wait for a call on such a channel begins once the old call is confirmed cleared: an
// incoming call then reaches the channel.
TEST_F(XotX29Test, AWaitForACallWhileTheInvitedClearIsUnconfirmedBeginsAfterIt) {
  setup->options.all[1].xot_listen = "127.0.0.1:0";
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(2, 128, 2);
  host_send(g, bytes({0x01}), true); // invitation to clear
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  EXPECT_EQ(state(2), (std::pair<int, int>{8, 0}));
  ASSERT_EQ(request(2, fn_wait_call), 0);
  EXPECT_EQ(state(2).first, 5);
  EXPECT_TRUE(trace.has("channel 2 wait for call held until the clear is confirmed"));
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, g.lcn));
  ASSERT_TRUE(pump([&] { return trace.has("channel 2 held wait for call placed"); }));
  EXPECT_EQ(state(2).first, 5);

  auto in = std::make_unique<GatewayCall>();
  in->fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(
      xot::bound_port(dynamic_cast<xot::XotLine *>(driver.line())->listener_fd())));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(in->fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  in->send(x25::make_call_request(1, "1111", "3333", {}, bytes({1, 0, 0, 0, 'h', 'i'})));
  calls.push_back(std::move(in));
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == chan_incoming; }));
  EXPECT_EQ(read_call_data(2), "3333*hi");
}

TEST_F(XotX29Test, UnknownAndUnparsableMessagesAreAnsweredWithAnErrorAndNeverShown) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(3, 128, 7);
  host_send(g, bytes({0x0c, 0x41}), true);       // no such message code
  host_send(g, bytes({0x02, 0x02}), true);       // a set with half a parameter
  host_send(g, bytes({0x00, 0x02, 0x01}), true); // an indication nobody asked for: traced
  host_send(g, bytes({'o', 'k'}), false);
  ASSERT_TRUE(pump([&] { return sent(g, true).size() == 2; }));
  EXPECT_EQ(sent(g, true)[0], bytes({0x05, 0x01, 0x0c}));
  EXPECT_EQ(sent(g, true)[1], bytes({0x05, 0x02, 0x02}));
  EXPECT_EQ(read_data(3), "ok");
  EXPECT_TRUE(trace.has("x29 ch 3 in parameter-indication 2:1"));
  // Indication of break with 8:1: discard output, confirmed; set 8:0 ends it.
  host_send(g, bytes({0x03, 0x08, 0x01}), true);
  host_send(g, bytes({'l', 'o', 's', 't'}), false);
  ASSERT_TRUE(pump([&] { return sent(g, true).size() == 3; }));
  EXPECT_EQ(sent(g, true)[2], bytes({0x00, 0x08, 0x01}));
  host_send(g, bytes({0x02, 0x08, 0x00}), true);
  host_send(g, bytes({'b', 'a', 'c', 'k'}), false);
  ASSERT_TRUE(pump([&] { return !driver.channel(3).in.empty(); }));
  EXPECT_EQ(read_data(3), "back");
}

TEST_F(XotGatewayTest, QBitDataOnACallWithoutTheProtocolIdIsDroppedNotShown) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(4, 128, 2);
  x25::Packet q = x25::make_data(g.lcn, 0, 0, false, bytes({0x01}));
  q.q = true;
  g.send(q);
  g.send(x25::make_data(g.lcn, 1, 0, false, bytes({'t', 'e', 'x', 't'})));
  ASSERT_TRUE(pump([&] { return !driver.channel(4).in.empty(); }));
  EXPECT_EQ(read_data(4), "text");
  EXPECT_TRUE(
      trace.has("channel 4 q-bit data dropped: 1 bytes on a call that is not an X.29 call"));
  EXPECT_EQ(driver.chan_state(4), 3); // and the call goes on
}

// The operator learns what the far end did to a call: an interrupt and its data (up to 32
// octets), a reset with its cause and diagnostic, in the trace and the life log.
TEST_F(XotGatewayTest, TheFarEndsInterruptAndResetAreTold) {
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(call(6, "2222"), 0);
  rfc1613::Peer &peer = peer_of_call();
  const uint16_t lcn = peer.got.at(0).lcn();
  peer.accept(lcn);
  ASSERT_TRUE(pump([&] { return driver.chan_state(6) == 2; }));
  read_call_data(6);
  std::vector<uint8_t> interrupt = {rfc1613::interrupt};
  for (int i = 1; i <= 32; ++i)
    interrupt.push_back(static_cast<uint8_t>(i));
  peer.send_on(lcn, interrupt);
  ASSERT_TRUE(peer_got(peer, rfc1613::interrupt_confirmation));
  EXPECT_TRUE(trace.has("channel 6 interrupt received, 32 octets"));
  EXPECT_TRUE(trace.has("channel 6 interrupt data 01 02 03"));
  EXPECT_TRUE(trace.has(" 1e 1f 20"));
  peer.send_on(lcn, {rfc1613::reset_request, 0x05, 27});
  ASSERT_TRUE(peer_got(peer, rfc1613::reset_confirmation));
  EXPECT_TRUE(trace.has(
      "channel 6 reset, cause 10, by the other side: x25 cause 0x05 diag 27, data in flight"));
  EXPECT_EQ(state(6).first, 3); // the call goes on
}

// The other end resets the call while this end's input is full and sends a whole new window
// before it has heard that this end is still busy (legal: a reset ends the busy condition). The
// input keeps all of it: flow control drops nothing, and what was held back arrives in order.
TEST_F(XotGatewayTest, AWindowSentRightAfterAResetIntoAFullInputIsKept) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(1, 1024, 7);
  std::string sent;
  auto send_window = [&] {
    for (int i = 0; i < 7; ++i) {
      const std::string d(1024, static_cast<char>('a' + sent.size() / 1024 % 26));
      g.send(x25::make_data(g.lcn, g.vs, 0, false, std::vector<uint8_t>(d.begin(), d.end())));
      g.vs = static_cast<uint8_t>((g.vs + 1) & 7);
      sent += d;
    }
  };
  send_window();
  ASSERT_TRUE(pump([&] { return driver.channel(1).in.size() == sent.size(); }));
  ASSERT_TRUE(got(g, x25::PacketType::rr)); // a window of room left: acknowledged
  send_window();
  ASSERT_TRUE(pump([&] { return driver.channel(1).in.size() == sent.size(); }));
  EXPECT_TRUE(got(g, x25::PacketType::rnr));
  EXPECT_TRUE(driver.channel(1).receiver_busy);

  g.send(x25::make_reset_request(g.lcn, 0x00, 0));
  g.vs = 0;
  send_window();
  ASSERT_TRUE(pump([&] { return driver.channel(1).in.size() == sent.size(); }))
      << driver.channel(1).in.size() << " of " << sent.size();
  EXPECT_EQ(driver.input_dropped(), 0u);
  EXPECT_FALSE(trace.has("input overflow"));
  std::string read;
  for (int i = 0; i < 200 && read.size() < sent.size(); ++i) {
    read += read_data(1, 4096);
    pump([] { return true; });
  }
  EXPECT_TRUE(read == sent) << read.size() << " of " << sent.size();
}

// Parameter 7 set to 21: the operator's break sends an interrupt, then an indication of break
// saying 8:1, and what the host sends is discarded until it sets 8 back to 0.
TEST_F(XotX29Test, BreakWithDiscardHoldsTheHostsOutputUntilItResumesIt) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(5, 128, 7);
  host_send(g, bytes({0x02, 0x07, 0x15}), true); // set 7:21
  host_send(g, bytes({'u', 'n', 'r', 'e', 'a', 'd'}), false);
  ASSERT_TRUE(pump([&] { return driver.channel(5).in.size() == 6; }));
  ASSERT_EQ(request(5, fn_send_break), 0);
  ASSERT_TRUE(got(g, x25::PacketType::interrupt));
  ASSERT_TRUE(pump([&] { return !sent(g, true).empty(); }));
  EXPECT_EQ(sent(g, true).front(), bytes({0x03, 0x08, 0x01}));
  EXPECT_EQ(read_data(5), ""); // what waited for the console went with the break
  g.send(x25::make_simple(x25::PacketType::interrupt_confirmation, g.lcn));
  host_send(g, bytes({'g', 'o', 'n', 'e'}), false);
  host_send(g, bytes({0x02, 0x08, 0x00}), true);
  host_send(g, bytes({'s', 'h', 'o', 'w', 'n'}), false);
  ASSERT_TRUE(pump([&] { return !driver.channel(5).in.empty(); }));
  EXPECT_EQ(read_data(5), "shown");
  EXPECT_TRUE(trace.has("x29 ch 5 discard output on (break)"));
  EXPECT_TRUE(trace.has("x29 ch 5 discard output off (set by the host)"));
}

// Parameter 7 set to 2: the operator's break resets the call, and nothing else goes.
TEST_F(XotX29Test, BreakWithResetResetsTheCall) {
  ASSERT_EQ(reset_port(1), 0);
  GatewayCall &g = connected_call(6, 128, 7);
  host_send(g, bytes({0x02, 0x07, 0x02}), true); // set 7:2
  ASSERT_TRUE(pump([&] { return trace.has("x29 ch 6 in set 7:2"); }));
  ASSERT_EQ(request(6, fn_send_break), 0);
  ASSERT_TRUE(got(g, x25::PacketType::reset_request));
  EXPECT_TRUE(trace.has("channel 6 reset sent"));
  for (const auto &p : g.got)
    EXPECT_NE(p.type, x25::PacketType::interrupt);
  EXPECT_TRUE(sent(g, true).empty());
}

namespace {

// A TCP connection over the loopback for a Connection's tests: raw is the far end, a plain
// socket of the test's own; accepted is this end, non-blocking, for the Connection to own.
struct LoopbackStream {
  int listener = -1, raw = -1, accepted = -1;
  ~LoopbackStream() {
    if (raw >= 0) close(raw);
    if (listener >= 0) close(listener);
  }
};

void open_loopback(LoopbackStream *s) {
  std::string why;
  s->listener = xot::listen_socket("127.0.0.1:0", &why);
  ASSERT_GE(s->listener, 0) << why;
  s->raw = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(s->raw, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(xot::bound_port(s->listener)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(s->raw, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  pollfd lp = {s->listener, POLLIN, 0};
  ASSERT_EQ(poll(&lp, 1, 5000), 1);
  s->accepted = accept4(s->listener, nullptr, nullptr, SOCK_NONBLOCK);
  ASSERT_GE(s->accepted, 0);
}

} // namespace

// A socket that took less than was offered is full: what waits is not offered again on every
// flush (each would write a little), only once the socket says it is writable; then it goes,
// and every packet arrives once and in order.
TEST(XotConnection, AFullSocketIsWrittenAgainOnlyOnceItIsWritable) {
  LoopbackStream ls;
  ASSERT_NO_FATAL_FAILURE(open_loopback(&ls));
  const int raw = ls.raw, fd = ls.accepted;
  const int small = 4096; // a small buffer fills soon
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(raw, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  xot::Connection c(fd, "raw");
  std::vector<uint8_t> packet(4 + 1024);
  packet[0] = 0x10;
  packet[1] = 0x01;
  int queued = 0;
  // Queue and flush until the socket no longer takes all.
  for (int i = 0; i < 4096 && c.pending() == 0; ++i) {
    packet[3] = static_cast<uint8_t>(queued++);
    ASSERT_TRUE(c.send(packet));
    c.flush();
  }
  ASSERT_GT(c.pending(), 0u) << "the socket never filled";
  const uint64_t writes = c.writes();
  for (int i = 0; i < 5; ++i) {
    if (c.can_send()) {
      packet[3] = static_cast<uint8_t>(queued++);
      ASSERT_TRUE(c.send(packet));
    }
    c.flush();
  }
  EXPECT_EQ(c.writes(), writes) << "a full socket was written to again";
  // The far end reads: the socket turns writable, and a pass writes what waits.
  std::vector<uint8_t> stream;
  const auto nothing = [](std::span<const uint8_t>) {};
  for (int round = 0;
       round < 10000 && (c.pending() > 0 || stream.size() < queued * (packet.size() + 4));
       ++round) {
    uint8_t buf[65536];
    const ssize_t n = recv(raw, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) stream.insert(stream.end(), buf, buf + n);
    pollfd p = {c.fd(), POLLOUT, 0};
    if (c.pending() > 0 && poll(&p, 1, 10) == 1) c.service(nothing);
  }
  EXPECT_EQ(c.pending(), 0u);
  EXPECT_GT(c.writes(), writes);
  xot::Deframer d;
  std::vector<int> order;
  EXPECT_EQ(d.feed(stream.data(), stream.size(),
                   [&order](std::span<const uint8_t> p) { order.push_back(p[3]); }),
            xot::Fault::none);
  ASSERT_EQ(order.size(), static_cast<size_t>(queued));
  for (int i = 0; i < queued; ++i)
    ASSERT_EQ(order[static_cast<size_t>(i)], i % 256) << i;
}

// A receive that comes back short has taken all there was: the connection does not ask again
// in the same pass only to meet EAGAIN; what comes later, and the end of the stream, are read
// in the next passes.
TEST(XotConnection, AShortReadEndsThePassWithoutAnotherReceive) {
  LoopbackStream ls;
  ASSERT_NO_FATAL_FAILURE(open_loopback(&ls));
  const int raw = ls.raw, fd = ls.accepted;
  xot::Connection c(fd, "raw");
  std::vector<std::vector<uint8_t>> got;
  auto sink = [&got](std::span<const uint8_t> p) { got.emplace_back(p.begin(), p.end()); };
  auto send_packet = [raw](uint8_t octet) {
    const std::vector<uint8_t> packet = {0x10, 0x01, 0x00, octet};
    std::vector<uint8_t> framed;
    xot::frame(packet, framed);
    ASSERT_EQ(write(raw, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  };
  auto serve_when_readable = [&c, &sink] {
    pollfd p = {c.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    c.service(sink);
  };
  send_packet('a');
  serve_when_readable();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].back(), 'a');
  EXPECT_EQ(c.reads(), 1u);
  send_packet('b');
  serve_when_readable();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].back(), 'b');
  EXPECT_EQ(c.reads(), 2u);
  close(raw);
  ls.raw = -1;
  serve_when_readable();
  EXPECT_EQ(c.reads(), 3u);
  EXPECT_EQ(c.state(), xot::Connection::State::closed);
}
