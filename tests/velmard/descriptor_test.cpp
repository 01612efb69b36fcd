// Descriptors passed to velmard: a message that carries more than it expects leaves nothing open,
// and running out of descriptors makes it rest from new connections rather than spin on them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

#include "daemon/line_setup.h"
#include "daemon/server.h"
#include "proto/fd_pass.h"
#include "proto/unique_fd.h"
#include "proto/wire.h"
#include "wire_client.h"

using namespace velmard;

namespace {

using wire_test::TempDir;

using wire_test::send_with_fds;

// How many descriptors the process has open (for this process, one more while counting).
int open_fds(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *d = opendir(dir.c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// n descriptors, each a duplicate of fd; closed with the value.
struct Dups {
  Dups(int fd, size_t n) {
    for (size_t i = 0; i < n; ++i)
      fds.push_back(dup(fd));
  }
  ~Dups() {
    for (int fd : fds)
      close(fd);
  }
  std::vector<int> fds;
};

TEST(FdPass, KeepsTheFirstDescriptorAndClosesTheRest) {
  struct Case {
    size_t sent;
    bool control_cut; // more than the receive has room for
  };
  const Case cases[] = {
      {0, false}, {1, false}, {3, false}, {fd_pass::receive_room + 1, true}, {250, true}};
  for (const Case &c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    UniqueFd a(sv[0]), b(sv[1]);
    const int before = open_fds(getpid());
    {
      UniqueFd memfd(memfd_create("fd-pass-test", MFD_CLOEXEC));
      Dups d(memfd.get(), c.sent);
      const char msg[4] = {'a', 'b', 'c', 'd'};
      ASSERT_TRUE(c.sent == 0 ? fd_pass::send(a.get(), msg, sizeof msg, -1, 0)
                              : send_with_fds(a.get(), msg, sizeof msg, d.fds));
    }
    char got[8];
    {
      fd_pass::Received r = fd_pass::receive(b.get(), got, sizeof got, 0);
      EXPECT_EQ(r.size, 4) << c.sent;
      EXPECT_EQ(r.fd.valid(), c.sent > 0) << c.sent;
      EXPECT_EQ(r.control_cut, c.control_cut) << c.sent;
      EXPECT_EQ(r.extra_fds(), c.sent > 1) << c.sent;
      if (r.fd.valid()) {
        struct stat st;
        EXPECT_EQ(fstat(r.fd.get(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the first descriptor sent is the one kept";
      }
    }
    EXPECT_EQ(open_fds(getpid()), before) << c.sent << " descriptors sent";
  }
}

TEST(FdPass, OneDescriptorBothWaysAndACutRecord) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  UniqueFd memfd(memfd_create("fd-pass-test", MFD_CLOEXEC));
  const uint32_t word = 0x12345678;
  ASSERT_TRUE(fd_pass::send(a.get(), &word, sizeof word, memfd.get(), 0));
  uint32_t got = 0;
  fd_pass::Received r = fd_pass::receive(b.get(), &got, sizeof got, 0);
  EXPECT_EQ(got, word);
  EXPECT_TRUE(r.fd.valid());
  EXPECT_FALSE(r.extra_fds());
  EXPECT_FALSE(r.cut);
  const char longer[8] = {};
  ASSERT_TRUE(fd_pass::send(a.get(), longer, sizeof longer, -1, 0));
  r = fd_pass::receive(b.get(), &got, sizeof got, 0);
  EXPECT_TRUE(r.cut);
  r = fd_pass::receive(b.get(), &got, sizeof got, MSG_DONTWAIT);
  EXPECT_EQ(r.size, -1);
  EXPECT_EQ(r.error, EAGAIN);
  a.reset();
  r = fd_pass::receive(b.get(), &got, sizeof got, 0);
  EXPECT_EQ(r.size, 0);
}

// The real driver, fed 250 descriptors twenty times over every road a message takes: an attach
// (that attaches, and then a second one refused as busy), a call of the attached console, a
// message of an unknown type and a record that is not a message at all.
TEST(Program, DescriptorFloodLeavesTheDriverAsItWas) {
  TempDir d;
  wire_test::Velmard v(d.path, "v", {});
  wire_test::WireClient console;
  ASSERT_TRUE(console.attach(v.socket));
  ASSERT_EQ(console.device_state(), 1);
  const int baseline = open_fds(v.child.pid);
  ASSERT_GT(baseline, 0);

  UniqueFd memfd(memfd_create("flood", MFD_CLOEXEC));
  ASSERT_EQ(ftruncate(memfd.get(), 65536), 0);
  Dups many(memfd.get(), 250);
  auto exchange = [&](uint32_t type, uint32_t arg, size_t size) {
    UniqueFd s(connect_driver(v.socket));
    if (!s.valid()) return -1;
    const wire::Msg m = {wire::magic, type, arg, 0};
    if (!send_with_fds(s.get(), &m, size, many.fds)) return -1;
    pollfd p = {s.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    wire::Msg reply = {};
    int fd = -1;
    const bool got = wire_test::recv_msg(s.get(), &reply, &fd);
    if (fd >= 0) close(fd);
    return got ? static_cast<int>(reply.type) : 0; // 0: closed without a reply
  };
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(exchange(wire::msg_attach, 65536, sizeof(wire::Msg)), wire::msg_busy);
    EXPECT_EQ(exchange(99, 0, sizeof(wire::Msg)), 0);
    EXPECT_EQ(exchange(wire::msg_attach, 65536, 3), 0);
  }
  // The attached console's own calls, with the flood beside them. The driver closes the
  // descriptor that came with a call once it has replied to it, so one more call without any
  // makes sure it is done with the last one before counting.
  for (int round = 0; round < 20; ++round)
    EXPECT_EQ(console.request_sending(0, fn_read_status, many.fds, wire_test::kStatus), 0);
  EXPECT_EQ(console.device_state(), 1);
  EXPECT_EQ(open_fds(v.child.pid), baseline);
  console.detach();

  // The driver has let the console go when it holds neither its connection nor its activity
  // descriptor any more; counted once a round trip shows the detach is done.
  auto detached = [&] {
    return wire_test::driver_caught_up(v.socket) ? open_fds(v.child.pid) : -1;
  };
  EXPECT_EQ(detached(), baseline - 2);
  // The attach itself with a flood: the first descriptor is the segment, the rest are closed.
  for (int round = 0; round < 20; ++round) {
    {
      wire_test::WireClient c;
      ASSERT_TRUE(c.attach(v.socket, 5000, &many.fds)) << round;
      EXPECT_EQ(c.device_state(), 1);
      EXPECT_EQ(open_fds(v.child.pid), baseline);
    }
    ASSERT_EQ(detached(), baseline - 2) << round;
  }
  EXPECT_TRUE(v.child.running());
}

// Lowers a resource limit for the test and puts it back however the test ends.
struct FdLimit {
  explicit FdLimit(rlim_t n) {
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit l = old;
    l.rlim_cur = n;
    setrlimit(RLIMIT_NOFILE, &l);
  }
  ~FdLimit() { setrlimit(RLIMIT_NOFILE, &old); }
  rlimit old;
};

// The lowest descriptor number free now: with the limit there, no descriptor can be made.
int lowest_free_fd() {
  const int fd = dup(0);
  close(fd);
  return fd;
}

class RestTest : public ::testing::Test {
protected:
  RestTest()
      : driver(clock, trace, make_line_factory(clock, "sim", ""), make_packet_factory(trace)),
        server(driver, clock, trace) {
    trace.keep_lines(true);
    path = dir.path + "/run/driver.sock";
    std::string why;
    EXPECT_TRUE(server.listen(path, &why)) << why;
  }
  size_t count(const std::string &text) const {
    size_t n = 0;
    for (const auto &l : trace.lines())
      n += l.find(text) != std::string::npos;
    return n;
  }
  TempDir dir;
  ManualClock clock;
  Trace trace;
  Driver driver;
  Server server;
  std::string path;
};

// Without descriptors the listening socket stays readable: the server leaves it out of its poll
// for a while (logged once), serves the console it has, and takes the waiting connection later.
TEST_F(RestTest, OutOfDescriptorsRestsFromNewConnections) {
  wire_test::WireClient attached;
  std::thread pump_attach([&] {
    for (int i = 0; i < 500 && !server.console_attached(); ++i) {
      server.step(0);
      wire_test::sleep_ms(1);
    }
  });
  ASSERT_TRUE(attached.attach(path));
  pump_attach.join();
  ASSERT_TRUE(server.console_attached());

  UniqueFd waiting(connect_driver(path));
  ASSERT_TRUE(waiting.valid());
  {
    FdLimit limit(lowest_free_fd());
    for (int i = 0; i < 5; ++i)
      server.step(0);
    EXPECT_FALSE(server.accepting());
    EXPECT_EQ(server.pending_count(), 0u);
    EXPECT_EQ(count("accept failed: Too many open files"), 1u);
    clock.advance(999);
    server.step(0);
    EXPECT_FALSE(server.accepting()) << "the rest lasts its time";
    clock.advance(1);
    EXPECT_TRUE(server.accepting());
    server.step(0); // still no descriptor: another rest, not logged again
    EXPECT_FALSE(server.accepting());
    EXPECT_EQ(count("accept failed"), 1u);
    EXPECT_TRUE(server.console_attached());
  }
  clock.advance(1000);
  server.step(0);
  EXPECT_TRUE(server.accepting());
  EXPECT_EQ(server.pending_count(), 1u);
  EXPECT_EQ(count("accepting connections again"), 1u);
  // A connection that never says anything is closed after a while.
  clock.advance(3000);
  server.step(0);
  EXPECT_EQ(server.pending_count(), 0u);
  EXPECT_TRUE(trace.has("connection closed: no message within 3000 ms"));
  char b;
  EXPECT_EQ(recv(waiting.get(), &b, 1, MSG_DONTWAIT), 0) << "closed by the driver";
}

// The real driver under a descriptor limit it runs into: once descriptors are free again, a
// console attaches.
TEST(Program, ConsoleAttachesOnceDescriptorsAreFree) {
  TempDir d;
  wire_test::Velmard v(d.path, "v", {});
  {
    wire_test::WireClient probe; // the socket is up
    ASSERT_TRUE(probe.attach(v.socket));
  }
  ASSERT_TRUE(wire_test::driver_caught_up(v.socket)); // the probe's detach is done
  ASSERT_NE(v.log_text().find("console detached"), std::string::npos) << v.log_text();
  const int in_use = open_fds(v.child.pid);
  // Room for three more: the console needs its connection, its segment and its activity
  // descriptor at once.
  const rlimit l = {static_cast<rlim_t>(in_use + 3), static_cast<rlim_t>(in_use + 3)};
  ASSERT_EQ(prlimit(v.child.pid, RLIMIT_NOFILE, &l, nullptr), 0) << strerror(errno);
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 4; ++i)
    idle.emplace_back(connect_driver(v.socket));
  bool rested = false;
  for (int i = 0; i < 500 && !rested; ++i) {
    rested = v.log_text().find("accept failed: Too many open files") != std::string::npos;
    if (!rested) wire_test::sleep_ms(10);
  }
  ASSERT_TRUE(rested) << v.log_text();
  idle.clear();
  wire_test::WireClient console;
  ASSERT_TRUE(console.attach(v.socket, 10000)) << v.log_text();
  EXPECT_EQ(console.device_state(), 1);
  const std::string log = v.log_text();
  EXPECT_NE(log.find("accepting connections again"), std::string::npos) << log;
}

} // namespace
