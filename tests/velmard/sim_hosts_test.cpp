// The simulated network's hosts, reached from a DTE packet layer as the driver's would be.
#include "sim/hosts.h"
#include "x25/call_data.h"
#include "x25_pair.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace x25;
using namespace x25test;

namespace {

class SimHosts : public ::testing::Test {
protected:
  Pair line{Pair::dte_config(), sim::SimNetwork::node_config()};
  sim::SimNetwork net{line.dce};
  int64_t now = 0;

  void SetUp() override {
    net.set_date_source([] { return std::string("Tue Dec 22 03:00:00 UTC 2026"); });
    line.up();
  }
  void run() {
    line.pump(kRounds);
    net.tick(now);
    line.pump(kRounds);
  }
  static constexpr int kRounds = 200;
  int call(std::string_view address, int channel = 1) {
    const CallResult r = line.dte.call(channel, address, bytes_of("x"));
    EXPECT_EQ(r.result, Result::ok);
    run();
    return r.channel;
  }
  void type(int channel, std::string_view text) {
    EXPECT_EQ(line.dte.send(channel, bytes_of(text)), text.size());
    run();
  }
  std::string &got(int channel) { return line.dte_ev.received[channel]; }
};

} // namespace

TEST_F(SimHosts, EchoSendsBackWhatItGets) {
  const int ch = call("100");
  ASSERT_EQ(line.dte.state(ch), ChannelState::connected);
  EXPECT_EQ(line.dte.view(ch).accept_data, bytes_of("echo"));
  type(ch, "hello, echo\r");
  EXPECT_EQ(got(ch), "hello, echo\r");
  const std::string big(300, 'e');
  type(ch, big.substr(0, 256)); // what the window takes at once
  type(ch, big.substr(256));
  EXPECT_EQ(got(ch), "hello, echo\r" + big);
}

TEST_F(SimHosts, EchoThatCannotKeepUpStopsTakingInputAndLosesNothing) {
  const int ch = call("100");
  line.dte.set_receiver_busy(ch, true); // the console reads nothing for a while
  run();
  size_t taken = 0;
  for (int i = 0; i < 60; ++i) {
    taken += line.dte.send(ch, std::vector<uint8_t>(128, 'f'));
    run();
  }
  EXPECT_TRUE(line.dte.view(ch).peer_busy); // the host said RNR
  EXPECT_LT(taken, 60u * 128);
  line.dte.set_receiver_busy(ch, false);
  for (int i = 0; i < 20; ++i)
    run();
  EXPECT_FALSE(line.dte.view(ch).peer_busy);
  EXPECT_EQ(got(ch).size(), taken);
}

TEST_F(SimHosts, LoginDialogueDoesNotEchoThePassword) {
  const int ch = call("200");
  ASSERT_EQ(line.dte.state(ch), ChannelState::connected);
  EXPECT_TRUE(got(ch).ends_with("login: "));
  got(ch).clear();
  type(ch, "joe");
  EXPECT_EQ(got(ch), "joe");
  type(ch, "\r\n");
  EXPECT_EQ(got(ch), "joe\r\nPassword: ");
  got(ch).clear();
  type(ch, "s3cr");
  type(ch, "et\r");
  EXPECT_EQ(got(ch).find("s3cr"), std::string::npos);
  EXPECT_EQ(got(ch), "\r\nWelcome. Type help for the commands.\r\n$ ");
  got(ch).clear();
  type(ch, "echo hi there\r");
  EXPECT_EQ(got(ch), "echo hi there\r\nhi there\r\n$ ");
  got(ch).clear();
  type(ch, "date\r");
  EXPECT_EQ(got(ch), "date\r\nTue Dec 22 03:00:00 UTC 2026\r\n$ ");
  got(ch).clear();
  type(ch, "help\r");
  EXPECT_NE(got(ch).find("help, date, echo TEXT, bye"), std::string::npos);
  got(ch).clear();
  type(ch, "what\b\b\b\bwho\r");
  EXPECT_NE(got(ch).find("unknown command: who"), std::string::npos);
  got(ch).clear();
  type(ch, "bye\r");
  EXPECT_NE(got(ch).find("Goodbye\r\n"), std::string::npos);
  EXPECT_EQ(line.dte.state(ch), ChannelState::cleared);
  EXPECT_EQ(velmard::console_clear_cause(line.dte.view(ch).clear), 0);
}

TEST_F(SimHosts, CharacterGeneratorFollowsFlowControl) {
  const int ch = call("300");
  ASSERT_EQ(line.dte.state(ch), ChannelState::connected);
  EXPECT_TRUE(got(ch).starts_with(" !\"#$%&'()*+,-./0123456789"));
  EXPECT_EQ(got(ch).substr(72, 3), "\r\n!");
  line.dte.set_receiver_busy(ch, true);
  run();
  const size_t stopped = got(ch).size();
  for (int i = 0; i < 5; ++i)
    run();
  EXPECT_EQ(got(ch).size(), stopped);
  line.dte.set_receiver_busy(ch, false);
  run();
  EXPECT_GT(got(ch).size(), stopped);
  ASSERT_EQ(line.dte.clear(ch, 0), Result::ok);
  run();
  EXPECT_EQ(line.dte.state(ch), ChannelState::ready);
}

TEST_F(SimHosts, DiscardTakesDataAndAnswersNothing) {
  const int ch = call("400");
  type(ch, "into the void");
  EXPECT_EQ(got(ch), "");
  EXPECT_EQ(line.dte.state(ch), ChannelState::connected);
  EXPECT_EQ(line.dte.unacknowledged(ch), 0);
  EXPECT_EQ(net.data_received(), 13u); // what a throughput measurement counts
}

TEST_F(SimHosts, BusyAndUnknownAddressesAreCleared) {
  const std::pair<const char *, int> cases[] = {{"500", 1}, {"123", 7}, {"1000", 7}};
  for (const auto &[address, cause] : cases) {
    const int ch = call(address, 2);
    EXPECT_EQ(line.dte.state(ch), ChannelState::cleared) << address;
    EXPECT_EQ(velmard::console_clear_cause(line.dte.view(ch).clear), cause) << address;
    line.dte.acknowledge_cleared(ch);
  }
  // The node's channels are free again.
  EXPECT_EQ(line.dce.state(0), ChannelState::ready);
}

TEST_F(SimHosts, WaitingChannelGetsTheCallFrom999) {
  ASSERT_EQ(line.dte.listen(4), Result::ok);
  net.note_waiting(4);
  net.note_waiting(4); // asked twice: still one call
  EXPECT_EQ(net.deadline_ms(), 2000);
  now = 1999;
  run();
  EXPECT_EQ(line.dte.state(4), ChannelState::waiting);
  now = 2000;
  run();
  ASSERT_EQ(line.dte.state(4), ChannelState::incoming);
  const CallInfo call = line.dte.view(4).call;
  EXPECT_EQ(build_call_data(call.calling, call.user_data), bytes_of("999*hello"));
  EXPECT_EQ(net.deadline_ms(), -1);
  now = 5000;
  run();
  const auto calls =
      std::count_if(line.dce_trace.begin(), line.dce_trace.end(),
                    [](const std::string &l) { return l.ends_with("call-request"); });
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(line.dte.accept(4, {}), Result::ok);
  run();
  EXPECT_EQ(got(4), "hello from 999\r\n");
  got(4).clear();
  type(4, "echo me");
  EXPECT_EQ(got(4), "echo me");
}

TEST_F(SimHosts, CallFrom999WithNobodyWaitingIsDropped) {
  ASSERT_EQ(line.dte.listen(4), Result::ok);
  net.note_waiting(4);
  ASSERT_EQ(line.dte.stop_listening(4), Result::ok);
  now = 2000;
  run();
  for (int c = 0; c < kChannels; ++c) {
    EXPECT_EQ(line.dte.state(c), ChannelState::ready);
    EXPECT_EQ(line.dce.state(c), ChannelState::ready);
  }
}
