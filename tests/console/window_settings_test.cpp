// The W(indow command: a channel's TTY window corners.
#include "console/screen_io.h"
#include "console_harness.h"
#include "dataio/streams.h"

class WindowSettings : public ConsoleTest {
protected:
  // The table lives in the segment that SetUp creates.
  static ChannelRecord &rec() { return channel_table[6]; }
  void corners(int first_row, int last_row, int first_col, int last_col) {
    rec().first_row = static_cast<int16_t>(first_row);
    rec().last_row = static_cast<int16_t>(last_row);
    rec().first_col = static_cast<int16_t>(first_col);
    rec().last_col = static_cast<int16_t>(last_col);
  }
  void expect_corners(int first_row, int last_row, int first_col, int last_col) {
    EXPECT_EQ(rec().first_row, first_row);
    EXPECT_EQ(rec().last_row, last_row);
    EXPECT_EQ(rec().first_col, first_col);
    EXPECT_EQ(rec().last_col, last_col);
  }
};

TEST_F(WindowSettings, FullScreenAtOneStrokeAsksNothingMore) {
  corners(3, 12, 10, 40);
  cursor_to(1, 11);
  con_puts("left over");
  type("y"
       "z");
  run([] { window_settings(6); });
  expect_corners(1, 24, 1, 80);
  EXPECT_EQ(row(7), "Full [1-80, 1-25]?:Y");
  for (int r = 8; r <= 11; ++r)
    EXPECT_EQ(row(r), "") << r;
  ASSERT_EQ(script.size(), 1u) << "only the one answer is read";
  EXPECT_EQ(script.front().key, 'z');
  EXPECT_EQ(fake.requests.size(), 0u);
}

TEST_F(WindowSettings, NoToEveryQuestionShowsTheCornersAndChangesNothing) {
  type("n"
       "n"
       "n"
       "n"
       "\r");
  run([] { window_settings(6); });
  expect_corners(5, 23, 1, 80);
  EXPECT_EQ(row(7), "Full [1-80, 1-25]?:N");
  EXPECT_EQ(row(8), "first row is : 5   change?:N");
  EXPECT_EQ(row(9), "first col is : 1   change?:N");
  EXPECT_EQ(row(10), "last row is :23  change?:N");
  EXPECT_EQ(row(11), "last col is :80  change?:");
  EXPECT_TRUE(script.empty());
}

TEST_F(WindowSettings, LastCornersAreOfferedBeyondTheNewFirstOnes) {
  type("n"
       "y"
       "10\r"
       "n");
  type("y");
  then([this] { EXPECT_EQ(row(10), "last row is :23  change?:Y   ok [11-24]:"); });
  type("5\r"); // below the range: refused, asked again
  then([this] { EXPECT_EQ(row(10), "last row is :23  change?:Y   ok [11-24]:"); });
  type("20\r"
       "y"
       "0\r"
       "1\r"
       "81\r"
       "64\r");
  uint32_t before = bells();
  run([] { window_settings(6); });
  expect_corners(10, 20, 1, 64);
  EXPECT_EQ(bells() - before, 4u) << "5, 0, 1 and 81 are refused";
  EXPECT_EQ(row(8), "first row is : 5   change?:Y ok [ 1-23]:10");
  EXPECT_EQ(row(9), "first col is : 1   change?:N");
  EXPECT_EQ(row(10), "last row is :23  change?:Y   ok [11-24]:20");
  EXPECT_EQ(row(11), "last col is :80  change?:Y   ok [ 2-80]:64");
}

// A first corner moved onto or past its last corner takes the last corner to the screen's
// edge, so the window stays at least two rows high and two columns wide.
TEST_F(WindowSettings, AFirstCornerPastTheLastOnePushesTheLastToTheEdge) {
  corners(5, 12, 1, 40);
  type("n"
       "y"
       "20\r"
       "y"
       "60\r"
       "n"
       "n");
  run([] { window_settings(6); });
  expect_corners(20, 24, 60, 80);
  EXPECT_EQ(row(10), "last row is :24  change?:N");
  EXPECT_EQ(row(11), "last col is :80  change?:N");

  corners(5, 12, 1, 40);
  type("n"
       "y"
       "12\r"
       "n"
       "y"
       "24\r"
       "n");
  run([] { window_settings(6); });
  expect_corners(12, 24, 1, 40);
  EXPECT_EQ(row(10), "last row is :24  change?:Y   ok [13-24]:24");
}
