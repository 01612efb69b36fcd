// Number, channel and text entry.
#include "console/prompts.h"
#include "console/screen_io.h"
#include "console_harness.h"

class Prompts : public ConsoleTest {};

struct NumberCase {
  const char *keys;
  int lowest, highest, digits;
  int expected;
  unsigned beeps;
};

TEST_F(Prompts, AskNumberAcceptsOnlyValuesInRange) {
  const NumberCase cases[] = {
      {"120\r", 0, 120, 3, 120, 0},
      {"121\r"
       "7\r",
       0, 120, 3, 7, 1},
      {"1234"
       "5 ",
       0, 120, 3, 5, 1},          // the fourth digit ends the entry: 1234 fails
      {"0045", 0, 120, 3, 45, 0}, // leading zeros: the fourth digit gives 45
      {"\r"
       "9\r",
       1, 60, 2, 9, 1}, // nothing typed is 0
      {"\r", 0, 7, 1, 0, 0},
      {"1a"
       "2\r",
       0, 9, 1, 2, 1}, // a letter ends the entry as invalid
      {"1\x08"
       "3\r",
       0, 9, 1, 3, 1}, // backspace too: no editing
      {"5 ", 0, 9, 1, 5, 0},
  };
  for (const NumberCase &c : cases) {
    script.clear();
    type(c.keys);
    uint32_t before = bells();
    int got = -100;
    run([&] { got = ask_number(1, 9, "enter length in seconds", c.lowest, c.highest, c.digits); });
    EXPECT_EQ(got, c.expected) << c.keys;
    EXPECT_EQ(bells() - before, c.beeps) << c.keys;
    EXPECT_TRUE(script.empty()) << c.keys;
  }
}

TEST_F(Prompts, AskNumberPromptFormatsAndErasesFromItsColumn) {
  cursor_to(1, 3);
  con_puts("Device changes  [W]  C(lear, R(eset, S(tatus :R");
  type("7\r"
       "2\r");
  run([] { ask_number(60, 3, "port # ", 0, 2, 1); });
  EXPECT_EQ(row(3), "Device changes  [W]  C(lear, R(eset, S(tatus :R" + std::string(12, ' ') +
                        "port #  [0-2]:2");
  type("5\r");
  run([] { ask_number(1, 9, "enter length in seconds", 0, 120, 3); });
  EXPECT_EQ(row(9), "enter length in seconds [  0-120]:5");
  type("5\r");
  run([] { ask_number(1, 10, "ok ", 1, 60, 2); });
  EXPECT_EQ(row(10), "ok  [ 1-60]:5");
}

TEST_F(Prompts, AskChannelTakesOneHexDigit) {
  struct Case {
    const char *keys;
    int channel;
    unsigned beeps;
    const char *shown;
  } cases[] = {{"c", 12, 0, "Enter Channel Number [0-F] :12"},
               {"C", 12, 0, "Enter Channel Number [0-F] :12"},
               {"7", 7, 0, "Enter Channel Number [0-F] : 7"},
               {"Gx\r\xe9"
                "0",
                0, 4, "Enter Channel Number [0-F] : 0"}};
  for (const auto &c : cases) {
    script.clear();
    type(c.keys);
    uint32_t before = bells();
    int got = -1;
    run([&] { got = ask_channel(); });
    EXPECT_EQ(got, c.channel) << c.keys;
    EXPECT_EQ(bells() - before, c.beeps) << c.keys;
    EXPECT_EQ(row(4), c.shown);
  }
}

// A full entry waits for its terminator: keys past the limit beep and go nowhere, so that a
// long paste never spills into what reads keys next; backspace makes room again.
TEST_F(Prompts, ReadTextWaitsAtItsLimitForTheTerminator) {
  uint8_t buf[8];
  int n = -1;
  cursor_to(1, 7);
  type("abcdefg"
       "\x08"
       "X\x1a"
       "N");
  uint32_t before = bells();
  run([&] { n = read_text(26, buf, 3); });
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 3), "abX");
  EXPECT_EQ(bells() - before, 4u) << "d, e, f and g beep";
  EXPECT_EQ(row(7), "abX") << "the refused keys are not echoed";
  ASSERT_EQ(script.size(), 1u) << "the terminator ends the entry, the key behind it is left";
  EXPECT_EQ(script.front().key, 'N');

  // A paste far beyond the limit: the entry still ends only on its terminator.
  script.clear();
  type(std::string(5000, 'p') + "\x1a");
  uint8_t big[60];
  run([&] { n = read_text(26, big, sizeof big); });
  EXPECT_EQ(n, 60);
  EXPECT_TRUE(script.empty());
}

TEST_F(Prompts, ReadTextStoresTypedBytesAndRubsOut) {
  uint8_t buf[8];
  int n = -1;
  script.clear();
  memset(buf, 'z', sizeof buf);
  type("\x08"
       "ab\x08"
       "c\xc8"
       "\x1a");
  cursor_to(1, 7);
  run([&] { n = read_text(26, buf, 8); });
  EXPECT_EQ(n, 2);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(buf[1], 'c');
  EXPECT_EQ(buf[2], 0) << "zero-filled behind the text";
  EXPECT_EQ(row(7), "ac");
}

TEST_F(Prompts, ReadTextKeepsCrAndEchoesItAsCrLf) {
  uint8_t buf[16];
  int n = -1;
  cursor_to(1, 7);
  type("ab\rcd\x1a");
  run([&] { n = read_text(26, buf, 16); });
  EXPECT_EQ(n, 5);
  EXPECT_EQ(buf[2], 13);
  EXPECT_EQ(row(7), "ab");
  EXPECT_EQ(row(8), "cd");
}
