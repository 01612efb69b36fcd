// The data window: writing, wrapping and scrolling inside its rectangle only.
#include "console/screen_io.h"
#include "console/window.h"
#include "console_harness.h"

class Window : public ConsoleTest {
protected:
  // Labels every screen row (1-based row n gets "rN" at column 1).
  void label_rows() {
    for (int r = 1; r <= 25; ++r) {
      cursor_to(1, r);
      con_puts(("r" + std::to_string(r)).c_str());
    }
  }
  // Fills a whole row (1-based) with one letter, by the escape-sequence output.
  void fill_row(int r, char letter) {
    cursor_to(1, r);
    for (int c = 0; c < 79; ++c)
      raw_putc(letter);
  }
  void at(int row0, int col0) { bios_set_cursor(screen, row0, col0); }
  uint8_t cell(int row0, int col0) const { return screen.cells[row0][col0].ch; }
  void expect_cursor(int row0, int col0) {
    EXPECT_EQ(screen.row, row0);
    EXPECT_EQ(screen.col, col0);
  }
};

TEST_F(Window, FullWindowFillingTheBottomRowScrollsRowsOneToTwentyFourOnly) {
  label_rows();
  at(23, 0);
  for (int i = 0; i < 79; ++i)
    win_putc('x');
  expect_cursor(23, 79);
  EXPECT_EQ(row(1), "r1");
  win_putc('y'); // the 80th fills the right-most column and scrolls at once
  expect_cursor(23, 0);
  EXPECT_EQ(row(1), "r2");
  EXPECT_EQ(row(23), std::string(79, 'x') + "y");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(row(25), "r25");
}

TEST_F(Window, LineFeedOnTheBottomRowScrollsOnlyTheWindowRows) {
  label_rows();
  set_window(1, 7, 80, 23);
  at(22, 4);
  win_putc('\n');
  expect_cursor(22, 4);
  EXPECT_EQ(row(6), "r6");
  EXPECT_EQ(row(7), "r8");
  EXPECT_EQ(row(22), "r23");
  EXPECT_EQ(row(23), "");
  EXPECT_EQ(row(24), "r24");
}

TEST_F(Window, LineFeedKeepsTheColumnAndCarriageReturnGoesToTheLeftColumn) {
  set_window(11, 5, 60, 20);
  at(7, 30);
  win_puts("ab\ncd");
  EXPECT_EQ(cell(7, 30), 'a');
  EXPECT_EQ(cell(8, 32), 'c');
  EXPECT_EQ(cell(8, 33), 'd');
  expect_cursor(8, 34);
  win_putc('\r');
  expect_cursor(8, 10);
  win_puts("Type ^Z to exit TTY mode\n\r");
  EXPECT_EQ(row(9), std::string(10, ' ') + "Type ^Z to exit TTY mode");
  expect_cursor(9, 10);
}

TEST_F(Window, BackspaceBlanksTheCellToTheLeftButNeverLeavesTheRow) {
  set_window(4, 1, 80, 24);
  at(10, 3);
  win_puts("abc");
  win_putc('\b');
  expect_cursor(10, 5);
  EXPECT_EQ(row(11), "   ab");
  win_puts("\b\b");
  expect_cursor(10, 3);
  EXPECT_EQ(row(11), "");
  win_putc('\b'); // at the left column: nothing
  expect_cursor(10, 3);
  full_window();
  at(10, 0);
  win_putc('\b');
  expect_cursor(10, 0);
}

TEST_F(Window, NarrowWindowWrapsAndScrollsInsideItsColumns) {
  for (int r = 10; r <= 12; ++r)
    fill_row(r, '.');
  set_window(11, 10, 20, 12); // 0-based columns 10..19, rows 9..11
  at(9, 10);
  win_puts("0123456789ABCDEFGHIJ"); // two full rows of the window
  expect_cursor(11, 10);
  win_puts("abcdefghijK"); // the third row fills, scrolls, K starts the new bottom row
  expect_cursor(11, 11);
  const std::string dots(10, '.');
  EXPECT_EQ(row(10), dots + "ABCDEFGHIJ" + std::string(59, '.'));
  EXPECT_EQ(row(11), dots + "abcdefghij" + std::string(59, '.'));
  EXPECT_EQ(row(12), dots + "K         " + std::string(59, '.'));
  EXPECT_EQ(screen.cells[11][15].attr, default_attr);
}

TEST_F(Window, ControlBytesAreDrawnAsGlyphs) {
  uint32_t before = bells();
  at(3, 0);
  const uint8_t bytes[] = {1, 7, 9, 12, 27, 0, 255};
  for (uint8_t b : bytes)
    win_putc(b);
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(cell(3, i), bytes[i]) << i;
  expect_cursor(3, 7);
  EXPECT_EQ(bells(), before) << "a BEL written as a character does not ring";
}

TEST_F(Window, WritingKeepsTheCellAttribute) {
  screen.cells[4][2].attr = 0x1e;
  at(4, 2);
  win_putc('Z');
  EXPECT_EQ(cell(4, 2), 'Z');
  EXPECT_EQ(screen.cells[4][2].attr, 0x1e);
}

TEST_F(Window, ShowDataCharDropsTheTopBitAndHandlesNulAndBell) {
  struct Case {
    uint8_t byte;
    int16_t display;
    const char *shown;
    uint32_t bells;
  } cases[] = {
      {0, 0, "", 0},     {128, 0, "", 0},      {0, 1, "&", 0},   {128, 1, "&", 0},
      {7, 0, "", 1},     {135, 1, "", 1},      {'A', 0, "A", 0}, {'A' | 0x80, 0, "A", 0},
      {1, 0, "\x01", 0}, {0xff, 0, "\x7f", 0},
  };
  for (const Case &c : cases) {
    pc_reset(screen);
    status_display = c.display;
    uint32_t before = bells();
    at(8, 20);
    show_data_char(c.byte);
    std::string shown = c.shown;
    EXPECT_EQ(row(9), shown.empty() ? "" : std::string(20, ' ') + shown) << int(c.byte);
    expect_cursor(8, 20 + static_cast<int>(shown.size()));
    EXPECT_EQ(bells() - before, c.bells) << int(c.byte);
  }
  status_display = 0;
  at(8, 20);
  show_data_char(138); // LF with the top bit set
  expect_cursor(9, 20);
  show_data_char(141); // CR
  expect_cursor(9, 0);
}

TEST_F(Window, ClearWindowBlanksOnlyTheWindowAndHomesTheCursor) {
  for (int r = 1; r <= 25; ++r)
    fill_row(r, '#');
  screen.cells[6][10].attr = 0x70;
  set_window(6, 6, 15, 8); // 0-based columns 5..14, rows 5..7
  at(20, 40);
  clear_window();
  expect_cursor(5, 5);
  EXPECT_EQ(row(5), std::string(79, '#'));
  for (int r = 6; r <= 8; ++r)
    EXPECT_EQ(row(r), std::string(5, '#') + std::string(10, ' ') + std::string(64, '#')) << r;
  EXPECT_EQ(row(9), std::string(79, '#'));
  EXPECT_EQ(screen.cells[6][10].attr, default_attr);
}

TEST_F(Window, CursorColumnIsOneBased) {
  at(12, 0);
  EXPECT_EQ(cursor_column(), 1);
  cursor_to(17, 3);
  EXPECT_EQ(cursor_column(), 17);
  at(0, 79);
  EXPECT_EQ(cursor_column(), 80);
}

TEST_F(Window, SetWindowStoresZeroBasedCornersWithoutMovingTheCursor) {
  at(2, 3);
  set_window(1, 7, 80, 23);
  EXPECT_EQ(data_window.left_col, 0);
  EXPECT_EQ(data_window.top_row, 6);
  EXPECT_EQ(data_window.right_col, 79);
  EXPECT_EQ(data_window.bottom_row, 22);
  expect_cursor(2, 3);
  full_window();
  EXPECT_EQ(data_window.top_row, 0);
  EXPECT_EQ(data_window.bottom_row, 23);
}
