// The packet layer over the link layer: a DTE's packet layer and the simulated network's node
// (packet layer and hosts), each on a LAPB end, joined by a byte pipe on a manual clock.
#include "lapb/lapb.h"
#include "sim/hosts.h"
#include "x25/packet_layer.h"
#include "x25_pair.h"

#include <gtest/gtest.h>

#include <random>

using namespace x25;
using namespace x25test;

namespace {

struct End {
  std::deque<uint8_t> in; // bytes on their way to this end
  std::unique_ptr<lapb::Lapb> link;
  std::unique_ptr<PacketLayer> layer;
};

class X25OverLapb : public ::testing::Test {
protected:
  End dte, node;
  Recorder console;
  std::unique_ptr<sim::SimNetwork> net;
  std::mt19937 rng{5};
  int noise_per_mille = 0; // chance of a corrupted byte on the line
  int64_t now = 0;
  int resets = 0;

  void SetUp() override {
    wire(dte, node, true, Pair::dte_config(), &console);
    wire(node, dte, false, sim::SimNetwork::node_config(), nullptr);
    net = std::make_unique<sim::SimNetwork>(*node.layer);
    net->set_date_source([] { return std::string("today"); });
    dte.link->start(now);
    run(2000);
    ASSERT_TRUE(dte.layer->ready());
  }

  void wire(End &self, End &peer, bool is_dte, Config cfg, Listener *listener) {
    lapb::Config lc;
    lc.dte = is_dte;
    lapb::Lapb::Callbacks cb;
    cb.write_line = [this, &peer](const uint8_t *p, size_t n) {
      for (size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        if (noise_per_mille > 0 && static_cast<int>(rng() % 1000) < noise_per_mille) b ^= 0x10;
        peer.in.push_back(b);
      }
      return n;
    };
    self.link = std::make_unique<lapb::Lapb>(lc, cb);
    self.layer = std::make_unique<PacketLayer>(
        cfg,
        [&self](std::span<const uint8_t> p) {
          ASSERT_TRUE(self.link->send(p.data(), p.size()));
          self.link->flush();
          self.layer->set_link_busy(!self.link->can_send());
        },
        listener,
        [this](std::string_view l) {
          if (l.find("reset-") != std::string_view::npos) ++resets;
        });
    self.link->set_events(self.layer.get());
  }

  // Runs both ends for ms milliseconds of line time, 10 ms a step, 64 bytes a step each way
  // (a line of about 64 kbit/s).
  void run(int ms) {
    for (int t = 0; t < ms; t += 10) {
      now += 10;
      for (End *e : {&dte, &node}) {
        uint8_t buf[64];
        size_t n = 0;
        while (n < sizeof buf && !e->in.empty()) {
          buf[n++] = e->in.front();
          e->in.pop_front();
        }
        if (n > 0) e->link->on_line_bytes(buf, n, now);
        e->link->tick(now);
        e->layer->set_link_busy(!e->link->can_send());
        e->layer->tick(now);
      }
      net->tick(now);
    }
  }
};

} // namespace

TEST_F(X25OverLapb, LoginDialogueOverTheLink) {
  ASSERT_EQ(dte.layer->call(2, "200", {}).result, Result::ok);
  run(500);
  ASSERT_EQ(dte.layer->state(2), ChannelState::connected);
  EXPECT_EQ(dte.layer->view(2).accept_data, bytes_of("login"));
  for (std::string_view line : {"ann\r", "pw\r", "echo over lapb\r", "date\r", "bye\r"}) {
    dte.layer->send(2, bytes_of(line));
    run(300);
  }
  const std::string &got = console.received[2];
  EXPECT_NE(got.find("ann\r\nPassword: \r\nWelcome."), std::string::npos);
  EXPECT_NE(got.find("over lapb\r\n$ "), std::string::npos);
  EXPECT_NE(got.find("today\r\n"), std::string::npos);
  EXPECT_EQ(got.find("pw"), std::string::npos);
  EXPECT_EQ(dte.layer->state(2), ChannelState::cleared);
  EXPECT_EQ(dte.layer->view(2).clear.x25_cause, clear_cause::kDteSpecific); // cause 0
}

TEST_F(X25OverLapb, CharacterGeneratorOnANoisyLineLosesNothing) {
  noise_per_mille = 1; // about one frame in eight is hit
  ASSERT_EQ(dte.layer->call(0, "300", {}).result, Result::ok);
  run(1000);
  ASSERT_EQ(dte.layer->state(0), ChannelState::connected);
  for (int i = 0; i < 10; ++i) {
    dte.layer->set_receiver_busy(0, i % 3 == 0);
    run(500);
  }
  dte.layer->set_receiver_busy(0, false);
  run(20'000); // LAPB recovers what was hit; a frame lost at the end of a burst costs T1
  const std::string &got = console.received[0];
  ASSERT_GT(got.size(), 5000u);
  // The generator's lines follow one another without a byte lost, doubled or changed.
  for (size_t i = 0; i + 74 <= got.size(); i += 74) {
    const size_t line = i / 74;
    ASSERT_EQ(got[i], static_cast<char>(' ' + line % 95)) << "line " << line;
    ASSERT_EQ(got.substr(i + 72, 2), "\r\n") << "line " << line;
  }
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(dte.layer->state(0), ChannelState::connected);
}

TEST_F(X25OverLapb, ManyCallsAtOnceFitTheLinkQueue) {
  for (int c = 0; c < kChannels; ++c)
    ASSERT_EQ(dte.layer->call(c, "100", {}).result, Result::ok);
  run(1000);
  size_t taken[kChannels] = {};
  for (int round = 0; round < 5; ++round) {
    for (int c = 0; c < kChannels; ++c)
      taken[c] += dte.layer->send(c, std::vector<uint8_t>(200, static_cast<uint8_t>('a' + c)));
    run(300);
  }
  run(3000);
  for (int c = 0; c < kChannels; ++c) {
    ASSERT_EQ(dte.layer->state(c), ChannelState::connected) << c;
    EXPECT_GT(taken[c], 0u);
    EXPECT_EQ(console.received[c], std::string(taken[c], static_cast<char>('a' + c))) << c;
  }
  EXPECT_EQ(resets, 0);
}

TEST_F(X25OverLapb, LostLinkEndsTheCallsWithCause13) {
  ASSERT_EQ(dte.layer->call(1, "100", {}).result, Result::ok);
  run(500);
  ASSERT_EQ(dte.layer->state(1), ChannelState::connected);
  node.link->reset(); // the far end's link layer starts afresh without a word
  dte.layer->send(1, bytes_of("anyone there?"));
  run(60'000);
  EXPECT_EQ(dte.layer->state(1), ChannelState::cleared);
  EXPECT_EQ(dte.layer->view(1).clear.origin, ClearOrigin::link_down);
}
