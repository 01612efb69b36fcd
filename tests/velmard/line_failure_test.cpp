// Why a line cannot be opened or was lost, said once with when it is tried again: the refused,
// busy and unresolvable TCP cases on loopback, and the lock of a serial device.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/clock.h"
#include "daemon/life_log.h"
#include "daemon/line_setup.h"
#include "driver/driver.h"
#include "lines/device_lock.h"
#include "wire_client.h"

using namespace velmard;

namespace {

// A loopback TCP port that listens (busy for another listener) or, closed again, refuses.
struct LoopbackPort {
  explicit LoopbackPort(bool keep_listening) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    if (!keep_listening) {
      close(fd);
      fd = -1;
    }
  }
  ~LoopbackPort() {
    if (fd >= 0) close(fd);
  }
  int fd;
  int port;
};

// Runs the driver on its descriptors for real until done(), for at most rounds polls of 100 ms
// each (a resolver that has no server to ask can take seconds to say so when many tests run at
// once); its own clock stays where it is.
template <class Done> void pump(Driver &d, Done done, int rounds = 150) {
  for (int i = 0; i < rounds && !done(); ++i) {
    std::vector<pollfd> fds;
    d.poll_fds(fds);
    poll(fds.data(), fds.size(), 100);
    std::vector<short> ready;
    for (auto &f : fds)
      ready.push_back(f.revents);
    d.service(ready);
  }
}

// The life lines among the trace's lines.
std::vector<std::string> life_lines(const Trace &t) {
  std::vector<std::string> out;
  for (const std::string &l : t.lines())
    if (life_priority(l.c_str()) >= 0) out.push_back(l);
  return out;
}

// Each case: the line, and what its one life line says. The driver tries again every 2 s on
// the manual clock; the same reason is not told again.
TEST(LineFailure, TheReasonIsToldOnceWithWhenTheLineIsTriedAgain) {
  LoopbackPort busy(true), refusing(false);
  struct Case {
    std::string line;
    std::vector<std::string> reason; // any of these, after the line's address
  };
  const Case cases[] = {
      {"tcp-listen:" + std::to_string(busy.port), {"Address already in use"}},
      {"tcp:127.0.0.1:" + std::to_string(refusing.port), {"Connection refused"}},
      // Where no resolver answers at all the resolver says so instead.
      {"tcp:nonexistent.invalid:5000", {"no such host", "Temporary failure in name resolution"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ManualClock clock;
    Trace trace;
    trace.keep_lines(true);
    Driver d(clock, trace, make_line_factory(clock, c.line, ""), make_packet_factory(trace));
    d.reset_port(1); // a connection under way fails a little later
    for (int i = 0; i < 3; ++i) {
      pump(d, [&] { return d.device_state() == device_waiting; });
      clock.advance(2000);
      d.service();
    }
    pump(d, [&] { return d.device_state() == device_waiting; });
    EXPECT_EQ(d.device_state(), device_waiting);
    const std::vector<std::string> life = life_lines(trace);
    ASSERT_EQ(life.size(), 1u) << life.back();
    EXPECT_EQ(life[0].rfind("port 1 cannot be opened: ", 0), 0u) << life[0];
    bool named = false;
    for (const std::string &r : c.reason)
      named = named || life[0].find(r) != std::string::npos;
    EXPECT_TRUE(named) << life[0];
    EXPECT_NE(life[0].find("(tried again every 2 s)"), std::string::npos) << life[0];
    EXPECT_TRUE(trace.has("port 1 retry failed: "));
    EXPECT_EQ(d.line_failure().empty(), false);
  }
}

// A host name is resolved beside the poll loop: the reset port returns at once, and the line is
// told open once its connection is made.
TEST(LineFailure, AHostNameIsResolvedWithoutHoldingTheDriver) {
  LoopbackPort peer(true);
  // localhost may name ::1 first: the same port listens there too, where there is IPv6.
  const int v6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_loopback;
  a6.sin6_port = htons(static_cast<uint16_t>(peer.port));
  if (v6 >= 0 && bind(v6, reinterpret_cast<sockaddr *>(&a6), sizeof a6) == 0) listen(v6, 1);
  ManualClock clock;
  Trace trace;
  trace.keep_lines(true);
  Driver d(clock, trace, make_line_factory(clock, "tcp:localhost:" + std::to_string(peer.port), ""),
           make_packet_factory(trace));
  EXPECT_EQ(d.reset_port(1), 0);
  EXPECT_FALSE(trace.has("port 1 line open")); // not before the name has an address
  pump(d, [&] { return trace.has("port 1 line open"); });
  EXPECT_TRUE(trace.has("port 1 line open"));
  EXPECT_TRUE(d.line()->established());
  EXPECT_EQ(d.device_state(), device_char);
  if (v6 >= 0) close(v6);
}

// A line that is lost says why; once it is back, a new loss is told again.
TEST(LineFailure, ALostCableSaysWhyAndIsToldAgainAfterItCameBack) {
  LoopbackPort placeholder(false);
  const std::string spec = "tcp-listen:" + std::to_string(placeholder.port);
  ManualClock clock;
  Trace trace;
  trace.keep_lines(true);
  Driver d(clock, trace, make_line_factory(clock, spec, ""), make_packet_factory(trace));
  ASSERT_EQ(d.reset_port(1), 0);
  EXPECT_TRUE(trace.has("port 1 line open"));
  for (int round = 0; round < 2; ++round) {
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(placeholder.port));
    ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    pump(d, [&] { return d.line()->modem().dcd; });
    ASSERT_TRUE(d.line()->modem().dcd);
    close(peer);
    pump(d, [&] { return d.device_state() == device_waiting; });
    ASSERT_EQ(d.device_state(), device_waiting);
    clock.advance(2000);
    d.service();
    EXPECT_EQ(d.device_state(), device_char);
  }
  int lost = 0;
  for (const std::string &l : life_lines(trace))
    if (l.rfind("port 1 line lost: ", 0) == 0) {
      ++lost;
      EXPECT_NE(l.find("closed by the peer (tried again every 2 s)"), std::string::npos) << l;
    }
  EXPECT_EQ(lost, 2);
}

class DeviceLockTest : public ::testing::Test {
protected:
  void SetUp() override { setenv("VELMAR_LOCK_DIR", dir.path.c_str(), 1); }
  void TearDown() override { unsetenv("VELMAR_LOCK_DIR"); }
  // A lock file as another process would leave it.
  void write_lock(const std::string &device, pid_t pid) {
    FILE *f = fopen(DeviceLock::lock_path(device).c_str(), "w");
    fprintf(f, "%10d\n", static_cast<int>(pid));
    fclose(f);
  }
  std::string read_lock(const std::string &device) {
    FILE *f = fopen(DeviceLock::lock_path(device).c_str(), "r");
    if (!f) return "";
    char b[64] = {};
    const size_t n = fread(b, 1, sizeof b - 1, f);
    fclose(f);
    return std::string(b, n);
  }
  wire_test::TempDir dir;
};

TEST_F(DeviceLockTest, HeldByARunningProcessRefusedNamingItAStaleOneTakenOver) {
  EXPECT_EQ(DeviceLock::lock_path("/dev/ttyUSB7"), dir.path + "/LCK..ttyUSB7");
  EXPECT_EQ(DeviceLock::lock_path("/dev/pts/77"), dir.path + "/LCK..pts_77");

  DeviceLock mine;
  ASSERT_TRUE(mine.take("/dev/ttyUSB7", nullptr));
  char expected[16];
  snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
  EXPECT_EQ(read_lock("/dev/ttyUSB7"), expected);   // as serial tools write it
  EXPECT_EQ(DeviceLock::holder("/dev/ttyUSB7"), 0); // this process is not "another"
  mine.release();
  EXPECT_EQ(read_lock("/dev/ttyUSB7"), "");

  const pid_t other = fork();
  if (other == 0) {
    pause();
    _exit(0);
  }
  write_lock("/dev/ttyUSB7", other);
  std::string why;
  EXPECT_FALSE(mine.take("/dev/ttyUSB7", &why));
  EXPECT_NE(why.find("in use by process " + std::to_string(other)), std::string::npos) << why;
  EXPECT_EQ(DeviceLock::holder("/dev/ttyUSB7"), other);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  // Its process is gone: the lock is stale and taken over.
  EXPECT_EQ(DeviceLock::holder("/dev/ttyUSB7"), 0);
  ASSERT_TRUE(mine.take("/dev/ttyUSB7", &why)) << why;
  EXPECT_EQ(read_lock("/dev/ttyUSB7"), expected);
}

} // namespace
