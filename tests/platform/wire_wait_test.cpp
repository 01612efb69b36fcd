// How a side waits for the other's next message on the driver socket: it looks for it without
// sleeping only while the other side runs on another processor. On a shared processor the
// other side cannot run while it looks, so it must go to sleep at once.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>

#include "proto/unique_fd.h"
#include "proto/wire.h"

namespace {

// Keeps this thread on the processor it runs on, so that "this processor" stays one.
class OnOneProcessor : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    near.reset(sv[0]);
    far.reset(sv[1]);
  }
  void TearDown() override { sched_setaffinity(0, sizeof saved, &saved); }
  void message_waits() {
    const wire::Msg m = {wire::magic, wire::msg_done, 0, 0};
    ASSERT_EQ(send(far.get(), &m, sizeof m, 0), static_cast<ssize_t>(sizeof m));
  }
  cpu_set_t saved;
  UniqueFd near, far;
};

TEST_F(OnOneProcessor, TheMessageIsLookedForOnlyWhenThePeerRunsElsewhere) {
  const uint32_t own = wire::this_cpu();
  ASSERT_NE(own, 0u);
  message_waits();
  struct Case {
    uint32_t peer;
    bool found;
    const char *what;
  };
  const Case cases[] = {
      {own, false, "the peer on this processor: not looked for, though it waits"},
      {0, false, "the peer's processor unknown: not looked for"},
      {own + 1000, true, "the peer on another processor: the waiting message is found"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(wire::readable_soon(near.get(), c.peer, wire::reply_look_ns), c.found) << c.what;
}

TEST_F(OnOneProcessor, TheLookEndsWhenNothingComes) {
  EXPECT_FALSE(wire::readable_soon(near.get(), wire::this_cpu() + 1000, wire::request_look_ns));
}

// The look waits on the clock between two polls of the socket: a look of 50 us makes some
// two dozen system calls, not one after another for all of it.
TEST_F(OnOneProcessor, TheLookPollsTheSocketOnlyEveryFewMicroseconds) {
  int looks = 0;
  EXPECT_FALSE(
      wire::readable_soon(near.get(), wire::this_cpu() + 1000, wire::reply_look_ns, &looks));
  EXPECT_GE(looks, 2);
  EXPECT_LE(looks, static_cast<int>(wire::reply_look_ns / wire::look_gap_ns) + 2);
}

} // namespace
