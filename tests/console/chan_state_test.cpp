// The channel state display: the state line, the cleared call with its cause, `active`.
#include "console/screen_io.h"
#include "console_harness.h"
#include "status/chan_state.h"

class ChanState : public ConsoleTest {
protected:
  struct Answer {
    int16_t state, cause;
  };
  // The driver answers the n-th state read with answers[n] (the last one once they run out).
  void answers(std::vector<Answer> list) {
    fake.handlers[fn_chan_state] = [this, list](FakeRequest &r) {
      size_t n = fake.of(fn_chan_state).size() - 1;
      const Answer &a = list[n < list.size() ? n : list.size() - 1];
      fake.set_word(r.params[0], a.state);
      fake.set_word(r.params[1], a.cause);
    };
  }
  void mark_cursor() { cursor_to(33, 12); }
  void expect_cursor_back() {
    EXPECT_EQ(cursor_row(), 12);
    EXPECT_EQ(cursor_col(), 33);
  }
};

TEST_F(ChanState, RequestNamesTheStateWordAndACauseWord) {
  answers({{4, 0}});
  run([] { show_chan_state(9, 0, 0); });
  ASSERT_EQ(fake.requests.size(), 1u);
  const FakeRequest &r = fake.requests[0];
  EXPECT_EQ(r.function, fn_chan_state);
  EXPECT_EQ(r.channel, 9);
  EXPECT_EQ(r.params[0], seg_addr(&channel_table[9].state));
  EXPECT_NE(r.params[1], 0);
  EXPECT_EQ(r.params[2], 0);
  EXPECT_EQ(r.params[3], 0);
  EXPECT_EQ(channel_table[9].state, 4);
}

TEST_F(ChanState, StateLineOnRowSixWithRightAlignedNumbers) {
  const struct {
    int channel, state;
    const char *line;
  } cases[] = {
      {5, 5, "state of chan  5 =  5, Inc Call Pndg"},
      {12, 0, "state of chan 12 =  0, Disconnect"},
      {3, 1, "state of chan  3 =  1, Call Acc Pndg"},
      {0, 2, "state of chan  0 =  2, Call Acc"},
      {15, 4, "state of chan 15 =  4, Clear Cnf Pndg"},
      {1, 6, "state of chan  1 =  6, Inc Call Arr"},
      {2, 7, "state of chan  2 =  7, Inc Acc Pndg"},
      {4, 9, "state of chan  4 =  9, ?"},
      {4, 10, "state of chan  4 = 10, ?"},
      {4, 11, "state of chan  4 = 11, ?"},
      {4, 12, "state of chan  4 = 12, ?"},
      {4, -1, "state of chan  4 = -1, ?"},
  };
  for (const auto &c : cases) {
    answers({{static_cast<int16_t>(c.state), 0}});
    cursor_to(1, 6);
    con_puts("an old line that is longer than any state line of the console");
    mark_cursor();
    run([&] { show_chan_state(c.channel, 1, 0); });
    EXPECT_EQ(row(6), c.line);
    EXPECT_EQ(row(1), "");
    expect_cursor_back();
  }
}

TEST_F(ChanState, ConnectSetsActiveSilently) {
  answers({{3, 0}});
  channel_table[7].active = 0;
  run([] { show_chan_state(7, 0, 0); });
  EXPECT_EQ(channel_table[7].active, 1);
  EXPECT_EQ(output(), "") << "nothing written";
  answers({{0, 0}});
  run([] { show_chan_state(7, 0, 0); });
  EXPECT_EQ(channel_table[7].active, 1) << "only a shown clearing clears it";
}

TEST_F(ChanState, WaitTakesOneKeyAfterTheLine) {
  answers({{3, 0}});
  type("ab");
  run([] { show_chan_state(2, 1, 1); });
  EXPECT_EQ(row(6), "state of chan  2 =  3, Connect");
  ASSERT_EQ(script.size(), 1u) << "exactly one key taken";
  EXPECT_EQ(output().find('A'), std::string::npos) << "not echoed";
}

TEST_F(ChanState, SilentCheckShowsAClearingOnTheStatusLine) {
  for (int wait : {0, 1}) {
    fake.requests.clear();
    answers({{8, 13}, {0, 0}});
    channel_table[6].active = 1;
    cursor_to(1, 1);
    con_puts("success and more");
    mark_cursor();
    uint32_t before = bells();
    type("k"
         "z");
    run([&] { show_chan_state(6, 0, wait); });
    EXPECT_EQ(row(1), "state of chan  6 =  8, Call Cleared cause=13, Remote Velmar Lost");
    EXPECT_EQ(row(6), "");
    EXPECT_EQ(bells() - before, 1u);
    EXPECT_EQ(script.size(), 1u) << "one key for the cause, no second wait (wait " << wait << ")";
    script.clear();
    EXPECT_EQ(fake.of(fn_chan_state).size(), 2u) << "read again after the key";
    EXPECT_EQ(channel_table[6].state, 0);
    EXPECT_EQ(channel_table[6].active, 0);
    expect_cursor_back();
    // the bell rings between the state line and the cause
    EXPECT_NE(output().find("Call Cleared\x07 cause=13"), std::string::npos);
  }
}

TEST_F(ChanState, ShownClearingIsWrittenOnRowSixOnlyAndWaitsOnce) {
  answers({{8, 3}, {8, 3}});
  channel_table[10].active = 1;
  mark_cursor();
  type("k"
       "z");
  run([] { show_chan_state(10, 1, 1); });
  EXPECT_EQ(row(6), "state of chan 10 =  8, Call Cleared cause= 3, Access Denied");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(script.size(), 1u) << "exactly one key";
  EXPECT_EQ(fake.of(fn_chan_state).size(), 2u);
  EXPECT_EQ(channel_table[10].active, 0);
  expect_cursor_back();
}

TEST_F(ChanState, ConnectAfterTheReReadSetsActiveAgain) {
  answers({{8, 0}, {3, 0}});
  type("k");
  run([] { show_chan_state(1, 1, 0); });
  EXPECT_EQ(channel_table[1].state, 3);
  EXPECT_EQ(channel_table[1].active, 1);
}

TEST_F(ChanState, EveryCauseHasItsNameAndOthersShowAQuestionMark) {
  const char *names[] = {
      "Normal Call End",     "No Ports",           "Host Unavail",     "Access Denied",
      "Network Unavailable", "Format Error",       "Username Error",   "Address Error",
      "Password Error",      "Confirm Timeout",    "Reset Packet",     "Restart Packet",
      "Restart Ending",      "Remote Velmar Lost", "MODEM Status Lost"};
  for (int cause = -1; cause <= 16; ++cause) {
    fake.requests.clear();
    answers({{8, static_cast<int16_t>(cause)}, {0, 0}});
    type("k");
    run([] { show_chan_state(0, 1, 0); });
    char num[8];
    snprintf(num, sizeof num, "%2d", cause);
    const char *name = (cause >= 0 && cause < 15) ? names[cause] : "?";
    EXPECT_EQ(row(6),
              std::string("state of chan  0 =  8, Call Cleared cause=") + num + ", " + name);
  }
}

TEST_F(ChanState, FailedRequestLeavesTheStateAsItWas) {
  channel_table[4].state = 3;
  fake.result_for[fn_chan_state] = 3;
  run([] { show_chan_state(4, 0, 0); });
  EXPECT_EQ(channel_table[4].state, 3);
  EXPECT_EQ(channel_table[4].result, 3) << "the caller sees the request's result";
  EXPECT_EQ(output(), "") << "not reported";
}
