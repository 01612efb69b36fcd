// The PAD menu and the display of a channel's PAD parameters.
#include "console/screen_io.h"
#include "console_harness.h"
#include "pad/pad.h"
#include "pad_fixture.h"

// Checks the display of a channel's PAD parameters, the flag read beneath it and the menu that
// leads to both display and setting. The display reads parity first, then echo, and goes on to the
// remaining parameters only while echo is on, so the list of reads shows how far it got. The
// fixture's pad and fail maps decide what each read returns, and device_state decides whether the
// menu allows the display at all.
class PadShow : public PadTest {};

TEST_F(PadShow, DisplayWithEchoOnFillsRowsSixToFourteen) {
  // The two 2s are treated differently: parity shows Y for it, while ESC shows N because echo
  // options count as yes only at exactly 1.
  pad = {{16, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 2}, {5, 1}, {6, 0}, {7, 13}, {8, 5}};
  then([this] {
    const char *expected[] = {"parity = Y",       "echo enabled = Y",  "TAB = Y",
                              "BACKSP = N",       "ESC = N",           "LF on CR = Y",
                              "CR on LF = N",     "FORWARD CHAR = 0d", "FORWARD TIME = 05",
                              "SPACE to continue"};
    // Ten lines starting at row 6, so the closing prompt lands on row 15 when everything is shown.
    for (int i = 0; i < 10; ++i)
      EXPECT_EQ(row(6 + i), expected[i]) << "row " << 6 + i;
    EXPECT_EQ(row(1), "success");
  });
  type("x");
  run([] { show_pad_params(9); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(reads(), (std::vector<int>{16, 1, 2, 3, 4, 5, 6, 7, 8}));
  for (const FakeRequest &r : fake.requests)
    EXPECT_EQ(r.channel, 9);
  for (int r = 6; r <= 15; ++r)
    EXPECT_EQ(row(r), "") << r;
}

TEST_F(PadShow, DisplayWithEchoOffShowsOnlyParityAndEcho) {
  // Parameters 7 and 8 have values so that their absence from the reads is due to echo being off,
  // not to missing data.
  pad = {{16, 0}, {1, 2}, {7, 255}, {8, 60}}; // echo 2 is not "yes"
  then([this] {
    EXPECT_EQ(row(6), "parity = N");
    EXPECT_EQ(row(7), "echo enabled = N");
    EXPECT_EQ(row(8), "SPACE to continue");
    EXPECT_EQ(row(9), "");
  });
  type(" ");
  run([] { show_pad_params(1); });
  EXPECT_EQ(reads(), (std::vector<int>{16, 1}));
}

TEST_F(PadShow, DisplayWhenParityCannotBeReadShowsOnlyThePrompt) {
  // Once parity is refused, nothing further is read and the prompt moves up to row 6.
  fail = {{16, 21}};
  cursor_to(1, 9);
  con_puts("old");
  then([this] {
    EXPECT_EQ(row(6), "SPACE to continue");
    EXPECT_EQ(row(9), "") << "rows 6 to 14 erased first";
    EXPECT_EQ(row(1), "") << "the failure is not reported";
  });
  type(" ");
  run([] { show_pad_params(2); });
  EXPECT_EQ(reads(), (std::vector<int>{16}));
}

TEST_F(PadShow, FailingFlagReadIsReportedAndShowsN) {
  pad = {{16, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 0x41}, {8, 0}};
  fail = {{3, 21}};
  // Queued ahead of the checks because the refused read of parameter 3 stops for a key in the
  // middle of the display, before the remaining rows are written.
  type("x"); // the report's key wait
  then([this] {
    EXPECT_EQ(row(8), "TAB = Y");
    EXPECT_EQ(row(9), "BACKSP = N");
    EXPECT_EQ(row(10), "ESC = Y");
    EXPECT_EQ(row(13), "FORWARD CHAR = 41");
    EXPECT_EQ(row(14), "FORWARD TIME = 00");
    EXPECT_EQ(row(1), "success") << "later reads report success again";
  });
  type(" ");
  run([] { show_pad_params(4); });
  EXPECT_TRUE(script.empty());
  EXPECT_NE(output().find("error = Illegal Pad Parameter  (21),  SPACE"), std::string::npos);
}

TEST_F(PadShow, ReadFlagIsOneOnlyForExactlyOne) {
  // The last case would be a yes by its value, but the refusal turns it into 0.
  struct Case {
    int16_t value;
    int failing;
    int expected;
  } cases[] = {{1, 0, 1}, {0, 0, 0}, {2, 0, 0}, {-1, 0, 0}, {1, 21, 0}};
  for (const Case &c : cases) {
    pad[5] = c.value;
    fail.clear();
    if (c.failing) {
      fail[5] = c.failing;
      // Only a refused read waits for a key, so one is queued just for that case.
      type(" ");
    }
    // Starts at a value that is never expected, so a call that did not run would be noticed.
    int got = -1;
    run([&] { got = read_pad_flag(3, 5); });
    EXPECT_EQ(got, c.expected) << c.value;
    EXPECT_TRUE(script.empty());
  }
}

TEST_F(PadShow, ReadOnlyInPacketModeWithoutAChannelPromptOtherwise) {
  // In these states R leads to one status read and back to the menu. The space then leaves without
  // a second status read.
  for (int state : {1, 2, 0}) {
    device_state = state;
    fake.requests.clear();
    type("r"
         " ");
    run([] { pad_menu(); });
    EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status})) << state;
    EXPECT_EQ(output().find("Enter Channel Number"), std::string::npos) << state;
  }
}

TEST_F(PadShow, MenuReadsInPacketModeAndIsDrawnAgainAfterTheDisplay) {
  pad = {{16, 1}, {1, 0}};
  // The channel is typed as the hex digit b and echoed in decimal as 11.
  type("r"
       "b");
  then([this] {
    EXPECT_EQ(row(3), "PAD parameters:  S(et,  R(ead:R");
    EXPECT_EQ(row(4), "Enter Channel Number [0-F] :11");
    EXPECT_EQ(row(8), "SPACE to continue");
  });
  type(" ");
  then([this] {
    EXPECT_EQ(row(3), "PAD parameters:  S(et,  R(ead:");
    EXPECT_EQ(row(4), "");
    for (int r = 6; r <= 15; ++r)
      EXPECT_EQ(row(r), "") << r;
  });
  // An unknown key leaves the menu in place, and the space then leaves it and clears its rows.
  type("q"
       " ");
  run([] { pad_menu(); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(reads(), (std::vector<int>{16, 1}));
  EXPECT_EQ(fake.of(fn_read_pad)[0].channel, 11);
  for (int r = 3; r <= 7; ++r)
    EXPECT_EQ(row(r), "") << r;
}

TEST_F(PadShow, SetWorksInEveryDeviceState) {
  // State 2 refuses the display, but setting still asks for a channel and opens its menu.
  device_state = 2;
  type("s"
       "7");
  then([this] {
    EXPECT_EQ(row(6), "E(cho enable, P(arity enable, C(har forward, T(imeout forward :");
  });
  // The first space closes the set menu and the second the PAD menu above it.
  type(" "
       " ");
  run([] { pad_menu(); });
  EXPECT_TRUE(script.empty());
}
