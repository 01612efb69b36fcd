// A port whose line cannot be opened, or goes away, puts the device in W; the driver opens it
// again every two seconds.
#include <gtest/gtest.h>

#include "driver/driver.h"

using namespace velmard;

namespace {

struct FakeState {
  bool can_open = true;
  bool lost = false;
  bool open = false;
  int opens = 0;
};

class FakeLine : public Line {
public:
  explicit FakeLine(FakeState &s) : s_(s) {}
  bool open(std::string *why) override {
    ++s_.opens;
    if (!s_.can_open) {
      *why = "no such device";
      return false;
    }
    s_.open = true;
    s_.lost = false;
    return true;
  }
  void close() override { s_.open = false; }
  bool is_open() const override { return s_.open; }
  bool lost() const override { return s_.lost; }
  int fd() const override { return -1; }
  short events() const override { return 0; }
  void service(short, int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  size_t write(const uint8_t *, size_t n) override { return n; }
  size_t read(uint8_t *, size_t) override { return 0; }
  size_t pending_out() const override { return 0; }
  bool set_params(const LineParams &) override { return true; }
  void set_dtr(bool) override {}
  void set_rts(bool) override {}
  ModemLines modem() const override { return {true, true, s_.open, s_.open, s_.open, false}; }
  void send_break() override {}

private:
  FakeState &s_;
};

TEST(LineLoss, OpenedAgainUntilItWorks) {
  ManualClock clock;
  Trace trace;
  trace.keep_lines(true);
  FakeState st;
  Driver d(
      clock, trace,
      [&st](int, std::string *) -> std::unique_ptr<Line> { return std::make_unique<FakeLine>(st); },
      nullptr);
  st.can_open = false;
  EXPECT_EQ(d.reset_port(1), illegal_port);
  EXPECT_EQ(d.device_state(), device_waiting);
  EXPECT_EQ(d.port(), 1);
  st.can_open = true;
  clock.advance(1000);
  d.service();
  EXPECT_EQ(d.device_state(), device_waiting);
  clock.advance(1000);
  d.service();
  EXPECT_EQ(d.device_state(), device_char);

  st.lost = true; // the device went away
  d.service();
  EXPECT_EQ(d.device_state(), device_waiting);
  EXPECT_TRUE(trace.has("port 1 line lost"));
  clock.advance(2000);
  d.service();
  EXPECT_EQ(d.device_state(), device_char);
  EXPECT_EQ(st.opens, 3);
  EXPECT_EQ(d.deadline_ms(), -1); // nothing left to wait for
}

} // namespace
