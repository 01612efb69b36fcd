// The packet layer and its driver port over a stack::PacketLink that is not LAPB: packets go
// whole between two ends, no restart is exchanged (as over XOT), and the link's loss ends the
// calls on it. What the driver hears is the same as over LAPB.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "driver/x25_port.h"

using namespace velmard;

namespace {

// One end of a packet pipe: what it sends waits in the other end's inbox until carry().
class PipeLink : public stack::PacketLink {
public:
  void set_events(stack::LinkEvents *events) override { events_ = events; }
  void start(int64_t) override {
    running_ = true;
    up_ = true;
    if (events_) events_->link_up();
  }
  void stop(int64_t) override {
    running_ = false;
    up_ = false;
    events_ = nullptr;
  }
  bool stopped() const override { return !running_; }
  void line_dropped(int64_t) override { drop("line dropped"); }
  void set_xon_xoff(bool) override {}
  void service(int64_t) override {
    while (!inbox_.empty() && events_) {
      const std::vector<uint8_t> p = std::move(inbox_.front());
      inbox_.pop_front();
      events_->on_packet(p);
    }
  }
  int64_t deadline_ms() const override { return -1; }
  bool send(std::span<const uint8_t> packet) override {
    if (!up_ || !peer) return false;
    peer->inbox_.emplace_back(packet.begin(), packet.end());
    ++sent;
    return true;
  }
  bool can_send() const override { return up_; }
  bool is_up() const override { return up_; }

  void drop(const char *why) {
    up_ = false;
    if (events_) events_->link_down(why);
  }

  PipeLink *peer = nullptr;
  int sent = 0;

private:
  stack::LinkEvents *events_ = nullptr;
  std::deque<std::vector<uint8_t>> inbox_;
  bool running_ = false, up_ = false;
};

struct Heard : PacketEvents {
  void on_call_connected(int ch, const std::vector<uint8_t> &data) override {
    log.push_back("connected " + std::to_string(ch) + " " + std::string(data.begin(), data.end()));
  }
  void on_incoming_call(int ch, const std::string &calling,
                        const std::vector<uint8_t> &data) override {
    log.push_back("incoming " + std::to_string(ch) + " " + calling + " " +
                  std::string(data.begin(), data.end()));
  }
  void on_call_cleared(int ch, int cause, const char *) override {
    log.push_back("cleared " + std::to_string(ch) + " cause " + std::to_string(cause));
  }
  void on_clear_confirmed(int ch) override { log.push_back("confirmed " + std::to_string(ch)); }
  void on_data(int ch, const uint8_t *data, size_t n) override {
    received[ch].append(reinterpret_cast<const char *>(data), n);
  }
  void on_interrupt(int ch, std::span<const uint8_t>) override {
    log.push_back("interrupt " + std::to_string(ch));
  }
  void on_reset(int ch, int cause, uint8_t, uint8_t, bool) override {
    log.push_back("reset " + std::to_string(ch) + " cause " + std::to_string(cause));
  }
  void on_link_state(bool up) override { log.push_back(up ? "ready" : "down"); }
  bool saw(const std::string &e) const { return std::find(log.begin(), log.end(), e) != log.end(); }
  std::vector<std::string> log;
  std::string received[16];
};

x25::Config no_restart(bool dte) {
  x25::Config c = X25Port::lapb_config(dte);
  c.restart_at_link_up = false;
  c.hold_calls_ms = 0; // ready as soon as it is up: nothing to wait for
  c.address = dte ? "1111" : "2222";
  return c;
}

struct SeamTest : ::testing::Test {
  SeamTest() {
    auto la = std::make_unique<PipeLink>(), lb = std::make_unique<PipeLink>();
    link_a = la.get();
    link_b = lb.get();
    link_a->peer = link_b;
    link_b->peer = link_a;
    a = std::make_unique<X25Port>(std::move(la), no_restart(true), ha, trace);
    b = std::make_unique<X25Port>(std::move(lb), no_restart(false), hb, trace);
  }
  void run() {
    for (int i = 0; i < 20; ++i, now += 1) {
      a->service(now);
      b->service(now);
    }
  }
  Trace trace;
  Heard ha, hb;
  PipeLink *link_a, *link_b;
  std::unique_ptr<X25Port> a, b;
  int64_t now = 0;
};

TEST_F(SeamTest, CallDataAndClearGoOverALinkWithoutRestart) {
  a->start(now);
  b->start(now);
  EXPECT_TRUE(a->ready() && b->ready()); // no restart to wait for
  EXPECT_TRUE(ha.saw("ready") && hb.saw("ready"));
  ASSERT_EQ(b->listen(4), 0);
  ASSERT_EQ(a->call(15, "2222", {'h', 'i'}), 0);
  run();
  ASSERT_TRUE(hb.saw("incoming 4 1111 hi"));
  ASSERT_EQ(b->accept(4, {'o', 'k'}), 0);
  run();
  ASSERT_TRUE(ha.saw("connected 15 ok"));
  const std::string text = "over a packet link";
  EXPECT_EQ(a->send(15, reinterpret_cast<const uint8_t *>(text.data()), text.size()), text.size());
  run();
  EXPECT_EQ(hb.received[4], text);
  EXPECT_TRUE(a->all_acked(15));
  ASSERT_EQ(b->clear(4, 3, 6000), 0);
  run();
  EXPECT_TRUE(hb.saw("confirmed 4"));
  EXPECT_TRUE(ha.saw("cleared 15 cause 3"));
}

TEST_F(SeamTest, ResultsAndLinkLossAreTheDriversOwn) {
  EXPECT_EQ(a->call(15, "2222", {}), 6); // not ready: Illegal Packet RQ
  a->start(now);
  b->start(now);
  EXPECT_EQ(a->call(15, "22x2", {}), 17); // Illegal Call Format
  EXPECT_EQ(a->clear(15, 0, 0), 19);      // no call: Illegal Call State
  ASSERT_EQ(b->listen(0), 0);
  ASSERT_EQ(a->call(15, "2222", {}), 0);
  run();
  ASSERT_EQ(b->accept(0, {}), 0);
  run();
  EXPECT_EQ(a->clear(15, 8, 0), 18); // Illegal Clearcode
  link_a->drop("connection closed");
  EXPECT_TRUE(ha.saw("cleared 15 cause 13"));
  EXPECT_TRUE(ha.saw("down"));
  EXPECT_FALSE(a->ready());
}

} // namespace
