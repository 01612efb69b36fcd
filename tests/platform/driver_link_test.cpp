// The console's link to a real socket: it attaches only to a socket of its own user, in a
// directory nobody else may write or enter, and hands its segment to nobody else.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/driver_link.h"
#include "platform/segment.h"
#include "proto/codes.h"
#include "proto/fd_pass.h"
#include "proto/status_board.h"
#include "proto/unique_fd.h"
#include "proto/wire.h"

namespace {

constexpr uid_t nobody = 65534;

class TrustTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(segment_create(), 0);
    char t[] = "/tmp/velmar-link-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    top = t;
    dir = top + "/run";
    path = dir + "/driver.sock";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    setenv("VELMAR_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELMAR_SOCKET");
    (void)!system(("rm -rf '" + top + "'").c_str());
  }
  // A listening socket at path, made by this process.
  UniqueFd listen_here() {
    UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << strerror(errno);
    EXPECT_EQ(listen(s.get(), 4), 0);
    return s;
  }
  // What the console sent on the connection it made to l, if any: true when it closed without
  // a message or a descriptor.
  static bool nothing_handed_over(int l) {
    UniqueFd c(accept4(l, nullptr, nullptr, SOCK_CLOEXEC));
    if (!c.valid()) return true; // it did not even wait to be accepted
    char b[64];
    fd_pass::Received r = fd_pass::receive(c.get(), b, sizeof b, MSG_DONTWAIT);
    return r.size <= 0 && !r.fd.valid() && !r.extra_fds();
  }

  std::string top, dir, path;
};

TEST_F(TrustTest, DirectoryOthersMayUseIsRefusedAndNamed) {
  struct Case {
    const char *what;
    mode_t mode;
    const char *says;
  };
  const Case cases[] = {
      {"group may enter", 0750, "mode 0750"},
      {"others may write", 0703, "mode 0703"},
      {"open to all", 0777, "it must be 0700"},
  };
  UniqueFd l = listen_here();
  for (const Case &c : cases) {
    ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
    EXPECT_EQ(link_attach(), attach_untrusted) << c.what;
    const std::string why = link_refusal;
    EXPECT_NE(why.find(path), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_TRUE(nothing_handed_over(l.get())) << c.what;
  }
}

TEST_F(TrustTest, LinkedDirectoryIsRefused) {
  UniqueFd l = listen_here();
  const std::string link = top + "/link";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  setenv("VELMAR_SOCKET", (link + "/driver.sock").c_str(), 1);
  EXPECT_EQ(link_attach(), attach_untrusted);
  EXPECT_NE(std::string(link_refusal).find("is not a directory"), std::string::npos)
      << link_refusal;
  EXPECT_TRUE(nothing_handed_over(l.get()));
}

TEST_F(TrustTest, NoSocketIsNoDriverNotARefusal) {
  EXPECT_EQ(link_attach(), attach_none);
  EXPECT_STREQ(link_refusal, "");
}

TEST_F(TrustTest, DirectoryOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the directory to another user";
  UniqueFd l = listen_here();
  ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
  EXPECT_EQ(link_attach(), attach_untrusted);
  EXPECT_NE(std::string(link_refusal).find("belongs to another user (uid 65534)"),
            std::string::npos)
      << link_refusal;
  EXPECT_TRUE(nothing_handed_over(l.get()));
}

// The directory is the console's own, but the process serving the socket is another user's.
TEST_F(TrustTest, DriverOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // Bound here, then listening as nobody: the credentials a connection sees are the
    // listener's. Exit 0 when the console closed without handing anything over.
    UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(s.get(), reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(2);
    if (setgid(nobody) != 0 || setuid(nobody) != 0 || listen(s.get(), 4) != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    pollfd p = {s.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(4);
    UniqueFd c(accept4(s.get(), nullptr, nullptr, SOCK_CLOEXEC));
    p = {c.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) _exit(5);
    char b[64];
    fd_pass::Received r = fd_pass::receive(c.get(), b, sizeof b, 0);
    _exit(r.size == 0 && !r.fd.valid() ? 0 : 6);
  }
  close(ready[1]);
  char b;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  close(ready[0]);
  EXPECT_EQ(link_attach(), attach_untrusted);
  EXPECT_NE(std::string(link_refusal).find("runs as another user (uid 65534"), std::string::npos)
      << link_refusal;
  EXPECT_NE(std::string(link_refusal).find(path), std::string::npos) << link_refusal;
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// While the driver is gone, requests try to attach again at most a few times a second: a
// loop that keeps asking does not hammer the socket. The socket here takes each connection
// and closes it at once, so every attempt fails quickly and is counted.
TEST_F(TrustTest, AttachIsTriedAgainAtMostFourTimesASecond) {
  UniqueFd l = listen_here();
  int attempts = 0;
  bool stop = false;
  std::thread closer([&] {
    while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
      pollfd p = {l.get(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        UniqueFd c(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (c.valid()) __atomic_add_fetch(&attempts, 1, __ATOMIC_ACQ_REL);
      }
    }
  });
  clock_use_virtual(true);
  const uint64_t t0 = clock_now_us() + 3600000000ull; // past any attempt of another test
  RequestBlock &b = segment().request_block;
  b.result_ptr = seg_addr(&segment().device_number);
  auto burst = [&](uint64_t at_us) {
    clock_set_virtual(t0 + at_us);
    for (int i = 0; i < 50; ++i) {
      segment().device_number = 0;
      link_call(seg_addr(&b));
      EXPECT_EQ(segment().device_number, 99);
    }
    return __atomic_load_n(&attempts, __ATOMIC_ACQUIRE);
  };
  EXPECT_EQ(burst(0), 1);
  EXPECT_EQ(burst(200000), 1) << "within the pause no attempt is made";
  EXPECT_EQ(burst(260000), 2);
  EXPECT_EQ(burst(1260000), 3);
  __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
  closer.join();
  clock_use_virtual(false);
}

// A driver of the test's own on the socket: it attaches the console, saying whether it keeps
// the status board, and answers every call it receives with result 42, counting them. The
// console answers the I/O status and channel state requests from a board it can use, and
// sends everything else, and whatever the board cannot answer, to the driver.
TEST_F(TrustTest, StatusRequestsAreAnsweredFromTheBoardWhenItCanAnswer) {
  struct Case {
    const char *what;
    bool kept;       // the driver says it keeps the board
    int function;    // fn_io_status, fn_chan_state or another
    bool odd_seq;    // the board is caught while the driver writes it
    bool unreported; // a clearing waits to be reported
    bool gone;       // the driver has closed its end since
    bool from_board;
  };
  const Case cases[] = {
      {"I/O status", true, fn_io_status, false, false, false, true},
      {"channel state", true, fn_chan_state, false, false, false, true},
      {"I/O status while a clearing waits", true, fn_io_status, false, true, false, true},
      {"channel state while a clearing waits", true, fn_chan_state, false, true, false, false},
      {"board being written", true, fn_io_status, true, false, false, false},
      {"board not kept", false, fn_io_status, false, false, false, false},
      {"another request", true, fn_write_data, false, false, false, false},
      {"driver gone", true, fn_io_status, false, false, true, false},
  };
  UniqueFd l = listen_here();
  for (const Case &c : cases) {
    int calls = 0;
    bool stop = c.gone; // a driver that is gone closes its end as soon as it has attached
    std::thread driver([&] {
      pollfd p = {l.get(), POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      UniqueFd conn(accept4(l.get(), nullptr, nullptr, SOCK_CLOEXEC));
      wire::Msg m;
      fd_pass::Received r = fd_pass::receive(conn.get(), &m, sizeof m, 0);
      EXPECT_EQ(m.type, wire::msg_attach);
      EXPECT_EQ(m.aux, board::offset) << "the console says where it reads the board";
      UniqueFd events(eventfd(0, EFD_CLOEXEC));
      const wire::Msg a = {wire::magic, wire::msg_attached, 0x1234, c.kept ? 1u : 0u};
      fd_pass::send(conn.get(), &a, sizeof a, events.get(), 0);
      (void)r;
      while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE)) {
        pollfd q = {conn.get(), POLLIN, 0};
        if (poll(&q, 1, 10) <= 0) continue;
        if (fd_pass::receive(conn.get(), &m, sizeof m, 0).size != sizeof m) break;
        ++calls;
        auto *b = static_cast<RequestBlock *>(seg_ptr(static_cast<int16_t>(m.arg)));
        *static_cast<int16_t *>(seg_ptr(b->result_ptr)) = 42;
        const wire::Msg done = {wire::magic, wire::msg_done, 0, 0};
        fd_pass::send(conn.get(), &done, sizeof done, -1, 0);
      }
    });
    ASSERT_EQ(link_attach(), attach_ok) << c.what;
    auto *board_area = reinterpret_cast<board::Board *>(segment_base + board::offset);
    board::Channel now[channel_count] = {};
    now[5] = {17, input_room, 2, 8, 7, static_cast<int16_t>(c.unreported ? 1 : 0)};
    board::publish(board_area, now);
    if (c.odd_seq) board_area->seq |= 1;
    DataSegment &d = segment();
    int16_t *w = d.word_stack;
    w[0] = static_cast<int16_t>(c.function);
    w[1] = 0;  // device
    w[2] = 5;  // channel
    w[3] = -1; // result
    w[4] = w[5] = w[6] = -1;
    d.request_block = {0,
                       seg_addr(&w[0]),
                       seg_addr(&w[1]),
                       seg_addr(&w[2]),
                       seg_addr(&w[3]),
                       seg_addr(&w[4]),
                       seg_addr(&w[5]),
                       c.function == fn_io_status ? seg_addr(&w[6]) : int16_t{0},
                       0};
    if (c.gone) { // and no driver listens any more: the request finds none
      driver.join();
      l.reset();
      unlink(path.c_str());
    }
    link_call(seg_addr(&d.request_block));
    if (c.from_board) {
      EXPECT_EQ(w[3], result_ok) << c.what;
      if (c.function == fn_io_status)
        EXPECT_EQ((std::vector<int>{w[4], w[5], w[6]}), (std::vector<int>{17, input_room, 2}))
            << c.what;
      else
        EXPECT_EQ((std::vector<int>{w[4], w[5]}), (std::vector<int>{8, 7})) << c.what;
    } else {
      EXPECT_EQ(w[3], c.gone ? result_not_loaded : 42) << c.what;
    }
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    if (!c.gone) driver.join();
    EXPECT_EQ(calls, c.from_board || c.gone ? 0 : 1) << c.what;
  }
}

} // namespace
