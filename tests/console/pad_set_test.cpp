// Setting a channel's PAD parameters from the PAD set menu.
#include "console/screen_io.h"
#include "console_harness.h"
#include "pad/pad.h"
#include "pad_fixture.h"

// Plays key sequences into pad_set_menu and compares the parameters read and written with the
// fixture's pad map. The menu reads a parameter, shows it, asks whether to change it and writes
// only after a yes. Since the fixture stores each write, a later read of the same parameter sees
// the new value, and the echo tests depend on that. Ending with an empty script shows that each
// key was taken where it was expected.
class PadSet : public PadTest {
protected:
  // Fills or cuts the text to column - 1 characters, so the text appended next begins at that
  // column.
  static std::string pad_to(std::string s, size_t column) {
    s.resize(column - 1, ' ');
    return s;
  }
  using Writes = std::vector<std::pair<int, int>>;
};

TEST_F(PadSet, ParityIsWrittenAsExactlyOneOrZero) {
  struct Case {
    const char *keys;
    int written;
  } cases[] = {{"y", 1}, {"Y", 1}, {"n", 0}, {"\r", 0}, {"x", 0}};
  for (const Case &c : cases) {
    fake.requests.clear();
    // Set again for each case because the previous write replaced it. A value of 2 is shown as Y,
    // yet what goes back is 1 or 0.
    pad[16] = 2;
    type("p"
         "y");
    type(c.keys);
    then([this] { EXPECT_EQ(row(1), "success"); });
    type(" ");
    run([] { pad_set_menu(6); });
    EXPECT_TRUE(script.empty());
    // The first 48 characters end with the second prompt, which leaves out the echoed answer that
    // differs from case to case.
    EXPECT_EQ(row7_at_write.substr(0, 48), "parity = Y   change?:Y   Y enables, N disables?:");
    EXPECT_EQ(writes(), (Writes{{16, c.written}})) << c.keys;
    EXPECT_EQ(fake.of(fn_set_pad)[0].channel, 6);
  }
}

TEST_F(PadSet, ParityUnchangedOnNoAndReportedWhenItCannotBeRead) {
  pad[16] = 0;
  type("p");
  then([this] { EXPECT_EQ(row(7), "parity = N   change?:"); });
  type("n"
       " ");
  run([] { pad_set_menu(2); });
  EXPECT_TRUE(writes().empty());

  // A refused parity read is reported and takes a key, so the x below is used up there and the
  // space still leaves the menu.
  fail = {{16, 21}};
  type("p");
  then([this] {
    EXPECT_EQ(row(1), "error = Illegal Pad Parameter  (21),  SPACE");
    EXPECT_EQ(row(7), "");
  });
  type("x"
       " ");
  run([] { pad_set_menu(2); });
  EXPECT_TRUE(script.empty());
  EXPECT_TRUE(writes().empty());
}

TEST_F(PadSet, EchoSwitchedOffSkipsTheOptionsAndThePrompt) {
  // Option 2 is on, but it must not be offered once echo itself is off.
  pad = {{1, 1}, {2, 1}};
  type("e"
       "y"
       "n");
  then([this] {
    for (int r = 7; r <= 13; ++r)
      EXPECT_EQ(row(r), "") << r;
    EXPECT_EQ(row(6), "E(cho enable, P(arity enable, C(har forward, T(imeout forward :");
  });
  type(" ");
  run([] { pad_set_menu(3); });
  EXPECT_TRUE(script.empty());
  // Parameter 1 is read once to show it and again after the write. The second read returns the
  // stored 0, which ends the command without options or a closing prompt.
  EXPECT_EQ(reads(), (std::vector<int>{1, 1}));
  EXPECT_EQ(writes(), (Writes{{1, 0}}));
  EXPECT_EQ(output().find("Enter SPACE to continue"), std::string::npos);
}

TEST_F(PadSet, EchoSwitchedOnOffersTheOptionsAtOnce) {
  // Echo starts at 0, so the options can appear only because the value just written is read back
  // as 1.
  pad = {{1, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 0}, {6, 0}};
  type("e"
       "y"
       "y"); // echo on
  // Each option takes a single n to stay as it is, or y followed by the new setting.
  type("n"); // ^I
  type("y"
       "n"); // ^H off
  type("n"); // ESC
  type("n"); // LF on CR
  type("y"
       "y"); // CR on LF on
  then([this] {
    EXPECT_EQ(row(7), "echo enabled = N   change?:Y   Y enables, N disables?:Y");
    EXPECT_EQ(row(8), "echo ^I = N   change?:N");
    EXPECT_EQ(row(9), "echo ^H = Y   change?:Y   Y enables, N disables?:N");
    EXPECT_EQ(row(10), "echo ESC = N   change?:N") << "2 is not yes";
    EXPECT_EQ(row(11), "echo LF on CR = N   change?:N");
    EXPECT_EQ(row(12), "echo CR on LF = N   change?:Y   Y enables, N disables?:Y");
    EXPECT_EQ(row(13), "Enter SPACE to continue...");
  });
  type("k"); // the closing prompt takes any key
  then([this] {
    for (int r = 7; r <= 13; ++r)
      EXPECT_EQ(row(r), "") << r;
  });
  type(" ");
  run([] { pad_set_menu(5); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(reads(), (std::vector<int>{1, 1, 2, 3, 4, 5, 6}));
  // Only options answered with y are written: 3 goes from 1 to 0 and 6 from 0 to 1. The others are
  // read but left alone.
  EXPECT_EQ(writes(), (Writes{{1, 1}, {3, 0}, {6, 1}}));
}

TEST_F(PadSet, EchoThatCannotBeReadIsReportedAndNothingElseHappens) {
  // Result 3 is reported as an illegal channel and costs one key; the options are not read
  // afterwards.
  fail = {{1, 3}};
  type("e");
  then([this] { EXPECT_EQ(row(1), "error = Illegal Channel  ( 3),  SPACE"); });
  type("x"
       " ");
  run([] { pad_set_menu(5); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(reads(), (std::vector<int>{1}));
  EXPECT_TRUE(writes().empty());
}

TEST_F(PadSet, ForwardCharTakesUpToTwoHexDigits) {
  // Digits build the value in base 16: "0d" gives 0 * 16 + 13 = 13 and "Fa" gives 15 * 16 + 10 =
  // 250.
  struct Case {
    const char *keys; // typed after "ok (enter hex) :"
    int written;
    const char *echo;
  } cases[] = {
      {"0d", 0x0d, "0d"},       // two digits end the entry without Enter
      {"Fa", 0xfa, "Fa"},       // echoed as typed
      {"7\r", 0x07, "7"},       // one digit and Enter
      {"7t", 0x07, "7t"},       // the key that ends it is consumed, not a menu key
      {" \r1f", 0x1f, " \r1f"}, // blanks and line ends before the first digit are skipped
      {"x", 0x20, "x"},         // no digit: the value read stays
  };
  for (const Case &c : cases) {
    fake.requests.clear();
    pad[7] = 0x20;
    type("c"
         "y");
    type(c.keys);
    // This space must be the key that leaves the menu. If the t of "7t" were left over, it would
    // open the timeout entry and the script would go wrong.
    type(" ");
    run([] { pad_set_menu(8); });
    EXPECT_TRUE(script.empty()) << c.keys;
    EXPECT_EQ(writes(), (Writes{{7, c.written}})) << c.keys;
    EXPECT_EQ(reads(), (std::vector<int>{7})) << c.keys;
    EXPECT_NE(output().find(std::string("ok (enter hex) :") + c.echo), std::string::npos) << c.keys;
    if (c.written == 0x0d) {
      // Checked for the first case alone, as the row ends with the digits typed.
      EXPECT_EQ(row7_at_write, pad_to("forward char = 20   change?:Y", 40) + "ok (enter hex) :0d");
    }
  }
}

TEST_F(PadSet, ForwardCharUnchangedOnNoAndSilentWhenItCannotBeRead) {
  pad[7] = 13;
  type("c");
  // The value 13 is shown in hex with two digits, as 0d.
  then([this] { EXPECT_EQ(row(7), "forward char = 0d   change?:"); });
  type("n"
       " ");
  run([] { pad_set_menu(0); });
  EXPECT_TRUE(writes().empty());

  // Unlike parity and echo, a refused read is silent here and waits for no key, so a single space
  // is enough to leave.
  fail = {{7, 21}};
  type("c");
  then([this] {
    EXPECT_EQ(row(7), "");
    EXPECT_EQ(row(1), "") << "not reported";
  });
  type(" ");
  run([] { pad_set_menu(0); });
  EXPECT_TRUE(script.empty());
  EXPECT_TRUE(writes().empty());
}

TEST_F(PadSet, ForwardTimeoutRefusesValuesAboveSixty) {
  pad[8] = 5;
  type("t"
       "y");
  then([this] {
    EXPECT_EQ(row(7),
              pad_to("forward timeout = 05   change?:Y", 40) + "ok (time events)  [ 0-60]:");
  });
  // One above the limit: the entry is refused with a bell and asked for again. The next entry, 30,
  // is accepted, and no trace of 61 remains on the row when it is written.
  type("61\r");
  type("30\r"
       " ");
  uint32_t before = bells();
  run([] { pad_set_menu(1); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(bells() - before, 1u);
  EXPECT_EQ(writes(), (Writes{{8, 30}}));
  EXPECT_EQ(row7_at_write,
            pad_to("forward timeout = 05   change?:Y", 40) + "ok (time events)  [ 0-60]:30");
}

TEST_F(PadSet, ForwardTimeoutSilentWhenItCannotBeReadAndFailedSetIsReported) {
  fail = {{8, 21}};
  type("t"
       " ");
  run([] { pad_set_menu(1); });
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(row(1), "");

  fail.clear();
  // Without the storing handler nothing reaches the map, and the request ends with the result set
  // on the next line.
  fake.handlers[fn_set_pad] = nullptr;
  fake.result_for[fn_set_pad] = 21;
  type("t"
       "y"
       "12\r");
  then([this] { EXPECT_EQ(row(1), "error = Illegal Pad Parameter  (21),  SPACE"); });
  // Acknowledges the error, after which the menu is drawn again.
  type("x");
  then([this] {
    EXPECT_EQ(row(6), "E(cho enable, P(arity enable, C(har forward, T(imeout forward :");
  });
  type(" ");
  run([] { pad_set_menu(1); });
  EXPECT_TRUE(script.empty());
}

TEST_F(PadSet, UnknownKeysOnlyRedrawTheMenu) {
  // Neither the letters nor Enter issues a request or moves the menu away from row 6.
  type("zq\r");
  then([this] {
    EXPECT_EQ(row(6), "E(cho enable, P(arity enable, C(har forward, T(imeout forward :");
    EXPECT_EQ(cursor_row(), 6);
  });
  type(" ");
  run([] { pad_set_menu(1); });
  EXPECT_TRUE(fake.requests.empty());
}
