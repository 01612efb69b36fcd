// Escape sequences, erasing, keys and the yes/no question.
#include "console/screen_io.h"
#include "console_harness.h"

class ScreenIo : public ConsoleTest {};

static const std::string esc = "\x1b[";

TEST_F(ScreenIo, SequencesUseTwoDigitNumbers) {
  cursor_to(80, 25);
  cursor_to(1, 4);
  cursor_step(cursor_left, 1);
  cursor_step(cursor_up, 12);
  cursor_step(7, 1); // no such direction: nothing
  clear_screen();
  erase_line();
  save_cursor();
  restore_cursor();
  EXPECT_EQ(output(), esc + "25;80H" + esc + "04;01H" + esc + "01D" + esc + "12A" + esc + "2J" +
                          esc + "K" + esc + "s" + esc + "u");
}

TEST_F(ScreenIo, ClearLinesWritesExactlyItsSequences) {
  clear_lines(1, 4, 4);
  EXPECT_EQ(output(), esc + "04;01H" + esc + "K");
  EXPECT_EQ(cursor_row(), 4);
  EXPECT_EQ(cursor_col(), 1);
  clear_lines(1, 3, 5);
  EXPECT_EQ(output().substr(11), esc + "03;01H" + esc + "K" + esc + "01B" + esc + "K" + esc +
                                     "01B" + esc + "K" + esc + "03;01H");
}

TEST_F(ScreenIo, ClearLinesFromAColumnKeepsTheLabel) {
  cursor_to(1, 11);
  con_puts("label-of-twenty-nine-letters!and the rest");
  cursor_to(1, 12);
  con_puts("second");
  clear_lines(30, 11, 11);
  EXPECT_EQ(row(11), "label-of-twenty-nine-letters!");
  EXPECT_EQ(row(12), "second");
  EXPECT_EQ(cursor_col(), 30);
  clear_lines(1, 12, 10); // last row above the first: only the first row is erased
  EXPECT_EQ(row(12), "");
  EXPECT_EQ(row(11), "label-of-twenty-nine-letters!");
}

TEST_F(ScreenIo, RubOutErasesAtLeastOneCharacter) {
  cursor_to(1, 7);
  con_puts("abcd");
  rub_out(0);
  EXPECT_EQ(row(7), "abc");
  rub_out(2);
  EXPECT_EQ(row(7), "a");
  EXPECT_EQ(cursor_col(), 2);
}

TEST_F(ScreenIo, GetKeyFoldsAndEchoes) {
  type("q1");
  key(0);
  key(59);
  int got[4];
  run([&] {
    cursor_to(1, 9);
    got[0] = get_key(1);
    got[1] = get_key(0);
    got[2] = get_key(0);
    got[3] = get_key(0);
  });
  EXPECT_EQ(got[0], 'Q');
  EXPECT_EQ(got[1], '1');
  EXPECT_EQ(got[2], 0);
  EXPECT_EQ(got[3], 59);
  EXPECT_EQ(row(9), "Q");
}

TEST_F(ScreenIo, KeyHitConsumesTheKey) {
  type("z");
  int hit = 0, next = 0;
  run([&] {
    while (!(hit = key_hit())) {
    }
    next = poll_key();
  });
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(next, no_key);
}

TEST_F(ScreenIo, AskYesNoTakesOneKey) {
  struct Case {
    int key;
    int answer;
  } cases[] = {{'y', 1}, {'Y', 1}, {'n', 0}, {13, 0}, {' ', 0}, {'x', 0}};
  for (const Case &c : cases) {
    script.clear();
    key(c.key);
    int answer = -1;
    run([&] {
      cursor_to(1, 8);
      answer = ask_yes_no("   local echo");
    });
    EXPECT_EQ(answer, c.answer) << "key " << c.key;
    EXPECT_TRUE(script.empty());
  }
  EXPECT_EQ(row(8).substr(0, 16), "   local echo?:X");
}

TEST_F(ScreenIo, FormattedNewlineIsCrLf) {
  con_printf("a\nb");
  EXPECT_EQ(output(), "a\r\nb");
}
