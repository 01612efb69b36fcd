// The screen model: the ANSI console driver's sequences, control bytes, wrapping and scrolling,
// attributes, change tracking and the BIOS video services.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/ansi_console.h"

namespace {

class PcScreenTest : public ::testing::Test {
protected:
  PcScreen s;
  AnsiParser p;
  void SetUp() override {
    pc_reset(s);
    ansi_reset(p);
  }

  void put(const std::string &bytes) {
    for (char c : bytes)
      ansi_put(s, p, static_cast<uint8_t>(c));
  }
  std::string row(int row_1based) const {
    char text[screen_cols + 1];
    pc_row_text(s, row_1based - 1, text);
    return text;
  }
  // 1-based, as the console counts.
  int row_at() const { return s.row + 1; }
  int col_at() const { return s.col + 1; }
  uint8_t attr_at(int row_1based, int col_1based) const {
    return s.cells[row_1based - 1][col_1based - 1].attr;
  }
  void clear_dirty() {
    for (bool &d : s.dirty_rows)
      d = false;
  }
  int dirty_count() const {
    int n = 0;
    for (bool d : s.dirty_rows)
      n += d ? 1 : 0;
    return n;
  }
  // Writes "rNN" at the start of every row, so that moves of rows can be seen.
  void label_rows() {
    for (int r = 1; r <= screen_rows; ++r) {
      char seq[16];
      snprintf(seq, sizeof seq, "\x1b[%02d;01Hr%02d", r, r);
      put(seq);
    }
  }
};

const std::string esc = "\x1b[";

TEST_F(PcScreenTest, CursorPositionTakesRowThenColumnDefaultsAndClamps) {
  struct Case {
    const char *seq;
    int row, col;
  };
  const Case cases[] = {
      {"25;80H", 25, 80}, {"04;01H", 4, 1},       {"12;34f", 12, 34}, {"H", 1, 1},
      {"07H", 7, 1},      {";05H", 1, 5},         {"05;H", 5, 1},     {"00;00H", 1, 1},
      {"99;99H", 25, 80}, {"99999999;3H", 25, 3},
  };
  for (const Case &c : cases) {
    put(esc + "10;10H");
    put(esc + c.seq);
    EXPECT_EQ(row_at(), c.row) << c.seq;
    EXPECT_EQ(col_at(), c.col) << c.seq;
  }
}

TEST_F(PcScreenTest, RelativeMovesStopAtTheEdges) {
  put(esc + "05;10H" + esc + "02A");
  EXPECT_EQ(row_at(), 3);
  put(esc + "01B");
  EXPECT_EQ(row_at(), 4);
  put(esc + "05C");
  EXPECT_EQ(col_at(), 15);
  put(esc + "01D");
  EXPECT_EQ(col_at(), 14);
  put(esc + "A"); // no count means 1
  EXPECT_EQ(row_at(), 3);
  put(esc + "99A" + esc + "99D");
  EXPECT_EQ(row_at(), 1);
  EXPECT_EQ(col_at(), 1);
  put(esc + "99B" + esc + "99C");
  EXPECT_EQ(row_at(), 25);
  EXPECT_EQ(col_at(), 80);
}

TEST_F(PcScreenTest, EraseToEndOfLineKeepsTheCursorAndTheLeftPart) {
  put(esc + "03;01H" + "0123456789" + esc + "04;01H" + "below");
  put(esc + "03;05H" + esc + "K");
  EXPECT_EQ(row(3), "0123");
  EXPECT_EQ(row(4), "below");
  EXPECT_EQ(row_at(), 3);
  EXPECT_EQ(col_at(), 5);
  put(esc + "03;01H" + esc + "K");
  EXPECT_EQ(row(3), "");
}

TEST_F(PcScreenTest, EraseDisplayBlanksEveryRowAndHomesTheCursor) {
  label_rows();
  put(esc + "2J");
  for (int r = 1; r <= screen_rows; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row_at(), 1);
  EXPECT_EQ(col_at(), 1);
}

TEST_F(PcScreenTest, SaveAndRestoreCursorAroundAStatusLine) {
  put(esc + "12;07H" + esc + "s" + esc + "01;01H" + "success" + esc + "K" + esc + "u");
  EXPECT_EQ(row_at(), 12);
  EXPECT_EQ(col_at(), 7);
  EXPECT_EQ(row(1), "success");
}

TEST_F(PcScreenTest, ControlBytes) {
  put(esc + "05;01H" + "abc\rX");
  EXPECT_EQ(row(5), "Xbc");
  put("\n");
  EXPECT_EQ(row_at(), 6);
  EXPECT_EQ(col_at(), 2); // LF keeps the column
  put("\r" + std::string("hello") + "\b\b");
  EXPECT_EQ(col_at(), 4);
  EXPECT_EQ(row(6), "hello"); // BS does not erase
  put("\r\b");
  EXPECT_EQ(col_at(), 1); // and stops at column 1

  uint32_t bells = s.bells;
  put("\a\a");
  EXPECT_EQ(s.bells, bells + 2);
  EXPECT_EQ(row(6), "hello"); // BEL draws nothing

  put("\r\t");
  EXPECT_EQ(col_at(), 9);
  put("ab\t");
  EXPECT_EQ(col_at(), 17);
  put(esc + "06;79H\t");
  EXPECT_EQ(col_at(), 80); // no tab stop beyond the last column
}

TEST_F(PcScreenTest, WritingPastColumnEightyWrapsToTheNextRow) {
  put(esc + "03;78H" + "abcd");
  EXPECT_EQ(row(3).substr(77), "abc");
  EXPECT_EQ(row(4), "d");
  EXPECT_EQ(row_at(), 4);
  EXPECT_EQ(col_at(), 2);
}

TEST_F(PcScreenTest, LineFeedOnTheLastRowScrollsTheWholeScreen) {
  label_rows();
  put(esc + "25;01H" + "\n");
  EXPECT_EQ(row(1), "r02");
  EXPECT_EQ(row(24), "r25");
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(row_at(), 25);
  // Wrapping in the last cell scrolls as well.
  put(esc + "25;80H" + "z");
  EXPECT_EQ(row(24).substr(79), "z");
  EXPECT_EQ(row(1), "r03");
  EXPECT_EQ(row_at(), 25);
  EXPECT_EQ(col_at(), 1);
}

TEST_F(PcScreenTest, UnknownSequencesAreSwallowedAndStrayEscapesLoseNothing) {
  put(esc + "01;01H");
  put(esc + "?25h" + esc + "6n" + esc + "1;2;3;4;5;6;7;8;9;10H" + "a");
  EXPECT_EQ(row(1), "a");
  // An ESC that no [ follows (typed into a text entry) leaves the next byte to be drawn.
  put("\x1b"
      "c"
      "\x1b"
      "t");
  EXPECT_EQ(row(1), "act");
  EXPECT_EQ(row_at(), 1); // the over-long position was not taken
  // A control byte ends a sequence and takes effect.
  put("\x1b\r\n");
  EXPECT_EQ(row_at(), 2);
  EXPECT_EQ(col_at(), 1);
  put(esc + "1\r\n" + "b");
  EXPECT_EQ(row(3), "b");
  // ESC inside a sequence starts a new one.
  put(esc + "12" + esc + "05;05H");
  EXPECT_EQ(row_at(), 5);
  EXPECT_EQ(col_at(), 5);
  // ESC ESC [ ... is still a sequence.
  put("\x1b\x1b[07;01H");
  EXPECT_EQ(row_at(), 7);
}

TEST_F(PcScreenTest, AttributesApplyToWhatIsDrawnAfterThem) {
  struct Case {
    const char *seq;
    uint8_t attr;
  };
  const Case cases[] = {
      {"0m", 0x07},   {"m", 0x07},        {"1m", 0x0F},   {"7m", 0x70},
      {"1;7m", 0x78}, {"5m", 0x87},       {"4m", 0x01},   {"31;44m", 0x14},
      {"32m", 0x02},  {"0;36;41m", 0x43}, {"1;0m", 0x07}, {"99m", 0x07},
  };
  for (const Case &c : cases) {
    put(esc + "0m" + esc + c.seq + esc + "01;01H" + "x");
    EXPECT_EQ(attr_at(1, 1), c.attr) << c.seq;
  }
  // Erasing uses the current attribute; BIOS scrolling always uses 7.
  put(esc + "0;44m" + esc + "02;01H" + esc + "K");
  EXPECT_EQ(attr_at(2, 40), 0x17);
}

TEST_F(PcScreenTest, ChangesMarkOnlyTheirRowsAndBumpTheGeneration) {
  clear_dirty();
  uint32_t g = s.generation;
  put(esc + "10;05H");
  EXPECT_GT(s.generation, g); // a cursor move is a change to show
  EXPECT_EQ(dirty_count(), 0);
  put("x");
  EXPECT_TRUE(s.dirty_rows[9]);
  EXPECT_EQ(dirty_count(), 1);
  clear_dirty();
  put(esc + "25;01H\n");
  EXPECT_EQ(dirty_count(), screen_rows);
  clear_dirty();
  g = s.generation;
  bios_scroll_up(s, 1, 4, 0, 6, 79);
  EXPECT_GT(s.generation, g);
  EXPECT_EQ(dirty_count(), 3);
}

TEST_F(PcScreenTest, BiosScrollMovesOnlyTheRectangle) {
  label_rows();
  for (int r = 1; r <= screen_rows; ++r) {
    char seq[16];
    snprintf(seq, sizeof seq, "\x1b[%02d;41HR%02d", r, r);
    put(seq);
  }
  // Columns 1 to 40 of rows 5 to 8 (0-based 4..7, 0..39) scroll up by one.
  bios_scroll_up(s, 1, 4, 0, 7, 39);
  EXPECT_EQ(row(4), std::string("r04") + std::string(37, ' ') + "R04");
  EXPECT_EQ(row(5), std::string("r06") + std::string(37, ' ') + "R05");
  EXPECT_EQ(row(7), std::string("r08") + std::string(37, ' ') + "R07");
  EXPECT_EQ(row(8), std::string(40, ' ') + "R08");
  EXPECT_EQ(attr_at(8, 1), default_attr);
  EXPECT_EQ(row(9), std::string("r09") + std::string(37, ' ') + "R09");

  // 0 lines, or more than the height, blank the rectangle.
  bios_scroll_up(s, 0, 9, 40, 10, 79);
  EXPECT_EQ(row(10), "r10");
  EXPECT_EQ(row(11), "r11");
  bios_scroll_up(s, 50, 11, 0, 11, 79);
  EXPECT_EQ(row(12), "");

  // Rectangles partly or wholly off the screen, or inverted, never reach outside it.
  bios_scroll_up(s, 1, 20, -5, 40, 200);
  EXPECT_EQ(row(21), "r22" + std::string(37, ' ') + "R22");
  EXPECT_EQ(row(25), "");
  bios_scroll_up(s, 1, 30, 0, 40, 79);
  bios_scroll_up(s, 1, 5, 10, 2, 79);
  bios_scroll_up(s, 1, 1, 50, 3, 20);
  EXPECT_EQ(row(2), "r02" + std::string(37, ' ') + "R02");
}

TEST_F(PcScreenTest, BiosCursorAndWriteCharacter) {
  put(esc + "7m" + esc + "03;03H" + "a");
  bios_set_cursor(s, 2, 2); // row 3, column 3
  bios_write_char(s, 'b');
  EXPECT_EQ(row(3), "  b");
  EXPECT_EQ(attr_at(3, 3), 0x70); // the cell keeps its attribute
  int r, c;
  bios_read_cursor(s, &r, &c);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c, 2); // the cursor stays
  bios_set_cursor(s, 99, -4);
  bios_read_cursor(s, &r, &c);
  EXPECT_EQ(r, 24);
  EXPECT_EQ(c, 0);
}

TEST_F(PcScreenTest, ResetBlanksButKeepsTheCountsARendererCompares) {
  put("abc\a");
  uint32_t bells = s.bells;
  uint32_t g = s.generation;
  pc_reset(s);
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(s.bells, bells);
  EXPECT_GT(s.generation, g);
  EXPECT_EQ(row_at(), 1);
}

// Random bytes (biased towards escape sequences) and random BIOS calls never take the cursor
// off the screen, and the driver still works afterwards.
TEST_F(PcScreenTest, RandomInputKeepsTheModelSound) {
  std::mt19937 rng(20261222);
  const char alphabet[] = "\x1b[;0123456789HfABCDJKsum\r\n\b\t\a?x";
  for (int i = 0; i < 200000; ++i) {
    uint32_t v = rng();
    uint8_t byte = (v & 1) ? static_cast<uint8_t>(v >> 8)
                           : static_cast<uint8_t>(alphabet[(v >> 8) % (sizeof alphabet - 1)]);
    ansi_put(s, p, byte);
    if (i % 997 == 0) {
      int a = static_cast<int>(rng() % 60) - 10;
      int b = static_cast<int>(rng() % 120) - 20;
      int c = static_cast<int>(rng() % 60) - 10;
      int d = static_cast<int>(rng() % 120) - 20;
      bios_scroll_up(s, static_cast<int>(rng() % 30) - 2, a, b, c, d);
      bios_set_cursor(s, c, d);
      bios_write_char(s, static_cast<uint8_t>(rng()));
    }
    ASSERT_GE(s.row, 0);
    ASSERT_LT(s.row, screen_rows);
    ASSERT_GE(s.col, 0);
    ASSERT_LT(s.col, screen_cols);
    ASSERT_GE(s.saved_row, 0);
    ASSERT_LT(s.saved_row, screen_rows);
  }
  put("\x18\x1b[0m\x1b[02;03Hok"); // a CAN first ends whatever sequence was open
  EXPECT_EQ(row(2).substr(2, 2), "ok");
}

} // namespace

// The parser on its own: what each byte of a sequence means, and where it then stands.
TEST(AnsiParser, StatesAndActionsOfASequence) {
  AnsiParser p;
  ansi_reset(p);
  const struct {
    uint8_t byte;
    AnsiActionKind kind;
    AnsiState state;
  } steps[] = {
      {'a', ansi_byte, ansi_ground},     {27, ansi_nothing, ansi_escape},
      {'[', ansi_nothing, ansi_csi},     {'1', ansi_nothing, ansi_csi},
      {';', ansi_nothing, ansi_csi},     {'2', ansi_nothing, ansi_csi},
      {'H', ansi_sequence, ansi_ground}, {27, ansi_nothing, ansi_escape},
      {'[', ansi_nothing, ansi_csi},     {'?', ansi_nothing, ansi_csi_ignore},
      {'h', ansi_nothing, ansi_ground},  {27, ansi_nothing, ansi_escape},
      {13, ansi_byte, ansi_ground},
  };
  for (const auto &st : steps) {
    const AnsiAction a = ansi_feed(p, st.byte);
    EXPECT_EQ(a.kind, st.kind) << int(st.byte);
    EXPECT_EQ(p.state, st.state) << int(st.byte);
    if (a.kind == ansi_sequence) {
      EXPECT_EQ(a.byte, 'H');
      ASSERT_EQ(p.count, 2);
      EXPECT_EQ(p.params[0], 1);
      EXPECT_EQ(p.params[1], 2);
    }
  }
}

TEST_F(PcScreenTest, RowBlankSeesGlyphsAndColouredBlanks) {
  EXPECT_TRUE(pc_row_blank(s, screen_rows - 1));
  put("\x1b[25;1Hx");
  EXPECT_FALSE(pc_row_blank(s, screen_rows - 1));
  put("\x1b[25;1H \x1b[7m\x1b[24;1H ");
  EXPECT_TRUE(pc_row_blank(s, screen_rows - 1)) << "a blank in attribute 7 shows nothing";
  EXPECT_FALSE(pc_row_blank(s, screen_rows - 2)) << "a reverse-video blank shows";
  EXPECT_TRUE(pc_row_blank(s, -1));
  EXPECT_TRUE(pc_row_blank(s, screen_rows));
}
