// Start-up, the main menu loop, the device menu and the device status.
#include "console/screen_io.h"
#include "console_harness.h"
#include "device/menus.h"
#include "platform/driver_link.h"

static const char *main_line = "D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:";

class MainMenu : public ConsoleTest {
protected:
  // The driver reports this device status on every status read.
  void device(int state, int port) {
    fake.handlers[fn_read_status] = [this, state, port](FakeRequest &r) {
      int16_t a = r.params[0];
      int16_t words[6] = {static_cast<int16_t>(state), 1, 0, 1, static_cast<int16_t>(port), 0};
      for (int i = 0; i < 6; ++i)
        fake.set_word(static_cast<int16_t>(a + 2 * i), words[i]);
    };
  }
};

TEST_F(MainMenu, NoDriverSaysSoAndEndsWithoutRequests) {
  fake.attach_result = attach_none;
  EXPECT_EQ(run_console(), 0);
  EXPECT_EQ(output(), "The Velmar Driver is not loaded...\r\n\r");
  EXPECT_TRUE(fake.requests.empty());
}

TEST_F(MainMenu, StartUpReadsTheStatusOnceThenShowsTheMenu) {
  type("q"
       "n");
  EXPECT_EQ(run_console(), 0);
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].function, fn_read_status);
  EXPECT_EQ(fake.requests[0].channel, 0);
  EXPECT_EQ(fake.requests[0].params[0], seg_addr(device_status));
  EXPECT_EQ(channel_table[9].channel, 9);
  EXPECT_EQ(channel_table[15].first_row, 5);
  EXPECT_EQ(channel_table[15].last_col, 80);
  EXPECT_NE(
      output().find("!!! IF YOU CAN SEE THIS, YOU NEED TO LOAD THE 'ANSI.SYS' DRIVER !!!\r\n\r"
                    "\x1b[2J"),
      std::string::npos);
}

TEST_F(MainMenu, QuitAsksWhetherToClearTheDevice) {
  type("Q"
       "Y");
  EXPECT_EQ(run_console(), 0);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status, fn_clear_device}));
  for (int r = 1; r <= 25; ++r)
    EXPECT_EQ(row(r), "") << "the screen is cleared at the end";
}

TEST_F(MainMenu, MenuLineOnRowTwoAndUnknownKeysOnlyRedraw) {
  type("z");
  then([this] {
    EXPECT_EQ(row(2), main_line);
    EXPECT_EQ(cursor_row(), 2);
  });
  type("\x03"
       "q");
  then([this] { EXPECT_EQ(row(2), std::string(main_line) + "Q"); });
  type("?:n");
  EXPECT_EQ(run_console(), 0);
}

TEST_F(MainMenu, FTogglesTheStatusDisplayWithBeeps) {
  type("f");
  then([] { EXPECT_EQ(status_display, 1); });
  type("F"
       "qn");
  uint32_t before = bells();
  run_console();
  EXPECT_EQ(status_display, 0);
  EXPECT_EQ(bells() - before, 3u);
}

TEST_F(MainMenu, SwitchingTheStatusDisplayOnBeepsTwiceAQuarterSecondApart) {
  uint64_t start = now_ms();
  uint32_t before = bells();
  run([] { toggle_status_display(); });
  EXPECT_EQ(bells() - before, 2u);
  EXPECT_GE(now_ms() - start, 250u) << "the terminal must be able to sound two beeps";
  start = now_ms();
  run([] { toggle_status_display(); });
  EXPECT_EQ(now_ms() - start, 0u) << "switching off beeps once, without a pause";
}

TEST_F(MainMenu, SpaceErasesTheWholeScreen) {
  then([] {
    cursor_to(1, 1);
    con_puts("status");
    cursor_to(1, 20);
    con_puts("data");
  });
  type(" ");
  then([this] {
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(20), "");
    EXPECT_EQ(row(2), main_line);
  });
  type("qn");
  run_console();
}

TEST_F(MainMenu, DeviceStatusShowsTheStatusLine) {
  device(2, 1);
  type("ds");
  then([this] {
    EXPECT_EQ(row(1), "success");
    EXPECT_EQ(row(5), "state= C  ver=  1  rev=  0  pad avail=  1  port #= 1  PVCs=  0");
    EXPECT_EQ(channel_table[0].active, 1);
  });
  type(" ");
  then([this] { EXPECT_EQ(row(3), ""); });
  type("qn");
  run_console();
}

TEST_F(MainMenu, DeviceMenuLineShowsTheNewLetterAtOnce) {
  device(3, 1);
  type("d");
  then([this] { EXPECT_EQ(row(3), "Device changes  [?]  C(lear, R(eset, S(tatus :"); });
  type("s");
  then([this] { EXPECT_EQ(row(3), "Device changes  [P]  C(lear, R(eset, S(tatus :"); });
  type(" qn");
  run_console();
}

TEST_F(MainMenu, ResetPortAsksThePortThenReadsTheStatus) {
  device(2, 2);
  type("dr"
       "2\r");
  type(" qn");
  run_console();
  auto fns = fake.functions();
  ASSERT_EQ(fns.size(), 3u);
  EXPECT_EQ(fns[1], fn_reset_port);
  EXPECT_EQ(fns[2], fn_read_status);
  EXPECT_EQ(fake.requests[1].params[0], seg_addr(device_status));
  EXPECT_EQ(device_status->port, 2);
}

// A reset or clear that the driver refuses is reported, not taken for the success of the
// status read behind it: that read still shows the device as it now is, and the refusal is
// what row 1 keeps after its key.
TEST_F(MainMenu, AFailedResetOrClearIsReportedAfterTheStatusRead) {
  const struct {
    const char *what;
    const char *keys;
    int function;
    int code;
    const char *text;
  } cases[] = {
      {"reset port", "dr2\r", fn_reset_port, 7, "error = Illegal Port  ( 7),  SPACE"},
      {"clear device", "dcy", fn_clear_device, 19, "error = Illegal Call State  (19),  SPACE"},
  };
  for (const auto &c : cases) {
    device(1, 2); // the line did not open: the device waits
    fake.requests.clear();
    fake.result_for[c.function] = c.code;
    script.clear();
    type(c.keys);
    then([this, &c] {
      EXPECT_EQ(row(1), c.text) << c.what;
      EXPECT_EQ(row(5).substr(0, 8), "state= W") << c.what << ": the status read is shown";
    });
    type("k"); // the failure's key
    then([this, &c] {
      EXPECT_EQ(row(1), c.text) << c.what << ": the failure stays on row 1";
      EXPECT_EQ(row(3).substr(0, 20), "Device changes  [W] ") << c.what;
    });
    type(" qn");
    run_console();
    const std::vector<int> expected = {fn_read_status, c.function, fn_read_status};
    EXPECT_EQ(fake.functions(), expected) << c.what;
    EXPECT_TRUE(script.empty()) << c.what;
  }
}

TEST_F(MainMenu, ClearDeviceOnlyWhenSure) {
  device(2, 1);
  type("dc"
       "n"
       "c"
       "y");
  type(" qn");
  run_console();
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status, fn_clear_device, fn_read_status}));
}

TEST_F(MainMenu, FailedStatusReadKeepsLetterAndRow) {
  device(2, 1);
  type("ds");
  then([this] { fake.result_for[fn_read_status] = 2; });
  type("s"
       "x");
  then([this] {
    EXPECT_EQ(row(3).substr(0, 20), "Device changes  [C] ");
    EXPECT_EQ(row(5).substr(0, 8), "state= C");
    EXPECT_EQ(row(1), "error = Illegal Device  ( 2),  SPACE");
  });
  type(" qn");
  run_console();
}

TEST_F(MainMenu, UnknownKeyAfterSuccessWritesSuccessAgain) {
  device(2, 1);
  type("ds");
  then([] {
    cursor_to(1, 1);
    erase_line();
  });
  type("k");
  then([this] { EXPECT_EQ(row(1), "success"); });
  type(" qn");
  run_console();
}

struct ActiveCase {
  int state, port;
  char letter;
  int active;
};

TEST_F(MainMenu, ShowDeviceSetsLetterAndChannelZeroActive) {
  const ActiveCase cases[] = {{1, 1, 'W', 0}, {2, 0, 'C', 0}, {3, 0, 'P', 0},
                              {2, 1, 'C', 1}, {3, 2, 'P', 1}, {4, 1, '?', 1}};
  for (const ActiveCase &c : cases) {
    device(c.state, c.port);
    channel_table[0].active = 7;
    cursor_to(1, 5);
    con_puts("old");
    run([] { show_device(0); });
    EXPECT_EQ(state_letter, c.letter);
    EXPECT_EQ(channel_table[0].active, c.active) << c.state << "/" << c.port;
    EXPECT_EQ(row(5), "") << "row 5 erased, nothing written";
    EXPECT_EQ(row(1), "") << "silent";
  }
}

TEST_F(MainMenu, BusyDriverSaysAnotherConsoleHasIt) {
  fake.attach_result = attach_busy;
  EXPECT_EQ(run_console(), 0);
  EXPECT_EQ(output(), "The Velmar Driver is in use by another console...\r\n\r");
}

TEST_F(MainMenu, UntrustedSocketSaysWhyThenEndsAsWithoutADriver) {
  fake.attach_result = attach_untrusted;
  snprintf(link_refusal, sizeof link_refusal, "The driver socket /x/driver.sock is not used: why");
  EXPECT_EQ(run_console(), 0);
  EXPECT_EQ(output(), "The driver socket /x/driver.sock is not used: why\r\n\r"
                      "The Velmar Driver is not loaded...\r\n\r");
  EXPECT_TRUE(fake.requests.empty());
}
