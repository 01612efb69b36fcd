// X.29: the PAD message codec, the X.3 parameters it acts on, the Q-bit input of the ports,
// and the driver as the PAD side of an X.29 call to the sim's hosts (login, PAD parameters),
// with tshark decoding the capture as X.29.
#include "core_fixture.h"

#include <filesystem>
#include <unistd.h>

#include "base/capture.h"
#include "driver/qualified_input.h"
#include "tshark.h"
#include "x29/pad_message.h"
#include "x29/x3_params.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- codec

// Every message kind, as X.29 codes it: the bytes, what they decode into, and back.
TEST(X29Codec, EachMessageKindDecodesAndEncodesAsX29CodesIt) {
  struct Case {
    Bytes bytes;
    x29::Kind kind;
    std::string text;
    bool round_trip; // encode(decode(bytes)) == bytes
  };
  const Case cases[] = {
      {{0x00, 0x02, 0x01, 0x87, 0x02},
       x29::Kind::parameter_indication,
       "parameter-indication 2:1 7:error(2)",
       true},
      {{0x01}, x29::Kind::invitation_to_clear, "invitation-to-clear", true},
      {{0x02, 0x02, 0x00, 0x03, 0x02}, x29::Kind::set, "set 2:0 3:2", true},
      {{0x02}, x29::Kind::set, "set", true},
      {{0x03}, x29::Kind::indication_of_break, "indication-of-break", true},
      {{0x03, 0x08, 0x01}, x29::Kind::indication_of_break, "indication-of-break 8:1", true},
      {{0x04, 0x02, 0x00, 0x04, 0x00}, x29::Kind::read, "read 2 4", true},
      {{0x04}, x29::Kind::read, "read", true},
      {{0x05, 0x01, 0x0c}, x29::Kind::error, "error type 1 code 0x0c", true},
      {{0x05, 0x00}, x29::Kind::error, "error type 0", true},
      {{0x06, 0x02, 0x01}, x29::Kind::set_and_read, "set-and-read 2:1", true},
      {{0x07, 0x31, 0x32}, x29::Kind::reselection, "reselection code 0x07", true},
      // Faults: what an error message answers with.
      {{0x0c, 0x01}, x29::Kind::unknown, "unknown code 0x0c", false},
      {{0x02, 0x02}, x29::Kind::invalid, "invalid code 0x02", false},
      {{0x01, 0x00}, x29::Kind::invalid, "invalid code 0x01", false},
      {{0x05}, x29::Kind::invalid, "invalid code 0x05", false},
      {{}, x29::Kind::invalid, "invalid code 0x00", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const x29::Message m = x29::decode(c.bytes);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(x29::describe(m), c.text);
    if (c.round_trip) {
      EXPECT_EQ(x29::encode(m), c.bytes);
    }
  }
  EXPECT_EQ(x29::decode(Bytes{0x0c}).fault, x29::error_type::kUnrecognisedCode);
  EXPECT_EQ(x29::decode(Bytes{0x02, 0x02}).fault, x29::error_type::kBadParameterField);
  EXPECT_EQ(x29::decode(Bytes(x29::kMaxMessage + 2, 0x00)).fault, x29::error_type::kTooLong);
  // An error answering a message shorter than an octet names no message code.
  EXPECT_EQ(x29::encode(x29::make_error(x29::error_type::kShorterThanOctet, 0)), (Bytes{0x05, 0}));
}

TEST(X29Codec, ProtocolIdIsTheFirstFourOctetsOfTheCallUserData) {
  EXPECT_TRUE(x29::is_x29_call(Bytes{1, 0, 0, 0}));
  EXPECT_TRUE(x29::is_x29_call(Bytes{1, 0, 0, 0, 'h', 'i'}));
  EXPECT_FALSE(x29::is_x29_call(Bytes{1, 0, 0}));
  EXPECT_FALSE(x29::is_x29_call(Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(x29::is_x29_call(Bytes{}));
}

// ---------------------------------------------------------------- X.3 parameters

struct PadState {
  x29::ConsolePad pad{};
  x29::BreakState brk;
  x29::Profile initial;
  std::optional<x29::Message> take(const Bytes &msg) {
    return x29::apply(x29::decode(msg), pad, brk, initial);
  }
  static std::string text(const std::optional<x29::Message> &m) {
    return m ? x29::describe(*m) : "none";
  }
};

TEST(X3Params, SetReadAndSetAndReadActOnTheConsolesParameters) {
  struct Case {
    const char *what;
    Bytes message;
    std::string answer;
  };
  const Case cases[] = {
      {"a set that goes through is not answered",
       {0x02, 0x02, 0x01, 0x03, 0x02, 0x04, 0x0a},
       "none"},
      {"a read lists what was asked",
       {0x04, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00},
       "parameter-indication 2:1 3:2 4:10"},
      {"a read of all lists every parameter kept",
       {0x04},
       "parameter-indication 2:1 3:2 4:10 7:5 8:0 13:0"},
      {"a set answers only what failed: not kept, value not allowed",
       {0x02, 0x02, 0x00, 0x01, 0x01, 0x07, 0x08, 0x0d, 0x04},
       "parameter-indication 1:error(1) 7:error(2)"},
      {"set-and-read answers every one",
       {0x06, 0x02, 0x01, 0x09, 0x00, 0x08, 0x01},
       "parameter-indication 2:1 9:error(1) 8:1"},
      {"after the national marker nothing is kept",
       {0x04, 0x00, 0x00, 0x02, 0x00},
       "parameter-indication 0:error(1) 2:error(1)"},
      {"an indication of break's parameters are confirmed",
       {0x03, 0x08, 0x00},
       "parameter-indication 8:0"},
  };
  PadState s;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PadState::text(s.take(c.message)), c.answer);
  }
  // What the console's PAD menu reads: echo on, forward character CR, forward time 10, LF on
  // CR set by parameter 13.
  EXPECT_EQ(s.pad[1], 1);
  EXPECT_EQ(s.pad[7], 0x0d);
  EXPECT_EQ(s.pad[8], 10);
  EXPECT_EQ(s.pad[5], 1);
  EXPECT_EQ(s.brk.action, 5); // 7:8 (escape to a command state) was refused
}

TEST(X3Params, SetWithoutParametersGoesBackToTheInitialProfile) {
  PadState s;
  s.initial.pad[7] = 0x0d;
  s.pad = s.initial.pad;
  s.take({0x02, 0x02, 0x01, 0x03, 0x00, 0x08, 0x01});
  EXPECT_EQ(s.pad[1], 1);
  EXPECT_EQ(s.pad[7], 0);
  EXPECT_EQ(PadState::text(s.take({0x06})), "parameter-indication 2:0 3:2 4:0 7:5 8:0 13:0");
  EXPECT_EQ(s.pad, s.initial.pad);
  EXPECT_EQ(s.brk, s.initial.brk);
}

TEST(X3Params, AForwardCharacterOtherThanCrReadsAsItsClass) {
  PadState s;
  const std::pair<int, int> cases[] = {{'a', 1},   {0x1b, 4},  {0x7f, 8}, {0x03, 16},
                                       {0x0a, 32}, {0x01, 64}, {'#', 0}};
  for (auto [ch, cls] : cases) {
    s.pad[7] = static_cast<int16_t>(ch);
    EXPECT_EQ(x29::read_param(s.pad, s.brk, x29::x3::kForwarding), cls) << ch;
  }
}

// ---------------------------------------------------------------- Q-bit input

struct Recorder : PacketEvents {
  std::string data;
  std::vector<std::pair<Bytes, bool>> messages;
  void on_call_connected(int, const std::vector<uint8_t> &) override {}
  void on_incoming_call(int, const std::string &, const std::vector<uint8_t> &) override {}
  void on_call_cleared(int, int, const char *) override {}
  void on_clear_confirmed(int) override {}
  void on_data(int, const uint8_t *d, size_t n) override {
    data.append(reinterpret_cast<const char *>(d), n);
  }
  void on_qualified_data(int, const uint8_t *d, size_t n, bool too_long) override {
    messages.push_back({Bytes(d, d + n), too_long});
  }
  void on_interrupt(int, std::span<const uint8_t>) override {}
  void on_reset(int, int, uint8_t, uint8_t, bool) override {}
  void on_link_state(bool) override {}
};

TEST(QualifiedInput, AQBitMessageOverAnMBitSequenceIsHandedOverWholeAndApartFromData) {
  Trace trace;
  trace.keep_lines(true);
  Recorder r;
  QualifiedInput q;
  const Bytes a = {0x00, 0x02}, b = {0x01}, text = {'h', 'i'};
  q.take(3, a, true, true, r, trace);
  EXPECT_TRUE(r.messages.empty()); // not before its last packet
  q.take(3, b, false, true, r, trace);
  q.take(3, text, false, false, r, trace);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].first, (Bytes{0x00, 0x02, 0x01}));
  EXPECT_FALSE(r.messages[0].second);
  EXPECT_EQ(r.data, "hi");

  // Cut short by data without the Q bit: dropped, the data goes on.
  q.take(3, a, true, true, r, trace);
  q.take(3, text, false, false, r, trace);
  EXPECT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.data, "hihi");
  EXPECT_TRUE(trace.has("channel 3 q-bit message of 2 bytes dropped"));

  // Longer than a message may be: only its start, flagged.
  const Bytes big(300, 0x02);
  q.take(3, big, true, true, r, trace);
  q.take(3, big, false, true, r, trace);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[1].first.size(), x29::kMaxMessage);
  EXPECT_TRUE(r.messages[1].second);

  // A reset loses a message under way; the next one starts afresh.
  q.take(3, a, true, true, r, trace);
  q.drop(3, trace, "call reset");
  q.take(3, b, false, true, r, trace);
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[2].first, (Bytes{0x01}));
}

// ---------------------------------------------------------------- the driver and the sim

// Packet mode on the sim line, the port's calls carrying the X.29 protocol identifier.
class X29SimTest : public CoreTest {
protected:
  X29SimTest()
      : CoreTest(
            [this](int port, std::string *why) {
              return make_line_factory(clock, "sim", "", setup)(port, why);
            },
            [this](Line &line, bool dte, bool xon, PacketEvents &ev) {
              return make_packet_factory(trace, setup)(line, dte, xon, ev);
            }) {
    setup->options.all[1].protocol_id = {1, 0, 0, 0};
    // Every call is captured, for the test that has tshark decode it.
    path = (std::filesystem::temp_directory_path() /
            ("velmard-x29-" + std::to_string(getpid()) + ".eyesdn"))
               .string();
    if (capture.open(path.c_str())) setup->capture = &capture;
  }
  void TearDown() override { std::filesystem::remove(path); }
  void SetUp() override {
    ASSERT_EQ(reset_port(1), 0);
    advance(300);
    read_data(0, 300);
    ASSERT_EQ(write_data(0, std::string(6, '\x1b')), 6);
    ASSERT_EQ(request(0, fn_packet_mode), 0);
    advance(2000);
    ASSERT_TRUE(trace.has("link up"));
  }
  int read_pad(int ch, int n) {
    const uint16_t v = seg.word(-1);
    EXPECT_EQ(request(ch, fn_read_pad, seg.word(static_cast<int16_t>(n)), v), 0);
    return seg.get(v);
  }
  std::pair<int, int> state(int ch) {
    const uint16_t s = seg.word(-1), c = seg.word(-1);
    EXPECT_EQ(request(ch, fn_chan_state, s, c), 0);
    return {seg.get(s), seg.get(c)};
  }
  void connect(int ch, const std::string &address) {
    ASSERT_EQ(call(ch, address), 0);
    ASSERT_TRUE(wait_state(ch, chan_accepted));
    const uint16_t cap = seg.word(131), count = seg.word(-1), spare = seg.word(0);
    ASSERT_EQ(request(ch, fn_read_call_data, buf, cap, count, spare), 0);
  }
  static bool has_pad_bytes(const std::string &s) {
    for (char c : s)
      if (c >= 0 && c < 8) return true; // every PAD message starts with a code 0..7
    return false;
  }

  std::shared_ptr<PortSetup> setup = std::make_shared<PortSetup>();
  Capture capture;
  std::string path;
};

TEST_F(X29SimTest, LoginHostSteersTheEchoAndThePadClearsWhenInvited) {
  connect(1, "200");
  const std::string banner = collect(1, 500);
  EXPECT_NE(banner.find("login: "), std::string::npos) << banner;
  EXPECT_FALSE(has_pad_bytes(banner));
  EXPECT_TRUE(trace.has("x29 ch 1 in set 2:1"));
  EXPECT_EQ(read_pad(1, 1), 1); // P R: echo enabled = Y at the login prompt

  // The PAD echoes the user name (the host does not), then the host turns the echo off.
  ASSERT_EQ(write_data(1, "joe\r"), 4);
  const std::string after_user = read_data(1) + collect(1, 500);
  EXPECT_EQ(after_user.substr(0, 4), "joe\r") << after_user;
  EXPECT_EQ(after_user.find("joe", 1), std::string::npos) << after_user; // no second echo
  EXPECT_NE(after_user.find("Password: "), std::string::npos) << after_user;
  EXPECT_EQ(read_pad(1, 1), 0); // N at the password prompt

  ASSERT_EQ(write_data(1, "secret\r"), 7);
  const std::string after_password = read_data(1) + collect(1, 500);
  EXPECT_EQ(after_password.find("secret"), std::string::npos) << after_password;
  EXPECT_NE(after_password.find("Welcome."), std::string::npos);
  EXPECT_EQ(read_pad(1, 1), 1);

  trace.clear();
  ASSERT_EQ(write_data(1, "bye\r"), 4);
  // The invitation waits behind what the host sent before it until the console has read that.
  for (int t = 0; t < 100 && !trace.has("x29 ch 1 in invitation-to-clear"); ++t)
    advance(50);
  ASSERT_TRUE(trace.has("x29 ch 1 in invitation-to-clear"));
  advance(2000);
  EXPECT_EQ(driver.chan_state(1), chan_connected);
  EXPECT_FALSE(trace.has("x29 ch 1 cleared on the host's invitation"));
  const std::string last = read_data(1);
  EXPECT_NE(last.find("Goodbye\r\n"), std::string::npos) << last; // all that came before
  EXPECT_FALSE(has_pad_bytes(last));
  ASSERT_TRUE(wait_state(1, chan_cleared));
  EXPECT_EQ(state(1), std::make_pair(8, 0)); // reported as any clearing by the far end
  EXPECT_EQ(driver.chan_state(1), chan_idle);
  EXPECT_TRUE(trace.has("x29 ch 1 cleared on the host's invitation"));
  EXPECT_TRUE(trace.has("x25 ch 1 p4->p6 clear-request"));
  advance(500);
  EXPECT_EQ(driver.chan_state(1), chan_idle);
}

TEST_F(X29SimTest, ParametersHostShowsWhatThePadKeeps) {
  ASSERT_EQ(set_pad(2, 7, 0x0d), 0);
  connect(2, "600");
  const std::string first = collect(2, 500);
  EXPECT_NE(first.find("PAD parameters: 2:0 3:2 4:0 7:5 8:0 13:0\r\n"), std::string::npos) << first;
  EXPECT_TRUE(trace.has("x29 ch 2 in read"));
  EXPECT_TRUE(trace.has("x29 ch 2 out parameter-indication 2:0 3:2 4:0 7:5 8:0 13:0"));
  // What the operator sets in the PAD menu is what the host reads next.
  ASSERT_EQ(set_pad(2, 1, 1), 0);
  ASSERT_EQ(set_pad(2, 8, 20), 0);
  ASSERT_EQ(write_data(2, "\r"), 1);
  const std::string second = collect(2, 500);
  EXPECT_NE(second.find("PAD parameters: 2:1 3:2 4:20 7:5 8:0 13:0\r\n"), std::string::npos)
      << second;
}

class PlainSimTest : public X29SimTest {
protected:
  PlainSimTest() { setup->options.all[1].protocol_id.clear(); }
};

TEST_F(PlainSimTest, WithoutTheProtocolIdTheLoginHostEchoesItselfAndNoPadMessageGoes) {
  connect(3, "200");
  EXPECT_NE(collect(3, 500).find("login: "), std::string::npos);
  ASSERT_EQ(write_data(3, "joe\r"), 4);
  EXPECT_NE(collect(3, 500).find("joe"), std::string::npos); // the host's own echo
  EXPECT_EQ(read_pad(3, 1), 0);
  EXPECT_FALSE(trace.has("x29 ch 3"));
}

TEST_F(X29SimTest, OperatorsBreakSendsAnInterruptAndAnIndicationOfBreak) {
  connect(4, "600");
  collect(4, 500);
  ASSERT_EQ(request(4, fn_send_break), 0);
  advance(200);
  EXPECT_TRUE(trace.has("channel 4 interrupt sent"));
  EXPECT_TRUE(trace.has("x29 ch 4 out indication-of-break"));
}

TEST_F(X29SimTest, TsharkDecodesThePadMessagesAsX29) {
  ASSERT_TRUE(capture.is_open());
  connect(5, "600");
  collect(5, 500);
  ASSERT_EQ(request(5, fn_clear_call, seg.word(0), seg.word(60)), 0);
  advance(500);
  if (!tshark::installed())
    GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
  const auto rows = tshark::rows(path, "x29");
  SCOPED_TRACE(tshark::joined(rows));
  EXPECT_TRUE(tshark::faults(path).empty()) << tshark::joined(tshark::faults(path));
  EXPECT_TRUE(tshark::any(rows, "X.29", "Read"));
  EXPECT_TRUE(tshark::any(rows, "X.29", "Parameter indication"));
}

} // namespace
