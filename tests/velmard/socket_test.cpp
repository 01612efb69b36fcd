// The daemon's socket side: attach with the memfd, requests over the socket, one console at a
// time, the private directory, and the program itself (go resident, refuse a second, unload).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon/line_setup.h"
#include "daemon/server.h"
#include "proto/wire.h"
#include "wire_client.h"

using namespace velmard;

namespace {

using wire_test::TempDir;

// A console as far as the wire goes: its own segment and the socket messages.
class Client {
public:
  explicit Client(size_t size = 65536) {
    memfd = memfd_create("test-segment", MFD_CLOEXEC);
    (void)!ftruncate(memfd, static_cast<off_t>(size));
    mem =
        static_cast<uint8_t *>(mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0));
  }
  ~Client() {
    if (sock >= 0) close(sock);
    if (activity >= 0) close(activity);
    munmap(mem, 65536);
    close(memfd);
  }

  bool connect_to(const std::string &path) {
    sock = connect_driver(path);
    return sock >= 0;
  }
  bool send_msg(uint32_t type, uint32_t arg, int fd = -1) {
    return wire_test::send_msg(sock, type, arg, fd);
  }
  // Waits for one message, running pump between looks; false when the driver closed.
  bool receive(wire::Msg *m, int *fd, const std::function<void()> &pump) {
    *fd = -1;
    for (int i = 0; i < 2000; ++i) {
      pollfd p = {sock, POLLIN, 0};
      if (poll(&p, 1, pump ? 0 : 5) > 0) return wire_test::recv_msg(sock, m, fd);
      if (pump) pump();
    }
    return false;
  }
  // Asks the driver to unload: the type of its reply, or 0 when none came.
  uint32_t unload(const std::function<void()> &pump) {
    wire::Msg m;
    int fd;
    if (!send_msg(wire::msg_unload, 0) || !receive(&m, &fd, pump)) return 0;
    return m.type;
  }
  // Attaches: the segment number, or 0 when refused, or -1 when busy.
  int attach(const std::function<void()> &pump) {
    if (!send_msg(wire::msg_attach, 65536, memfd)) return 0;
    wire::Msg m;
    int fd;
    if (!receive(&m, &fd, pump)) return 0;
    if (m.type == wire::msg_busy) return -1;
    if (m.type != wire::msg_attached) return 0;
    activity = fd;
    segno = static_cast<int16_t>(m.arg);
    return m.arg;
  }

  void set(uint16_t a, int16_t v) { memcpy(mem + a, &v, 2); }
  int16_t get(uint16_t a) const {
    int16_t v;
    memcpy(&v, mem + a, 2);
    return v;
  }
  // One request with the block at 64 and the words after it; returns the result word, or
  // -1000 - the block error.
  int request(int ch, int function, uint16_t p1, const std::function<void()> &pump, uint16_t p2 = 0,
              uint16_t p3 = 0, uint16_t p4 = 0) {
    set(100, static_cast<int16_t>(function));
    set(102, 0);
    set(104, static_cast<int16_t>(ch));
    set(106, -1);
    const int16_t w[9] = {segno,
                          100,
                          102,
                          104,
                          106,
                          static_cast<int16_t>(p1),
                          static_cast<int16_t>(p2),
                          static_cast<int16_t>(p3),
                          static_cast<int16_t>(p4)};
    for (int i = 0; i < 9; ++i)
      set(static_cast<uint16_t>(64 + 2 * i), w[i]);
    return call(64, pump);
  }
  int call(uint32_t offset, const std::function<void()> &pump) {
    if (!send_msg(wire::msg_call, offset)) return -2000;
    wire::Msg m;
    int fd;
    if (!receive(&m, &fd, pump) || m.type != wire::msg_done) return -2000;
    reply_aux = m.aux;
    if (m.arg) return -1000 - static_cast<int>(m.arg);
    return get(106);
  }
  bool activity_signalled() const {
    uint64_t v;
    return read(activity, &v, sizeof v) == sizeof v;
  }

  int memfd = -1, sock = -1, activity = -1;
  int16_t segno = 0;
  uint8_t *mem = nullptr;
  uint32_t reply_aux = 0; // the processor the last reply names
};

class ServerTest : public ::testing::Test {
protected:
  ServerTest()
      : driver(clock, trace, make_line_factory(clock, "sim", ""), make_packet_factory(trace)),
        server(driver, clock, trace) {
    trace.keep_lines(true);
    path = dir.path + "/run/driver.sock";
    std::string why;
    listening = server.listen(path, &why);
    EXPECT_TRUE(listening) << why;
  }
  std::function<void()> pump() {
    return [this] { server.step(0); };
  }

  TempDir dir;
  ManualClock clock;
  Trace trace;
  Driver driver;
  Server server;
  std::string path;
  bool listening = false;
};

TEST_F(ServerTest, AttachAndRequestsOverTheSocket) {
  struct stat st;
  ASSERT_EQ(stat((dir.path + "/run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  ASSERT_GE(c.activity, 0);
  EXPECT_TRUE(server.console_attached());
  c.set(200 + 8, 1);
  EXPECT_EQ(c.request(0, fn_reset_port, 200, pump()), 0); // reset port 1
  EXPECT_EQ(c.request(0, fn_read_status, 200, pump()), 0);
  EXPECT_EQ(c.get(200), 2);
  EXPECT_EQ(c.get(202), 1);
  // What the line does between requests wakes the console: here the echo of a byte written.
  while (c.activity_signalled()) {
  }
  c.mem[1000] = 'x';
  c.set(400, 1);
  c.set(402, -1);
  c.set(404, 0);
  EXPECT_EQ(c.request(0, fn_write_data, 1000, pump(), 400, 402, 404), 0);
  EXPECT_EQ(c.get(402), 1);
  clock.advance(20);
  server.step(0);
  EXPECT_TRUE(c.activity_signalled());
  // A block that is not in the segment, or names another segment, is refused as a whole.
  EXPECT_EQ(c.call(65530, pump()), -1000 - block_out_of_bounds);
  EXPECT_EQ(c.call(70000, pump()), -1000 - block_out_of_bounds);
  c.set(64, static_cast<int16_t>(c.segno + 1));
  EXPECT_EQ(c.call(64, pump()), -1000 - block_wrong_segment);
  EXPECT_EQ(c.request(0, 99, 200, pump()), illegal_function);
}

// A console looks for the reply without sleeping only when the reply before named another
// processor than its own: every reply names the one the driver answered on (here the test's
// own thread, kept on one processor), also when the block itself was refused.
TEST_F(ServerTest, EveryReplyNamesTheDriversProcessor) {
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  EXPECT_EQ(c.request(0, fn_read_status, 200, pump()), 0);
  EXPECT_EQ(c.reply_aux, wire::this_cpu()) << "a request answered";
  c.reply_aux = 0;
  EXPECT_EQ(c.call(65530, pump()), -1000 - block_out_of_bounds);
  EXPECT_EQ(c.reply_aux, wire::this_cpu()) << "a block refused";
  sched_setaffinity(0, sizeof saved, &saved);
}

TEST_F(ServerTest, SecondConsoleIsBusyAndTheFirstKeepsItsCalls) {
  Client a, b;
  ASSERT_TRUE(a.connect_to(path));
  ASSERT_GT(a.attach(pump()), 0);
  ASSERT_TRUE(b.connect_to(path));
  EXPECT_EQ(b.attach(pump()), -1);
  EXPECT_TRUE(trace.has("second console refused"));

  a.set(208, 1);
  ASSERT_EQ(a.request(0, fn_reset_port, 200, pump()), 0);
  // An armed timer of a console that leaves never writes.
  a.set(300, 1);
  a.set(302, 1);
  a.set(304, 300);
  a.set(306, 6);
  const int16_t w[9] = {a.segno, 100, 102, 104, 106, 302, 304, 306, 0};
  a.set(100, 26);
  a.set(104, 3);
  for (int i = 0; i < 9; ++i)
    a.set(static_cast<uint16_t>(64 + 2 * i), w[i]);
  ASSERT_EQ(a.call(64, pump()), 0);
  close(a.sock);
  a.sock = -1;
  for (int i = 0; i < 10 && server.console_attached(); ++i)
    server.step(0);
  EXPECT_FALSE(server.console_attached());
  clock.advance(2000);
  server.step(0);
  EXPECT_EQ(a.get(300), 1);

  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  EXPECT_EQ(c.request(0, fn_read_status, 200, pump()), 0);
  EXPECT_EQ(c.get(200), 2); // the port stayed open
}

TEST_F(ServerTest, TimerExpirySignalsActivityWithoutARequest) {
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  c.set(300, 1);   // the flag word
  c.set(302, 1);   // kind: timer
  c.set(304, 300); // the flag word's address
  c.set(306, 6);   // one second
  c.set(100, 26);
  c.set(102, 0);
  c.set(104, 2);
  const int16_t w[9] = {c.segno, 100, 102, 104, 106, 302, 304, 306, 0};
  for (int i = 0; i < 9; ++i)
    c.set(static_cast<uint16_t>(64 + 2 * i), w[i]);
  ASSERT_EQ(c.call(64, pump()), 0);
  while (c.activity_signalled()) {
  }
  clock.advance(900);
  server.step(0);
  EXPECT_FALSE(c.activity_signalled());
  EXPECT_EQ(c.get(300), 1);
  clock.advance(200);
  server.step(0);
  EXPECT_TRUE(c.activity_signalled());
  EXPECT_EQ(c.get(300), 0);
}

TEST_F(ServerTest, AttachedConsoleMayUnload) {
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  Client u;
  ASSERT_TRUE(u.connect_to(path));
  EXPECT_EQ(u.unload(pump()), wire::msg_unloading);
  EXPECT_TRUE(server.done());
}

// A status request is answered beside an attached console, with the report in records of at
// most status_record bytes, and the connection closes after it; the console stays attached
// and its requests go on.
TEST_F(ServerTest, StatusIsAnsweredWhileAConsoleIsAttached) {
  std::string report(wire::status_record * 2 + 100, 'x'); // more than one record
  report.back() = '\n';
  int asked_json = -1;
  server.set_status_report([&](bool json) {
    asked_json = json;
    return report;
  });
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  Client s;
  ASSERT_TRUE(s.connect_to(path));
  ASSERT_TRUE(s.send_msg(wire::msg_status, 1));
  std::string got;
  for (int i = 0; i < 2000; ++i) {
    server.step(0);
    pollfd p = {s.sock, POLLIN, 0};
    if (poll(&p, 1, 1) <= 0) continue;
    char b[wire::status_record + 1];
    const ssize_t n = recv(s.sock, b, sizeof b, 0);
    if (n <= 0) break;
    EXPECT_LE(static_cast<size_t>(n), wire::status_record);
    got.append(b, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, report);
  EXPECT_EQ(asked_json, 1);
  EXPECT_TRUE(server.console_attached());
  EXPECT_EQ(c.request(0, fn_read_status, 200, pump()), 0);
}

TEST_F(ServerTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // Open the way for the test's other user; the peer check alone must keep it out.
  chmod(dir.path.c_str(), 0711);
  chmod((dir.path + "/run").c_str(), 0711);
  chmod(path.c_str(), 0666);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int s = connect_driver(path);
    if (s < 0) _exit(3);
    char b[16];
    pollfd p = {s, POLLIN, 0};
    // Refused: the driver closes without a word.
    _exit(poll(&p, 1, 5000) == 1 && recv(s, b, sizeof b, 0) == 0 ? 0 : 4);
  }
  int status = -1;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    server.step(0);
    usleep(2000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(trace.has("connection refused: the peer runs as another user (uid 65534"));
}

// What ends an attached console is told apart: a record that is not a message is not the
// console leaving.
TEST_F(ServerTest, DetachSaysWhatEndedTheConsole) {
  struct Case {
    std::string record; // sent after the attach; empty: the console closes its socket
    const char *why;
  };
  wire::Msg valid = {wire::magic, wire::msg_call, 64, 0};
  std::string longer(reinterpret_cast<const char *>(&valid), sizeof valid);
  longer += 'x';
  const Case cases[] = {
      {"abc", "console detached: console sent a malformed message"},
      {longer, "console detached: console sent a malformed message"},
      {std::string(sizeof(wire::Msg), 'z'), "console detached: console sent a malformed message"},
      {"", "console detached: console left"},
  };
  for (const Case &c : cases) {
    trace.clear();
    Client a;
    ASSERT_TRUE(a.connect_to(path));
    ASSERT_GT(a.attach(pump()), 0);
    if (c.record.empty()) {
      close(a.sock);
      a.sock = -1;
    } else {
      ASSERT_EQ(send(a.sock, c.record.data(), c.record.size(), 0),
                static_cast<ssize_t>(c.record.size()));
    }
    for (int i = 0; i < 10 && server.console_attached(); ++i)
      server.step(0);
    EXPECT_FALSE(server.console_attached());
    EXPECT_TRUE(trace.has(c.why)) << c.record.size() << " bytes";
    EXPECT_EQ(trace.has("console left"), c.record.empty()) << c.record.size() << " bytes";
  }
}

TEST_F(ServerTest, SegmentOfTheWrongSizeIsRefused) {
  Client small(4096);
  ASSERT_TRUE(small.connect_to(path));
  EXPECT_EQ(small.attach(pump()), 0);
  EXPECT_FALSE(server.console_attached());
}

TEST_F(ServerTest, ShrunkSegmentDetachesTheConsoleWithoutACrash) {
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  ASSERT_GT(c.attach(pump()), 0);
  c.set(100, 1);
  c.set(102, 0);
  c.set(104, 0);
  const int16_t w[9] = {c.segno, 100, 102, 104, 106, 200, 0, 0, 0};
  for (int i = 0; i < 9; ++i)
    c.set(static_cast<uint16_t>(64 + 2 * i), w[i]);
  ASSERT_EQ(ftruncate(c.memfd, 0), 0);
  c.call(64, pump());
  for (int i = 0; i < 10 && server.console_attached(); ++i)
    server.step(0);
  EXPECT_FALSE(server.console_attached());
}

TEST_F(ServerTest, UnloadEndsTheLoop) {
  Client c;
  ASSERT_TRUE(c.connect_to(path));
  EXPECT_EQ(c.unload(pump()), wire::msg_unloading);
  EXPECT_TRUE(server.done());
  server.shut_down();
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST(SocketDirectory, RefusesADirectoryOthersMayEnterOrOwn) {
  TempDir d;
  std::string why;
  const std::string open_dir = d.path + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  chmod(open_dir.c_str(), 0755);
  EXPECT_FALSE(ensure_private_dir(open_dir, &why));
  EXPECT_NE(why.find("0700"), std::string::npos) << why;
  const std::string file = d.path + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  EXPECT_FALSE(ensure_private_dir(file, &why));
  EXPECT_TRUE(ensure_private_dir(d.path + "/a/b", &why)) << why;
  if (geteuid() == 0) {
    const std::string other = d.path + "/other";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ensure_private_dir(other, &why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
  }
}

// ---- the program ----

int run_velmard(const std::string &args, std::string *err = nullptr) {
  const std::string cmd = std::string(VELMARD_BINARY) + " " + args + " 2>&1";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  char b[256];
  while (fgets(b, sizeof b, p))
    out += b;
  const int st = pclose(p);
  if (err) *err = out;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A resident driver started by a test; unloaded however the test ends.
struct Resident {
  explicit Resident(std::string s) : socket(std::move(s)) {}
  ~Resident() { run_velmard("--unload --socket " + socket); }
  std::string socket;
};

TEST(Program, DetachRefuseSecondUnload) {
  TempDir d;
  const std::string sock = d.path + "/v/driver.sock";
  const std::string opt = "--socket " + sock;
  std::string out;
  Resident guard(sock); // when the test fails before its own unload
  ASSERT_EQ(run_velmard("--com1 sim --port 1 --detach " + opt, &out), 0) << out;
  // Once --detach returns the socket listens.
  Client c;
  ASSERT_TRUE(c.connect_to(sock));
  ASSERT_GT(c.attach(nullptr), 0);
  EXPECT_EQ(c.request(0, fn_read_status, 200, nullptr), 0);
  EXPECT_EQ(c.get(200), 2); // --port 1 opened the sim
  EXPECT_EQ(c.get(208), 1);

  EXPECT_EQ(run_velmard("--detach " + opt, &out), 1);
  EXPECT_NE(out.find("already running"), std::string::npos) << out;

  // The greeting arrives at 9600 bit/s: about a tenth of a second; wait a bounded while.
  std::string got;
  for (int i = 0; i < 100 && got.find("PACKET") == std::string::npos; ++i) {
    usleep(10000);
    c.set(300, 131);
    const int16_t w[9] = {c.segno, 100, 102, 104, 106, 400, 300, 302, 304};
    c.set(100, 16);
    c.set(104, 0);
    for (int k = 0; k < 9; ++k)
      c.set(static_cast<uint16_t>(64 + 2 * k), w[k]);
    ASSERT_EQ(c.call(64, nullptr), 0);
    got.append(reinterpret_cast<char *>(c.mem + 400), static_cast<size_t>(c.get(302)));
  }
  EXPECT_NE(got.find("access port"), std::string::npos) << got;

  EXPECT_EQ(run_velmard("--unload " + opt, &out), 0) << out;
  struct stat st;
  EXPECT_NE(stat(sock.c_str(), &st), 0);
  EXPECT_EQ(run_velmard("--unload " + opt, &out), 1);
  EXPECT_NE(out.find("no driver"), std::string::npos) << out;
}

int free_tcp_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Two drivers over a TCP cable: one DCE, a call from the DTE to the DCE's waiting channel,
// data across. Real time, every wait bounded.
TEST(Program, TwoDriversOverATcpCable) {
  TempDir d;
  const std::string port = std::to_string(free_tcp_port());
  const std::string sa = d.path + "/a/driver.sock", sb = d.path + "/b/driver.sock";
  std::string out;
  Resident ra(sa), rb(sb);
  ASSERT_EQ(run_velmard("--com1 tcp-listen:127.0.0.1:" + port + " --port 1 --detach --socket " + sa,
                        &out),
            0)
      << out;
  ASSERT_EQ(run_velmard("--com1 tcp:127.0.0.1:" + port + " --port 1 --detach --socket " + sb, &out),
            0)
      << out;
  Client a, b;
  ASSERT_TRUE(a.connect_to(sa) && b.connect_to(sb));
  ASSERT_GT(a.attach(nullptr), 0);
  ASSERT_GT(b.attach(nullptr), 0);
  const int16_t dce[6] = {7, 8, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i)
    b.set(static_cast<uint16_t>(200 + 2 * i), dce[i]);
  ASSERT_EQ(b.request(0, fn_set_line, 200, nullptr), 0);
  ASSERT_EQ(a.request(0, fn_packet_mode, 0, nullptr), 0);
  ASSERT_EQ(b.request(0, fn_packet_mode, 0, nullptr), 0);
  ASSERT_EQ(b.request(2, fn_wait_call, 0, nullptr), 0); // channel 2 waits for a call

  // The call goes once the link and the restart are through: the first SABM reached a peer
  // still in character mode, so the link comes up at the retry, one T1 (3 s) later.
  memcpy(a.mem + 400, "42*hi", 5);
  a.set(300, 5);
  int r = -1;
  for (int i = 0; i < 600 && r != 0; ++i) {
    r = a.request(5, fn_call_request, 400, nullptr, 300, 302);
    if (r != 0) usleep(10000);
  }
  ASSERT_EQ(r, 0);
  auto state = [](Client &c, int ch) {
    c.request(ch, fn_chan_state, 310, nullptr, 312);
    return c.get(310);
  };
  for (int i = 0; i < 300 && state(b, 2) != 6; ++i)
    usleep(10000);
  ASSERT_EQ(state(b, 2), chan_incoming);
  b.set(320, 131);
  ASSERT_EQ(b.request(2, fn_read_call_data, 400, nullptr, 320, 322, 324), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.mem + 400), size_t(b.get(322))), "*hi");
  b.set(330, 0);
  ASSERT_EQ(b.request(2, fn_accept_call, 400, nullptr, 330, 332), 0);
  for (int i = 0; i < 300 && state(a, 5) != 2; ++i)
    usleep(10000);
  ASSERT_EQ(state(a, 5), chan_accepted);
  a.set(320, 131);
  ASSERT_EQ(a.request(5, fn_read_call_data, 400, nullptr, 320, 322, 324), 0);
  EXPECT_EQ(state(a, 5), chan_connected);

  memcpy(a.mem + 400, "ping", 4);
  a.set(300, 4);
  ASSERT_EQ(a.request(5, fn_write_data, 400, nullptr, 300, 302, 304), 0);
  std::string got;
  for (int i = 0; i < 300 && got.size() < 4; ++i) {
    b.set(320, 131);
    ASSERT_EQ(b.request(2, fn_read_data, 500, nullptr, 320, 322, 324), 0);
    got.append(reinterpret_cast<char *>(b.mem + 500), size_t(b.get(322)));
    if (got.size() < 4) usleep(10000);
  }
  EXPECT_EQ(got, "ping");
}

TEST(Program, SigtermRemovesTheSocket) {
  TempDir d;
  const std::string sock = d.path + "/driver.sock";
  chmod(d.path.c_str(), 0700);
  const pid_t pid = fork();
  if (pid == 0) {
    execl(VELMARD_BINARY, VELMARD_BINARY, "--socket", sock.c_str(), nullptr);
    _exit(127);
  }
  struct stat st;
  for (int i = 0; i < 200 && stat(sock.c_str(), &st) != 0; ++i)
    usleep(10000);
  ASSERT_EQ(stat(sock.c_str(), &st), 0);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(stat(sock.c_str(), &st), 0);
}

TEST(Program, BadOptionsAndUnusableSocketPath) {
  std::string out;
  EXPECT_EQ(run_velmard("--port 7", &out), 2);
  EXPECT_EQ(run_velmard("--bogus", &out), 2);
  EXPECT_EQ(run_velmard("--com1 nonsense", &out), 2);
  EXPECT_EQ(run_velmard("--help", &out), 0);
  EXPECT_NE(out.find("--detach"), std::string::npos);
  TempDir d;
  chmod(d.path.c_str(), 0755);
  EXPECT_EQ(run_velmard("--socket " + d.path + "/driver.sock", &out), 1);
  EXPECT_NE(out.find("0700"), std::string::npos) << out;
}

} // namespace
