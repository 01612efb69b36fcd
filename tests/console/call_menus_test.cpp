// The call menu, the incoming and outgoing submenus and the state watch.
#include "calls/calls.h"
#include "console/screen_io.h"
#include "console_harness.h"

static const char *call_line = "N(ET login, P(C login, I(ncoming, O(utgoing, S(tatus :";
static const char *incoming_line = "W(ait for call, R(ead request data, A(ccept, C(lear, S(tatus :";
static const char *outgoing_line = "R(equest, I(nput accept data, C(lear, S(tatus :";

class CallMenus : public ConsoleTest {
protected:
  // The n-th state read (0-based) reports states[n], the last one once they run out.
  void states(std::vector<int16_t> list, int16_t cause = 0) {
    fake.handlers[fn_chan_state] = [this, list, cause](FakeRequest &r) {
      size_t n = fake.of(fn_chan_state).size() - 1;
      fake.set_word(r.params[0], list[n < list.size() ? n : list.size() - 1]);
      fake.set_word(r.params[1], cause);
    };
  }
  void fill_rows(int first, int last) {
    for (int r = first; r <= last; ++r) {
      cursor_to(1, r);
      con_puts(("old " + std::to_string(r)).c_str());
    }
  }
};

TEST_F(CallMenus, EntryReadsTheStatusSilentlyAndSpaceErasesRowsThreeToTen) {
  fill_rows(1, 11);
  then([this] {
    EXPECT_EQ(row(3), call_line);
    EXPECT_EQ(row(4), "");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(1), "old 1") << "silent status read";
  });
  type(" ");
  run(call_menu);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status}));
  for (int r = 3; r <= 10; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(2), "old 2");
  EXPECT_EQ(row(11), "old 11");
  EXPECT_EQ(cursor_row(), 3);
  EXPECT_EQ(cursor_col(), 1);
}

TEST_F(CallMenus, UnknownKeysOnlyRedrawTheMenu) {
  type("x");
  then([this] { fill_rows(4, 10); });
  type("\r"
       "9");
  then([this] {
    EXPECT_EQ(row(3), call_line);
    for (int r = 4; r <= 10; ++r)
      EXPECT_EQ(row(r), "") << r;
  });
  type(" ");
  run(call_menu);
  EXPECT_EQ(output().find("Enter Channel Number"), std::string::npos);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status}));
}

TEST_F(CallMenus, SubmenusWorkOnTheChannelChosenAndSpaceReturns) {
  states({4});
  type("i"
       "c");
  then([this] {
    EXPECT_EQ(row(4), "Enter Channel Number [0-F] :12");
    EXPECT_EQ(row(5), incoming_line);
  });
  type("s");
  pause_ms(1);
  then([this] { EXPECT_EQ(row(6), "state of chan 12 =  4, Clear Cnf Pndg"); });
  pause_ms(1);
  type("k");
  type("z"); // not in the submenu: only redraws it
  then([this] {
    EXPECT_EQ(row(5), incoming_line);
    EXPECT_EQ(row(6), "");
  });
  type(" ");
  then([this] {
    EXPECT_EQ(row(3), call_line);
    EXPECT_EQ(row(5), "");
  });
  type("O"
       "3");
  then([this] { EXPECT_EQ(row(5), outgoing_line); });
  type("S");
  pause_ms(1);
  then([this] { EXPECT_EQ(row(6), "state of chan  3 =  4, Clear Cnf Pndg"); });
  pause_ms(1);
  type("k");
  type(" "
       " ");
  run(call_menu);
  for (const FakeRequest &r : fake.of(fn_chan_state))
    EXPECT_TRUE(r.channel == 12 || r.channel == 3);
  EXPECT_EQ(fake.of(fn_chan_state).back().channel, 3);
}

TEST_F(CallMenus, StatusFromTheCallMenuAsksTheChannel) {
  states({0, 0, 5});
  type("s"
       "7");
  pause_ms(1000);
  type(" ");
  run(call_menu);
  EXPECT_NE(output().find("\x1b[06;01H\x1b[Kstate of chan  7 =  5, Inc Call Pndg\x1b[u"),
            std::string::npos);
  EXPECT_EQ(fake.of(fn_chan_state).size(), 3u);
}

TEST_F(CallMenus, WatchEndsWhenTheStateChangesAfterShowingIt) {
  states({1, 1, 1, 1, 2});
  uint64_t start = now_ms();
  run([] { watch_state(6); });
  EXPECT_EQ(row(6), "state of chan  6 =  2, Call Acc");
  EXPECT_EQ(fake.of(fn_chan_state).size(), 5u);
  EXPECT_GE(now_ms() - start, 3u * 200u) << "a pause of 10000 counts between reads";
}

TEST_F(CallMenus, KeyEndsTheWatchOfAStateThatNeverChangesAndIsConsumed) {
  states({3});
  size_t reads = 0;
  type("s");
  pause_ms(1000);
  type("S");
  then([&] {
    reads = fake.of(fn_chan_state).size();
    EXPECT_GE(reads, 50u) << "the watch went on until the key";
  });
  type(" ");
  run([] { outgoing_menu(2); });
  EXPECT_EQ(fake.of(fn_chan_state).size(), reads) << "the S that ended the watch started nothing";
  EXPECT_EQ(channel_table[2].active, 1);
}

TEST_F(CallMenus, ClearingSeenByTheWatchShowsTheCauseAndEndsIt) {
  states({1, 1, 8, 0}, 9);
  pause_ms(1000);
  type("k");
  run([] { watch_state(4); });
  EXPECT_EQ(row(6), "state of chan  4 =  8, Call Cleared cause= 9, Confirm Timeout");
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(fake.of(fn_chan_state).size(), 4u);
  EXPECT_EQ(channel_table[4].active, 0);
}
