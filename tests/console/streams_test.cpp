// The character streams: typed lines sent, received data shown.
#include "console/window.h"
#include "console_harness.h"
#include "data_channel.h"
#include "dataio/streams.h"
#include "platform/pc_screen.h"

class Streams : public ConsoleTest {
protected:
  DataChannel chan{*this, 4};
  void SetUp() override {
    ConsoleTest::SetUp();
    chan.install();
  }
  // The data window covers rows 1 to 24: a line feed on row 24 scrolls row 1 away and leaves
  // row 25 alone.
  void expect_full_window() {
    bios_set_cursor(screen, 0, 0);
    win_puts("top");
    bios_set_cursor(screen, 24, 0);
    win_puts("last");
    bios_set_cursor(screen, 23, 0);
    win_putc(10);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(25), "last");
    EXPECT_EQ(cursor_row(), 24);
  }
};

TEST_F(Streams, OutgoingSendsEachTypedLineWithOneWrite) {
  type("abc\r");
  then([this] {
    EXPECT_EQ(row(7), "OUTgoing characters (enter ^Z+CR to quit) :");
    EXPECT_EQ(row(8), ">abc");
    EXPECT_EQ(row(9), ">") << "the next line's prompt, below";
    EXPECT_EQ(cursor_row(), 9);
    EXPECT_EQ(cursor_col(), 2);
  });
  type("a\x1a"
       "b\x08\r");
  type("\x1a\r");
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"abc\r", "a\x1a"
                                                            "b\x08\r"}))
      << "a ^Z or backspace inside a line is sent as it is; a line that starts with ^Z is not";
  auto w = fake.of(fn_write_data);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].params[0], seg_addr(channel_table[4].send_buf));
  EXPECT_EQ(w[0].values[1], 4);
  EXPECT_EQ(w[0].values[2], 0) << "the count taken starts at 0";
  EXPECT_EQ(w[0].values[3], 0);
  for (int r = 7; r <= 23; ++r)
    EXPECT_EQ(row(r), "") << "the window is left blank, row " << r;
  expect_full_window();
}

TEST_F(Streams, OutgoingLineOf74BytesEndsWithoutCarriageReturn) {
  std::string line(74, 'x');
  type(line);
  then([this, line] { EXPECT_EQ(row(8), ">" + line + ">") << "no line feed after a full line"; });
  type("\x1a" + std::string(73, 'y')); // 74 bytes that begin with ^Z end the command
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, std::vector<std::string>{line});
}

TEST_F(Streams, OutgoingWaitsWhileOutputIsBlockedAndReportsFailedWrites) {
  // While output is blocked no prompt is shown.
  chan.blocked_reads = 50;
  chan.output_state = 1;
  fake.result_for[fn_write_data] = 15;
  pause_ms(600);
  then([this] {
    EXPECT_EQ(fake.of(fn_io_status).size(), 51u);
    EXPECT_EQ(fake.of(fn_chan_state).size(), 50u);
    EXPECT_EQ(row(8), ">");
    // the blocked passes pause instead of spinning on the driver
    auto reads = fake.of(fn_io_status);
    EXPECT_GE(reads[50].time_us - reads[0].time_us, 50u * 10000u);
  });
  type("hi\r");
  then([this] { EXPECT_EQ(row(1), "error = I/O Blocked  (15),  SPACE"); });
  type(" ");
  then([this] { fake.result_for[fn_write_data] = 0; });
  type("\x1a\r");
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, std::vector<std::string>{"hi\r"});
}

TEST_F(Streams, OutgoingLeavesOnCtrlZWhileOutputStaysBlocked) {
  // A key typed while the output is blocked starts the next line.
  chan.blocked_reads = 5;
  type("x\r");
  // After that line the far end reads no more: the output stays blocked, and ^Z still leaves.
  auto write = fake.handlers[fn_write_data];
  fake.handlers[fn_write_data] = [this, write](FakeRequest &q) {
    write(q);
    chan.blocked_reads = 1000000;
  };
  pause_ms(2000);
  then([this] {
    EXPECT_EQ(row(8), ">x");
    EXPECT_EQ(row(9), "") << "no prompt while blocked";
  });
  type("\x1a");
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, std::vector<std::string>{"x\r"});
  expect_full_window();
}

TEST_F(Streams, OutgoingOffersTheRestOfALineTheDriverTookInPart) {
  chan.take_max = 2;
  type("abcde\r");
  type("\x1a\r");
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"abcde\r", "cde\r", "e\r"}));
  EXPECT_EQ(chan.taken, "abcde\r");
}

TEST_F(Streams, OutgoingEndsWhenTheCallIsCleared) {
  chan.call_state = 0; // not connected: the first pass is the last
  type("ab\r"
       "zz");
  run([] { outgoing_chars(4); });
  EXPECT_EQ(chan.writes, std::vector<std::string>{"ab\r"});
  EXPECT_EQ(script.size(), 2u);
  expect_full_window();
}

TEST_F(Streams, IncomingShowsReceivedDataUntilAKey) {
  chan.incoming = {"hello\r\n", "\tworld\x87\x80"};
  pause_ms(50);
  then([this] {
    EXPECT_EQ(row(8), "INcoming characters read (hit any key to quit) :");
    EXPECT_EQ(row(9), "hello");
    EXPECT_EQ(row(10), "\tworld") << "a TAB shows as its glyph; BEL rings, NUL shows nothing";
  });
  type("q"
       "z");
  uint32_t before = bells();
  run([] { incoming_chars(4); });
  EXPECT_EQ(bells() - before, 1u);
  ASSERT_EQ(script.size(), 1u) << "the key that ends the command is consumed, no more";
  EXPECT_EQ(script.front().key, 'z');
  auto reads = fake.of(fn_read_data);
  ASSERT_EQ(reads.size(), 2u) << "reads only while data waits";
  EXPECT_EQ(reads[0].params[0], seg_addr(channel_table[4].receive_buf));
  EXPECT_EQ(reads[0].values[1], 131);
  for (int r = 8; r <= 23; ++r)
    EXPECT_EQ(row(r), "") << r;
  expect_full_window();
}

TEST_F(Streams, IncomingReportsAFailedReadAndEndsOnAClearedCall) {
  chan.incoming = {"x"};
  fake.result_for[fn_read_data] = 14;
  then([this] { chan.call_state = 8; });
  type(" "); // the failed read's report
  pause_ms(10);
  type(" "); // the cleared call's report
  run([] { incoming_chars(4); });
  EXPECT_NE(output().find("error = I/O Overflow  (14),  SPACE"), std::string::npos);
  EXPECT_EQ(row(1).substr(0, 28), "state of chan  4 =  8, Call ");
  EXPECT_TRUE(script.empty());
  EXPECT_EQ(channel_table[4].active, 0);
}

// A driver that reports more bytes than were asked for gets no more than the buffer holds.
TEST_F(Streams, AReadCountBeyondTheCapacityIsCut) {
  chan.incoming = {"x"};
  fake.handlers[fn_read_data] = [this](FakeRequest &q) {
    memset(fake.bytes(q.params[0]), 'z', 131);
    fake.set_word(q.params[2], 3000);
    chan.incoming.clear();
  };
  pause_ms(20);
  then([this] {
    EXPECT_EQ(row(9), std::string(80, 'z'));
    EXPECT_EQ(row(10), std::string(51, 'z'));
  });
  type("q");
  run([] { incoming_chars(4); });
}
