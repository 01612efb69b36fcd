// The packet layer over a link whose queue is full: no packet is ever dropped. What the link
// refuses (an acknowledgement, a reset or clear request, data) waits in the layer, in order,
// and goes as the link takes it; data waits behind it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "stack/packet_link.h"
#include "x25/packet_layer.h"
#include "x25_pair.h"

using namespace x25;
using namespace x25test;

namespace {

// A link with room for limit packets; what it took waits until carry() hands it to the peer.
class GatedLink : public stack::PacketLink {
public:
  explicit GatedLink(size_t limit) : limit_(limit) {}
  void set_events(stack::LinkEvents *events) override { events_ = events; }
  void start(int64_t) override {}
  void stop(int64_t) override {}
  bool stopped() const override { return false; }
  void line_dropped(int64_t) override {}
  void set_xon_xoff(bool) override {}
  void service(int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  bool send(std::span<const uint8_t> packet) override {
    if (!can_send()) return false;
    queue.emplace_back(packet.begin(), packet.end());
    return true;
  }
  bool can_send() const override { return queue.size() < limit_; }
  bool is_up() const override { return true; }

  void up() { events_->link_up(); }
  // Hands the oldest packet to peer; false when none waits.
  bool carry(stack::LinkEvents &peer) {
    if (queue.empty()) return false;
    const std::vector<uint8_t> p = std::move(queue.front());
    queue.pop_front();
    peer.on_packet(p);
    return true;
  }

  std::deque<std::vector<uint8_t>> queue;
  size_t limit_;

private:
  stack::LinkEvents *events_ = nullptr;
};

class X25LinkQueue : public ::testing::Test {
protected:
  GatedLink dte_link{1000}, dce_link{1000};
  Recorder dte_ev, dce_ev;
  std::vector<std::string> dte_trace;
  PacketLayer dte{Pair::dte_config(), dte_link, &dte_ev,
                  [this](std::string_view l) { dte_trace.emplace_back(l); }};
  PacketLayer dce{Pair::dce_config(), dce_link, &dce_ev};
  int64_t now = 0;

  // Carries every packet both ways, ticking both layers (so that what waits in them goes).
  void pump() {
    for (int i = 0; i < 1000; ++i) {
      now += 1;
      dte.tick(now);
      dce.tick(now);
      dte.set_link_busy(!dte_link.can_send());
      dce.set_link_busy(!dce_link.can_send());
      // Both ends carry in every pass, whatever the first one moved.
      const bool dte_moved = dte_link.carry(dce);
      const bool dce_moved = dce_link.carry(dte);
      const bool moved = dte_moved || dce_moved;
      if (!moved && dte_link.queue.empty() && dce_link.queue.empty()) return;
    }
  }

  bool traced(std::string_view text) const {
    for (const auto &l : dte_trace)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  int connect() {
    dce_ev.on_call = [this](int c, const CallInfo &) { dce.accept(c, {}); };
    const CallResult r = dte.call(0, "100", {});
    EXPECT_EQ(r.result, Result::ok);
    pump();
    EXPECT_EQ(dte.state(r.channel), ChannelState::connected);
    return r.channel;
  }

  void SetUp() override {
    dte_link.up();
    dce_link.up();
    pump();
    ASSERT_TRUE(dte.ready());
    ASSERT_TRUE(dce.ready());
  }
};

// The DTE's link is full of its own data when the other end's data comes in: the RR that
// acknowledges it, and a reset request made meanwhile, wait for room instead of being dropped.
// Without the RR the other end's window would stay shut for good, without a word.
TEST_F(X25LinkQueue, AnswersWaitForRoomAndGoInOrder) {
  const int c = connect();
  const int peer = dce.channel_for_lcn(dte.view(c).lcn);
  ASSERT_GE(peer, 0);
  dte_link.limit_ = 2;
  EXPECT_EQ(dte.send(c, bytes_of("ab")), 2u);
  EXPECT_EQ(dte.send(c, bytes_of("cd")), 2u); // the window (2) and the link's queue are full
  EXPECT_FALSE(dte.can_send(c));
  EXPECT_EQ(dce.send(peer, bytes_of("xy")), 2u);
  ASSERT_TRUE(dce_link.carry(dte)); // the DTE owes an RR and has no room for it
  now += 10;
  dte.tick(now);
  EXPECT_EQ(dte_ev.received[c], "xy");
  EXPECT_EQ(dce.unacknowledged(peer), 1);
  EXPECT_EQ(dte_link.queue.size(), 2u);
  EXPECT_FALSE(traced("x25 packet dropped"));
  EXPECT_TRUE(traced("x25 packet held: link queue full"));
  // Room again: the DTE's data, then its RR, arrive in order; the window opens both ways.
  pump();
  EXPECT_EQ(dce_ev.received[peer], "abcd");
  EXPECT_EQ(dce.unacknowledged(peer), 0) << "the RR was lost";
  EXPECT_EQ(dte.unacknowledged(c), 0);
  EXPECT_TRUE(dce.can_send(peer));
  EXPECT_TRUE(dte.can_send(c));
  // A reset request and a clear request made while the link has no room both go, in order:
  // the other end hears of the reset, then of the clearing.
  dte_link.limit_ = 0;
  ASSERT_EQ(dte.reset(c), Result::ok);
  ASSERT_EQ(dte.clear(c, 2), Result::ok);
  EXPECT_FALSE(dte.can_send(c));
  now += 10;
  dte.tick(now);
  EXPECT_TRUE(dte_link.queue.empty());
  dte_link.limit_ = 1000;
  pump();
  EXPECT_TRUE(dce_ev.saw("reset " + std::to_string(peer) + " by peer"));
  EXPECT_TRUE(dce_ev.saw("cleared " + std::to_string(peer) + " cause 2"));
  EXPECT_EQ(dte.state(c), ChannelState::ready);
  EXPECT_FALSE(traced("x25 packet dropped"));
}

// Packets the link refused when it is then reset go with the ones it gave back: the clear
// request that waited goes once the link is back, and the clearing completes.
TEST_F(X25LinkQueue, RefusedPacketsJoinThoseALinkResetGivesBack) {
  const int c = connect();
  const int peer = dce.channel_for_lcn(dte.view(c).lcn);
  ASSERT_GE(peer, 0);
  dte_link.limit_ = 0;
  ASSERT_EQ(dte.clear(c, 3), Result::ok);
  dte.link_reset("frmr", {});
  dte_link.limit_ = 1000;
  dte.link_up();
  pump();
  EXPECT_TRUE(dce_ev.saw("cleared " + std::to_string(peer) + " cause 3"));
  EXPECT_EQ(dte.state(c), ChannelState::ready);
  EXPECT_FALSE(traced("x25 packet dropped"));
}

} // namespace
