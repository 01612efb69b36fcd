// Two packet-mode ports over an in-memory cable on a manual clock: after one end's line drops
// and comes back, the link is set up again once and then stays up.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "driver/x25_port.h"

namespace {

// One end of a cable whose bytes arrive at once.
class MemLine : public Line {
public:
  MemLine(std::deque<uint8_t> &in, std::deque<uint8_t> &out) : in_(in), out_(out) {}
  bool open(std::string *) override { return true; }
  void close() override {}
  bool is_open() const override { return true; }
  bool lost() const override { return false; }
  int fd() const override { return -1; }
  short events() const override { return 0; }
  void service(short, int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  size_t write(const uint8_t *data, size_t n) override {
    out_.insert(out_.end(), data, data + n);
    return n;
  }
  size_t read(uint8_t *out, size_t max) override {
    size_t n = 0;
    for (; n < max && !in_.empty(); ++n) {
      out[n] = in_.front();
      in_.pop_front();
    }
    return n;
  }
  size_t pending_out() const override { return 0; }
  bool set_params(const LineParams &) override { return true; }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  ModemLines modem() const override { return {true, true, true, true, true, false}; }
  void send_break() override {}

private:
  std::deque<uint8_t> &in_, &out_;
};

struct LinkEvents : PacketEvents {
  void on_call_connected(int, const std::vector<uint8_t> &) override {}
  void on_incoming_call(int, const std::string &, const std::vector<uint8_t> &) override {}
  void on_call_cleared(int, int) override {}
  void on_clear_confirmed(int) override {}
  void on_data(int, const uint8_t *, size_t) override {}
  void on_interrupt(int) override {}
  void on_reset(int, int) override {}
  void on_link_state(bool up) override { ++(up ? ups : downs); }
  int ups = 0, downs = 0;
};

TEST(X25PortRelink, ALineDropIsFollowedByOneNewLinkNotAnEndlessRound) {
  std::deque<uint8_t> a_to_b, b_to_a;
  MemLine la(b_to_a, a_to_b), lb(a_to_b, b_to_a);
  LinkEvents ea, eb;
  Trace trace;
  X25Port a(la, true, false, ea, trace), b(lb, false, false, eb, trace);
  int64_t now = 0;
  auto run = [&](int64_t ms) {
    for (const int64_t end = now + ms; now < end; now += 10) {
      a.service(now);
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
