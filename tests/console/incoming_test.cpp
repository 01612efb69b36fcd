// Being called: PC login and the steps of the incoming call menu.
#include "call_fixture.h"
#include "calls/calls.h"
#include "console/screen_io.h"

static bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class PcLogin : public CallTest {
protected:
  void SetUp() override {
    CallTest::SetUp();
    pieces = {"1234*hi"};
  }
  // The position of the first request with this function code, or -1.
  long first(int function) const {
    auto fns = fake.functions();
    auto it = std::find(fns.begin(), fns.end(), function);
    return it == fns.end() ? -1 : it - fns.begin();
  }
};

TEST_F(PcLogin, RefusedWaitForACallIsReportedAndTheTimerStillEnded) {
  fake.result_for[fn_wait_call] = 4;
  set_params(5, 11, 12, 13, 14);
  then([this] { EXPECT_EQ(row(1), "error = Illegal Wait RQ  ( 4),  SPACE"); });
  type("k");
  run([] { pc_login(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_wait_call, fn_disarm_event}));
  EXPECT_EQ(fake.requests[0].params[0], 11) << "wait for a call keeps the previous parameters";
  EXPECT_EQ(fake.requests[0].params[3], 14);
  EXPECT_EQ(row(7), "");
  EXPECT_TRUE(script.empty());
}

TEST_F(PcLogin, AutoAcceptAcceptsWithNoDataAndEntersTtyMode) {
  states = {5, 6, 7, 7, 3};
  memset(channel_table[5].send_buf, 0xaa, channel_buf_size);
  type("y");
  pause_ms(1000);
  type("\x1a"); // ends TTY mode
  uint32_t before = bells();
  run([] { pc_login(5); });
  EXPECT_TRUE(has(output(), "Auto-accept?:Y     Waiting for a call"));
  EXPECT_TRUE(has(output(), "\x1b[09;01H\x1b[KCall Request data read :[1234*hi]"));
  EXPECT_FALSE(has(output(), "accept the call"));
  auto arm = fake.of(fn_arm_event);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0].values[2], 240);
  auto accept = fake.of(fn_accept_call);
  ASSERT_EQ(accept.size(), 1u);
  EXPECT_EQ(accept[0].params[0], seg_addr(channel_table[5].send_buf));
  EXPECT_EQ(accept[0].values[1], 0);
  EXPECT_NE(accept[0].params[2], 0);
  EXPECT_EQ(accept[0].values[2], 0);
  EXPECT_EQ(accept[0].params[3], 0);
  for (int i = 1; i < channel_buf_size; ++i) // byte 0 is TTY mode's pending key
    EXPECT_EQ(channel_table[5].send_buf[i], 0xaa) << "the send buffer is not touched";
  EXPECT_LT(first(fn_disarm_event), first(fn_accept_call)) << "the timer ends before the accept";
  EXPECT_GT(first(fn_io_status), first(fn_accept_call)) << "TTY mode ran after the accept";
  EXPECT_EQ(bells() - before, 1u);
  for (int r = 7; r <= 15; ++r)
    EXPECT_EQ(row(r), "") << "rows 7 to 15 erased after TTY mode";
  EXPECT_TRUE(script.empty());
}

TEST_F(PcLogin, AskedAcceptAnsweredNoIssuesNoAccept) {
  states = {5, 6, 7, 7};
  type("n");
  pause_ms(500);
  type("n");
  run([] { pc_login(5); });
  EXPECT_TRUE(has(output(), "Call Request data read :[1234*hi]    accept the call?:N"));
  EXPECT_EQ(count(fn_accept_call), 0u);
  EXPECT_EQ(count(fn_disarm_event), 1u);
  for (int r = 7; r <= 15; ++r)
    EXPECT_EQ(row(r), "") << r;
  EXPECT_TRUE(script.empty());
}

TEST_F(PcLogin, AskedAcceptTakesTypedDataThenConnectsOrReportsAnError) {
  struct Case {
    int16_t after_accept;
    int accept_result;
    const char *keys_after; // TTY mode's ^Z, or keys for the reports
    bool tty;
  } cases[] = {{3, 0, "\x1a", true}, {7, 0, "k", false}, {3, 19, "kl", false}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    states = {5, 6, 7, 7, c.after_accept};
    state_reads = data_reads = 0;
    fake.result_for[fn_accept_call] = c.accept_result;
    std::string accepted_data;
    fake.handlers[fn_accept_call] = [&](FakeRequest &r) {
      accepted_data.assign(reinterpret_cast<const char *>(fake.bytes(r.params[0])), 3);
    };
    type("n");
    pause_ms(500);
    type("y"
         "ok\x1a");
    if (!c.tty) then([this] { EXPECT_TRUE(has(output(), "\r\n\rERROR after call accept")); });
    type(c.keys_after);
    run([] { pc_login(5); });
    EXPECT_TRUE(has(output(), "accept the call?:Y"));
    EXPECT_TRUE(has(output(), "\r\n\rEnter call accept data (up to ^Z):ok"));
    auto accept = fake.of(fn_accept_call);
    ASSERT_EQ(accept.size(), 1u);
    EXPECT_EQ(accept[0].values[1], 2);
    EXPECT_EQ(accepted_data, std::string("ok\0", 3));
    EXPECT_EQ(first(fn_io_status) >= 0, c.tty) << c.after_accept << "/" << c.accept_result;
    // A refused accept reads no state afterwards.
    auto fns = fake.functions();
    size_t after = static_cast<size_t>(first(fn_accept_call)) + 1;
    EXPECT_EQ(after < fns.size() && fns[after] == fn_chan_state, c.accept_result == 0);
    EXPECT_EQ(row(7), "");
    EXPECT_TRUE(script.empty());
  }
}

TEST_F(PcLogin, CallDataInPiecesIsWrittenBetweenOneBracketPair) {
  states = {5, 6, 6, 6, 7, 7};
  pieces = {"ab", "c\nd", ""};
  fake.result_for[fn_accept_call] = 0;
  type("n");
  pause_ms(500);
  type("n");
  run([] { pc_login(5); });
  EXPECT_EQ(data_reads, 3u);
  EXPECT_TRUE(has(output(), "Call Request data read :[abc\r\nd]    accept the call?:N"));
}

TEST_F(PcLogin, StateOtherThanIncAccPndgAfterTheDataReportsAndDoesNotAccept) {
  states = {5, 6, 0};
  type("y");
  pause_ms(500);
  then([this] { EXPECT_EQ(row(1), "error = Illegal Call State  (19),  SPACE"); });
  type("k");
  fake.handlers[fn_read_call_data] = [this](FakeRequest &) { fake.result_for[fn_chan_state] = 19; };
  run([] { pc_login(5); });
  EXPECT_EQ(count(fn_accept_call), 0u);
  EXPECT_TRUE(has(output(), "read :[]"));
  EXPECT_TRUE(script.empty());
}

TEST_F(PcLogin, ClearingWhileWaitingShowsTheCauseAndAcceptsNothing) {
  states = {5, 5, 8, 0};
  cause = 13;
  type("y");
  pause_ms(600);
  then([this] {
    EXPECT_EQ(row(6), "state of chan  5 =  8, Call Cleared cause=13, Remote Velmar Lost");
  });
  type("k");
  run([] { pc_login(5); });
  EXPECT_EQ(count(fn_read_call_data), 0u);
  EXPECT_EQ(count(fn_accept_call), 0u);
  EXPECT_EQ(count(fn_disarm_event), 1u);
  EXPECT_EQ(state_reads, 4u) << "the wait ends once the clearing has been shown";
  EXPECT_EQ(row(7), "");
  EXPECT_TRUE(script.empty());
}

TEST_F(PcLogin, TimeOutAndAbortEachNeedOneMoreKey) {
  struct Case {
    uint64_t wait_ms;
    const char *message;
  } cases[] = {{41000, "TIMEOUT waiting..."}, {700, "ABORTING wait..."}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    states = {5};
    state_reads = 0;
    type("n");
    pause_ms(c.wait_ms);
    if (c.wait_ms < 40000) type("x");
    then([this, &c] {
      EXPECT_EQ(row(7), "Auto-accept?:N     Waiting for a call");
      EXPECT_EQ(row(8), c.message);
    });
    type("k");
    uint64_t start = now_ms();
    run([] { pc_login(5); });
    if (c.wait_ms > 40000) {
      EXPECT_GE(now_ms() - start, 40000u);
    }
    EXPECT_EQ(count(fn_read_call_data), 0u);
    EXPECT_EQ(count(fn_disarm_event), 1u);
    EXPECT_EQ(row(8), "");
    EXPECT_TRUE(script.empty()) << c.message;
  }
}

class IncomingSteps : public CallTest {};

TEST_F(IncomingSteps, ListenForCallShowsTheStateUntilAKey) {
  states = {5};
  then([this] {
    EXPECT_EQ(row(1), "success");
    EXPECT_EQ(row(6), "state of chan  5 =  5, Inc Call Pndg");
  });
  type("k");
  run([] { listen_for_call(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_wait_call, fn_chan_state}));
  EXPECT_TRUE(script.empty());

  fake.requests.clear();
  fake.result_for[fn_wait_call] = 3;
  type("k");
  run([] { listen_for_call(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_wait_call}));
  EXPECT_EQ(row(1), "error = Illegal Channel  ( 3),  SPACE");
  EXPECT_TRUE(script.empty());
}

TEST_F(IncomingSteps, AcceptCallSendsTheTypedData) {
  states = {3};
  type("hello\rthere\x1a");
  then([this] {
    EXPECT_EQ(row(7), "Enter call accept data (up to ^Z):hello");
    EXPECT_EQ(row(8), "there");
    EXPECT_EQ(row(6), "state of chan  5 =  3, Connect");
  });
  type("k");
  run([] { accept_call(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_accept_call, fn_chan_state}));
  EXPECT_EQ(fake.requests[0].values[1], 11);
  EXPECT_EQ(fake.requests[0].params[0], seg_addr(channel_table[5].send_buf));
  EXPECT_EQ(channel_table[5].active, 1);
  EXPECT_TRUE(script.empty());

  fake.requests.clear();
  fake.result_for[fn_accept_call] = 19;
  type("\x1a"
       "k");
  run([] { accept_call(5); });
  EXPECT_EQ(fake.functions(), (std::vector<int>{fn_accept_call}));
  EXPECT_EQ(fake.requests[0].values[1], 0);
  EXPECT_TRUE(script.empty());
}

TEST_F(IncomingSteps, ReadCallDataGoesOnWhileTheCallArrivesOrIsAccepted) {
  struct Case {
    int16_t reading_state;
  } cases[] = {{6}, {2}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    states = {c.reading_state, c.reading_state, c.reading_state, 3};
    state_reads = data_reads = 0;
    pieces = {"ab", "", "c"};
    then([this] {
      EXPECT_EQ(row(8), "Call Request/Accept data read :[abc]");
      EXPECT_EQ(row(1), "success");
    });
    type("k");
    run([] { read_call_data(5); });
    EXPECT_EQ(data_reads, 3u) << c.reading_state;
    EXPECT_EQ(state_reads, 5u);
    EXPECT_TRUE(script.empty());
  }
}

TEST_F(IncomingSteps, FailedReadsShowTheirResultAndWriteNoBytes) {
  states = {6, 6, 0};
  fake.result_for[fn_read_call_data] = 16;
  then([this] { EXPECT_EQ(row(1), "error = Illegal Data Type  (16),  SPACE"); });
  type("k"
       "l"
       "m"); // two reports and the final state
  run([] { read_call_data(5); });
  EXPECT_EQ(data_reads, 2u);
  EXPECT_EQ(row(8), "Call Request/Accept data read :[]");
  EXPECT_TRUE(script.empty());
}

// A driver that stops answering while call data is read: its state reads fail and leave the
// state word as it was. Both readers must stop instead of reading for ever.
TEST_F(IncomingSteps, ReadingStopsWhenTheStateCanNoLongerBeRead) {
  struct Case {
    bool login;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases) {
    fake.requests.clear();
    script.clear();
    fake.result_for[fn_chan_state] = 0;
    states = {5, 6};
    state_reads = data_reads = 0;
    pieces = {"ab"};
    auto reads_state = fake.handlers[fn_chan_state];
    int failed_reads = 0;
    fake.handlers[fn_chan_state] = [&](FakeRequest &r) {
      if (data_reads == 0) return reads_state(r);
      fake.set_word(request_block->result_ptr, 99);
      if (++failed_reads > 50) {
        ADD_FAILURE() << "still reading call data";
        throw ProgramEnd{-3};
      }
    };
    channel_table[5].state = c.login ? 5 : 6;
    if (c.login) {
      type("n"); // no auto-accept
      pause_ms(500);
    }
    type("k"); // the last report waits for it
    run([&] { c.login ? pc_login(5) : read_call_data(5); });
    EXPECT_EQ(data_reads, 1u) << c.login;
    if (c.login)
      EXPECT_TRUE(has(output(), "Call Request data read :[ab]"));
    else
      EXPECT_EQ(row(8), "Call Request/Accept data read :[ab]");
    EXPECT_EQ(count(fn_accept_call), 0u);
    EXPECT_TRUE(script.empty()) << c.login;
    fake.handlers[fn_chan_state] = reads_state;
  }
}
