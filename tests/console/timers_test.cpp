// The timer commands: starting and ending driver timers and the check loop.
#include "console/screen_io.h"
#include "console_harness.h"
#include "timers/timers.h"

static const char *timer_line = "S(tart a timer, E(nd a timer, C(heck on timer :";

class Timers : public ConsoleTest {};

TEST_F(Timers, StartSendsKindFlagAddressAndSixthsAfterSettingTheFlag) {
  int16_t flag_at_request = -1;
  fake.handlers[fn_arm_event] = [&](FakeRequest &) {
    flag_at_request = channel_table[5].timer_running;
  };
  type("s"
       "5"
       "10\r");
  then([this] {
    EXPECT_EQ(row(1), "success");
    EXPECT_EQ(row(3), timer_line);
  });
  type(" ");
  run(timer_menu);
  auto arms = fake.of(fn_arm_event);
  ASSERT_EQ(arms.size(), 1u);
  EXPECT_EQ(arms[0].channel, 5);
  EXPECT_EQ(arms[0].values[0], 1);
  EXPECT_EQ(arms[0].values[1], seg_addr(&channel_table[5].timer_running));
  EXPECT_EQ(arms[0].values[2], 60);
  EXPECT_EQ(arms[0].params[3], 0);
  EXPECT_EQ(flag_at_request, 1);
  EXPECT_NE(output().find("\x1b[04;01H\x1b[KEnter Channel Number [0-F] : 5"), std::string::npos);
  EXPECT_NE(output().find("\x1b[05;01H\x1b[Kenter length in seconds [  0-120]:10"),
            std::string::npos);
}

TEST_F(Timers, LengthIsSentInSixthsOfASecond) {
  const struct {
    const char *keys;
    int sixths;
  } cases[] = {{"120\r", 720},
               {"0\r", 0},
               {"\r", 0},
               {"1\r", 6},
               {"121\r"
                "7\r",
                42}};
  for (const auto &c : cases) {
    fake.requests.clear();
    fake.timer_flag[2] = 0;
    type("S2");
    type(c.keys);
    type(" ");
    run(timer_menu);
    auto arms = fake.of(fn_arm_event);
    ASSERT_EQ(arms.size(), 1u) << c.keys;
    EXPECT_EQ(arms[0].values[2], c.sixths) << c.keys;
  }
}

TEST_F(Timers, EndSendsTheKindOnlyAndLeavesTheFlag) {
  channel_table[7].timer_running = 1;
  type("e7");
  then([this] { EXPECT_EQ(row(1), "success"); });
  type(" ");
  run(timer_menu);
  auto ends = fake.of(fn_disarm_event);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].channel, 7);
  EXPECT_EQ(ends[0].values[0], 1);
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(ends[0].params[i], 0);
  EXPECT_EQ(channel_table[7].timer_running, 1);
  EXPECT_NE(output().find("\x1b[05;01H\x1b[KENDED..."), std::string::npos);
}

TEST_F(Timers, CharacterModeUsesChannelZeroWithoutAsking) {
  device_status->state = 2;
  type("s"
       "3\r"
       "e"
       "c");
  then([this] { EXPECT_EQ(row(6), "RUNNING..."); });
  type("x ");
  run(timer_menu);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_arm_event, fn_disarm_event}));
  for (const auto &r : fake.requests)
    EXPECT_EQ(r.channel, 0);
  EXPECT_EQ(output().find("Enter Channel Number"), std::string::npos);
}

TEST_F(Timers, OtherDeviceStatesAskTheChannel) {
  for (int state : {0, 1, 3}) {
    device_status->state = static_cast<int16_t>(state);
    fake.requests.clear();
    type("Ec ");
    run(timer_menu);
    ASSERT_EQ(fake.of(fn_disarm_event).size(), 1u);
    EXPECT_EQ(fake.requests[0].channel, 12) << state;
  }
}

TEST_F(Timers, CheckOnATimerNeverStartedStopsAtOnceAndWaitsForAKey) {
  type("c"
       "4");
  then([this] {
    EXPECT_EQ(row(5), "Hit any key to stop check loop.");
    EXPECT_EQ(row(6), "STOPPED...");
  });
  type("q");
  then([this] {
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "");
  });
  type(" ");
  run(timer_menu);
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(Timers, CheckShowsRunningUntilTheTimerRunsOut) {
  type("s1"
       "1\r"
       "c1");
  then([this] {
    EXPECT_EQ(row(6), "RUNNING...");
    EXPECT_EQ(channel_table[1].timer_running, 1);
  });
  pause_ms(1500); // the timer of one second runs out while the loop watches it
  then([this] {
    EXPECT_EQ(row(6), "STOPPED...");
    EXPECT_EQ(channel_table[1].timer_running, 0);
  });
  type("x ");
  run(timer_menu);
}

TEST_F(Timers, KeyDuringRunningEndsTheCheckAndIsNotPassedOn) {
  type("s9"
       "30\r"
       "c9");
  pause_ms(50);
  type("S");
  then([this] {
    EXPECT_EQ(row(3), timer_line) << "back in the menu";
    EXPECT_EQ(row(5), "");
  });
  type(" ");
  run(timer_menu);
  EXPECT_EQ(fake.of(fn_arm_event).size(), 1u) << "the S that ended the check started nothing";
}

TEST_F(Timers, RefusedStartIsReportedAndLeavesTheFlagRunning) {
  fake.result_for[fn_arm_event] = 24;
  type("s6"
       "5\r");
  then([this] { EXPECT_EQ(row(1), "error = Timer Running  (24),  SPACE"); });
  type("x");
  then([this] { EXPECT_EQ(row(3), timer_line); });
  type("c6");
  then([this] { EXPECT_EQ(row(6), "RUNNING..."); });
  type("x ");
  run(timer_menu);
  EXPECT_EQ(channel_table[6].timer_running, 1);
}

TEST_F(Timers, LeavingErasesRowsThreeToSix) {
  for (int r = 3; r <= 6; ++r) {
    cursor_to(1, r);
    con_puts("old");
  }
  cursor_to(1, 7);
  con_puts("keep");
  type("z");
  then([this] { EXPECT_EQ(row(3), std::string(timer_line)); });
  type(" ");
  run(timer_menu);
  for (int r = 3; r <= 6; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(7), "keep");
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_col(), 1);
}
