// XOT: framing and routes; a driver's XOT port against a gateway played by the test (facilities
// negotiated down, echo, interrupt, reset, clearing; a peer that sends garbage or goes away);
// the XOT packets of a call decoded by tshark.
#include "core_fixture.h"

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/capture.h"
#include "daemon/port_options.h"
#include "driver/make_line.h"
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
      {bytes({0x00, 0x00, 0x10, 0x04}), xot::Fault::too_long},    // 4100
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
  // The largest packet (a 4096-octet data field) is a packet.
  xot::Deframer big;
  std::vector<uint8_t> large;
  xot::frame(std::vector<uint8_t>(4099, 0x10), large);
  int n = 0;
  EXPECT_EQ(big.feed(large.data(), large.size(), [&](auto p) { n += p.size() == 4099; }),
            xot::Fault::none);
  EXPECT_EQ(n, 1);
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

  std::shared_ptr<PortSetup> setup = std::make_shared<PortSetup>();
  int listener = -1, gateway_port = 0;
  std::vector<std::unique_ptr<GatewayCall>> calls;
};

} // namespace

TEST_F(XotGatewayTest, CallNegotiatedDownCarriesDataInterruptResetAndClear) {
  const std::string capture_path = (std::filesystem::temp_directory_path() /
                                    ("velmard-xot-" + std::to_string(getpid()) + ".eyesdn"))
                                       .string();
  Capture capture;
  ASSERT_TRUE(capture.open(capture_path.c_str()));
  setup->capture = &capture;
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
  std::filesystem::remove(capture_path);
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
  two.send_raw(bytes({0x00, 0x00, 0x10, 0x04}));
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

  // Something that does not start with a call request is cut off.
  GatewayCall *bad = dial(false);
  bad->send(x25::make_data(1, 0, 0, false, bytes({'x'})));
  EXPECT_TRUE(pump([&] { return bad->closed; }));
  EXPECT_TRUE(trace.has("first packet is not a call request"));

  // Connections that send nothing wait no more than there are channels, and not for ever.
  for (int i = 0; i < 17; ++i)
    dial(false);
  EXPECT_TRUE(pump([&] { return trace.has("refused: too many waiting"); }));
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

// A call request on logical channel 0, which carries no call, is cleared there with the
// diagnostic for an unassigned channel, and the waiting channel goes on waiting for a real call.
TEST_F(XotGatewayTest, ACallRequestOnChannelZeroLeavesTheWaitingChannelWaiting) {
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
  g.send(x25::make_call_request(0, "1111", "3333", {}, bytes({'h', 'i'})));
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  EXPECT_EQ(g.got.back().lcn, 0);
  EXPECT_EQ(g.got.back().diagnostic, x25::diag::kUnassignedChannel);
  EXPECT_TRUE(trace.has("refused: logical channel 0"));
  EXPECT_EQ(state(4).first, 5);
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, 0));
  EXPECT_TRUE(pump([&] { return g.closed; }));
  EXPECT_EQ(state(4).first, 5);
}

// A call request numbered modulo 128, which the driver does not offer, is cleared in the
// caller's numbering with the diagnostic for the format identifier (40), and the connection
// closes on the caller's confirmation; the waiting channel goes on waiting.
TEST_F(XotGatewayTest, AModulo128IncomingCallIsClearedWithDiagnostic40) {
  const std::string capture_path = (std::filesystem::temp_directory_path() /
                                    ("velmard-xot128-" + std::to_string(getpid()) + ".eyesdn"))
                                       .string();
  Capture capture;
  ASSERT_TRUE(capture.open(capture_path.c_str()));
  setup->capture = &capture;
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
  std::filesystem::remove(capture_path);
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
  static void host_send(GatewayCall &g, const std::vector<uint8_t> &data, bool q,
                        bool more = false) {
    x25::Packet p = x25::make_data(g.lcn, g.vs, received(g), more, data);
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
  // data of its own. That data stays readable; the queued bytes go, then the clear, cause 0.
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
  ASSERT_TRUE(got(g, x25::PacketType::clear_request));
  EXPECT_EQ(g.got.back().cause, 0x00); // DTE originated
  EXPECT_EQ(state(2), (std::pair<int, int>{8, 0}));
  EXPECT_EQ(read_data(2), "bye");
  g.send(x25::make_simple(x25::PacketType::clear_confirmation, g.lcn));
  ASSERT_TRUE(pump([&] { return driver.chan_state(2) == 0 && g.closed; }));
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
