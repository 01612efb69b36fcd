// Clearing a call: cause and time-out entry, confirmation, the request and the wait.
#include "calls/calls.h"
#include "console/screen_io.h"
#include "console_harness.h"

class ClearCall : public ConsoleTest {
protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    states({3});
  }
  // The n-th state read (0-based) reports states[n], the last one once they run out.
  void states(std::vector<int16_t> list, int16_t cause = 0) {
    fake.handlers[fn_chan_state] = [this, list, cause](FakeRequest &r) {
      size_t n = fake.of(fn_chan_state).size() - 1;
      fake.set_word(r.params[0], list[n < list.size() ? n : list.size() - 1]);
      fake.set_word(r.params[1], cause);
    };
  }
};

TEST_F(ClearCall, ConfirmedClearSendsCauseAndSixthsThenWaitsForAKey) {
  type("3\r");
  then([this] { EXPECT_EQ(row(7), "Enter clear cause code  [0-7]:3   Access Denied"); });
  type("60\r"
       "y");
  then([this] {
    EXPECT_EQ(row(6), "state of chan  2 =  3, Connect");
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(8), "Hit key to abort wait...");
  });
  pause_ms(50);
  type("k");
  run([] { clear_call(2); });
  EXPECT_TRUE(script.empty());
  auto clears = fake.of(fn_clear_call);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].channel, 2);
  EXPECT_EQ(clears[0].values[0], 3);
  EXPECT_EQ(clears[0].values[1], 360);
  EXPECT_EQ(clears[0].params[2], 0);
  EXPECT_EQ(clears[0].params[3], 0);
  EXPECT_GE(fake.of(fn_chan_state).size(), 5u) << "the state is shown over and over";
  EXPECT_NE(output().find("Enter timeout in seconds  [ 1-60]:60     OK to clear?:Y"),
            std::string::npos);
}

TEST_F(ClearCall, CausesAndTimeOutsAsEntered) {
  const struct {
    const char *keys;
    const char *cause_row;
    int cause, sixths;
  } cases[] = {
      {"7\r"
       "1\r",
       "Enter clear cause code  [0-7]:7   Address Error", 7, 6},
      {"0\r"
       "25\r",
       "Enter clear cause code  [0-7]:0   Normal Call End", 0, 150},
      {"\r"
       "9\r",
       "Enter clear cause code  [0-7]:   Normal Call End", 0, 54},
      {"8\r"
       "4\r"
       "0\r"
       "61\r"
       "6\r",
       "Enter clear cause code  [0-7]:4   Network Unavailable", 4, 36},
  };
  for (const auto &c : cases) {
    fake.requests.clear();
    type(c.keys);
    then([this, &c] { EXPECT_EQ(row(7), c.cause_row) << c.keys; });
    type("Y"
         "k");
    run([] { clear_call(11); });
    auto clears = fake.of(fn_clear_call);
    ASSERT_EQ(clears.size(), 1u) << c.keys;
    EXPECT_EQ(clears[0].values[0], c.cause) << c.keys;
    EXPECT_EQ(clears[0].values[1], c.sixths) << c.keys;
  }
}

TEST_F(ClearCall, NoAndNoAgainIssuesNothing) {
  type("1\r"
       "5\r"
       "n");
  then([this] {
    EXPECT_EQ(row(8), "Enter timeout in seconds  [ 1-60]:5     OK to clear?:N   try again?:");
  });
  type("n");
  run([] { clear_call(0); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_chan_state}));
  EXPECT_TRUE(script.empty());
}

TEST_F(ClearCall, TryAgainAsksAfreshWithoutShowingTheStateAgain) {
  type("1\r"
       "5\r"
       "x"
       "y");
  then([this] {
    EXPECT_EQ(row(7), "Enter clear cause code  [0-7]:");
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(fake.functions(), (std::vector<int>{fn_chan_state}));
  });
  type("2\r"
       "9\r"
       "y"
       "k");
  run([] { clear_call(5); });
  auto clears = fake.of(fn_clear_call);
  ASSERT_EQ(clears.size(), 1u);
  EXPECT_EQ(clears[0].values[0], 2);
  EXPECT_EQ(clears[0].values[1], 54);
}

TEST_F(ClearCall, RefusedClearEndsSilently) {
  fake.result_for[fn_clear_call] = 18;
  type("1\r"
       "5\r"
       "y");
  run([] { clear_call(4); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_chan_state, fn_clear_call}));
  EXPECT_EQ(row(1), "") << "not reported";
  EXPECT_NE(row(8), "Hit key to abort wait...");
  EXPECT_TRUE(script.empty());
}

TEST_F(ClearCall, ClearingShownDuringTheWaitTakesOneKeyAndTheWaitAnother) {
  states({3, 4, 4, 8, 0}, 0);
  type("0\r"
       "5\r"
       "y");
  pause_ms(100);
  then([this] {
    EXPECT_EQ(row(6), "state of chan  9 =  8, Call Cleared cause= 0, Normal Call End");
  });
  type("1"); // for the cause
  pause_ms(20);
  then([this] {
    EXPECT_EQ(row(6), "state of chan  9 =  0, Disconnect");
    EXPECT_EQ(channel_table[9].active, 0);
  });
  type("2"); // ends the wait
  run([] { clear_call(9); });
  EXPECT_TRUE(script.empty());
}
