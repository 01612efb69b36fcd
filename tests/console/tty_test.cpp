// TTY mode: keys sent one byte at a time, received data shown in the channel's window.
#include "console/screen_io.h"
#include "console/window.h"
#include "console_harness.h"
#include "dataio/tty.h"

class Tty : public ConsoleTest {
protected:
  std::string sent;          // the bytes of every write request, in order
  int16_t out_state = 0;     // reported by every I/O status read
  std::string incoming;      // handed out by the read requests, at most what each asks for
  int16_t channel_state = 3; // reported by every state read

  void SetUp() override {
    ConsoleTest::SetUp();
    fake.handlers[fn_io_status] = [this](FakeRequest &r) {
      fake.set_word(r.params[0], static_cast<int16_t>(incoming.size()));
      fake.set_word(r.params[2], out_state);
    };
    fake.handlers[fn_write_data] = [this](FakeRequest &r) {
      EXPECT_EQ(r.values[1], 1) << "one byte per write";
      EXPECT_EQ(r.values[3], 0);
      sent.push_back(static_cast<char>(fake.bytes(r.params[0])[0]));
      fake.set_word(r.params[2], 1);
    };
    fake.handlers[fn_read_data] = [this](FakeRequest &r) {
      size_t n = std::min<size_t>(incoming.size(), static_cast<size_t>(r.values[1]));
      memcpy(fake.bytes(r.params[0]), incoming.data(), n);
      incoming.erase(0, n);
      fake.set_word(r.params[2], static_cast<int16_t>(n));
    };
    fake.handlers[fn_chan_state] = [this](FakeRequest &r) {
      fake.set_word(r.params[0], channel_state);
    };
  }

  // Runs TTY mode on channel 4 with the call connected.
  void tty(int16_t channel = 4) {
    channel_table[channel].state = channel_state;
    channel_table[channel].active = 1;
    run([channel] { tty_mode(channel); });
  }
};

TEST_F(Tty, TabDistanceToTheNextStop) {
  const int16_t cases[][2] = {{0, 8},   {1, 7},   {3, 5},   {7, 1},   {8, 8},
                              {127, 1}, {128, 4}, {130, 2}, {132, 0}, {500, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(tab_distance(c[0]), c[1]) << c[0];
  EXPECT_EQ(tab_stops[tab_stop_count - 1], channel_buf_size);
}

TEST_F(Tty, TypedKeysAreSentOneByOneAndCtrlZEndsWithoutBeingSent) {
  type("aB\r");
  key(3);
  type("\x1a"
       "z");
  tty();
  EXPECT_EQ(sent, std::string("aB\r\x03"));
  EXPECT_EQ(script.size(), 1u) << "the key after ^Z is left for the next reader";
  for (const FakeRequest &r : fake.of(fn_write_data)) {
    EXPECT_EQ(r.channel, 4);
    EXPECT_EQ(r.params[0], seg_addr(channel_table[4].send_buf));
  }
  EXPECT_EQ(channel_table[4].send_buf[0], 26) << "the ^Z stays as the pending key";
}

TEST_F(Tty, ExtendedKeysOnlyDeleteIsSentAsDel) {
  key(0);
  key(83); // Delete
  key(0);
  key(59); // F1
  key(0);
  key(72); // Up
  type("x\x1a");
  tty();
  EXPECT_EQ(sent, std::string("\x7f"
                              "x"));
}

TEST_F(Tty, KeysTypedWhileOutputIsBlockedWaitInOrder) {
  out_state = 2;
  type("abc");
  then([this] {
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(channel_table[4].send_buf), 4),
              std::string("abc\0", 4))
        << "the pending key first, then the others";
    out_state = 1;
  });
  pause_ms(20);
  type("d");
  pause_ms(20);
  type("\x1a");
  tty();
  EXPECT_EQ(sent, "abcd");
}

TEST_F(Tty, CtrlZEndsAlsoWhileOutputStaysBlocked) {
  out_state = 2;
  type("ab\x1a"
       "z");
  tty();
  EXPECT_EQ(sent, "");
  EXPECT_EQ(script.size(), 1u) << "the key after ^Z is left for the next reader";
}

TEST_F(Tty, ReadSizeFollowsTheLineSpeed) {
  const int16_t cases[][2] = {{0, 10}, {4, 10}, {5, 30}, {6, 50}, {7, 50}};
  for (const auto &c : cases) {
    line_chars->speed = c[0];
    fake.requests.clear();
    incoming = std::string(100, 'x');
    script.clear();
    pause_ms(150); // a pass per 10 ms of waiting for keys
    type("\x1a");
    tty();
    auto reads = fake.of(fn_read_data);
    ASSERT_FALSE(reads.empty()) << c[0];
    for (const FakeRequest &r : reads) {
      EXPECT_EQ(r.values[1], c[1]) << "speed " << c[0];
      EXPECT_EQ(r.params[0], seg_addr(channel_table[4].receive_buf));
      EXPECT_NE(r.params[3], 0);
    }
    EXPECT_TRUE(incoming.empty());
  }
}

TEST_F(Tty, ChannelNotConnectedGoesThroughOnePass) {
  channel_state = 0;
  type("a");
  tty();
  EXPECT_EQ(fake.of(fn_io_status).size(), 2u);
  EXPECT_TRUE(fake.of(fn_write_data).empty()) << "the key typed in the pass is never sent";
  EXPECT_TRUE(script.empty());
}

TEST_F(Tty, StatusDisplayShowsTheLatestResultOnEveryPass) {
  status_display = 1;
  fake.result_for[fn_write_data] = 14;
  type("q");
  then([this] { EXPECT_EQ(row(1), "error = I/O Overflow  (14),  SPACE"); });
  type(" ");
  pause_ms(30);
  then([this] {
    EXPECT_EQ(row(1), "success");
    EXPECT_EQ(row(24), "incnt    0   inst 0   outst 0  recv  N  xmit Y");
  });
  type("\x1a");
  tty();
  EXPECT_EQ(sent, "q") << "the key that the error report waited for is not sent";
  EXPECT_TRUE(script.empty());
}

// With the status display on, every pass waits for a key on the report of a failed request,
// which would take the ^Z meant to leave; a driver that has gone therefore ends TTY mode.
TEST_F(Tty, DriverGoneEndsTtyModeAlsoWithTheStatusDisplay) {
  for (int16_t display : {0, 1}) {
    script.clear();
    fake.requests.clear();
    status_display = display;
    fake.gone = true;
    then([this] { EXPECT_EQ(row(1), "Driver is not loaded, SPACE"); });
    type("k"); // one key for the report, whatever the status display
    tty();
    EXPECT_TRUE(script.empty()) << display;
    EXPECT_EQ(row(6), "") << "the window is blanked at the end";
  }
}

TEST_F(Tty, WindowShowsTheHeadingAndTheReceivedData) {
  channel_table[4].first_row = 10;
  channel_table[4].last_row = 15;
  channel_table[4].first_col = 11;
  channel_table[4].last_col = 60;
  cursor_to(1, 9);
  con_puts("above");
  cursor_to(1, 12);
  con_puts("0123456789 inside");
  incoming = std::string("ab\r\n\x07"
                         "c\x8a"
                         "d",
                         9);
  pause_ms(20);
  then([this] {
    EXPECT_EQ(row(9), "above") << "rows outside the window are left";
    EXPECT_EQ(row(10), std::string(10, ' ') + "Type ^Z to exit TTY mode");
    EXPECT_EQ(row(11), std::string(10, ' ') + "ab");
    EXPECT_EQ(row(12), "0123456789c");
    EXPECT_EQ(row(13), std::string(11, ' ') + "d") << "138 acts as a line feed";
  });
  type("\x1a");
  uint32_t before = bells();
  tty();
  EXPECT_EQ(bells() - before, 1u) << "BEL rings and is not shown";
  for (int r = 10; r <= 15; ++r)
    EXPECT_EQ(row(r).find_first_not_of("0123456789"), std::string::npos) << r;
  EXPECT_EQ(row(12), "0123456789") << "the window is blanked at the end";
  EXPECT_EQ(row(9), "above");
}

TEST_F(Tty, ReceivedTabsExpandToTheNextStopLessOne) {
  struct Case {
    std::string before; // received ahead of the TAB
    int column_after;   // 1-based column of the byte after the TAB
  } cases[] = {{"", 7}, {"1234567", 15}, {"123456", 7}};
  for (const Case &c : cases) {
    script.clear();
    incoming = c.before + "\t|";
    pause_ms(20);
    int col = 0;
    then([this, &col] { col = static_cast<int>(row(6).find('|')) + 1; });
    type("\x1a");
    tty();
    EXPECT_EQ(col, c.column_after) << "'" << c.before << "'";
  }
}

TEST_F(Tty, StatusDisplayKeepsRowsOneAndTwentyFourOutOfTheWindow) {
  struct Case {
    int16_t first_row, last_row;
    int display;
    int top, bottom; // the rows the window takes
  } cases[] = {{1, 24, 1, 2, 23}, {3, 20, 1, 3, 20}, {1, 24, 0, 1, 24}};
  for (const Case &c : cases) {
    script.clear();
    status_display = static_cast<int16_t>(c.display);
    channel_table[4].first_row = c.first_row;
    channel_table[4].last_row = c.last_row;
    cursor_to(1, 25);
    con_puts("bottom");
    then([this, &c] { EXPECT_EQ(row(c.top), "Type ^Z to exit TTY mode") << c.first_row; });
    std::string lines;
    for (int i = 0; i < 30; ++i)
      lines += "x\r\n";
    then([this, lines] { incoming = lines; });
    pause_ms(200);
    then([this, &c] {
      EXPECT_EQ(row(c.top), "x") << "the heading has scrolled away";
      EXPECT_EQ(row(c.bottom - 1), "x");
      EXPECT_EQ(row(c.bottom), "") << "the cursor's row after the last line feed";
      if (c.display) {
        EXPECT_EQ(row(1), "success");
        EXPECT_EQ(row(24).substr(0, 5), "incnt");
      }
      EXPECT_EQ(row(25), "bottom");
    });
    type("\x1a");
    tty();
    // At the end the channel's own window, unadjusted, is blanked.
    for (int r = c.first_row; r <= c.last_row; ++r)
      EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(row(25), "bottom");
    EXPECT_EQ(cursor_row(), c.first_row);
  }
  status_display = 0;
}

TEST_F(Tty, ReceivedNulShowsOnlyWithTheStatusDisplay) {
  for (int16_t display : {0, 1}) {
    script.clear();
    status_display = display;
    incoming = std::string("a\0b", 3);
    pause_ms(20);
    std::string shown;
    then([this, &shown] { shown = row(6); });
    type("\x1a");
    tty();
    EXPECT_EQ(shown, display ? "a&b" : "ab");
  }
  status_display = 0;
}
