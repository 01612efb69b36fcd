// Test pieces for running the real velmard: the program as a child process, and a console as far
// as the wire goes (its own 64 KiB segment in a memfd, the attach handshake, requests laid out in
// the segment as the console lays them out, and the requests the console issues).
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proto/codes.h"
#include "proto/fd_pass.h"
#include "proto/records.h"
#include "proto/wire.h"

namespace wire_test {

// Milliseconds on the monotonic clock, for the bounds of waits on real processes.
inline int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

inline void sleep_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A private directory removed with everything in it.
class TempDir {
public:
  TempDir() {
    char t[] = "/tmp/velmard-e2e-XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    if (!path.empty()) (void)!system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

// A child process from argv, its output to log; ended with SIGTERM (then SIGKILL).
class Child {
public:
  Child() = default;
  Child(const std::vector<std::string> &argv, const std::string &log) { start(argv, log); }
  ~Child() { stop(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  bool start(const std::vector<std::string> &argv, const std::string &log) {
    pid = fork();
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char *> args;
      for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    return pid > 0;
  }
  bool running() {
    if (pid <= 0) return false;
    int st;
    if (waitpid(pid, &st, WNOHANG) == pid) {
      pid = -1;
      return false;
    }
    return true;
  }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      sleep_ms(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  pid_t pid = -1;
};

inline bool program_exists(const char *name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// A free TCP port on the loopback (free when asked; the tests use it at once).
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// velmard in the foreground with its socket in dir (and its log there too).
class Velmard {
public:
  Velmard(const std::string &dir, const std::string &name, const std::vector<std::string> &args)
      : socket(dir + "/" + name + "/driver.sock"), log(dir + "/" + name + ".log") {
    std::vector<std::string> argv = {VELMARD_BINARY, "--socket", socket, "--trace-log",
                                     dir + "/" + name + ".trace"};
    argv.insert(argv.end(), args.begin(), args.end());
    child.start(argv, log);
  }
  std::string log_text() const {
    std::string s;
    if (FILE *f = fopen(log.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
      fclose(f);
    }
    return s;
  }

  std::string socket, log;
  Child child;
};

// Segment layout of the client: the request block, its words, the device areas, scratch words
// for parameters and one data buffer.
constexpr uint16_t kBlock = 64;
constexpr uint16_t kFunction = 100, kDevice = 102, kChannel = 104, kResult = 106;
constexpr uint16_t kStatus = 128, kLineChars = 160;
constexpr uint16_t kScratch = 256, kScratchEnd = 1024;
constexpr uint16_t kBuffer = 4096;
constexpr size_t kBufferSize = 32768;

// Result values of request() beyond the driver's result codes.
constexpr int kNoAnswer = -1;
constexpr int kBlockError = -1000; // - the block error

// Sends one wire message, with a descriptor along with it when fd >= 0.
inline bool send_msg(int sock, uint32_t type, uint32_t arg, int fd = -1) {
  const wire::Msg m = {wire::magic, type, arg, 0};
  return fd_pass::send(sock, &m, sizeof m, fd, 0);
}

// Reads one wire message that is waiting, and the descriptor that came with it (left as it was
// when none came; the caller owns it); false unless a whole message with the right magic arrived.
inline bool recv_msg(int sock, wire::Msg *m, int *fd) {
  fd_pass::Received r = fd_pass::receive(sock, m, sizeof *m, 0);
  if (r.fd.valid()) *fd = r.fd.release();
  return r.size == static_cast<ssize_t>(sizeof *m) && !r.cut && m->magic == wire::magic;
}

// Sends one record of size bytes with every descriptor of fds beside it (the driver expects at
// most one; tests pass more).
inline bool send_with_fds(int sock, const void *data, size_t size, const std::vector<int> &fds) {
  iovec iov = {const_cast<void *>(data), size};
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  if (!fds.empty()) {
    h.msg_control = control.data();
    h.msg_controllen = control.size();
    cmsghdr *c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  return sendmsg(sock, &h, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// A connection to the driver's socket, or -1.
inline int connect_socket(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    close(fd);
    return -1;
  }
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A round trip through the driver's poll loop: a new connection sends a message of a type the
// driver does not know, and the driver closes it. The driver sees a console leave no later
// than it accepts a connection made after that, and serves that connection's first message a
// step after accepting it: once this returns true, a detach that came before it is done.
inline bool driver_caught_up(const std::string &path, int timeout_ms = 5000) {
  const int fd = connect_socket(path);
  if (fd < 0) return false;
  bool closed = false;
  if (send_msg(fd, 99, 0)) {
    pollfd p = {fd, POLLIN, 0};
    char c;
    closed = poll(&p, 1, timeout_ms) == 1 && recv(fd, &c, 1, 0) == 0; // the close, no reply
  }
  close(fd);
  return closed;
}

class WireClient {
public:
  WireClient() {
    memfd_ = memfd_create("wire-client", MFD_CLOEXEC);
    if (memfd_ >= 0 && ftruncate(memfd_, 65536) == 0)
      mem_ = static_cast<uint8_t *>(
          mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_SHARED, memfd_, 0));
    if (mem_ == MAP_FAILED) mem_ = nullptr;
  }
  ~WireClient() {
    if (sock_ >= 0) close(sock_);
    if (activity_ >= 0) close(activity_);
    if (mem_) munmap(mem_, 65536);
    if (memfd_ >= 0) close(memfd_);
  }
  WireClient(const WireClient &) = delete;
  WireClient &operator=(const WireClient &) = delete;

  // Connects to the driver's socket, waiting up to timeout_ms for it to appear, and attaches
  // (with the descriptors of extra after the segment's, when given).
  bool attach(const std::string &path, int timeout_ms = 5000,
              const std::vector<int> *extra = nullptr) {
    const int64_t end = now_ms() + timeout_ms;
    while (sock_ < 0) {
      sock_ = try_connect(path);
      if (sock_ >= 0) break;
      if (now_ms() > end || !mem_) return false;
      sleep_ms(20);
    }
    std::vector<int> fds = {memfd_};
    if (extra) fds.insert(fds.end(), extra->begin(), extra->end());
    const wire::Msg a = {wire::magic, wire::msg_attach, 65536, 0};
    if (!send_with_fds(sock_, &a, sizeof a, fds)) return false;
    wire::Msg m;
    int fd = -1;
    if (!receive(&m, &fd, 5000) || m.type != wire::msg_attached) return false;
    activity_ = fd;
    segno_ = static_cast<int16_t>(m.arg);
    return true;
  }

  int16_t get(uint16_t a) const {
    int16_t v;
    memcpy(&v, mem_ + a, 2);
    return v;
  }
  void set(uint16_t a, int16_t v) { memcpy(mem_ + a, &v, 2); }
  uint8_t *buffer() { return mem_ + kBuffer; }

  // One request on channel ch; the parameters are addresses in the segment (0: none). Returns
  // the result word, kNoAnswer, or kBlockError - the block error.
  int request(int ch, int function, uint16_t p1 = 0, uint16_t p2 = 0, uint16_t p3 = 0,
              uint16_t p4 = 0) {
    return request_sending(ch, function, {}, p1, p2, p3, p4);
  }
  // The same, with the descriptors of fds beside the call message.
  int request_sending(int ch, int function, const std::vector<int> &fds, uint16_t p1 = 0,
                      uint16_t p2 = 0, uint16_t p3 = 0, uint16_t p4 = 0) {
    set(kFunction, static_cast<int16_t>(function));
    set(kDevice, 0);
    set(kChannel, static_cast<int16_t>(ch));
    set(kResult, -1);
    const RequestBlock b{segno_,
                         static_cast<int16_t>(kFunction),
                         static_cast<int16_t>(kDevice),
                         static_cast<int16_t>(kChannel),
                         static_cast<int16_t>(kResult),
                         static_cast<int16_t>(p1),
                         static_cast<int16_t>(p2),
                         static_cast<int16_t>(p3),
                         static_cast<int16_t>(p4)};
    memcpy(mem_ + kBlock, &b, sizeof b);
    scratch_ = kScratch;
    const wire::Msg call = {wire::magic, wire::msg_call, kBlock, 0};
    if (!send_with_fds(sock_, &call, sizeof call, fds)) return kNoAnswer;
    wire::Msg m;
    int fd = -1;
    if (!receive(&m, &fd, 5000) || m.type != wire::msg_done) return kNoAnswer;
    if (m.arg) return kBlockError - static_cast<int>(m.arg);
    return get(kResult);
  }

  // Leaves the driver: closes the connection and the activity descriptor.
  void detach() {
    if (sock_ >= 0) close(sock_);
    if (activity_ >= 0) close(activity_);
    sock_ = activity_ = -1;
  }

  // A scratch word holding v, for the next request.
  uint16_t word(int16_t v) {
    const uint16_t a = scratch_;
    scratch_ = static_cast<uint16_t>(scratch_ + 2);
    if (scratch_ >= kScratchEnd) scratch_ = kScratch;
    set(a, v);
    return a;
  }

  // ---- the requests, as the console issues them ----

  int reset_port(int port) {
    set(kStatus + offsetof(DeviceStatus, port), static_cast<int16_t>(port));
    return request(0, fn_reset_port, kStatus);
  }
  int device_state() {
    const int r = request(0, fn_read_status, kStatus);
    return r == 0 ? get(kStatus) : -1;
  }
  int set_line(int speed, bool dte, bool xon_xoff = false) {
    const LineChars c{static_cast<int16_t>(speed),  8, 0, 0, xon_xoff ? int16_t(1) : int16_t(0),
                      dte ? int16_t(1) : int16_t(0)};
    memcpy(mem_ + kLineChars, &c, sizeof c);
    return request(0, fn_set_line, kLineChars);
  }
  // DSR as the line reads it (a TCP cable reads it on while its peer is connected).
  int read_dsr(int *on) {
    const uint16_t v = word(-1);
    const int r = request(0, fn_read_dsr, v);
    *on = get(v);
    return r;
  }
  int char_mode() { return request(0, fn_char_mode); }
  int packet_mode() { return request(0, fn_packet_mode); }

  int call(int ch, std::string_view data) {
    memcpy(buffer(), data.data(), data.size());
    const uint16_t len = word(static_cast<int16_t>(data.size()));
    return request(ch, fn_call_request, kBuffer, len, word(0));
  }
  int wait_call(int ch) { return request(ch, fn_wait_call); }
  int accept(int ch, std::string_view data) {
    memcpy(buffer(), data.data(), data.size());
    const uint16_t len = word(static_cast<int16_t>(data.size()));
    return request(ch, fn_accept_call, kBuffer, len, word(0));
  }
  int read_call_data(int ch, std::string *out) {
    const uint16_t cap = word(131), count = word(-1), spare = word(0);
    const int r = request(ch, fn_read_call_data, kBuffer, cap, count, spare);
    if (r == 0) out->assign(reinterpret_cast<const char *>(buffer()), get(count));
    return r;
  }
  int clear(int ch, int cause, int timeout_sixths = 0) {
    const uint16_t c = word(static_cast<int16_t>(cause));
    return request(ch, fn_clear_call, c, word(static_cast<int16_t>(timeout_sixths)));
  }
  // The channel state and its clear cause.
  int chan_state(int ch, int *state, int *cause = nullptr) {
    const uint16_t s = word(-1), c = word(-1);
    const int r = request(ch, fn_chan_state, s, c);
    *state = get(s);
    if (cause) *cause = get(c);
    return r;
  }
  int io_status(int ch, int *in_count, int *in_state, int *out_state) {
    const uint16_t a = word(-1), b = word(-1), c = word(-1);
    const int r = request(ch, fn_io_status, a, b, c);
    *in_count = get(a);
    *in_state = get(b);
    *out_state = get(c);
    return r;
  }
  // Writes up to n bytes; *taken says how many the driver took.
  int write(int ch, const uint8_t *data, size_t n, size_t *taken) {
    if (n > kBufferSize) n = kBufferSize;
    memcpy(buffer(), data, n);
    const uint16_t count = word(static_cast<int16_t>(n)), took = word(-1);
    const int r = request(ch, fn_write_data, kBuffer, count, took, word(0));
    *taken = get(took) > 0 ? static_cast<size_t>(get(took)) : 0;
    return r;
  }
  // Reads what waits (up to cap bytes) and appends it to out.
  int read(int ch, std::vector<uint8_t> &out, size_t cap = 4096) {
    const uint16_t c = word(static_cast<int16_t>(cap)), count = word(-1), spare = word(0);
    const int r = request(ch, fn_read_data, kBuffer, c, count, spare);
    if (r == 0 && get(count) > 0) out.insert(out.end(), buffer(), buffer() + get(count));
    return r;
  }

  // Waits up to ms for the activity descriptor (driver activity), draining it.
  void wait_activity(int ms) {
    if (activity_ < 0) {
      sleep_ms(ms);
      return;
    }
    pollfd p = {activity_, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
      uint64_t v;
      (void)!::read(activity_, &v, sizeof v);
    }
  }

private:
  static int try_connect(const std::string &path) { return connect_socket(path); }

  bool receive(wire::Msg *m, int *fd, int timeout_ms) {
    *fd = -1;
    pollfd p = {sock_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    return recv_msg(sock_, m, fd);
  }

  int memfd_ = -1, sock_ = -1, activity_ = -1;
  uint8_t *mem_ = nullptr;
  int16_t segno_ = 0;
  uint16_t scratch_ = kScratch;
};

} // namespace wire_test
