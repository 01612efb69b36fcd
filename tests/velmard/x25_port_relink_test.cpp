// Two packet-mode ports over an in-memory cable on a manual clock: after one end's line drops
// and comes back, the link is set up again once and then stays up.
#include <gtest/gtest.h>

#include <memory>

#include "driver/x25_port.h"
#include "fuzz/mem_line.h"

using namespace velmard;

namespace {

using fuzz::MemLine;

struct LinkEvents : PacketEvents {
  void on_call_connected(int, const std::vector<uint8_t> &) override {}
  void on_incoming_call(int, const std::string &, const std::vector<uint8_t> &) override {}
  void on_call_cleared(int, int, const char *) override {}
  void on_clear_confirmed(int) override {}
  void on_data(int, const uint8_t *, size_t) override {}
  void on_interrupt(int, std::span<const uint8_t>) override {}
  void on_reset(int, int, uint8_t, uint8_t, bool) override {}
  void on_link_state(bool up) override { ++(up ? ups : downs); }
  int ups = 0, downs = 0;
};

TEST(X25PortRelink, ALineDropIsFollowedByOneNewLinkNotAnEndlessRound) {
  MemLine la, lb;
  LinkEvents ea, eb;
  Trace trace;
  X25Port a(la, true, false, ea, trace), b(lb, false, false, eb, trace);
  int64_t now = 0;
  auto run = [&](int64_t ms) {
    for (const int64_t end = now + ms; now < end; now += 10) {
      fuzz::carry(lb, la);
      a.service(now);
      fuzz::carry(la, lb);
      b.service(now);
    }
  };
  a.start(now);
  b.start(now);
  run(10000);
  ASSERT_TRUE(a.ready() && b.ready());
  // The line of a drops for a moment (a device that vanished and came back): a sets its link
  // up again while b still has it up.
  a.line_dropped(now);
  run(10000);
  ASSERT_TRUE(a.ready() && b.ready());
  const int downs_a = ea.downs, downs_b = eb.downs;
  run(30000);
  EXPECT_EQ(ea.downs, downs_a) << "the link went down again and again on a clean line";
  EXPECT_EQ(eb.downs, downs_b);
}

} // namespace
