#include "daemon/server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "proto/fd_pass.h"
#include "proto/socket_trust.h"
#include "proto/status_board.h"
#include "proto/wire.h"

namespace velmard {

namespace {

// How long a new connection may take to say what it wants.
constexpr int64_t kFirstMessageMs = 3000;
constexpr size_t kMaxPending = 8;
// How long accepting rests after it ran out of descriptors.
constexpr int64_t kAcceptRestMs = 1000;

// A console that shrinks its segment under the driver would make the next access fault. The
// handler puts fresh private memory where the segment was, so that the access completes, and
// the console is detached after the request.
uint8_t *volatile mapped_segment = nullptr;
volatile sig_atomic_t segment_faulted = 0;

void on_sigbus(int sig, siginfo_t *info, void *) {
  uint8_t *base = mapped_segment;
  auto *addr = static_cast<uint8_t *>(info->si_addr);
  if (base && addr >= base && addr < base + SegmentView::kSize) {
    void *p = mmap(base, SegmentView::kSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p != MAP_FAILED) {
      segment_faulted = 1;
      return;
    }
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_sigbus_handler() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction sa = {};
  sa.sa_sigaction = on_sigbus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

bool send_msg(int sock, uint32_t type, uint32_t arg, int fd = -1, uint32_t aux = 0) {
  const wire::Msg m = {wire::magic, type, arg, aux};
  return fd_pass::send(sock, &m, sizeof m, fd, MSG_DONTWAIT);
}

// One message from a connection, taken without waiting.
struct Incoming {
  enum class Kind { message, nothing_yet, gone, malformed, failed } kind = Kind::failed;
  wire::Msg msg = {};
  UniqueFd fd;            // the descriptor that came with it, if any
  bool extra_fds = false; // more came with it; they are closed already
  ssize_t size = 0;
  int error = 0;
};

Incoming receive_msg(int sock) {
  Incoming in;
  fd_pass::Received r = fd_pass::receive(sock, &in.msg, sizeof in.msg, MSG_DONTWAIT);
  in.fd = std::move(r.fd);
  in.extra_fds = r.extra_fds();
  in.size = r.size;
  in.error = r.error;
  if (r.size < 0)
    in.kind = r.error == EAGAIN || r.error == EWOULDBLOCK ? Incoming::Kind::nothing_yet
                                                          : Incoming::Kind::failed;
  else if (r.size == 0 && !in.fd.valid() && !in.extra_fds)
    in.kind = Incoming::Kind::gone; // a stream of records ends with an empty one
  else if (r.size != static_cast<ssize_t>(sizeof in.msg) || r.cut || in.msg.magic != wire::magic)
    in.kind = Incoming::Kind::malformed;
  else
    in.kind = Incoming::Kind::message;
  return in;
}

std::string dir_of(const std::string &path) {
  char dir[4096];
  return socket_trust::dir_of(path.c_str(), dir, sizeof dir) ? std::string(dir) : std::string(".");
}

} // namespace

bool ensure_private_dir(const std::string &dir, std::string *why) {
  // Make the missing components, each private.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    const std::string part = dir.substr(0, i);
    struct stat st;
    if (lstat(part.c_str(), &st) == 0) continue;
    if (errno != ENOENT || (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)) {
      *why = "cannot make the socket directory " + part + ": " + strerror(errno);
      return false;
    }
  }
  char reason[4352];
  if (!socket_trust::dir_is_private(dir.c_str(), reason, sizeof reason)) {
    *why = reason;
    return false;
  }
  return true;
}

int connect_driver(const std::string &path) {
  sockaddr_un addr = {};
  if (path.size() >= sizeof addr.sun_path) return -1;
  UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!s.valid()) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return -1;
  return s.release();
}

Server::Server(Driver &driver, const Clock &clock, Trace &trace)
    : driver_(driver), clock_(clock), trace_(trace) {
  install_sigbus_handler();
}

Server::~Server() {
  shut_down();
}

bool Server::listen(const std::string &path, std::string *why) {
  sockaddr_un addr = {};
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *why = "the socket path is empty or too long: " + path;
    return false;
  }
  if (!ensure_private_dir(dir_of(path), why)) return false;
  // The lock says which driver owns the path, so that two starting at once cannot both take it.
  lock_path_ = path + ".lock";
  lock_.reset(open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_.valid()) {
    *why = "cannot open " + lock_path_ + ": " + strerror(errno);
    lock_path_.clear();
    return false;
  }
  if (flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    lock_.reset();
    lock_path_.clear();
    *why = "a driver is already running on " + path;
    return false;
  }
  if (UniqueFd other(connect_driver(path)); other.valid()) {
    *why = "a driver is already running on " + path;
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket";
      return false;
    }
    unlink(path.c_str()); // left behind by a driver that did not end cleanly
  }
  UniqueFd sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) {
    *why = std::string("cannot make a socket: ") + strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const mode_t old = umask(0177);
  const int rc = bind(sock.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || ::listen(sock.get(), 8) != 0) {
    *why = "cannot listen on " + path + ": " + strerror(errno);
    return false;
  }
  listen_ = std::move(sock);
  path_ = path;
  trace_.line("listening on %s", path.c_str());
  return true;
}

void Server::shut_down() {
  if (console_.valid()) detach("shut down");
  pending_.clear();
  if (listen_.valid()) {
    listen_.reset();
    unlink(path_.c_str());
    trace_.line("socket removed");
  }
  if (lock_.valid()) {
    unlink(lock_path_.c_str());
    lock_.reset();
  }
  unloading_.reset();
}

void Server::run() {
  while (!done_)
    step(-1);
}

void Server::step(int timeout_ms) {
  const int64_t now = clock_.now_ms();
  // While accepting rests the listening socket stays out of the poll (a negative descriptor is
  // skipped), so that a queue it cannot take does not wake the loop again and again.
  const bool take_new = accepting();
  // The lists of a step keep their storage from step to step: nothing is allocated per turn.
  std::vector<pollfd> &fds = step_fds_;
  fds.clear();
  fds.push_back({take_new ? listen_.get() : -1, POLLIN, 0});
  fds.push_back({stop_fd_, POLLIN, 0});
  fds.push_back({console_.get(), POLLIN, 0});
  const size_t first_pending = fds.size();
  // Connections accepted below, after the poll, have no entry in fds; they are looked at in
  // the next step.
  const size_t polled_pending = pending_.size();
  for (const auto &p : pending_)
    fds.push_back({p.fd.get(), POLLIN, 0});
  const size_t first_driver = fds.size();
  driver_.poll_fds(fds);

  int64_t wait = timeout_ms;
  auto bound = [&wait, now](int64_t deadline) {
    if (deadline < 0) return;
    const int64_t w = std::max<int64_t>(0, deadline - now);
    if (wait < 0 || w < wait) wait = w;
  };
  bound(driver_.deadline_ms());
  for (const auto &p : pending_)
    bound(p.deadline_ms);
  if (!take_new) bound(accept_resume_ms_);
  if (wait > 60000) wait = 60000;
  int n = poll(fds.data(), fds.size(), static_cast<int>(wait));
  if (n < 0 && errno != EINTR) {
    trace_.line("poll failed: %s", strerror(errno));
    done_ = true;
    return;
  }
  if (n < 0)
    for (auto &f : fds)
      f.revents = 0;

  std::vector<short> &ready = step_ready_;
  ready.clear();
  for (size_t i = first_driver; i < fds.size(); ++i)
    ready.push_back(fds[i].revents);
  driver_.service(ready);

  if (fds[1].revents) {
    trace_.line("stop signal");
    done_ = true;
  }
  if (take_new && (fds[0].revents & POLLIN)) accept_connections();
  // New connections first say what they want.
  std::vector<Pending> &keep = step_keep_;
  keep.clear();
  for (size_t i = 0; i < pending_.size(); ++i) {
    Pending &p = pending_[i];
    bool drop = false;
    if (i < polled_pending && fds[first_pending + i].revents) {
      serve_pending(p, &drop);
    } else if (p.deadline_ms >= 0 && clock_.now_ms() >= p.deadline_ms) {
      trace_.line("connection closed: no message within %lld ms",
                  static_cast<long long>(kFirstMessageMs));
      drop = true;
    }
    if (drop)
      p.fd.reset(); // at once: the next connection of this step may need the descriptor
    else
      keep.push_back(std::move(p));
  }
  pending_.swap(keep);
  if (console_.valid() && fds[2].revents) serve_console();
  signal_activity();
}

void Server::accept_connections() {
  for (;;) {
    UniqueFd c(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!c.valid()) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) return;
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      // Out of descriptors or memory (or a fault that would come again at once): the queue
      // stays readable, so rest from it for a while instead of waking for it in a loop.
      accept_resume_ms_ = clock_.now_ms() + kAcceptRestMs;
      if (!accept_short_)
        trace_.line("accept failed: %s; new connections wait (retried every %lld ms)", strerror(e),
                    static_cast<long long>(kAcceptRestMs));
      accept_short_ = true;
      return;
    }
    accept_resume_ms_ = -1;
    if (accept_short_) trace_.line("accepting connections again");
    accept_short_ = false;
    char why[160];
    if (!socket_trust::peer_is_this_user(c.get(), why, sizeof why)) {
      trace_.line("connection refused: %s", why);
      continue;
    }
    if (pending_.size() >= kMaxPending) {
      trace_.line("connection refused: %zu connections wait for their first message already",
                  kMaxPending);
      continue;
    }
    pending_.push_back({std::move(c), clock_.now_ms() + kFirstMessageMs});
  }
}

void Server::serve_pending(Pending &p, bool *drop) {
  Incoming in = receive_msg(p.fd.get());
  if (in.kind == Incoming::Kind::nothing_yet) return;
  *drop = true; // the connection closes as it leaves the pending list, unless it attaches
  if (in.extra_fds) trace_.line("message with more than one descriptor: the others closed");
  switch (in.kind) {
  case Incoming::Kind::gone: trace_.line("connection left before its first message"); return;
  case Incoming::Kind::failed: trace_.line("connection refused: %s", strerror(in.error)); return;
  case Incoming::Kind::malformed:
    trace_.line("connection refused: not a message (%zd bytes)", in.size);
    return;
  default: break;
  }
  if (in.msg.type == wire::msg_unload) {
    trace_.line("unload requested");
    send_msg(p.fd.get(), wire::msg_unloading, 0);
    done_ = true;
    // Closed last of all: the one who asked sees the connection end once the socket is gone.
    unloading_ = std::move(p.fd);
  } else if (in.msg.type == wire::msg_status) {
    answer_status(p.fd.get(), in.msg.arg == 1);
  } else if (in.msg.type == wire::msg_attach) {
    if (!in.fd.valid() && in.extra_fds) {
      // Descriptors came, but none could be taken: the driver has none free.
      trace_.line("attach refused: the segment descriptor could not be received");
    } else if (!in.fd.valid()) {
      trace_.line("attach refused: no segment descriptor came with it");
    } else if (console_.valid()) {
      trace_.line("second console refused: busy");
      send_msg(p.fd.get(), wire::msg_busy, 0);
    } else {
      attach(std::move(p.fd), std::move(in.fd), in.msg.arg, in.msg.aux);
    }
  } else {
    trace_.line("connection refused: message type %u before attach", in.msg.type);
  }
}

int Server::console_pid() const {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (!console_.valid() || getsockopt(console_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return 0;
  return cred.pid;
}

// The report goes in records; the connection closes after it (the caller drops it).
void Server::answer_status(int conn, bool json) {
  if (!status_report_) {
    trace_.line("status request refused: no report");
    return;
  }
  const std::string text = status_report_(json);
  trace_.line("status requested (%zu bytes%s)", text.size(), json ? ", json" : "");
  for (size_t at = 0; at < text.size(); at += wire::status_record) {
    const size_t n = std::min(wire::status_record, text.size() - at);
    if (send(conn, text.data() + at, n, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(n)) {
      trace_.line("status reply cut: %s", strerror(errno));
      return;
    }
  }
}

void Server::attach(UniqueFd conn, UniqueFd memfd, uint32_t size, uint32_t board_at) {
  // memfd is closed on return: the mapping keeps the segment.
  struct stat st;
  if (size != SegmentView::kSize) {
    trace_.line("attach refused: the segment is %u bytes, not %u", size, SegmentView::kSize);
    return;
  }
  if (fstat(memfd.get(), &st) != 0) {
    trace_.line("attach refused: the segment descriptor cannot be examined: %s", strerror(errno));
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    trace_.line("attach refused: the segment descriptor is not shared memory");
    return;
  }
  if (st.st_size != static_cast<off_t>(SegmentView::kSize)) {
    trace_.line("attach refused: the segment memory is %lld bytes, not %u",
                static_cast<long long>(st.st_size), SegmentView::kSize);
    return;
  }
  void *p = mmap(nullptr, SegmentView::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.get(), 0);
  if (p == MAP_FAILED) {
    trace_.line("attach refused: the segment cannot be mapped: %s", strerror(errno));
    return;
  }
  UniqueFd efd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int16_t segno = next_segment_;
  // The status board is kept where the console reads it, if that is where boards lie.
  const bool board = board_at == board::offset;
  const char *failed = nullptr;
  if (!efd.valid())
    failed = "no activity descriptor";
  else if (!send_msg(conn.get(), wire::msg_attached, static_cast<uint16_t>(segno), efd.get(),
                     board ? 1 : 0))
    failed = "the reply cannot be sent";
  if (failed) {
    trace_.line("attach refused: %s: %s", failed, strerror(errno));
    munmap(p, SegmentView::kSize);
    return;
  }
  next_segment_ = next_segment_ >= 0x7ff0 ? 0x1000 : next_segment_ + 1;
  segment_ = static_cast<uint8_t *>(p);
  mapped_segment = segment_;
  segment_faulted = 0;
  console_ = std::move(conn);
  activity_ = std::move(efd);
  driver_.attach(SegmentView(segment_), segno, board ? board::offset : 0);
}

void Server::serve_console() {
  // A console loop makes its requests one right after the other: a console on another
  // processor sends the next within microseconds of a reply, and it is looked for that long
  // before the loop goes back to its poll (and its wake-up). A console on this processor
  // cannot run while the driver looks, so then the loop goes back at once. So it does after a
  // read that emptied the input before it filled the buffer, or a write that found no room for
  // all it was given: that console waits for activity now, and the line is served at once
  // instead.
  while (serve_console_message() && !driver_.last_call_fell_short() &&
         wire::readable_soon(console_.get(), console_cpu_, wire::request_look_ns)) {
  }
}

bool Server::serve_console_message() {
  Incoming in = receive_msg(console_.get());
  switch (in.kind) {
  case Incoming::Kind::nothing_yet: return false;
  case Incoming::Kind::gone: detach("console left"); return false;
  case Incoming::Kind::failed:
    trace_.line("console link failed: %s", strerror(in.error));
    detach("console link failed");
    return false;
  case Incoming::Kind::malformed:
    trace_.line("console sent %zd bytes that are not a message", in.size);
    detach("console sent a malformed message");
    return false;
  case Incoming::Kind::message: break;
  }
  // No message of an attached console carries a descriptor: any that came is closed here.
  if (in.fd.valid() || in.extra_fds) trace_.line("console message carried descriptors: closed");
  in.fd.reset(); // now, before the reply: the console may count on it once answered
  const wire::Msg &m = in.msg;
  if (m.type == wire::msg_call) {
    const unsigned err = m.arg <= 0xffff ? driver_.call(m.arg) : block_out_of_bounds;
    if (segment_faulted) {
      detach("segment no longer usable");
      return false;
    }
    signal_activity();
    console_cpu_ = m.aux;
    if (send_msg(console_.get(), wire::msg_done, err, -1, wire::this_cpu())) return true;
    detach("console does not take replies");
  } else if (m.type == wire::msg_unload) {
    trace_.line("unload requested by the console");
    send_msg(console_.get(), wire::msg_unloading, 0);
    done_ = true;
  } else {
    detach("console sent an unknown message");
  }
  return false;
}

void Server::detach(const char *why) {
  trace_.line("console detached: %s", why);
  driver_.detach();
  if (segment_) {
    mapped_segment = nullptr;
    munmap(segment_, SegmentView::kSize);
    segment_ = nullptr;
  }
  activity_.reset();
  console_.reset();
}

void Server::signal_activity() {
  if (!driver_.take_activity() || !activity_.valid()) return;
  const uint64_t one = 1;
  if (write(activity_.get(), &one, sizeof one) < 0) {
    // A full counter means the console has not looked yet; it will see activity anyway.
  }
}

} // namespace velmard
