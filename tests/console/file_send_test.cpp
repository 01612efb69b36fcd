// File send: the text file's lines cut, expanded and marked, partial takes, the final wait.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "console/screen_io.h"
#include "console/window.h"
#include "console_harness.h"
#include "data_channel.h"
#include "dataio/streams.h"

class FileSend : public ConsoleTest {
protected:
  DataChannel chan{*this, 5};
  std::vector<std::string> temp_files;

  void SetUp() override {
    ConsoleTest::SetUp();
    chan.install();
  }
  void TearDown() override {
    for (const auto &name : temp_files)
      unlink(name.c_str());
    ConsoleTest::TearDown();
  }
  // A file in /tmp holding these bytes; its name is short enough to be typed.
  std::string file_with(const std::string &content, const char *name_template = "/tmp/fsXXXXXX") {
    char name[64];
    snprintf(name, sizeof name, "%s", name_template);
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    temp_files.push_back(name);
    return name;
  }
  // Types the name and the two answers; sending runs through a pause long enough for every
  // line, and a last key ends the command.
  void send(int channel, const std::string &name, bool echo, bool add_lfs,
            std::function<void()> before_last_key = nullptr) {
    type(name + "\r");
    type(echo ? "y" : "n");
    type(add_lfs ? "y" : "n");
    pause_ms(3000);
    if (before_last_key) then(before_last_key);
    type(" ");
    run([channel] { file_send(static_cast<int16_t>(channel)); });
  }
};

struct LineCase {
  const char *what;
  std::string content;
  bool add_lfs;
  std::vector<std::string> writes;
};

TEST_F(FileSend, LinesAreCutExpandedAndMarked) {
  const std::string x129(129, 'x');
  const std::string spaces130(130, ' ');
  const LineCase cases[] = {
      {"two lines", "ab\ncd\n", false, {"ab\r", "cd\r"}},
      {"two lines, add LFs", "ab\ncd\n", true, {"ab\r\n", "cd\r\n"}},
      {"CR LF line ends, last line without LF", "ab\r\ncd", false, {"ab\r", "cd\r"}},
      {"200 characters",
       std::string(200, 'x') + "\n",
       false,
       {x129 + "\r", std::string(71, 'x') + "\r"}},
      {"exactly 129 characters", x129 + "\n", true, {x129 + "\r\n", "\r\n"}},
      {"TAB at the start and after three", "\tA\nabc\tD\n", false, {"        A\r", "abc     D\r"}},
      {"expansion beyond 130 is cut", std::string(20, '\t') + "tail\n", true, {spaces130 + "\r\n"}},
      {"^Z ends the file",
       "ab\n\x1a"
       "cd\n",
       false,
       {"ab\r"}},
      {"NUL ends the line", std::string("a\0b\nc\n", 6), false, {"a\r", "c\r"}},
      {"empty line", "\n\n", false, {"\r", "\r"}},
      {"empty file", "", false, {}},
  };
  for (const LineCase &c : cases) {
    chan.writes.clear();
    fake.requests.clear();
    send(5, file_with(c.content), false, c.add_lfs);
    EXPECT_EQ(chan.writes, c.writes) << c.what;
    for (const auto &w : fake.of(fn_write_data)) {
      EXPECT_EQ(w.params[0], seg_addr(channel_table[5].send_buf)) << c.what;
      EXPECT_EQ(w.values[2], 0) << c.what;
      EXPECT_EQ(w.values[3], 0) << c.what;
    }
    EXPECT_TRUE(script.empty()) << c.what;
  }
}

// Any bytes at all: every line stays within the send buffer and ends in its carriage return.
TEST_F(FileSend, BinaryContentNeverOverrunsTheBuffer) {
  std::string content;
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    char c = static_cast<char>(seed >> 16);
    content += c == 26 ? 'z' : c; // a ^Z would end the file early
  }
  send(5, file_with(content), false, true);
  ASSERT_FALSE(chan.writes.empty());
  for (const auto &w : chan.writes) {
    ASSERT_GE(w.size(), 2u);
    EXPECT_LE(w.size(), 132u);
    EXPECT_EQ(w.substr(w.size() - 2), "\r\n");
    EXPECT_EQ(w.find('\t'), std::string::npos) << "TABs are expanded";
  }
}

TEST_F(FileSend, PartialTakesOfferTheRestOnLaterPasses) {
  chan.take_max = 2;
  send(5, file_with("abcdef\ngh\n"), false, false);
  EXPECT_EQ(chan.writes,
            (std::vector<std::string>{"abcdef\r", "cdef\r", "ef\r", "\r", "gh\r", "\r"}));
  auto w = fake.of(fn_write_data);
  ASSERT_EQ(w.size(), 6u);
  const ChannelRecord &r = channel_table[5];
  EXPECT_EQ(w[1].params[0], seg_addr(r.send_buf + 2));
  EXPECT_EQ(w[3].params[0], seg_addr(r.send_buf + 6));
  EXPECT_EQ(chan.taken, "abcdef\rgh\r");
}

TEST_F(FileSend, EchoOfALineTakenInPartsStaysOnOneRow) {
  chan.take_max = 2;
  send(5, file_with("abcdef\ngh\n"), true, false, [this] {
    EXPECT_EQ(row(8), "abcdef");
    EXPECT_EQ(row(9), "gh");
  });
}

TEST_F(FileSend, AFailedWriteOffersTheSameBytesAgain) {
  int failures = 2;
  fake.handlers[fn_write_data] = [this, &failures,
                                  next = fake.handlers[fn_write_data]](FakeRequest &q) {
    if (failures > 0) {
      --failures;
      fake.set_word(request_block->result_ptr, 15);
    }
    next(q);
  };
  send(5, file_with("ab\n"), false, false);
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"ab\r", "ab\r", "ab\r"}));
  EXPECT_EQ(row(1), "") << "write failures are not reported";
}

// What the window shows: local echo shows the lines and hides received data; without it a
// line feed follows every write and received data is shown.
TEST_F(FileSend, WindowShowsEchoOrReceivedData) {
  std::string name = file_with("ab\ncd\n");
  chan.incoming = {"RX"};
  send(5, name, true, false, [&] {
    EXPECT_EQ(row(7), "TEXT file name (CR:exit) :" + name + "   local echo?:Y   add LFs?:N");
    EXPECT_EQ(row(8), "ab");
    EXPECT_EQ(row(9), "cd");
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11), "waiting for all data sent...");
    EXPECT_EQ(row(12), "file sent");
  });
  EXPECT_TRUE(chan.incoming.empty()) << "received data is read all the same";
  for (int r = 8; r <= 23; ++r)
    EXPECT_EQ(row(r), "") << "blank at the end, row " << r;

  chan.incoming = {"RX"};
  send(5, name, false, false, [&] {
    EXPECT_EQ(row(8), "");
    EXPECT_EQ(row(9), "RX");
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11), "waiting for all data sent...");
  });

  send(5, name, true, true, [&] {
    EXPECT_EQ(row(8), "ab");
    EXPECT_EQ(row(9), "cd");
    EXPECT_EQ(row(10), "");
    EXPECT_EQ(row(11), "waiting for all data sent...");
  });
}

TEST_F(FileSend, FinalWaitOnChannelZeroReadsTheStatusWithoutEvents) {
  DataChannel zero(*this, 0);
  zero.install();
  uint32_t before = bells();
  send(0, file_with("ab\n"), false, false, [&] {
    EXPECT_EQ(row(10), "waiting for all data sent...");
    EXPECT_EQ(row(11), "file sent");
  });
  EXPECT_EQ(bells() - before, 1u);
  EXPECT_TRUE(fake.of(fn_arm_event).empty());
  EXPECT_TRUE(fake.of(fn_disarm_event).empty());
  auto fns = fake.functions();
  ASSERT_GE(fns.size(), 3u);
  // After the line's pass (status, write, status, state): one direct status read, all sent.
  EXPECT_EQ(std::vector<int>(fns.end() - 3, fns.end()),
            (std::vector<int>{fn_io_status, fn_chan_state, fn_io_status}));
}

// A status read that fails says nothing about the output: only a key ends the wait then.
TEST_F(FileSend, AFailedStatusReadDoesNotCountAsAllSent) {
  DataChannel zero(*this, 0);
  zero.install();
  fake.handlers[fn_write_data] = [this, next = fake.handlers[fn_write_data]](FakeRequest &q) {
    next(q);
    fake.result_for[fn_io_status] = 25;
  };
  type(file_with("ab\n") + "\rnn");
  pause_ms(300);
  then([this] {
    EXPECT_EQ(row(10), "waiting for all data sent...");
    EXPECT_EQ(row(11), "");
    EXPECT_GT(fake.of(fn_io_status).size(), 20u) << "the wait goes on reading the status";
  });
  type("k");
  then([this] { EXPECT_EQ(row(11), "stopped by a key, 1 lines taken, not all sent"); });
  type(" ");
  run([] { file_send(0); });
  EXPECT_TRUE(script.empty());
}

TEST_F(FileSend, FinalWaitOnOtherChannelsArmsTheAllSentEvent) {
  chan.output_state = 1; // the status never says all sent: the driver's event ends the wait
  chan.incoming = {};
  type(file_with("ab\n") + "\rnn");
  pause_ms(200);
  then([this] {
    ASSERT_NE(fake.all_sent_flag[5], 0) << "armed";
    EXPECT_EQ(fake.word(fake.all_sent_flag[5]), 1);
    EXPECT_EQ(row(10), "waiting for all data sent...");
    EXPECT_EQ(row(11), "");
    chan.incoming = {"late"};
  });
  pause_ms(200);
  then([this] { fake.set_word(fake.all_sent_flag[5], 0); });
  pause_ms(200);
  then([this] {
    EXPECT_EQ(row(10), "waiting for all data sent...late");
    EXPECT_EQ(row(11), "file sent");
  });
  type(" ");
  run([] { file_send(5); });
  auto arm = fake.of(fn_arm_event);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0].values[0], 3);
  EXPECT_NE(arm[0].values[1], 0) << "the address of the flag word";
  EXPECT_EQ(arm[0].params[2], 0);
  EXPECT_EQ(arm[0].params[3], 0);
  auto disarm = fake.of(fn_disarm_event);
  ASSERT_EQ(disarm.size(), 1u);
  EXPECT_EQ(disarm[0].values[0], 3);
  EXPECT_EQ(disarm[0].params[1], 0);
  EXPECT_EQ(fake.all_sent_flag[5], 0) << "disarmed before the command returns";
  EXPECT_EQ(fake.functions().back(), fn_disarm_event);
}

// Only the driver's report of all data sent makes the file sent: a key says it stopped the
// command, and how many lines the driver had taken.
TEST_F(FileSend, AKeyEndsTheFinalWaitWithoutClaimingTheFileSent) {
  chan.output_state = 1;
  type(file_with("ab\ncd\n") + "\rnn");
  pause_ms(200);
  type("k");
  then([this] { EXPECT_EQ(row(12), "stopped by a key, 2 lines taken, not all sent"); });
  type(" ");
  uint32_t before = bells();
  run([] { file_send(5); });
  EXPECT_EQ(bells() - before, 0u);
  EXPECT_EQ(fake.of(fn_disarm_event).size(), 1u);
  EXPECT_TRUE(script.empty());
}

TEST_F(FileSend, AKeyWhileSendingStopsTheFile) {
  chan.take_max = 0; // the driver takes nothing: the first line never ends
  type(file_with("ab\ncd\n") + "\rnn");
  pause_ms(100);
  type("k");
  pause_ms(100);
  then([this] { EXPECT_EQ(row(10), "stopped by a key, 0 lines sent"); });
  type(" ");
  uint32_t before = bells();
  run([] { file_send(5); });
  for (const auto &w : chan.writes)
    EXPECT_EQ(w, "ab\r");
  EXPECT_EQ(fake.of(fn_arm_event).size(), 1u) << "the final wait follows";
  EXPECT_EQ(fake.of(fn_disarm_event).size(), 1u);
  EXPECT_EQ(bells() - before, 0u) << "a stopped file does not ring";
}

TEST_F(FileSend, AKeyAfterALineCountsTheLinesThatWent) {
  chan.key_after_writes = 2; // pressed as the second line is taken
  type(file_with("ab\ncd\nef\n") + "\rnn");
  pause_ms(100);
  then([this] { EXPECT_EQ(row(12), "stopped by a key, 2 lines sent") << screen_text(); });
  type(" ");
  run([] { file_send(5); });
  EXPECT_EQ(chan.taken, "ab\rcd\r");
}

TEST_F(FileSend, ALostCallEndsWithoutFileSent) {
  struct Case {
    const char *what;
    int take_max;
    int output_state;
    bool armed;
  } cases[] = {{"while sending", 0, 0, false}, {"in the final wait", 100, 1, true}};
  for (const Case &c : cases) {
    fake.requests.clear();
    chan.take_max = static_cast<size_t>(c.take_max);
    chan.output_state = c.output_state;
    chan.call_state = 3;
    channel_table[5].active = 1;
    type(file_with("ab\n") + "\rnn");
    pause_ms(100);
    then([this] {
      chan.call_state = 8;
      chan.cause = 13;
    });
    pause_ms(20);
    type("1"); // the cleared call's report
    then([this, c] {
      EXPECT_EQ(row(1), "state of chan  5 =  8, Call Cleared cause=13, Remote Velmar Lost")
          << c.what;
      bool shown = false;
      for (int r = 9; r <= 23; ++r)
        shown = shown || row(r) == "Call lost...";
      EXPECT_TRUE(shown) << c.what << "\n" << screen_text();
      EXPECT_EQ(screen_text().find("file sent"), std::string::npos) << c.what;
    });
    type("2"); // the closing's key
    uint32_t before = bells();
    run([] { file_send(5); });
    EXPECT_EQ(bells() - before, 1u) << c.what << ": only the clearing rings";
    EXPECT_EQ(fake.of(fn_arm_event).size(), c.armed ? 1u : 0u) << c.what;
    EXPECT_EQ(fake.of(fn_disarm_event).size(), c.armed ? 1u : 0u) << c.what;
    EXPECT_EQ(fake.all_sent_flag[5], 0) << c.what;
    EXPECT_TRUE(script.empty()) << c.what;
  }
}

// What cannot be sent says why, below the prompt; a key, and the rows are blank again.
TEST_F(FileSend, WhatCannotBeSentSaysWhy) {
  char dir[] = "/tmp/fsdXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string name;
    const char *says;
  } cases[] = {
      {"/tmp/no/such/file", "file not found..."},
      {"*", "file not found..."},
      {dir, "file is a directory..."},
      {"/dev/null", "file is a device..."},
      {fifo, "file is a FIFO or socket..."},
  };
  for (const auto &c : cases) {
    cursor_to(1, 15);
    con_puts("left over");
    type(c.name + "\r");
    then([this, &c] {
      EXPECT_EQ(row(7), "TEXT file name (CR:exit) :" + c.name) << c.name;
      EXPECT_EQ(row(8), c.says) << c.name;
    });
    type("x");
    run([] { file_send(5); });
    for (int r = 7; r <= 23; ++r)
      EXPECT_EQ(row(r), "") << c.name << " row " << r;
    EXPECT_TRUE(fake.requests.empty()) << c.name;
    EXPECT_TRUE(script.empty()) << c.name;
  }
  unlink(fifo.c_str());
  rmdir(dir);
}

TEST_F(FileSend, AnEmptyNameReturnsAtOnce) {
  cursor_to(1, 20);
  con_puts("left over");
  type("\r"
       "z");
  run([] { file_send(5); });
  for (int r = 7; r <= 23; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(script.size(), 1u);
  EXPECT_TRUE(fake.requests.empty());
}

// A name as long as receive_buf holds (131 characters) is taken whole; keys past it beep and
// are dropped, and only Enter ends the entry, so that none reaches the questions.
TEST_F(FileSend, TheNameTakesUpTo131CharactersAndWaitsForEnter) {
  char dir[] = "/tmp/fslongXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/";
  name += std::string(channel_buf_capacity - name.size(), 'n');
  ASSERT_EQ(name.size(), 131u);
  FILE *f = fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("ab\n", f);
  fclose(f);
  type(name + "yyyy");
  then([this] { EXPECT_TRUE(fake.requests.empty()) << "the entry still waits for Enter"; });
  type("\ryy");
  pause_ms(500);
  type(" ");
  const uint32_t before = bells();
  run([] { file_send(5); });
  EXPECT_EQ(chan.writes, std::vector<std::string>{"ab\r\n"});
  EXPECT_GE(bells() - before, 4u) << "the four keys past the limit beep";
  EXPECT_TRUE(script.empty());
  unlink(name.c_str());
  rmdir(dir);
}

// The final line says what the send changed of the file, with counts; a file sent as it was
// ends with a bare "file sent".
TEST_F(FileSend, TheFinalLineCountsWhatWasSplitOrCut) {
  const std::string x129(129, 'x');
  const struct {
    const char *what;
    std::string content;
    const char *final_line;
  } cases[] = {
      {"nothing changed", "ab\n\tcd\n" + x129, "file sent"},
      {"^Z as the last byte", "ab\n\x1a", "file sent"},
      {"a line of 129 and its line end", x129 + "\n", "file sent: 1 line split"},
      {"one line in three pieces, another in two",
       std::string(300, 'x') + "\n" + std::string(200, 'y') + "\nend\n",
       "file sent: 2 lines split"},
      {"a NUL, and TABs past the room", std::string("a\0b\n", 4) + std::string(20, '\t') + "z\n",
       "file sent: 2 lines cut"},
      {"all three", std::string(200, 'x') + "\n" + std::string("\0\n", 2) + "ab\n\x1a" + "rest\n",
       "file sent: 1 line split, 1 line cut, text after ^Z not sent"},
  };
  for (const auto &c : cases) {
    std::string shown;
    send(5, file_with(c.content), false, false, [this, &shown] {
      for (int r = 8; r <= 23; ++r)
        if (row(r).rfind("file sent", 0) == 0) shown = row(r);
    });
    EXPECT_EQ(shown, c.final_line) << c.what << "\n" << screen_text();
  }
}

TEST(ExpandTabs, StaysInsideTheSendBuffer) {
  struct Case {
    std::string source;
    std::string expected; // the bytes written; the rest of the buffer is untouched
  } cases[] = {
      {"abc\tD", std::string("abc     D\0", 10)},
      {"\t\tx", std::string(16, ' ') + std::string("x\0", 2)},
      {std::string(20, '\t'), std::string(132, ' ')},
      {std::string(200, 'y'), std::string(131, 'y')},
      {std::string(129, 'y') + "\t", std::string(129, 'y') + "   "},
  };
  for (const Case &c : cases) {
    char dest[140];
    memset(dest, '#', sizeof dest);
    expand_tabs(c.source.c_str(), dest, 130);
    EXPECT_EQ(std::string(dest, c.expected.size()), c.expected) << c.source;
    EXPECT_EQ(std::string(dest + c.expected.size(), sizeof dest - c.expected.size()),
              std::string(sizeof dest - c.expected.size(), '#'))
        << c.source;
  }
}
