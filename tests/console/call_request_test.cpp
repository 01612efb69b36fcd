// Placing calls: NET login and the plain call request.
#include "call_fixture.h"
#include "calls/calls.h"
#include "console/screen_io.h"

class NetLogin : public CallTest {};

TEST_F(NetLogin, RefusedRequestIsReportedAndStartsNoTimer) {
  fake.result_for[fn_call_request] = 17;
  type("12345*x\x1a");
  then([this] {
    EXPECT_EQ(row(1), "error = Illegal Call Format  (17),  SPACE");
    EXPECT_EQ(row(7), "Enter Request data (up to ^Z):12345*x");
  });
  type("k");
  run([] { net_login(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_call_request}));
  const FakeRequest &r = fake.requests[0];
  EXPECT_EQ(r.channel, 5);
  EXPECT_EQ(r.params[0], seg_addr(channel_table[5].send_buf));
  EXPECT_EQ(r.values[1], 7);
  EXPECT_NE(r.params[2], 0);
  EXPECT_EQ(r.values[2], 0);
  EXPECT_EQ(r.params[3], 0);
  EXPECT_EQ(row(7), "");
  EXPECT_TRUE(script.empty());
}

// The entry takes at most 60 characters and always ends on ^Z: keys past the limit beep and
// are dropped.
TEST_F(NetLogin, DataEntryTakesSixtyCharactersAndEndsOnlyAtCtrlZ) {
  fake.result_for[fn_call_request] = 17;
  struct Case {
    std::string keys;
    int length;
    uint32_t beeps;
  } cases[] = {{"\x1a", 0, 0},
               {"9\r8\x1a", 3, 0},
               {std::string(60, 'a') + "\x1a", 60, 0},
               {std::string(60, 'a') + "bcd\x1a", 60, 3}};
  for (const Case &c : cases) {
    fake.requests.clear();
    memset(channel_table[5].send_buf, 0xee, channel_buf_size);
    script.clear();
    type(c.keys);
    type("k"); // for the error report
    const uint32_t before = bells();
    run([] { net_login(5); });
    ASSERT_EQ(count(fn_call_request), 1u);
    EXPECT_EQ(fake.requests[0].values[1], c.length);
    EXPECT_TRUE(script.empty());
    EXPECT_EQ(bells() - before, c.beeps) << c.keys;
    const uint8_t *buf = channel_table[5].send_buf;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(buf), c.length),
              c.keys.substr(0, c.length));
    for (int i = c.length; i < 60; ++i)
      EXPECT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[60], 0xee) << "the entry touches 60 bytes only";
  }
}

// A long paste into the call data entry (menu letters among it) places no call before ^Z,
// and none of it reaches the menus: after the call the console is where the operator left it.
TEST_F(NetLogin, APasteIntoTheDataEntryStaysInTheEntry) {
  std::string paste;
  while (paste.size() < 5000)
    paste += "100*DTMPQ CNI O ";
  int calls_before_ctrl_z = -1;
  fake.result_for[fn_call_request] = 17;
  type(paste);
  then([&] { calls_before_ctrl_z = static_cast<int>(count(fn_call_request)); });
  type("\x1a");
  type("k"); // the refusal's report
  run([] { net_login(5); });
  EXPECT_EQ(calls_before_ctrl_z, 0);
  ASSERT_EQ(count(fn_call_request), 1u);
  EXPECT_EQ(fake.requests[0].values[1], 60);
  EXPECT_TRUE(script.empty()) << "every key was taken by the entry and its report";
}

TEST_F(NetLogin, SilentCalledSideTimesOutAfterFortySeconds) {
  type("1\x1a");
  pause_ms(41000);
  then([this] { EXPECT_EQ(row(8), "TIMEOUT waiting..."); });
  type("k");
  uint64_t start = now_ms();
  run([] { net_login(5); });
  EXPECT_GE(now_ms() - start, 40000u);
  auto arm = fake.of(fn_arm_event);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0].values[2], 240);
  EXPECT_EQ(count(fn_disarm_event), 1u);
  EXPECT_GT(state_reads, 100u) << "the state is shown on every pass";
  EXPECT_EQ(row(6), "state of chan  5 =  1, Call Acc Pndg");
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(row(8), "");
  EXPECT_EQ(count(fn_io_status), 0u) << "no TTY mode";
  EXPECT_TRUE(script.empty());
}

TEST_F(NetLogin, KeyDuringTheWaitAbortsAndAnotherKeyIsNeeded) {
  type("1\x1a");
  pause_ms(1000);
  type("x");
  then([this] { EXPECT_EQ(row(8), "ABORTING login..."); });
  type("y");
  run([] { net_login(5); });
  EXPECT_EQ(count(fn_disarm_event), 1u);
  EXPECT_EQ(count(fn_clear_call), 0u) << "the call is left to the driver";
  EXPECT_EQ(count(fn_io_status), 0u);
  EXPECT_EQ(row(8), "");
  EXPECT_TRUE(script.empty());
}

TEST_F(NetLogin, CallAcceptedThenConnectedBeepsAndEntersTtyMode) {
  states = {1, 1, 2, 3};
  type("1\x1a");
  pause_ms(2000);
  type("\x1a"); // ends TTY mode
  uint32_t before = bells();
  run([] { net_login(5); });
  auto read = fake.of(fn_read_call_data);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].params[0], seg_addr(channel_table[5].receive_buf));
  EXPECT_EQ(read[0].values[1], 131);
  EXPECT_NE(read[0].params[2], 0);
  EXPECT_NE(read[0].params[3], 0);
  EXPECT_EQ(bells() - before, 1u);
  EXPECT_GE(count(fn_io_status), 2u) << "TTY mode ran";
  EXPECT_EQ(fake.of(fn_io_status)[0].channel, 5);
  // The timer is ended before TTY mode begins.
  auto fns = fake.functions();
  auto disarm = std::find(fns.begin(), fns.end(), fn_disarm_event);
  auto tty = std::find(fns.begin(), fns.end(), fn_io_status);
  EXPECT_LT(disarm - fns.begin(), tty - fns.begin());
  EXPECT_TRUE(script.empty());
}

TEST_F(NetLogin, CallAcceptedThenNotConnectedReportsTheStateReadAndErases) {
  struct Case {
    int16_t after_read;
    int state_result;   // of the state reads after the accept data has been read
    const char *keys;   // for the clearing shown or the error reported
    const char *status; // on row 1 while the key is awaited
  } cases[] = {{1, 0, "", nullptr},
               {8, 0, "k", nullptr},
               {3, 19, "k", "error = Illegal Call State  (19),  SPACE"}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    states = {1, 2, c.after_read, 0};
    state_reads = 0;
    fake.result_for[fn_chan_state] = 0;
    fake.handlers[fn_read_call_data] = [this, &c](FakeRequest &) {
      fake.result_for[fn_chan_state] = c.state_result;
    };
    type("1\x1a");
    if (*c.keys) pause_ms(500); // keys typed earlier would abort the wait
    if (c.status) then([this, &c] { EXPECT_EQ(row(1), c.status); });
    type(c.keys);
    run([] { net_login(5); });
    EXPECT_EQ(count(fn_io_status), 0u) << "no TTY mode";
    EXPECT_EQ(count(fn_read_call_data), 1u);
    EXPECT_EQ(count(fn_disarm_event), 1u);
    EXPECT_EQ(row(7), "");
    EXPECT_TRUE(script.empty()) << c.after_read;
  }
}

TEST_F(NetLogin, ClearingDuringTheWaitShowsTheCauseAndEndsTheLogin) {
  states = {1, 8, 0};
  cause = 2;
  type("1\x1a");
  pause_ms(300);
  then([this] { EXPECT_EQ(row(6), "state of chan  5 =  8, Call Cleared cause= 2, Host Unavail"); });
  type("k");
  run([] { net_login(5); });
  EXPECT_EQ(state_reads, 3u) << "the wait ends once the clearing has been shown";
  EXPECT_EQ(count(fn_disarm_event), 1u);
  EXPECT_EQ(count(fn_io_status), 0u);
  EXPECT_EQ(row(7), "");
  EXPECT_TRUE(script.empty());
}

TEST_F(NetLogin, ClearedStateThatStaysIsShownOnceMoreWithItsKey) {
  states = {1, 8};
  type("1\x1a");
  pause_ms(300);
  type("kl"); // one key for each time the clearing is shown
  run([] { net_login(5); });
  EXPECT_EQ(state_reads, 5u);
  EXPECT_EQ(count(fn_io_status), 0u);
  EXPECT_TRUE(script.empty());
}

class CallRequest : public CallTest {};

TEST_F(CallRequest, PlacesTheCallAndShowsTheStateUntilAKey) {
  states = {0, 1};
  type("31*ab\x1a");
  then([this] {
    EXPECT_EQ(row(1), "success");
    EXPECT_EQ(row(6), "state of chan  5 =  1, Call Acc Pndg");
    EXPECT_EQ(row(7), "Enter Request data (up to ^Z) :");
    EXPECT_EQ(row(8), "31*ab");
  });
  type("k");
  run([] { call_request(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_chan_state, fn_call_request, fn_chan_state}));
  const FakeRequest &r = fake.requests[1];
  EXPECT_EQ(r.params[0], seg_addr(channel_table[5].send_buf));
  EXPECT_EQ(r.values[1], 5);
  EXPECT_EQ(r.values[2], 0);
  EXPECT_EQ(r.params[3], 0);
  for (int rw = 4; rw <= 10; ++rw)
    EXPECT_EQ(row(rw), "") << rw;
  EXPECT_TRUE(script.empty());
}

TEST_F(CallRequest, RefusedRequestShowsTheErrorAndNotTheStateAgain) {
  fake.result_for[fn_call_request] = 20;
  type("\x1a");
  then([this] { EXPECT_EQ(row(1), "error = No chans avail  (20),  SPACE"); });
  type("k");
  run([] { call_request(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_chan_state, fn_call_request}));
  EXPECT_EQ(fake.requests[1].values[1], 0);
  EXPECT_TRUE(script.empty());
}

TEST_F(CallRequest, TheEntryTakesFiftyCharactersAndWaitsForCtrlZ) {
  fake.result_for[fn_call_request] = 20;
  memset(channel_table[5].send_buf, 0xee, channel_buf_size);
  type(std::string(50, '7'));
  type("89");
  then([this] { EXPECT_TRUE(fake.of(fn_call_request).empty()) << "no call before ^Z"; });
  type("\x1a");
  type("k");
  run([] { call_request(5); });
  ASSERT_EQ(fake.of(fn_call_request).size(), 1u);
  EXPECT_EQ(fake.of(fn_call_request)[0].values[1], 50);
  EXPECT_EQ(channel_table[5].send_buf[50], 0xee);
  EXPECT_TRUE(script.empty());
}
