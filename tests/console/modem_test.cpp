// The link menu and the modem signal commands.
#include "console/screen_io.h"
#include "console_harness.h"
#include "link/link.h"

// Runs the link menu and the two modem commands against the fake driver and compares the screen
// rows, the requests and, for the watch, the simulated time. Setting commands turn a pair of keys
// into one request and report its result on row 1, while reading and watching show their answer on
// row 4 and report nothing. The watch issues no requests at all: it looks at the word
// modem_status, which the driver changes once reporting is armed, and clears the change bits after
// each look.
class Modem : public ConsoleTest {
protected:
  // Columns count from 1, so the text is cut or filled to column - 1 characters and whatever is
  // appended starts exactly at the given column.
  static std::string pad_to(std::string s, size_t column) {
    s.resize(column - 1, ' ');
    return s;
  }
  // The watch row: the Y/N of the four changes, then of the four lines, each in the order
  // Carrier, RING, DSR, CTS; each change is marked with the byte 127.
  static std::string watch_row(const char *changes, const char *lines) {
    const char *names[4] = {"Carrier", "RING", "DSR", "CTS"};
    // One blank leads the row and two separate the entries, hence the empty separator for i = 0.
    std::string out = " ";
    for (int i = 0; i < 4; ++i)
      out += std::string(i ? "  " : "") + '\x7f' + names[i] + ' ' + changes[i];
    for (int i = 0; i < 4; ++i)
      out += std::string("  ") + names[i] + ' ' + lines[i];
    return out;
  }
};

TEST_F(Modem, LinkMenuCompletesEchoedKeysAndSpaceGoesUpOneLevel) {
  type("m");
  then([this] {
    EXPECT_EQ(row(3), pad_to("M(odem,  C(har. :Modem", 30) + "S(et, R(eq :");
    EXPECT_EQ(cursor_row(), 3);
    // The second level starts at column 30 and its prompt is 12 characters long, which puts the
    // cursor at 42.
    EXPECT_EQ(cursor_col(), 42);
  });
  type("r");
  then([this] {
    EXPECT_EQ(row(3), pad_to("M(odem,  C(har. :Modem", 30) + "S(et, R(eq :Req");
    EXPECT_EQ(row(4), "D(SR, C(arrier, R(ing, M(dm upd :");
  });
  type("x"); // no such signal: back to the second level
  type("q"); // unknown at the second level: back to the first
  then([this] { EXPECT_EQ(row(3), "M(odem,  C(har. :"); });
  type("z"); // unknown at the first level: redrawn
  type("c");
  then([this] { EXPECT_EQ(row(3), pad_to("M(odem,  C(har. :Char.", 30) + "S(et, R(eq :"); });
  type(" ");
  then([this] { EXPECT_EQ(row(3), "M(odem,  C(har. :"); });
  type(" ");
  // These two calls act at once, while the keys above are only queued, so the old row is on the
  // screen before the menu starts.
  cursor_to(1, 5);
  con_puts("old row 5");
  EXPECT_EQ(run([] { link_menu(); }), -1);
  EXPECT_TRUE(script.empty());
  for (int r = 3; r <= 5; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_TRUE(fake.requests.empty()) << "the menu itself issues no request";
}

TEST_F(Modem, LinkMenuLeadsToTheLineCharacteristics) {
  // One key opens the second level and the next asks for the line characteristics. The menu then
  // returns to the second level, so two spaces are needed to leave.
  type("cr");
  then([this] {
    EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_line}));
    EXPECT_EQ(row(3), pad_to("M(odem,  C(har. :Char.", 30) + "S(et, R(eq :");
  });
  type("  ");
  run([] { link_menu(); });
}

TEST_F(Modem, SetRequestsGoToChannelZeroWithoutNewParameters) {
  // Only y or Y switches a signal on. N, Enter and a space all switch it off.
  struct Case {
    const char *keys;
    int function;
  } cases[] = {{"dy", fn_dtr_on}, {"dY", fn_dtr_on},  {"dn", fn_dtr_off}, {"d\r", fn_dtr_off},
               {"ry", fn_rts_on}, {"rn", fn_rts_off}, {"r ", fn_rts_off}};
  for (const Case &c : cases) {
    fake.requests.clear();
    channel_table[0].param1 = 1234; // left by the channel's previous request
    // Clears the report of the previous case; otherwise an old "success" could satisfy the check
    // below.
    cursor_to(1, 1);
    erase_line();
    type(c.keys);
    run([] { set_modem_signals(); });
    ASSERT_EQ(fake.requests.size(), 1u) << c.keys;
    EXPECT_EQ(fake.requests[0].function, c.function) << c.keys;
    EXPECT_EQ(fake.requests[0].channel, 0);
    EXPECT_EQ(fake.requests[0].params[0], 1234) << "parameter words are not set";
    EXPECT_EQ(row(1), "success") << c.keys;
  }
  // Row 4 still shows the last case, where the closing space leaves no visible mark after the
  // prompt.
  EXPECT_EQ(row(4), "D(TR, R(TS, B(reak, M(dm upd :R     Y (on), N (off)?:");
}

TEST_F(Modem, ReportingOnAndOffNamesTheModemStatusWord) {
  type("my");
  run([] { set_modem_signals(); });
  type("mn");
  run([] { set_modem_signals(); });
  ASSERT_EQ(fake.functions(), (std::vector<int>{fn_arm_event, fn_disarm_event}));
  // Arming and disarming pass the same parameters, so a single loop checks both; only the function
  // number tells them apart.
  for (const FakeRequest &r : fake.requests) {
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.values[0], 2) << "event kind: modem signal change";
    EXPECT_EQ(r.values[1], seg_addr(modem_status)) << "a word holding the flag's address";
    EXPECT_EQ(r.params[2], 0);
    EXPECT_EQ(r.params[3], 0);
  }
  EXPECT_EQ(fake.modem_flag, 0) << "disarmed again";
  EXPECT_EQ(row(1), "success");
}

TEST_F(Modem, BreakGoesToChannelZeroInCharacterModeElseToTheChosenChannel) {
  // State 2 is character mode, where the break goes out without asking for a channel.
  device_status->state = 2;
  type("b");
  run([] { set_modem_signals(); });
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].function, fn_send_break);
  EXPECT_EQ(fake.requests[0].channel, 0);
  EXPECT_EQ(row(4), "D(TR, R(TS, B(reak, M(dm upd :B") << "no channel prompt";

  fake.requests.clear();
  device_status->state = 3;
  // Makes the second break fail, so the result must land on channel 5 and the report waits for one
  // more key.
  fake.result_for[fn_send_break] = 3;
  type("b"
       "5");
  then([this] { EXPECT_EQ(row(4), "Enter Channel Number [0-F] : 5"); });
  then([this] { EXPECT_EQ(row(1), "error = Illegal Channel  ( 3),  SPACE"); });
  type("x"); // the error's key wait
  run([] { set_modem_signals(); });
  EXPECT_TRUE(script.empty());
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].channel, 5);
  EXPECT_EQ(channel_table[0].result, 0) << "channel 0 untouched";
}

TEST_F(Modem, UnknownSetKeyShowsChannelZerosPreviousResultAgain) {
  // With no request made, the success shown below can only come from this stored result.
  channel_table[0].result = 0;
  type("q");
  run([] { set_modem_signals(); });
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(row(1), "success");
}

TEST_F(Modem, WatchShowsChangesOnceAndBeepsOnlyForThem) {
  // 0xb9 splits into two halves with the same order of signals. The high half 1011 gives the lines
  // Carrier, DSR and CTS as on; the low half 1001 gives changes of Carrier and CTS.
  const std::string changed = watch_row("YNNY", "YNYY");
  const std::string unchanged = watch_row("NNNN", "YNYY");
  // Checks the helper itself against a literal. The literal is split after each \x7f because a
  // following C or D would be read as another hex digit of the escape.
  ASSERT_EQ(changed, " \x7f"
                     "Carrier Y  \x7f"
                     "RING N  \x7f"
                     "DSR N  \x7f"
                     "CTS Y"
                     "  Carrier Y  RING N  DSR Y  CTS Y");
  *modem_status = static_cast<int16_t>(0xb9);
  // Captured by reference and filled in by queued checks while the command runs, so each check
  // measures from the one before it.
  uint64_t start = 0;
  uint32_t bells_before = 0;
  then([&] {
    start = now_ms();
    bells_before = bells();
  });
  type("m");
  // After the first pass: 20000 counts, the bell, 10000 counts.
  then([&] {
    EXPECT_EQ(row(4), changed);
    EXPECT_EQ(bells() - bells_before, 1u);
    // 30000 counts take 600 ms, which is 20 ms for 1000 counts, so the 10000 counts of a quiet
    // pass take 200 ms.
    EXPECT_EQ(now_ms() - start, 600u);
    EXPECT_EQ(*modem_status, 0xb0) << "the change bits are cleared after the look";
    start = now_ms();
  });
  // Leaves a moment without a key, so the watch makes another pass instead of ending.
  pause_ms(1);
  // The second pass: no change, no bell, 10000 counts.
  then([&] {
    EXPECT_EQ(row(4), unchanged);
    EXPECT_EQ(bells() - bells_before, 1u);
    EXPECT_EQ(now_ms() - start, 201u) << "the 1 ms pause, then 10000 counts";
    // the driver reports RING coming on
    *modem_status = static_cast<int16_t>(0xb0 | 0x40 | 0x04);
    start = now_ms();
  });
  pause_ms(1);
  then([&] {
    EXPECT_EQ(row(4), watch_row("NYNN", "YYYY"));
    EXPECT_EQ(bells() - bells_before, 2u);
  });
  type("k");
  run([] { request_modem_signals(); });
  EXPECT_TRUE(script.empty()) << "the key that ends the watch is consumed";
  EXPECT_EQ(row(4), "");
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(row(1), "") << "no result is reported";
}

TEST_F(Modem, WatchFollowsTheDriversEventWrites) {
  // Reporting armed through the menu, then a change stored by the driver at event time.
  type("my");
  run([] { set_modem_signals(); });
  // Stops the test if reporting was not armed, because the next line writes through this address.
  // The 0x22 stored there is the DSR line, 0x20, with its change bit, 0x02.
  ASSERT_EQ(fake.modem_flag, seg_addr(modem_status));
  fake.set_word(fake.modem_flag, 0x22);
  type("m");
  then([this] { EXPECT_EQ(row(4), watch_row("NNYN", "NNYN")); });
  type(" ");
  run([] { request_modem_signals(); });
}

TEST_F(Modem, ReadingASignalShowsItsState) {
  // A stored word counts as ON when it is not zero, which the -1 of the ring case shows.
  struct Case {
    const char *keys;
    int function;
    int16_t stored; // what the driver stores in the signal word
    int result;
    const char *shown;
  } cases[] = {
      {"d", fn_read_dsr, 1, 0, "D(SR, C(arrier, R(ing, M(dm upd :DSR signal is ON "},
      {"c", fn_read_carrier, 0, 0, "D(SR, C(arrier, R(ing, M(dm upd :Carrier signal is OFF"},
      {"r", fn_read_ring, -1, 0, "D(SR, C(arrier, R(ing, M(dm upd :Ring signal is ON "},
      // a failed read stores nothing: the word was zeroed first, and nothing is reported
      {"d", fn_read_dsr, 0, 4, "D(SR, C(arrier, R(ing, M(dm upd :DSR signal is OFF"},
  };
  for (const Case &c : cases) {
    fake.requests.clear();
    fake.handlers[c.function] = [&](FakeRequest &r) {
      EXPECT_EQ(r.values[0], 0) << "signal word zeroed before the request";
      if (c.result == 0)
        fake.set_word(r.params[0], c.stored);
      else
        fake.set_word(request_block->result_ptr, static_cast<int16_t>(c.result));
    };
    cursor_to(1, 1);
    erase_line();
    type(c.keys);
    run([] { request_modem_signals(); });
    ASSERT_EQ(fake.requests.size(), 1u);
    const FakeRequest &r = fake.requests[0];
    EXPECT_EQ(r.channel, 0);
    EXPECT_NE(r.params[0], 0);
    // The OR of the three words is zero only if each of them is zero.
    EXPECT_EQ(r.params[1] | r.params[2] | r.params[3], 0);
    std::string shown = c.shown;
    // The row comes back without trailing blanks, so the expected text is trimmed to match; the
    // raw output is searched next for the untrimmed form.
    EXPECT_EQ(row(4), shown.substr(0, shown.find_last_not_of(' ') + 1)) << c.keys;
    EXPECT_NE(output().rfind(shown), std::string::npos) << "with its trailing blank";
    EXPECT_EQ(row(1), "") << "the read's result is not reported";
  }
}

TEST_F(Modem, UnknownRequestKeyReturnsAtOnce) {
  type("z");
  run([] { request_modem_signals(); });
  EXPECT_TRUE(fake.requests.empty());
  // The key is echoed in upper case even though it selects nothing.
  EXPECT_EQ(row(4), "D(SR, C(arrier, R(ing, M(dm upd :Z");
}
