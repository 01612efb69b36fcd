// Packet mode over the sim line: LAPB and X.25 on both ends, the sim network's hosts behind
// its node, on the manual clock.
#include "core_fixture.h"

namespace {

class PacketTest : public CoreTest {
protected:
  explicit PacketTest(LineFactory lines = {}, PacketFactory packets = {})
      : CoreTest(std::move(lines), std::move(packets)) {}
  void SetUp() override {
    ASSERT_EQ(reset_port(1), 0);
    advance(300);
    read_data(0, 300);
    ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
    ASSERT_EQ(request(0, fn_packet_mode), 0);
    advance(2000);
    ASSERT_TRUE(sim()->packet_mode());
    ASSERT_TRUE(trace.has("link up"));
    trace.clear();
  }

  std::pair<int, int> state(int ch) {
    const uint16_t s = seg.word(-1), c = seg.word(-1);
    EXPECT_EQ(request(ch, fn_chan_state, s, c), 0);
    return {seg.get(s), seg.get(c)};
  }
  std::string read_call_data(int ch) {
    const uint16_t cap = seg.word(131), count = seg.word(-1), spare = seg.word(0);
    const int r = request(ch, fn_read_call_data, buf, cap, count, spare);
    if (r) return "<error " + std::to_string(r) + ">";
    return seg.bytes(buf, static_cast<size_t>(seg.get(count)));
  }
  int clear(int ch, int cause, int sixths = 60) {
    return request(ch, fn_clear_call, seg.word(static_cast<int16_t>(cause)),
                   seg.word(static_cast<int16_t>(sixths)));
  }
};

TEST_F(PacketTest, CallToTheEchoHost) {
  ASSERT_EQ(call(3, "100*hi"), 0);
  EXPECT_EQ(state(3).first, 1);
  ASSERT_TRUE(wait_state(3, chan_accepted));
  EXPECT_EQ(state(3).first, 2); // accept data not yet read
  read_call_data(3);
  EXPECT_EQ(state(3).first, 3);
  ASSERT_EQ(write_data(3, "hello\r"), 6);
  EXPECT_EQ(collect(3, 1000), "hello\r");
  EXPECT_EQ(io_status(3).out_state, 0); // sent and acknowledged
  ASSERT_EQ(clear(3, 2), 0);
  EXPECT_EQ(state(3).first, 4);
  ASSERT_TRUE(wait_state(3, chan_idle));
  EXPECT_TRUE(trace.has("channel 3 state 4 -> 0 (clear confirmed)"));
}

TEST_F(PacketTest, NetworkClearingsCarryTheirCausesAndAreReportedOnce) {
  struct Case {
    const char *data;
    int cause;
  } cases[] = {{"500", 1}, {"12345", 7}};
  for (const Case &c : cases) {
    ASSERT_EQ(call(2, c.data), 0) << c.data;
    ASSERT_TRUE(wait_state(2, chan_cleared)) << c.data;
    EXPECT_EQ(state(2), std::make_pair(8, c.cause)) << c.data;
    EXPECT_EQ(state(2).first, 0) << c.data; // reported once
  }
}

// The status board, read where a console reads it, says for every channel what the I/O
// status and channel state requests answer, through a call's life; a network clearing is
// marked unreported until the state request has reported it, once.
TEST_F(PacketTest, TheStatusBoardSaysWhatTheRequestsAnswer) {
  driver.attach(SegmentView(seg.base()), segno, board::offset);
  const auto *b = reinterpret_cast<const board::Board *>(seg.base() + board::offset);
  auto expect_board = [&](const char *when) {
    for (int ch = 0; ch < channel_count; ++ch) {
      board::Channel c;
      ASSERT_TRUE(board::read(b, ch, &c)) << when << " ch " << ch;
      const IoStatus io = io_status(ch);
      EXPECT_EQ(c.in_count, io.in_count) << when << " ch " << ch;
      EXPECT_EQ(c.in_state, io.in_state) << when << " ch " << ch;
      EXPECT_EQ(c.out_state, io.out_state) << when << " ch " << ch;
      const bool unreported = c.clearing_unreported != 0;
      const std::pair<int, int> st = state(ch);
      EXPECT_EQ(std::make_pair(int{c.state}, int{c.cause}), st) << when << " ch " << ch;
      if (!unreported) continue;
      // Reported now: the board no longer sends the request to the driver.
      ASSERT_TRUE(board::read(b, ch, &c));
      EXPECT_EQ(c.clearing_unreported, 0) << when << " ch " << ch;
      EXPECT_EQ(std::make_pair(int{c.state}, int{c.cause}), state(ch)) << when << " ch " << ch;
    }
  };
  expect_board("attached");
  ASSERT_EQ(call(3, "100*hi"), 0);
  expect_board("call placed");
  ASSERT_TRUE(wait_state(3, chan_accepted));
  expect_board("accepted");
  read_call_data(3);
  ASSERT_EQ(write_data(3, "hello\r"), 6);
  expect_board("data written");
  advance(1000);
  expect_board("echo waiting");
  ASSERT_EQ(call(2, "500"), 0);
  ASSERT_TRUE(wait_state(2, chan_cleared));
  board::Channel c;
  ASSERT_TRUE(board::read(b, 2, &c));
  EXPECT_EQ(c.clearing_unreported, 1);
  expect_board("cleared by the network");
}

TEST_F(PacketTest, CallRequestDataFormat) {
  for (const char *bad : {"", "abc", "1234567890123456", "*hello", "12a3", "100x"})
    EXPECT_EQ(call(1, bad), illegal_call_format) << bad;
  EXPECT_EQ(call(1, std::string("100*") + std::string(129, 'u')), illegal_call_format);
  EXPECT_EQ(state(1).first, 0);
  EXPECT_EQ(call(1, " 400 \r\n"), 0);
  EXPECT_EQ(call(1, "400"), illegal_call_state); // the channel has a call already
}

TEST_F(PacketTest, IncomingCallFromTheNetwork) {
  ASSERT_EQ(request(6, fn_wait_call), 0);
  EXPECT_EQ(state(6).first, 5);
  ASSERT_TRUE(wait_state(6, chan_incoming, 4000));
  EXPECT_EQ(read_call_data(6), "999*hello");
  EXPECT_EQ(state(6).first, 7);
  seg.put(buf, "welcome");
  ASSERT_EQ(request(6, fn_accept_call, buf, seg.word(7), seg.word(0)), 0);
  EXPECT_EQ(state(6).first, 3);
  const std::string greeting = collect(6, 1000);
  EXPECT_FALSE(greeting.empty());
  ASSERT_EQ(write_data(6, "ping"), 4);
  EXPECT_NE(collect(6, 1000).find("ping"), std::string::npos);
  EXPECT_EQ(request(0, fn_char_mode), pkt_chans_open); // no character mode while a call is up
}

TEST_F(PacketTest, FullQueueAndAllSentOnADiscardCall) {
  ASSERT_EQ(call(4, "400"), 0);
  ASSERT_TRUE(wait_state(4, chan_accepted));
  read_call_data(4);
  const std::string big(3000, 'd');
  const int taken = write_data(4, big);
  EXPECT_GE(taken, int(kOutputQueueSize));
  EXPECT_LT(taken, 3000);
  EXPECT_EQ(io_status(4).out_state, 2);
  const uint16_t all_sent = seg.word(1);
  ASSERT_EQ(arm(4, event_all_sent, all_sent), 0);
  EXPECT_EQ(seg.get(all_sent), 1);
  advance(500);
  EXPECT_EQ(io_status(4).out_state, 1);
  advance(3000); // about 1.3 KB at 960 bytes a second, and the acknowledgements
  EXPECT_EQ(seg.get(all_sent), 0);
  EXPECT_EQ(io_status(4).out_state, 0);
}

// Output that a clearing discards was not all sent: the all-data-sent event does not say so.
TEST_F(PacketTest, ClearingWithOutputPendingDoesNotFireAllSent) {
  ASSERT_EQ(call(4, "200"), 0);
  ASSERT_TRUE(wait_state(4, chan_accepted));
  read_call_data(4);
  const std::string session = "joe\rsecret\rbye\r" + std::string(990, 'x'); // cleared at bye
  ASSERT_EQ(write_data(4, session), int(session.size()));
  const uint16_t all_sent = seg.word(1);
  ASSERT_EQ(arm(4, event_all_sent, all_sent), 0);
  ASSERT_TRUE(wait_state(4, chan_cleared));
  advance(2000);
  EXPECT_EQ(seg.get(all_sent), 1);
  EXPECT_EQ(state(4), std::make_pair(8, 0));
}

TEST_F(PacketTest, FlowControlHoldsTheCharacterGeneratorBack) {
  ASSERT_EQ(call(5, "300"), 0);
  ASSERT_TRUE(wait_state(5, chan_accepted));
  read_call_data(5);
  advance(15000); // more than the input queue at line speed
  EXPECT_TRUE(trace.has("channel 5 receiver busy"));
  EXPECT_FALSE(trace.has("input overflow"));
  const IoStatus s = io_status(5);
  EXPECT_LE(s.in_count, int(kInputQueueSize));
  EXPECT_GT(s.in_count, int(kInputQueueSize) / 2);
  for (int i = 0; i < 80; ++i)
    read_data(5, 131);
  advance(50);
  EXPECT_TRUE(trace.has("channel 5 receiver ready"));
}

TEST_F(PacketTest, BreakIsAnInterruptOnAConnectedChannel) {
  EXPECT_EQ(request(7, fn_send_break), illegal_call_state);
  ASSERT_EQ(call(7, "100"), 0);
  ASSERT_TRUE(wait_state(7, chan_accepted));
  EXPECT_EQ(request(7, fn_send_break), 0); // connected, though its accept data is not read yet
  EXPECT_TRUE(trace.has("channel 7 interrupt sent"));
  advance(500);
  read_call_data(7);
  EXPECT_EQ(request(7, fn_send_break), 0);
}

TEST_F(PacketTest, CarrierLossClearsCallsAndClearDeviceReturnsToCharacterMode) {
  ASSERT_EQ(call(1, "100"), 0);
  ASSERT_TRUE(wait_state(1, chan_accepted));
  ASSERT_EQ(request(0, fn_dtr_off), 0); // DTR off: the sim drops carrier
  EXPECT_EQ(state(1), std::make_pair(8, 14));
  ASSERT_EQ(request(0, fn_dtr_on), 0);
  advance(8000); // the link comes back
  ASSERT_EQ(call(1, "100"), 0);
  ASSERT_TRUE(wait_state(1, chan_accepted));
  ASSERT_EQ(request(0, fn_clear_device), 0); // clear device
  EXPECT_EQ(driver.device_state(), device_char);
  advance(500);
  EXPECT_FALSE(sim()->packet_mode()); // the sim saw the link end
  EXPECT_EQ(state(1).first, 0);
  EXPECT_TRUE(trace.has("link ended"));
  EXPECT_EQ(read_data(0, 1000), ""); // the link's last frames were not taken as characters
  ASSERT_EQ(write_data(0, "x"), 1);
  advance(50);
  EXPECT_EQ(read_data(0), "x");
}

TEST_F(CoreTest, WaitForTheAnnouncementThenPacketMode) {
  ASSERT_EQ(reset_port(1), 0);
  advance(300);
  read_data(0, 300);
  ASSERT_EQ(write_data(0, "PACKET\r"), 7);
  advance(200);
  EXPECT_NE(read_data(0).find("\x1b\x1b\x1b\x1b"), std::string::npos);
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  advance(2000);
  EXPECT_TRUE(sim()->packet_mode());
  EXPECT_TRUE(trace.has("link up"));
  // The DCE side works as well: the sim takes the DTE role then.
  ASSERT_EQ(request(0, fn_clear_device), 0);
  ASSERT_EQ(set_line_chars({7, 8, 0, 0, 0, 0}), 0);
  advance(500);
  ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  trace.clear();
  advance(3000);
  EXPECT_TRUE(trace.has("link up"));
  seg.put(buf, "100");
  ASSERT_EQ(request(2, fn_call_request, buf, seg.word(3), seg.word(0)), 0);
  advance(1000);
  EXPECT_EQ(driver.chan_state(2), chan_accepted);
}

TEST_F(CoreTest, CallsNeedPacketMode) {
  ASSERT_EQ(reset_port(1), 0);
  seg.put(buf, "100");
  EXPECT_EQ(request(2, fn_call_request, buf, seg.word(3), seg.word(0)), illegal_char_rq);
  EXPECT_EQ(request(2, fn_clear_call, seg.word(0), seg.word(6)), illegal_char_rq);
  EXPECT_EQ(request(2, fn_clear_call, seg.word(8), seg.word(6)), illegal_clearcode);
  EXPECT_EQ(request(2, fn_accept_call, buf, seg.word(0), seg.word(0)), illegal_char_rq);
}

} // namespace

namespace {

TEST_F(PacketTest, XonXoffCharactersPassEscapedInFrames) {
  ASSERT_EQ(set_line_chars({7, 8, 0, 0, 1, 1}), 0);
  ASSERT_EQ(call(3, "100"), 0);
  ASSERT_TRUE(wait_state(3, chan_accepted));
  read_call_data(3);
  const std::string flow("a\x11"
                         "b\x13"
                         "c\x91\x93",
                         7);
  ASSERT_EQ(write_data(3, flow), 7);
  EXPECT_EQ(collect(3, 1000), flow);
}

} // namespace

namespace {

TEST_F(PacketTest, LoginHostDialogue) {
  ASSERT_EQ(call(1, "200"), 0);
  ASSERT_TRUE(wait_state(1, chan_accepted));
  read_call_data(1);
  EXPECT_NE(collect(1, 500).find("login: "), std::string::npos);
  ASSERT_EQ(write_data(1, "joe\r"), 4);
  const std::string after_user = collect(1, 500);
  EXPECT_NE(after_user.find("Password: "), std::string::npos) << after_user;
  ASSERT_EQ(write_data(1, "secret\r"), 7);
  EXPECT_EQ(collect(1, 500).find("secret"), std::string::npos); // never echoed
  ASSERT_EQ(write_data(1, "bye\r"), 4);
  ASSERT_TRUE(wait_state(1, chan_cleared));
  EXPECT_EQ(state(1), std::make_pair(8, 0));
  EXPECT_NE(read_data(1).find("Goodbye"), std::string::npos); // what came before the clearing
}

} // namespace

namespace {

// At 300 bit/s a frame takes seconds on the wire; the link must hold with traffic both ways.
TEST_F(PacketTest, SlowLineKeepsTheLink) {
  ASSERT_EQ(set_line_chars({2, 8, 0, 0, 0, 1}), 0);
  ASSERT_EQ(call(3, "100"), 0);
  ASSERT_TRUE(wait_state(3, 2, 10000));
  read_call_data(3);
  std::string sent;
  for (int i = 0; i < 300; ++i)
    sent.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(write_data(3, sent), 300);
  const std::string got = collect(3, 40000);
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(trace.has("link down"));
}

} // namespace

namespace {

TEST_F(PacketTest, ForwardingCharacterAndIdleTimeOut) {
  ASSERT_EQ(set_pad(3, 7, '\r'), 0);
  ASSERT_EQ(call(3, "100"), 0);
  ASSERT_TRUE(wait_state(3, chan_accepted));
  read_call_data(3);
  ASSERT_EQ(write_data(3, "abc"), 3);
  EXPECT_EQ(collect(3, 1000), ""); // held until the forwarding character
  EXPECT_EQ(io_status(3).out_state, 1);
  ASSERT_EQ(write_data(3, "\r"), 1);
  EXPECT_EQ(collect(3, 1000), "abc\r");

  ASSERT_EQ(set_pad(3, 7, 0), 0);
  ASSERT_EQ(set_pad(3, 8, 20), 0); // one second of idle time
  ASSERT_EQ(write_data(3, "xy"), 2);
  EXPECT_EQ(collect(3, 600), "");
  EXPECT_EQ(collect(3, 1000), "xy");

  // Idle means no new byte: typing a byte every 600 ms holds the bytes until the typing pauses.
  for (const char *b : {"p", "q", "r", "s"}) {
    ASSERT_EQ(write_data(3, b), 1);
    EXPECT_EQ(collect(3, 600), "");
  }
  EXPECT_EQ(collect(3, 1000), "pqrs");
}

// The sim line, except that the test can make it go away as a device that is unplugged does.
class LosableLine : public Line {
public:
  LosableLine(std::unique_ptr<Line> line, const bool &gone) : line_(std::move(line)), gone_(gone) {}
  bool open(std::string *why) override { return !gone_ && line_->open(why); }
  void close() override { line_->close(); }
  bool is_open() const override { return line_->is_open(); }
  bool lost() const override { return gone_ || line_->lost(); }
  int fd() const override { return line_->fd(); }
  short events() const override { return line_->events(); }
  void service(short revents, int64_t now_ms) override { line_->service(revents, now_ms); }
  int64_t deadline_ms() const override { return line_->deadline_ms(); }
  size_t write(const uint8_t *data, size_t n) override { return line_->write(data, n); }
  size_t read(uint8_t *out, size_t max) override { return line_->read(out, max); }
  size_t pending_out() const override { return line_->pending_out(); }
  bool set_params(const LineParams &p) override { return line_->set_params(p); }
  void set_dtr(bool on) override { line_->set_dtr(on); }
  void set_rts(bool on) override { line_->set_rts(on); }
  ModemLines modem() const override { return line_->modem(); }
  void send_break() override { line_->send_break(); }
  Line *inner() const { return line_.get(); }

private:
  std::unique_ptr<Line> line_;
  const bool &gone_;
};

class LineGoneTest : public PacketTest {
protected:
  LineGoneTest()
      : PacketTest([this](int port, std::string *why) -> std::unique_ptr<Line> {
          return std::make_unique<LosableLine>(sim_lines(port, why), gone);
        }) {}
  SimLine *sim() override {
    auto *l = dynamic_cast<LosableLine *>(driver.line());
    return l ? dynamic_cast<SimLine *>(l->inner()) : nullptr;
  }
  bool gone = false;
  LineFactory sim_lines = make_line_factory(clock, "sim", "");
};

// A line that goes away takes the calls with it: each is reported once as cleared, link lost,
// although the device now waits for its line.
TEST_F(LineGoneTest, CallsLostWithTheLineAreReportedOnce) {
  ASSERT_EQ(call(3, "100"), 0);
  ASSERT_TRUE(wait_state(3, chan_accepted));
  read_call_data(3);
  ASSERT_EQ(state(3).first, 3);
  gone = true;
  advance(50);
  ASSERT_EQ(driver.device_state(), device_waiting);
  EXPECT_EQ(state(3), std::make_pair(8, 13));
  EXPECT_EQ(state(3).first, 0);
  EXPECT_EQ(state(4).first, 0);
  gone = false;
  advance(2500); // opened again: character mode, channel 0 connected to the line
  ASSERT_EQ(driver.device_state(), device_char);
  EXPECT_EQ(state(0).first, 3);
}

// The listening end of a TCP cable in packet mode before any peer has connected: its link
// calls for the peer every T1, and the driver sleeps in between (no retry of output that no
// peer can take).
class ListenWithoutPeer : public CoreTest {
protected:
  ListenWithoutPeer() : CoreTest(make_line_factory(clock, "tcp-listen:0", "")) {}
};

TEST_F(ListenWithoutPeer, SleepsUntilTheNextLinkSetUp) {
  ASSERT_EQ(reset_port(1), 0);
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  for (int i = 0; i < 3; ++i) {
    driver.service();
    const int64_t wait = driver.deadline_ms() - clock.now_ms();
    EXPECT_GE(wait, 1000) << "pass " << i;
    clock.advance(std::max<int64_t>(wait, 1));
  }
  EXPECT_TRUE(trace.has("t1-sabm-resent"));
}

} // namespace

namespace {

struct Numbering {
  const char *name;
  int lapb_modulo, modulo;
  friend void PrintTo(const Numbering &n, std::ostream *os) { *os << n.name; }
};

// The port numbered modulo 128 at either level or both: the sim's node takes the same
// numbering, so the link comes up (SABME when LAPB counts to 128) and a call to the echo host
// carries more packets and frames than either count holds modulo 8.
class NumberedPacketTest : public PacketTest, public ::testing::WithParamInterface<Numbering> {
protected:
  NumberedPacketTest() : NumberedPacketTest(numbered_setup(GetParam())) {}

private:
  explicit NumberedPacketTest(std::shared_ptr<PortSetup> setup)
      : PacketTest(make_line_factory(clock, "sim", "", setup), make_packet_factory(trace, setup)) {}
  static std::shared_ptr<PortSetup> numbered_setup(const Numbering &n) {
    auto setup = std::make_shared<PortSetup>();
    setup->options.all[1].lapb_modulo = n.lapb_modulo;
    setup->options.all[1].modulo = n.modulo;
    return setup;
  }
};

TEST_P(NumberedPacketTest, CallToTheEchoHostCarriesEveryByte) {
  ASSERT_EQ(call(3, "100"), 0);
  ASSERT_TRUE(wait_state(3, chan_accepted));
  read_call_data(3);
  std::string sent;
  for (int i = 0; i < 1200; ++i)
    sent.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  for (size_t at = 0; at < sent.size();) {
    const int n = write_data(3, sent.substr(at, 200));
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
    got += collect(3, 200);
  }
  got += collect(3, 4000);
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(trace.has("link down"));
  ASSERT_EQ(clear(3, 2), 0);
  ASSERT_TRUE(wait_state(3, chan_idle));
}

INSTANTIATE_TEST_SUITE_P(Sim, NumberedPacketTest,
                         ::testing::Values(Numbering{"lapb128", 128, 8},
                                           Numbering{"packet128", 8, 128},
                                           Numbering{"both128", 128, 128}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
