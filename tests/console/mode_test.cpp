// The mode menu: character and packet mode, waiting for and sending the packet-mode escapes.
#include <deque>

#include "console/screen_io.h"
#include "console_harness.h"
#include "device/mode.h"

// Drives mode_menu through a scripted console and a fake driver, then checks the screen rows, the
// bells and the exact order of driver requests. Keys, pauses and checks are queued first and are
// played back in that order once the menu runs, so a check sees the screen as it stands before the
// next key is taken. SetUp installs the default handlers, which share the chunks queue and channel
// 0 of channel_table; tests that need a failing or odd read wrap the installed read handler
// instead of replacing its work.
static const char *mode_line = "C(haracter,  P(acket,  W(ait for packet, S(tart packet :";

class Mode : public ConsoleTest {
protected:
  std::deque<std::string> chunks; // what channel 0 receives, one chunk per read

  void SetUp() override {
    ConsoleTest::SetUp();
    // Character mode on COM1: channel 0 stays active through every status read.
    fake.handlers[fn_read_status] = [this](FakeRequest &r) {
      fake.set_word(r.params[0], 2);
      fake.set_word(static_cast<int16_t>(r.params[0] + 8), 1);
    };
    // Reports the size of the front chunk without removing it, so a poll and the read that follows
    // agree on the count. An empty queue reports 0.
    fake.handlers[fn_io_status] = [this](FakeRequest &r) {
      fake.set_word(r.params[0], chunks.empty() ? 0 : static_cast<int16_t>(chunks.front().size()));
    };
    // Each read takes one whole chunk and stores its length in the count word. With nothing queued
    // it copies no bytes and stores 0, so extra reads are harmless to a test.
    fake.handlers[fn_read_data] = [this](FakeRequest &r) {
      std::string chunk;
      if (!chunks.empty()) {
        chunk = chunks.front();
        chunks.pop_front();
      }
      memcpy(fake.bytes(r.params[0]), chunk.data(), chunk.size());
      fake.set_word(r.params[2], static_cast<int16_t>(chunk.size()));
    };
    channel_table[0].active = 1;
    channel_table[0].recv_ready = 1; // as a status read with data waiting left it
  }
  // The text written, without the escape sequences.
  std::string plain_output() const {
    std::string out;
    const std::string &all = output();
    for (size_t i = 0; i < all.size(); ++i) {
      // Only ESC followed by '[' starts a sequence. For ESC [ 2 J, i moves to the 2, the inner
      // loop stops on J, and the outer ++i steps over J. A lone ESC is kept in the result.
      if (all[i] == 27 && i + 1 < all.size() && all[i + 1] == '[') {
        i += 2;
        while (i < all.size() && !isalpha(static_cast<unsigned char>(all[i])))
          ++i;
        continue;
      }
      out += all[i];
    }
    return out;
  }
  // W(ait for packet mode, a key after 100 ms ends the wait, and SPACE leaves the menu.
  void wait_then_abort() {
    // The pause sits between the two keys so that the wait gets passes in which to read the queued
    // chunks before k ends it.
    type("w");
    pause_ms(100);
    type("k");
    type(" ");
    run(mode_menu);
  }
  std::vector<int> requests_except_io() const {
    // Polls and reads are left out because their number depends on how many passes the wait makes;
    // the remaining requests have a fixed order that can be compared exactly.
    std::vector<int> out;
    for (int f : fake.functions())
      if (f != fn_io_status && f != fn_read_data) out.push_back(f);
    return out;
  }
};

TEST_F(Mode, MenuLineShowsTheLineSide) {
  type("x");
  then([this] { EXPECT_EQ(row(3), std::string("[DCE] ") + mode_line); });
  // The change is queued before the second x, so the redraw caused by that key is the first to see
  // it.
  then([] { line_chars->dte = 1; });
  type("x");
  then([this] {
    EXPECT_EQ(row(3), std::string("[DTE] ") + mode_line);
    EXPECT_EQ(cursor_row(), 3);
  });
  type(" ");
  run(mode_menu);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status}));
}

TEST_F(Mode, CharacterAndPacketKeysIssueTheirRequestsWithoutNewParameters) {
  // Seeds the parameter words of channel 0 with 111 and 222. Finding them again in both mode
  // requests shows that the menu sets none of its own.
  set_params(0, 111, 222, 0, 0);
  type("c");
  then([this] { EXPECT_EQ(row(1), "success"); });
  type("P");
  type(" ");
  run(mode_menu);
  ASSERT_EQ(fake.functions(), (std::vector<int>{fn_char_mode, fn_packet_mode, fn_read_status}));
  for (int i : {0, 1}) {
    EXPECT_EQ(fake.requests[i].channel, 0);
    EXPECT_EQ(fake.requests[i].params[0], 111);
    EXPECT_EQ(fake.requests[i].params[1], 222);
  }
}

TEST_F(Mode, FailingModeRequestIsReportedAndTheMenuGoesOn) {
  fake.result_for[fn_char_mode] = 5;
  type("c");
  then([this] { EXPECT_EQ(row(1), "error = Illegal Char RQ  ( 5),  SPACE"); });
  // The error report holds the menu until a key arrives. This k is used up there, and the menu
  // line comes back.
  type("k");
  then([this] { EXPECT_EQ(row(3), std::string("[DCE] ") + mode_line); });
  type(" ");
  run(mode_menu);
}

TEST_F(Mode, LeavingReadsTheStatusSilentlyAndErasesRowsThreeToFive) {
  // Row 6 is filled as well, so the test can tell that the erasing stops at row 5.
  for (int r = 3; r <= 6; ++r) {
    cursor_to(1, r);
    con_puts("old");
  }
  type(" ");
  run(mode_menu);
  for (int r = 3; r <= 5; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(row(6), "old");
  EXPECT_EQ(row(1), "") << "silent";
  EXPECT_EQ(state_letter, 'C');
  EXPECT_EQ(cursor_row(), 3);
}

TEST_F(Mode, WaitAndStartDoNothingWhileChannelZeroIsInactive) {
  channel_table[0].active = 0;
  type("w"
       "s"
       " ");
  run(mode_menu);
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_read_status}));
}

TEST_F(Mode, FourEscapesOverSeveralReadsSwitchToPacketMode) {
  // The escapes add up across reads and need not be adjacent: 1 in the first chunk, 2 in the
  // second, none in the third, and 1 in the last once 155 - 128 = 27 is taken.
  chunks = {"ab\x1b", "x\x1b\x1bq", "zz", "\x9bq"}; // 155 is ESC with the parity bit
  uint32_t before = bells();
  type("w");
  pause_ms(2000);
  then([this] {
    EXPECT_EQ(row(5), "state= C  ver=  0  rev=  0  pad avail=  0  port #= 1  PVCs=  0");
  });
  type(" ");
  run(mode_menu);
  EXPECT_EQ(bells() - before, 1u);
  EXPECT_NE(plain_output().find("waiting for packet mode, hit key to abort... Packet mode...\a"),
            std::string::npos);
  // The timer is ended after the mode request because it is still running at that point. Of the
  // two status reads, one follows the wait and the other belongs to leaving the menu.
  EXPECT_EQ(requests_except_io(), (std::vector<int>{fn_arm_event, fn_packet_mode, fn_disarm_event,
                                                    fn_read_status, fn_read_status}));
  auto arm = fake.of(fn_arm_event);
  EXPECT_EQ(arm[0].channel, 0);
  EXPECT_EQ(arm[0].values[2], 120) << "20 seconds";
  auto reads = fake.of(fn_read_data);
  ASSERT_FALSE(reads.empty());
  // params holds the addresses passed and values the words found there when the request was made.
  // The count offered is 131, one less than the buffer holds.
  EXPECT_EQ(reads[0].params[0], seg_addr(channel_table[0].receive_buf));
  EXPECT_EQ(reads[0].values[1], 131);
  EXPECT_NE(reads[0].params[2], 0);
  EXPECT_NE(reads[0].params[3], 0);
  EXPECT_EQ(chunks.size(), 0u);
  EXPECT_EQ(output().find("\x1b\x1b"), std::string::npos) << "received data is not shown";
}

TEST_F(Mode, ThreeEscapesAndAKeyEndTheWaitWithoutPacketMode) {
  // 2 + 1 = 3 escapes, one short of the four that switch the mode.
  chunks = {"\x1b\x1b", "\x1b"};
  wait_then_abort();
  EXPECT_EQ(requests_except_io(),
            (std::vector<int>{fn_arm_event, fn_disarm_event, fn_read_status, fn_read_status}));
  EXPECT_EQ(row(4), "");
}

TEST_F(Mode, TimeOutShowsItsMessageAndAwaitsAKey) {
  // Row 5 still holds the status line of an earlier status read: the message replaces it.
  cursor_to(1, 5);
  // The old line is longer than the message, so leftovers of it would show if the row were not
  // erased first.
  con_printf("state= C  ver=  1  rev=  0  pad avail=  1  port #= 1  PVCs=  0");
  type("w");
  // Passes the 20 second limit with no key typed, so it is the timer that ends the wait.
  pause_ms(21000);
  then([this] {
    EXPECT_EQ(row(4), "waiting for packet mode, hit key to abort...");
    EXPECT_EQ(row(5), "TIMEOUT waiting");
    EXPECT_EQ(fake.of(fn_read_status).size(), 0u) << "still waiting for the key";
  });
  type("k");
  type(" ");
  run(mode_menu);
  EXPECT_EQ(requests_except_io(), (std::vector<int>{fn_arm_event, fn_read_status, fn_read_status}))
      << "no packet mode, and the timer that ran out is not ended";
}

TEST_F(Mode, FourthEscapeInThePassTheTimerRunsOutStillSwitches) {
  chunks = {"\x1b\x1b", "\x1b", "\x1b"};
  // Keeps a copy of the SetUp handler before the entry is overwritten, so the wrapper can still
  // deliver the chunks.
  auto deliver = fake.handlers[fn_read_data];
  fake.handlers[fn_read_data] = [this, deliver](FakeRequest &r) {
    deliver(r);
    if (chunks.empty()) { // the read with the fourth ESC: the timer runs out meanwhile
      // The flag word has to be cleared before its address is forgotten; in the other order the
      // write would go to address 0.
      fake.set_word(fake.timer_flag[0], 0);
      fake.timer_flag[0] = 0;
    }
  };
  type("w");
  pause_ms(100);
  then([this] { EXPECT_EQ(row(5), "TIMEOUT waiting"); });
  type("k");
  then([this] { EXPECT_EQ(row(5).substr(0, 8), "state= C"); });
  type(" ");
  run(mode_menu);
  // No disarm request appears, since the timer has already run out, yet the fourth escape still
  // leads to the mode request once the message has been acknowledged.
  EXPECT_EQ(requests_except_io(),
            (std::vector<int>{fn_arm_event, fn_packet_mode, fn_read_status, fn_read_status}));
  EXPECT_NE(output().find("TIMEOUT waiting Packet mode..."), std::string::npos);
}

TEST_F(Mode, BytesOfAFailedReadAreNotCounted) {
  chunks = {"\x1b\x1b\x1b\x1b", "\x1b\x1b\x1b\x1b"};
  auto deliver = fake.handlers[fn_read_data];
  fake.handlers[fn_read_data] = [this, deliver](FakeRequest &r) {
    deliver(r);
    // Overwrites the result after the bytes and their count were delivered. Either chunk alone
    // holds four escapes, so counting a failed read even once would switch the mode.
    fake.set_word(request_block->result_ptr, 15);
  };
  wait_then_abort();
  EXPECT_TRUE(fake.of(fn_packet_mode).empty());
  EXPECT_EQ(row(1), "success") << "the failing read is not reported";
}

TEST_F(Mode, ReadCountBeyondTheBufferIsNotFollowed) {
  chunks = {"\x1b\x1b\x1b"};
  auto deliver = fake.handlers[fn_read_data];
  fake.handlers[fn_read_data] = [this, deliver](FakeRequest &r) {
    // Must be taken before deliver, which removes the chunk. Only the read with data claims 30000
    // bytes; empty reads keep their count of 0.
    bool some = !chunks.empty();
    deliver(r);
    if (some) fake.set_word(r.params[2], 30000);
  };
  // ESCs in the buffer's last byte, which is never offered, and in the send buffer behind it.
  channel_table[0].receive_buf[131] = 27;
  // The chunk holds three real escapes, so a single one picked up from beyond the bytes offered
  // would make four and trigger the mode request.
  memset(channel_table[0].send_buf, 27, sizeof channel_table[0].send_buf);
  wait_then_abort();
  EXPECT_TRUE(fake.of(fn_packet_mode).empty());
}

TEST_F(Mode, RefusedPacketModeAfterTheEscapesIsReported) {
  chunks = {"\x1b\x1b\x1b\x1b"};
  fake.result_for[fn_packet_mode] = 6;
  type("w");
  pause_ms(50);
  then([this] {
    EXPECT_EQ(row(1), "error = Illegal Packet RQ  ( 6),  SPACE");
    EXPECT_EQ(row(4), "waiting for packet mode, hit key to abort... ERROR, not Packet mode...");
  });
  // One key is enough to get past the refusal; the space after it leaves the menu.
  type("k");
  type(" ");
  run(mode_menu);
  EXPECT_EQ(fake.of(fn_disarm_event).size(), 1u);
}

TEST_F(Mode, StartPacketSendsSixEscapesThenAsksForPacketMode) {
  type("s");
  then([this] { EXPECT_EQ(row(4), ""); });
  type(" ");
  run(mode_menu);
  EXPECT_EQ(fake.functions(),
            (std::vector<int>{fn_write_data, fn_packet_mode, fn_read_status, fn_read_status}));
  const FakeRequest &w = fake.requests[0];
  EXPECT_EQ(w.channel, 0);
  EXPECT_EQ(w.params[0], seg_addr(channel_table[0].send_buf));
  EXPECT_EQ(w.values[1], 6);
  EXPECT_NE(w.params[2], 0);
  // The words behind the third and fourth parameters exist and are zero when the write is issued.
  EXPECT_EQ(w.values[2], 0);
  EXPECT_NE(w.params[3], 0);
  EXPECT_EQ(w.values[3], 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(channel_table[0].send_buf), 6),
            std::string(6, '\x1b'));
  EXPECT_EQ(fake.requests[1].params[0], w.params[0]) << "packet mode takes no parameters";
  // Removing the cursor sequences joins texts written to different rows, so the two "success"
  // reports from row 1 appear between the texts of row 4, in the order they were written.
  EXPECT_NE(plain_output().find("sending escapes...successsuccesspacket mode set..."),
            std::string::npos)
      << "each text follows on row 4 after the status line reports";
}

TEST_F(Mode, StartPacketFailuresEachAwaitAKey) {
  fake.result_for[fn_write_data] = 15;
  fake.result_for[fn_packet_mode] = 6;
  type("s");
  then([this] { EXPECT_EQ(row(1), "error = I/O Blocked  (15),  SPACE"); });
  // The failed write does not stop the sequence: after this key the mode request is still made,
  // and its own error takes the second key.
  type("1");
  then([this] { EXPECT_EQ(row(1), "error = Illegal Packet RQ  ( 6),  SPACE"); });
  type("2");
  then([this] {
    EXPECT_EQ(row(4), "sending escapes...packet mode NOT set...");
    EXPECT_EQ(fake.of(fn_read_status).size(), 0u);
  });
  // The closing message waits for a third key, and the status is read only after it.
  type("3");
  then([this] { EXPECT_EQ(row(4), ""); });
  type(" ");
  run(mode_menu);
  EXPECT_EQ(fake.functions(),
            (std::vector<int>{fn_write_data, fn_packet_mode, fn_read_status, fn_read_status}));
}
