// Every loop that waits on the driver ends when the driver has gone: the driver-missing text on
// the status line, one key, and back to the menu, whatever the loop was doing.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "calls/calls.h"
#include "console_harness.h"
#include "data_channel.h"
#include "dataio/io_menu.h"
#include "dataio/streams.h"
#include "dataio/tty.h"
#include "device/mode.h"
#include "link/link.h"
#include "timers/timers.h"

namespace {

struct LoopCase {
  const char *name;
  int channel;
  bool file;        // a file send: the file's name and the two answers come first
  int call_state;   // what the channel's state reads
  int output_state; // what its output state reads
  size_t take_max;  // most bytes a write takes
  const char *keys; // what brings the loop to its waiting
  void (*run)(int channel);
};

void run_check_timer(int) {
  device_status->state = 2; // character mode: the check takes channel 0 without asking
  store_word(channel_table[0].timer_running, 1);
  check_timer();
}

const LoopCase loop_cases[] = {
    {"TTY mode", 5, false, 3, 0, 1000, "", [](int ch) { tty_mode(static_cast<int16_t>(ch)); }},
    {"character stream in", 5, false, 3, 0, 1000, "",
     [](int ch) { incoming_chars(static_cast<int16_t>(ch)); }},
    // While a line is typed nothing is asked of the driver: it goes while the output is blocked.
    {"character stream out", 5, false, 3, 2, 1000, "",
     [](int ch) { outgoing_chars(static_cast<int16_t>(ch)); }},
    {"file send, sending", 5, true, 3, 0, 0, "",
     [](int ch) { file_send(static_cast<int16_t>(ch)); }},
    {"file send, final wait", 5, true, 3, 1, 1000, "",
     [](int ch) { file_send(static_cast<int16_t>(ch)); }},
    {"file send, final wait on channel 0", 0, true, 3, 1, 1000, "",
     [](int ch) { file_send(static_cast<int16_t>(ch)); }},
    {"continuous output", 5, false, 3, 0, 1000,
     "ab\x1a"
     "0\rn",
     [](int ch) { continuous_output(static_cast<int16_t>(ch)); }},
    {"NET login wait", 5, false, 1, 0, 1000, "100\x1a", [](int ch) { net_login(ch); }},
    {"PC login wait", 5, false, 5, 0, 1000, "n", [](int ch) { pc_login(ch); }},
    {"call state watch", 5, false, 1, 0, 1000, "", [](int ch) { watch_state(ch); }},
    {"I/O status watch", 5, false, 3, 0, 1000, "", [](int ch) { watch_status(ch); }},
    {"wait for packet mode", 0, false, 3, 0, 1000, "", [](int) { wait_for_packet(); }},
    {"timer check", 0, false, 3, 0, 1000, "", run_check_timer},
    {"modem watch", 0, false, 3, 0, 1000, "M", [](int) { request_modem_signals(); }},
};

class DriverGone : public ConsoleTest, public ::testing::WithParamInterface<LoopCase> {
protected:
  std::string file;
  void TearDown() override {
    if (!file.empty()) unlink(file.c_str());
    ConsoleTest::TearDown();
  }
  // A file of many lines, so that a file send is still sending or waiting when the driver goes.
  std::string file_of_lines() {
    char name[] = "/tmp/dgXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(write(fd, "line\n", 5), 5);
    close(fd);
    return file = name;
  }
};

TEST_P(DriverGone, TheLoopEndsWithTheDriverMissingText) {
  const LoopCase &c = GetParam();
  DataChannel chan(*this, c.channel);
  chan.install();
  chan.call_state = c.call_state;
  chan.output_state = c.output_state;
  chan.take_max = c.take_max;
  if (c.file) type(file_of_lines() + "\rnn");
  type(c.keys);
  pause_ms(300);
  then([this, &c] {
    EXPECT_NE(row(1), "Driver is not loaded, SPACE") << c.name << ": still running\n"
                                                     << screen_text();
    fake.gone = true;
  });
  pause_ms(1000);
  then([this, &c] {
    EXPECT_EQ(row(1), "Driver is not loaded, SPACE") << c.name << "\n" << screen_text();
  });
  type(" ");
  // The loop has returned after that one key: nothing more is waited for.
  EXPECT_EQ(run([&c] { c.run(c.channel); }), -1) << c.name;
  EXPECT_TRUE(script.empty()) << c.name << "\n" << screen_text();
  EXPECT_EQ(row(1), "Driver is not loaded, SPACE") << c.name << ": the reason stays in view";
  EXPECT_EQ(screen_text().find("file sent"), std::string::npos) << c.name;
}

// Keys typed while the driver goes were meant for the loop that has just ended on it: none of
// them answers the driver-missing report or reaches a menu.
TEST_F(ConsoleTest, KeysTypedAsTheDriverGoesAreDropped) {
  DataChannel chan(*this, 5);
  chan.install();
  type("T5");
  pause_ms(300);
  then([this] {
    EXPECT_EQ(row(1), "") << screen_text();
    fake.gone = true;
  });
  type("CDWS5x");
  pause_ms(500);
  then([this] { EXPECT_EQ(row(1), "Driver is not loaded, SPACE") << screen_text(); });
  type(" "); // the key the report waits for
  pause_ms(500);
  then([this] {
    EXPECT_EQ(row(3), "T(ty, O(utput, I(nput, F(ilesend, C(kstatus, D(ump, S(tuff, W(indow :")
        << "back at the I/O menu, no command started\n"
        << screen_text();
    for (int r = 4; r <= 23; ++r)
      EXPECT_EQ(row(r), "") << r << "\n" << screen_text();
  });
  type(" ");
  EXPECT_EQ(run([] { io_menu(); }), -1);
  EXPECT_TRUE(script.empty()) << screen_text();
}

INSTANTIATE_TEST_SUITE_P(Loops, DriverGone, ::testing::ValuesIn(loop_cases),
                         [](const ::testing::TestParamInfo<LoopCase> &info) {
                           std::string n;
                           for (const char *p = info.param.name; *p; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

} // namespace
