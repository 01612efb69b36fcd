// Extended keys (cursor and function keys: 0, then the scan code) in menus and entries: taken
// as one key and ignored, so that no scan code acts as the letter it happens to equal.
#include <cstring>

#include "console/prompts.h"
#include "console/screen_io.h"
#include "console_harness.h"
#include "device/menus.h"

namespace {

// Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1-F10, F11, F12, Shift-Tab, Ctrl-@.
constexpr int scan_codes[] = {72, 80, 75, 77, 71, 79, 73, 81, 82,  83,  59, 60,
                              61, 62, 63, 64, 65, 66, 67, 68, 133, 134, 15, 3};

const char *main_line = "D(ev, M(ode, O(nline, C(all, I(O, L(ink, T(imer, P(AD, Q(uit:";

class ExtendedKeys : public ConsoleTest {
protected:
  void extended(int scan) {
    key(0);
    key(scan);
  }
};

TEST_F(ExtendedKeys, TheMainMenuIgnoresEveryOne) {
  for (int scan : scan_codes)
    extended(scan);
  then([this] {
    EXPECT_EQ(row(2), main_line);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(output().find("clear device"), std::string::npos);
  });
  type("qn");
  EXPECT_EQ(run_console(), 0);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status}));
}

// PgDn is 0, 81 ('Q'): twice at the main menu once asked "clear device?:" and ended the run.
TEST_F(ExtendedKeys, PgDnTwiceAtTheMainMenuLeavesTheProgramRunning) {
  extended(81);
  extended(81);
  bool running = false;
  then([&] { running = true; });
  type("qn");
  EXPECT_EQ(run_console(), 0);
  EXPECT_TRUE(running);
}

TEST_F(ExtendedKeys, SubmenusAndYesNoIgnoreThem) {
  type("c");    // the call menu
  extended(80); // Down: 'P' would be P(C login)
  extended(83); // Del: 'S' would be S(tate)
  then([this] { EXPECT_EQ(row(4), ""); });
  type(" q");
  extended(59); // F1 at "clear device?:" is no answer: the Y after it is
  type("y");
  EXPECT_EQ(run_console(), 0);
  std::vector<int> functions = fake.functions();
  ASSERT_FALSE(functions.empty());
  EXPECT_EQ(functions.back(), fn_clear_device);
  functions.pop_back();
  for (int f : functions)
    EXPECT_EQ(f, fn_read_status) << "only the device status is read on the way";
}

TEST_F(ExtendedKeys, EntriesIgnoreThemAndKeepWhatIsTyped) {
  int channel = -1, number = -1, count = -1;
  uint8_t text[8];
  extended(65); // F7: 'A' would be channel 10
  type("5");
  type("1");
  extended(72);
  type("2\r");
  type("a");
  extended(75);
  type("b\x1a");
  run([&] {
    channel = ask_channel();
    number = ask_number(1, 7, "port # ", 0, 99, 2);
    count = read_text(26, text, sizeof text);
  });
  EXPECT_EQ(channel, 5);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(bells(), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::memcmp(text, "ab", 2), 0);
  EXPECT_EQ(row(7), "port #  [ 0-99]:12ab");
}

TEST_F(ExtendedKeys, KeyHitTakesBothBytes) {
  extended(81);
  int hit = 0, next = 0;
  run([&] {
    while (!(hit = key_hit())) {
    }
    next = poll_key();
  });
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(next, no_key);
}

// The key poll of the loops that wait for the line (busy or resting) takes both bytes too: a
// scan code left behind would stop the next wait or act as a menu letter.
TEST_F(ExtendedKeys, KeyHitPacedTakesBothBytes) {
  for (int busy : {0, 1}) {
    extended(81);
    int hit = 0, next = 0;
    run([&] {
      while (!(hit = key_hit_paced(busy))) {
      }
      next = poll_key();
    });
    EXPECT_EQ(hit, 1) << "busy " << busy;
    EXPECT_EQ(next, no_key) << "busy " << busy;
  }
}

} // namespace
