// Going on line on channel 0, with and without a link reset.
#include "console/screen_io.h"
#include "console_harness.h"
#include "link/link.h"

class GoOnline : public ConsoleTest {
protected:
  struct LineSeen {
    int16_t words[6];
  };
  std::vector<int16_t> ports_reset; // the port word at each reset port request
  std::vector<LineSeen> lines_set;  // the line characteristics at each set request
  std::vector<int> window_rows;     // channel 0's window rows whenever TTY mode reads status
  std::string row6_at_dtr_on;

  void SetUp() override {
    ConsoleTest::SetUp();
    fake.handlers[fn_read_status] = [this](FakeRequest &r) {
      int16_t words[6] = {2, 3, 1, 1, device_status->port, 0};
      for (int i = 0; i < 6; ++i)
        fake.set_word(static_cast<int16_t>(r.params[0] + 2 * i), words[i]);
    };
    fake.handlers[fn_reset_port] = [this](FakeRequest &r) {
      EXPECT_EQ(r.params[0], seg_addr(device_status));
      ports_reset.push_back(device_status->port);
    };
    fake.handlers[fn_set_line] = [this](FakeRequest &r) {
      EXPECT_EQ(r.params[0], seg_addr(line_chars));
      LineSeen seen;
      for (int i = 0; i < 6; ++i)
        seen.words[i] = fake.word(static_cast<int16_t>(r.params[0] + 2 * i));
      lines_set.push_back(seen);
    };
    fake.handlers[fn_dtr_on] = [this](FakeRequest &) { row6_at_dtr_on = row(6); };
    fake.handlers[fn_io_status] = [this](FakeRequest &) {
      window_rows.push_back(channel_table[0].first_row);
      window_rows.push_back(channel_table[0].last_row);
    };
    fake.handlers[fn_chan_state] = [this](FakeRequest &r) { fake.set_word(r.params[0], 3); };
    channel_table[0].state = 3;
    channel_table[0].first_row = 7;
    channel_table[0].last_row = 20;
  }

  // The requests other than those of TTY mode and of the timer, in order.
  std::vector<int> link_requests() const {
    std::vector<int> out;
    for (int fn : fake.functions())
      if (fn != fn_io_status && fn != fn_chan_state && fn != fn_read_data && fn != fn_write_data &&
          fn != fn_arm_event && fn != fn_disarm_event)
        out.push_back(fn);
    return out;
  }
};

TEST_F(GoOnline, WithoutResetGoesStraightToTtyModeOverRowsOneToTwentyFour) {
  type("n"
       "\x1a");
  run([] { go_online(); });
  EXPECT_EQ(link_requests(), (std::vector<int>{fn_read_status}));
  EXPECT_NE(output().find("\x1b[06;01H\x1b[KReset link?:N"), std::string::npos);
  ASSERT_FALSE(window_rows.empty()) << "TTY mode ran";
  EXPECT_EQ(window_rows[0], 1);
  EXPECT_EQ(window_rows[1], 24);
  EXPECT_EQ(fake.of(fn_io_status)[0].channel, 0);
  EXPECT_EQ(channel_table[0].first_row, 7) << "the window rows are put back";
  EXPECT_EQ(channel_table[0].last_row, 20);
  EXPECT_TRUE(script.empty());
}

TEST_F(GoOnline, ResetTakesThePortAwaySetsTheLineAndAssignsThePortAgain) {
  struct Case {
    const char *keys; // reset, speed, DTE, COM1
    int16_t speed, dte, port;
  } cases[] = {
      {"y1yy", 4, 1, 1},
      {"Y2nn", 5, 0, 2},
      {"y4Yx", 6, 1, 2},
      {"yzn\r", 4, 0, 2},
  };
  for (const Case &c : cases) {
    fake.requests.clear();
    ports_reset.clear();
    lines_set.clear();
    script.clear();
    line_chars->stop_bits = 2;
    line_chars->parity = 3;
    type(c.keys);
    pause_ms(3500); // the DTR drop
    type("\x1a");
    run([] { go_online(); });
    EXPECT_EQ(link_requests(),
              (std::vector<int>{fn_read_status, fn_reset_port, fn_read_status, fn_set_line,
                                fn_reset_port, fn_dtr_off, fn_dtr_on, fn_read_status}))
        << c.keys;
    EXPECT_EQ(ports_reset, (std::vector<int16_t>{0, c.port})) << c.keys;
    ASSERT_EQ(lines_set.size(), 1u);
    const int16_t expected[6] = {c.speed, 8, 0, 0, 1, c.dte};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(lines_set[0].words[i], expected[i]) << c.keys << " " << i;
    EXPECT_EQ(device_status->port, c.port);
    for (const FakeRequest &r : fake.requests)
      EXPECT_EQ(r.channel, 0);
    auto dtr_off = fake.of(fn_dtr_off);
    ASSERT_EQ(dtr_off.size(), 1u);
    EXPECT_EQ(dtr_off[0].params[0], seg_addr(device_status))
        << "DTR off keeps the reset port request's parameters";
    EXPECT_TRUE(script.empty());
  }
}

TEST_F(GoOnline, ResetPromptsShareRowSix) {
  type("y2yn");
  pause_ms(3500); // the DTR drop
  type("\x1a");
  run([] { go_online(); });
  EXPECT_EQ(row6_at_dtr_on, "Reset link?:Y" + std::string(4, ' ') +
                                "1(200, 2(400, 4(800 :2   as DTE?:Y   using COM1?:N");
}

TEST_F(GoOnline, DtrIsDroppedForThreeSecondsOrUntilAKey) {
  struct Case {
    const char *name;
    uint64_t key_after_ms; // 0: no key during the drop
    int timer_result;
    uint64_t drop_min_ms, drop_max_ms;
  } cases[] = {{"full drop", 0, 0, 3000, 3020},
               {"key cuts it short", 1000, 0, 1000, 2900},
               {"refused timer", 0, 24, 0, 0}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    fake.timer_flag[0] = 0;
    fake.result_for[fn_arm_event] = c.timer_result;
    type("y1yy");
    if (c.timer_result != 0) type("k"); // for the error report
    if (c.key_after_ms != 0) {
      pause_ms(c.key_after_ms);
      type("x");
    } else if (c.timer_result == 0) {
      pause_ms(3500);
    }
    type("\x1a");
    run([] { go_online(); });
    auto off = fake.of(fn_dtr_off), on = fake.of(fn_dtr_on), arm = fake.of(fn_arm_event);
    ASSERT_EQ(off.size(), 1u);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(arm.size(), 1u);
    EXPECT_EQ(arm[0].channel, 0);
    EXPECT_EQ(arm[0].values[2], 18) << "three seconds in sixths";
    uint64_t drop_ms = (on[0].time_us - off[0].time_us) / 1000;
    EXPECT_GE(drop_ms, c.drop_min_ms) << c.name;
    EXPECT_LE(drop_ms, c.drop_max_ms) << c.name;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(on[0].params[i], arm[0].params[i]) << "DTR on keeps the timer's parameters";
    EXPECT_EQ(fake.of(fn_disarm_event).size(), 0u) << "the timer is not ended";
    EXPECT_TRUE(fake.of(fn_write_data).empty()) << c.name << ": the key does not reach TTY mode";
    EXPECT_TRUE(script.empty()) << c.name;
  }
}
