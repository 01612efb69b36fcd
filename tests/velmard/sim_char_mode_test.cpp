// The sim network's access port in character mode: the driver going to packet mode on its own
// (its LAPB SABM) takes the port to packet mode as the escapes do, and bytes that only look
// like the start of a frame are still echoed as typed.
#include "core_fixture.h"

namespace {

class SimCharMode : public CoreTest {
protected:
  explicit SimCharMode(LineFactory lines = {}, PacketFactory packets = {})
      : CoreTest(std::move(lines), std::move(packets)) {}
  void SetUp() override {
    ASSERT_EQ(reset_port(1), 0);
    advance(300);
    read_data(0, 300); // the greeting
  }
  std::string echo_of(const std::string &typed) {
    EXPECT_EQ(write_data(0, typed), static_cast<int>(typed.size()));
    std::string got;
    for (int i = 0; i < 10; ++i) {
      advance(50);
      got += read_data(0, 300);
    }
    return got;
  }
};

TEST_F(SimCharMode, TheDriversSabmTakesThePortToPacketMode) {
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  advance(2000);
  EXPECT_TRUE(sim()->packet_mode());
  EXPECT_TRUE(trace.has("link up"));
  seg.put(buf, "100");
  ASSERT_EQ(request(1, fn_call_request, buf, seg.word(3), seg.word(0)), 0);
  for (int i = 0; i < 40 && driver.chan_state(1) != chan_accepted; ++i)
    advance(50);
  EXPECT_EQ(driver.chan_state(1), chan_accepted) << "the echo host accepts the call";
}

TEST_F(SimCharMode, FlagBytesThatAreNoSabmAreEchoedAsTyped) {
  const struct {
    const char *typed;
    const char *echo;
  } cases[] = {
      {"~a", "~a"},
      {"a~~b", "a~~b"},
      {"~\x01x", "~\x01x"},
      {"~\x03?zz~q", "~\x03?zz~q"}, // address and control, then no FCS that fits
  };
  for (const auto &c : cases) {
    EXPECT_EQ(echo_of(c.typed), c.echo) << c.typed;
    EXPECT_FALSE(sim()->packet_mode()) << c.typed;
  }
  // The typed line still counts: PACKET is announced.
  EXPECT_NE(echo_of("\rPACKET\r").find("\x1b\x1b\x1b\x1b"), std::string::npos);
}

// A port numbered modulo 128 at the link level: its SABME takes the port to packet mode as
// the SABM does, and the node answers in the same numbering.
class SimCharModeExtended : public SimCharMode {
protected:
  SimCharModeExtended() : SimCharModeExtended(extended()) {}

private:
  explicit SimCharModeExtended(std::shared_ptr<PortSetup> setup)
      : SimCharMode(make_line_factory(clock, "sim", "", setup), make_packet_factory(trace, setup)) {
  }
  static std::shared_ptr<PortSetup> extended() {
    auto setup = std::make_shared<PortSetup>();
    setup->options.all[1].lapb_modulo = 128;
    return setup;
  }
};

TEST_F(SimCharModeExtended, TheDriversSabmeTakesThePortToPacketMode) {
  ASSERT_EQ(request(0, fn_packet_mode), 0);
  advance(2000);
  EXPECT_TRUE(sim()->packet_mode());
  EXPECT_TRUE(trace.has("link up"));
}

} // namespace
