// Continuous output: one string written again and again, optionally numbered.
#include "console_harness.h"
#include "data_channel.h"
#include "dataio/streams.h"

class Continuous : public ConsoleTest {
protected:
  DataChannel chan{*this, 3};
  void SetUp() override {
    ConsoleTest::SetUp();
    chan.install();
  }
  // Types the string, the pause and the serialize answer; a key is pressed after so many
  // writes.
  void stuff(const std::string &text, const char *pause, bool serialize, size_t writes) {
    chan.key_after_writes = writes;
    type(text + "\x1a");
    type(pause);
    type(serialize ? "y" : "n");
    run([] { continuous_output(3); });
  }
};

TEST_F(Continuous, ZAloneReturnsAtOnce) {
  type("\x1a"
       "z");
  run([] { continuous_output(3); });
  EXPECT_TRUE(fake.requests.empty());
  EXPECT_EQ(row(7), "continuous output, string up to ^Z (to exit: ^Z only):");
  EXPECT_EQ(row(10), "") << "no pause question";
  EXPECT_EQ(script.size(), 1u);
}

TEST_F(Continuous, WritesTheStringUntilAKey) {
  stuff("ab\rc", "0\r", false, 3);
  EXPECT_EQ(row(8), "ab") << "the string's first line stays";
  EXPECT_EQ(row(9), "") << "the window, rows 9 to 23, is blank at the end";
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"ab\rc", "ab\rc", "ab\rc"}));
  auto w = fake.of(fn_write_data);
  EXPECT_EQ(w[0].params[0], seg_addr(channel_table[3].send_buf));
  EXPECT_EQ(w[0].values[1], 4);
  EXPECT_EQ(w[0].values[2], 0);
  EXPECT_EQ(w[0].values[3], 0);
  EXPECT_TRUE(script.empty());
}

TEST_F(Continuous, PromptsOnTheirRows) {
  chan.key_after_writes = 1;
  type("hello\x1a");
  then([this] {
    EXPECT_EQ(row(7), "continuous output, string up to ^Z (to exit: ^Z only):");
    EXPECT_EQ(row(8), "hello");
  });
  type("30\r"
       "7\r");
  then([this] { EXPECT_EQ(row(10), "delay between writes [ 0-25]:7   serialize lines?:"); });
  uint32_t before = bells();
  type("n");
  run([] { continuous_output(3); });
  EXPECT_EQ(bells() - before, 1u) << "30 is refused";
}

TEST_F(Continuous, SerializedWritesCountFrom00To99AndAgain) {
  stuff("abcdef", "0\r", true, 102);
  ASSERT_EQ(chan.writes.size(), 102u);
  EXPECT_EQ(chan.writes[0], "[00]ef");
  EXPECT_EQ(chan.writes[1], "[01]ef");
  EXPECT_EQ(chan.writes[42], "[42]ef");
  EXPECT_EQ(chan.writes[99], "[99]ef");
  EXPECT_EQ(chan.writes[100], "[00]ef");
  EXPECT_EQ(chan.writes[101], "[01]ef");

  chan.writes.clear();
  stuff("xyz", "0\r", true, 2);
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"[00", "[01"}));
}

TEST_F(Continuous, BlockedOutputHoldsTheNumberBack) {
  chan.blocked_reads = 6; // three passes: two status reads each when nothing arrives
  stuff("abcd", "0\r", true, 2);
  EXPECT_EQ(chan.writes, (std::vector<std::string>{"[00]", "[01]"}));
  // Three blocked passes and the first write's pass check the state; the second write's pass
  // ends at the key.
  EXPECT_EQ(fake.of(fn_chan_state).size(), 4u) << "the blocked passes go on all the same";
}

TEST_F(Continuous, PauseBetweenWritesFollowsTheSetting) {
  struct Case {
    const char *pause;
    uint64_t extra_us; // beyond a pass without pause
  } cases[] = {{"0\r", 0}, {"1\r", 0}, {"2\r", 20000}, {"25\r", 24 * 20000}};
  for (const Case &c : cases) {
    fake.requests.clear();
    chan.writes.clear();
    stuff("ab", c.pause, false, 3);
    auto w = fake.of(fn_write_data);
    ASSERT_EQ(w.size(), 3u) << c.pause;
    // A pass without pause lasts one poll of the keyboard: 10 ms.
    EXPECT_EQ(w[2].time_us - w[1].time_us, 10000 + c.extra_us) << c.pause;
  }
}

TEST_F(Continuous, ShowsReceivedDataAndAtMostTwoReadsAPass) {
  chan.incoming = {"one ", "two ", "three"};
  chan.key_after_writes = 1;
  type("ab\x1a"
       "0\r"
       "n");
  pause_ms(30);
  then([this] {
    EXPECT_EQ(row(9), "one two three");
    auto fns = fake.functions();
    // status, write, status, read, status, read, state; then the next pass
    EXPECT_EQ(std::vector<int>(fns.begin(), fns.begin() + 7),
              (std::vector<int>{fn_io_status, fn_write_data, fn_io_status, fn_read_data,
                                fn_io_status, fn_read_data, fn_chan_state}));
  });
  type("!");
  run([] { continuous_output(3); });
}

// Every write to a driver that has gone fails and its report takes the key meant to stop the
// loop; the loop ends once the driver is seen to be gone.
TEST_F(Continuous, DriverGoneEndsTheLoop) {
  type("ab\x1a"
       "0\r");
  then([this] { fake.gone = true; });
  type("n");
  then([this] { EXPECT_EQ(row(1), "Driver is not loaded, SPACE"); });
  type("k");
  run([] { continuous_output(3); });
  EXPECT_TRUE(script.empty());
}
