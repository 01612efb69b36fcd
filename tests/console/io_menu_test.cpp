// The I/O menu, flushing a channel, and reading and watching the I/O status.
#include "console/screen_io.h"
#include "console_harness.h"
#include "dataio/io_menu.h"

static const char *io_line =
    "T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :";

class IoMenu : public ConsoleTest {
protected:
  // The driver reports these three I/O status words on every read.
  void io_words(int16_t count, int16_t in_state, int16_t out_state) {
    fake.handlers[fn_io_status] = [=, this](FakeRequest &r) {
      fake.set_word(r.params[0], count);
      fake.set_word(r.params[1], in_state);
      fake.set_word(r.params[2], out_state);
    };
  }
};

TEST_F(IoMenu, SpaceLeavesAtOnceWithoutAskingAChannel) {
  cursor_to(1, 12);
  con_puts("old data");
  type("z");
  then([this] {
    EXPECT_EQ(row(3), std::string(io_line) + "Z");
    EXPECT_EQ(row(4), "Enter Channel Number [0-F] :");
    EXPECT_EQ(row(12), "") << "rows 3 to 23 are erased";
  });
  type("5");
  then([this] {
    EXPECT_EQ(row(3), io_line) << "an unknown key only redraws the menu";
    EXPECT_EQ(row(4), "");
  });
  type(" ");
  run([] { io_menu(); });
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(row(3), "");
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_col(), 1);
}

TEST_F(IoMenu, InactiveChannelIsRefusedSilently) {
  channel_table[5].active = 0;
  type("d5");
  then([this] {
    EXPECT_EQ(row(3), io_line);
    EXPECT_EQ(row(7), "");
  });
  type(" ");
  run([] { io_menu(); });
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_TRUE(script.empty());
}

TEST_F(IoMenu, CharacterModeUsesChannelZeroWithoutPrompt) {
  device_status->state = 2;
  channel_table[0].active = 1;
  fake.result_for[fn_flush_input] = 13; // the error report holds the screen for a look
  type("di");
  then([this] {
    EXPECT_EQ(row(4), "") << "no channel prompt";
    EXPECT_EQ(row(7), "Flush:  I(nput or O(output:I");
    EXPECT_EQ(row(1), "error = Port Active  (13),  SPACE");
  });
  type("k"
       " ");
  run([] { io_menu(); });
  ASSERT_EQ(fake.functions(), (std::vector<int>{fn_flush_input}));
  EXPECT_EQ(fake.requests[0].channel, 0);
}

TEST_F(IoMenu, FlushIssuesTheRequestWithTheChannelsPreviousParameters) {
  struct Case {
    const char *keys;
    int function; // -1: no request
  } cases[] = {{"di", fn_flush_input}, {"dO", fn_flush_output}, {"dx", -1}};
  for (const Case &c : cases) {
    fake.requests.clear();
    channel_table[9].active = 1;
    channel_table[9].result = 0;
    set_params(9, 100, 102, 104, 106);
    script.clear();
    std::string keys = c.keys;
    type(keys.substr(0, 1) + "9" + keys.substr(1));
    type(" ");
    run([] { io_menu(); });
    if (c.function < 0) {
      EXPECT_TRUE(fake.requests.empty()) << c.keys;
      continue;
    }
    ASSERT_EQ(fake.requests.size(), 1u) << c.keys;
    EXPECT_EQ(fake.requests[0].function, c.function);
    EXPECT_EQ(fake.requests[0].channel, 9);
    EXPECT_EQ(fake.requests[0].params[0], 100);
    EXPECT_EQ(fake.requests[0].params[3], 106);
  }
}

TEST_F(IoMenu, FlushShowsTheResultAndAnOtherKeyShowsThePreviousOne) {
  channel_table[4].active = 1;
  channel_table[4].result = 13;
  type("d4"
       "x");
  then([this] { EXPECT_EQ(row(1), "error = Port Active  (13),  SPACE"); });
  type("k"); // the key that the error report waits for
  fake.result_for[fn_flush_output] = 15;
  type("d4"
       "o");
  then([this] { EXPECT_EQ(row(1), "error = I/O Blocked  (15),  SPACE"); });
  type("k"
       " ");
  run([] { io_menu(); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_flush_output}));
}

TEST_F(IoMenu, IoStatusRequestAndSilentFlags) {
  struct Case {
    int16_t count, in_state, out_state;
    int recv, xmit;
  } cases[] = {{0, 0, 0, 0, 1}, {3, 0, 1, 1, 1}, {1, 4, 2, 1, 0}, {-2, 0, 3, 0, 1}};
  for (const Case &c : cases) {
    fake.requests.clear();
    io_words(c.count, c.in_state, c.out_state);
    uint64_t start = now_ms();
    size_t written = output().size();
    run([] { io_status(6); });
    ASSERT_EQ(fake.requests.size(), 1u);
    const FakeRequest &r = fake.requests[0];
    EXPECT_EQ(r.function, fn_io_status);
    EXPECT_EQ(r.channel, 6);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NE(r.params[i], 0);
      EXPECT_EQ(r.values[i], 0) << "the words are set to 0 before the request";
    }
    EXPECT_EQ(r.params[3], 0);
    EXPECT_EQ(channel_table[6].recv_ready, c.recv) << c.count;
    EXPECT_EQ(channel_table[6].xmit_ready, c.xmit) << c.out_state;
    EXPECT_EQ(output().size(), written) << "nothing is written while the display is off";
    EXPECT_EQ(now_ms(), start) << "and there is no wait";
  }
}

TEST_F(IoMenu, FailedIoStatusReadLeavesRecvOffAndXmitOn) {
  fake.result_for[fn_io_status] = 3;
  channel_table[2].recv_ready = 1;
  channel_table[2].xmit_ready = 0;
  run([] { io_status(2); });
  EXPECT_EQ(channel_table[2].recv_ready, 0);
  EXPECT_EQ(channel_table[2].xmit_ready, 1);
  EXPECT_EQ(row(1), "") << "the failure is not reported";
}

TEST_F(IoMenu, StatusLineOnRowTwentyFour) {
  status_display = 1;
  struct Case {
    int16_t count, in_state, out_state;
    const char *line;
  } cases[] = {
      {5, 1, 0, "incnt    5   inst 1   outst 0  recv  Y  xmit Y"},
      {0, 0, 2, "incnt    0   inst 0   outst 2  recv  N  xmit N"},
      {1234, 3, 1, "incnt 1234   inst 3   outst 1  recv  Y  xmit Y"},
  };
  for (const Case &c : cases) {
    io_words(c.count, c.in_state, c.out_state);
    cursor_to(7, 12);
    uint64_t start = now_ms();
    run([] { io_status(3); });
    EXPECT_EQ(row(24), c.line);
    EXPECT_EQ(cursor_row(), 12) << "the cursor is put back";
    EXPECT_EQ(cursor_col(), 7);
    EXPECT_EQ(now_ms() - start, 10u) << "a wait of 500 counts";
  }
}

TEST_F(IoMenu, WatchStatusRestoresTheDisplayFlagAndConsumesItsKey) {
  io_words(2, 0, 0);
  for (int16_t initial : {0, 1}) {
    status_display = initial;
    channel_table[7].active = 1;
    fake.requests.clear();
    script.clear();
    type("c7");
    pause_ms(100);
    then([this] {
      EXPECT_EQ(row(24), "incnt    2   inst 0   outst 0  recv  Y  xmit Y");
      EXPECT_EQ(status_display, 1);
    });
    type("x"); // ends the watch; it must not reach the menu as a command
    type(" ");
    run([] { io_menu(); });
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(status_display, initial);
    EXPECT_EQ(row(24), "");
    EXPECT_GE(fake.of(fn_io_status).size(), 5u);
    EXPECT_EQ(fake.of(fn_io_status)[0].channel, 7);
  }
}

TEST_F(IoMenu, TRunsTtyModeOnTheChosenChannel) {
  channel_table[11].active = 1;
  channel_table[11].state = 0; // not connected: TTY mode makes one pass and returns
  type("tb");
  type("x"); // taken by TTY mode's one pass, never sent
  type(" ");
  run([] { io_menu(); });
  ASSERT_FALSE(fake.requests.empty());
  EXPECT_EQ(fake.requests[0].function, fn_io_status);
  for (const FakeRequest &r : fake.requests)
    EXPECT_EQ(r.channel, 11);
  EXPECT_TRUE(script.empty());
}
