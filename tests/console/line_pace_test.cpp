// The data loops sleep until a key or driver activity after a pass that left nothing to do at
// once, and go straight on after a pass that did: a full read, a write taken whole.
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "console/screen_io.h"
#include "console_harness.h"
#include "data_channel.h"
#include "dataio/io_menu.h"
#include "dataio/streams.h"
#include "dataio/tty.h"
#include "platform/io.h"

namespace {

std::vector<int> waits; // the longest sleep each loop key poll allowed, in ms

int recording_poll(int max_ms) {
  waits.push_back(max_ms);
  return io_hooks.poll_key();
}

class LinePace : public ConsoleTest {
protected:
  DataChannel chan{*this, 5};
  std::string file;
  void SetUp() override {
    ConsoleTest::SetUp();
    chan.install();
    waits.clear();
    io_hooks.poll_key_wait = recording_poll;
  }
  void TearDown() override {
    io_hooks.poll_key_wait = nullptr;
    if (!file.empty()) unlink(file.c_str());
    ConsoleTest::TearDown();
  }
};

TEST_F(LinePace, TtyModeGoesOnAfterAFullReadAndSleepsOnceTheInputIsTaken) {
  line_chars->speed = 7; // reads of 50
  chan.incoming = {std::string(120, 'x')};
  pause_ms(100);
  type("\x1a");
  run([] { tty_mode(5); });
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(waits[0], 0) << "50 of 120 read: more waits";
  EXPECT_EQ(waits[1], 0);
  EXPECT_EQ(waits[2], line_wait_max_ms) << "the last 20: the input is empty now";
  EXPECT_EQ(waits[3], line_wait_max_ms) << "an idle pass";
}

TEST_F(LinePace, FileSendWaitsForRoomOnlyWhenALineWasTakenInPart) {
  char name[] = "/tmp/lpXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ab\ncd\n", 6), 6);
  close(fd);
  file = name;
  chan.take_max = 2; // "ab\r": 2 taken, then the last byte
  type(file + "\rnn");
  pause_ms(100);
  type(" ");
  run([] { file_send(5); });
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(waits[0], line_wait_max_ms) << "two of three bytes taken: wait for room";
  EXPECT_EQ(waits[1], 0) << "the rest taken whole: the next line at once";
  EXPECT_EQ(waits[2], line_wait_max_ms);
  EXPECT_EQ(waits[3], 0);
}

} // namespace
