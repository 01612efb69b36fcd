// Reading, changing and showing the line characteristics.
#include "console/screen_io.h"
#include "console_harness.h"
#include "link/link.h"

class LineCharsTest : public ConsoleTest {
protected:
  // The driver's own copy of the line characteristics: request 6 reports it, request 5 takes
  // the console's words over.
  LineChars line = {6, 7, 2, 1, 1, 0};
  std::vector<LineChars> sets;

  void SetUp() override {
    ConsoleTest::SetUp();
    fake.handlers[fn_read_line] = [this](FakeRequest &r) {
      EXPECT_EQ(r.params[0], seg_addr(line_chars));
      memcpy(fake.bytes(r.params[0]), &line, sizeof line);
    };
    fake.handlers[fn_set_line] = [this](FakeRequest &r) {
      EXPECT_EQ(r.params[0], seg_addr(line_chars));
      memcpy(&line, fake.bytes(r.params[0]), sizeof line);
      sets.push_back(line);
    };
  }

  static std::string pad_to(std::string s, size_t column) {
    s.resize(column - 1, ' ');
    return s;
  }
};

static bool same(const LineChars &a, const LineChars &b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

TEST_F(LineCharsTest, DefaultsAreSentWithoutShowingAField) {
  type("y");
  run([] { set_line_chars(); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_line, fn_set_line, fn_read_line}));
  for (const FakeRequest &r : fake.requests) {
    EXPECT_EQ(r.channel, 0);
    EXPECT_EQ(r.params[1] | r.params[2] | r.params[3], 0);
  }
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(same(sets[0], LineChars{4, 8, 0, 0, 1, 1}));
  EXPECT_EQ(output().find("Baud = "), std::string::npos);
  for (int r = 6; r <= 12; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(24), "LINE char: baud 1200   len= 8  parity= N  stop= 0  xon_xoff= Y  dxe= DTE");
  EXPECT_EQ(row(1), "success");
}

TEST_F(LineCharsTest, FieldByFieldShowsCodesAndChangesOnlyWhatIsAsked) {
  type("n");
  then([this] { EXPECT_EQ(row(6), "") << "the defaults question is erased"; });
  type("y"
       "3\r"); // speed
  type("n");   // data bits
  type("y"
       "9\r"
       "1\r"); // parity: 9 is refused, then 1
  type("n");   // stop bits
  type("y"
       "n"); // XON/XOFF off
  type("y"); // DTE
  then([this] {
    EXPECT_EQ(row(7), pad_to("Baud = 6   change?:Y", 30) + "ok  [0-7]:3");
    EXPECT_EQ(row(8), "Data Bits= 7   change?:N");
    EXPECT_EQ(row(9), pad_to("Parity = 2   change?:Y", 30) + "ok  [0-4]:1");
    EXPECT_EQ(row(10), "Stop bits = 1   change?:N");
    EXPECT_EQ(row(11), pad_to("XOFF enabled = Y   change?:Y", 30) + "ok ?:N");
    EXPECT_EQ(row(12), pad_to("dxe (1=DTE) = 0   change?:Y", 30) + "ok  [0-1]:");
  });
  type("1\r");
  uint32_t before = bells();
  run([] { set_line_chars(); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(bells() - before, 1u) << "one refused entry";
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(same(sets[0], LineChars{3, 7, 1, 1, 0, 1}));
  for (int r = 6; r <= 12; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(24), "LINE char: baud  600   len= 7  parity= O  stop= 1  xon_xoff= N  dxe= DTE");
}

TEST_F(LineCharsTest, FailedReadStillOffersTheValuesLeftFromBefore) {
  *line_chars = LineChars{5, 8, 0, 0, 0, 1};
  fake.handlers[fn_read_line] = nullptr;
  fake.result_for[fn_read_line] = 8;
  type("x"); // the error's key wait
  type("n"); // no defaults
  then([this] { EXPECT_EQ(row(1), "error = Illegal Baud  ( 8),  SPACE"); });
  type("n"
       "n"
       "n"
       "n"
       "n");
  then([this] {
    EXPECT_EQ(row(7), "Baud = 5   change?:N");
    EXPECT_EQ(row(11), "XOFF enabled = N   change?:N");
  });
  type("n");
  type("x"); // the set succeeds; the final read fails and waits for a key
  run([] { set_line_chars(); });
  EXPECT_TRUE(script.empty());
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(same(sets[0], LineChars{5, 8, 0, 0, 0, 1}));
  EXPECT_EQ(row(24), "") << "the final read failed too";
}

TEST_F(LineCharsTest, LineShowsTextsForTheCodes) {
  struct Case {
    LineChars line;
    const char *shown;
  } cases[] = {
      {{6, 8, 2, 0, 1, 0},
       "LINE char: baud 4800   len= 8  parity= E  stop= 0  xon_xoff= Y  dxe= DCE"},
      {{0, 5, 4, 2, 0, 1},
       "LINE char: baud  110   len= 5  parity= S  stop= 2  xon_xoff= N  dxe= DTE"},
      {{7, 6, 1, 1, 2, 2},
       "LINE char: baud 9600   len= 6  parity= O  stop= 1  xon_xoff= Y  dxe= DCE"},
      {{3, 7, 3, 0, 1, 1},
       "LINE char: baud  600   len= 7  parity= M  stop= 0  xon_xoff= Y  dxe= DTE"},
      // codes the console does not know
      {{8, 8, 5, 0, 1, 1},
       "LINE char: baud   ?    len= 8  parity= ?  stop= 0  xon_xoff= Y  dxe= DTE"},
      {{-1, 8, -1, 0, 1, 1},
       "LINE char: baud   ?    len= 8  parity= ?  stop= 0  xon_xoff= Y  dxe= DTE"},
  };
  for (const Case &c : cases) {
    line = c.line;
    run([] { show_line_chars(); });
    EXPECT_EQ(row(24), c.shown);
    EXPECT_EQ(row(1), "success");
  }
}

TEST_F(LineCharsTest, FailedReadLeavesTheFootRowBlank) {
  cursor_to(1, 24);
  con_puts("old line");
  fake.handlers[fn_read_line] = nullptr;
  fake.result_for[fn_read_line] = 13;
  then([this] { EXPECT_EQ(row(1), "error = Port Active  (13),  SPACE"); });
  type(" ");
  run([] { show_line_chars(); });
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(row(24), "");
}
