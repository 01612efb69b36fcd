#include "daemon/server.h"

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

#include "proto/wire.h"

namespace velmard {

namespace {

// How long a new connection may take to say what it wants.
constexpr int64_t first_message_ms = 3000;
constexpr size_t max_pending = 8;

// A console that shrinks its segment under the driver would make the next access fault. The
// handler puts fresh private memory where the segment was, so that the access completes, and
// the console is detached after the request.
uint8_t *volatile mapped_segment = nullptr;
volatile sig_atomic_t segment_faulted = 0;

void on_sigbus(int sig, siginfo_t *info, void *) {
  uint8_t *base = mapped_segment;
  auto *addr = static_cast<uint8_t *>(info->si_addr);
  if (base && addr >= base && addr < base + SegmentView::size) {
    void *p = mmap(base, SegmentView::size, PROT_READ | PROT_WRITE,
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

bool send_msg(int sock, uint32_t type, uint32_t arg, int fd = -1) {
  wire::Msg m = {wire::magic, type, arg, 0};
  iovec iov = {&m, sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  if (fd >= 0) {
    memset(control, 0, sizeof control);
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &h, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof m);
}

// Receives one message without waiting. 1: a message (and *fd_out a descriptor or -1);
// 0: the peer has gone or sent something that is not a message; -1: nothing there yet.
int receive_msg(int sock, wire::Msg *m, int *fd_out) {
  *fd_out = -1;
  iovec iov = {m, sizeof *m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(sock, &h, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
  if (n >= 0 && !(h.msg_flags & MSG_CTRUNC)) {
    for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (*fd_out < 0)
          *fd_out = fd;
        else
          close(fd);
      }
    }
  }
  if (n != static_cast<ssize_t>(sizeof *m) || m->magic != wire::magic) {
    if (*fd_out >= 0) close(*fd_out);
    *fd_out = -1;
    return 0;
  }
  return 1;
}

std::string dir_of(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    *why = "cannot use the socket directory " + dir + ": " + strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *why = "the socket directory " + dir + " is not a directory";
    return false;
  }
  if (st.st_uid != geteuid()) {
    *why = "the socket directory " + dir + " belongs to another user";
    return false;
  }
  if (st.st_mode & 077) {
    char mode[16];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = "the socket directory " + dir + " may be entered by others (mode " + mode +
           "); it must be 0700";
    return false;
  }
  return true;
}

int connect_driver(const std::string &path) {
  sockaddr_un addr = {};
  if (path.size() >= sizeof addr.sun_path) return -1;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(s);
    return -1;
  }
  return s;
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
  lock_fd_ = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) {
    *why = "cannot open " + lock_path_ + ": " + strerror(errno);
    lock_path_.clear();
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(lock_fd_);
    lock_fd_ = -1;
    lock_path_.clear();
    *why = "a driver is already running on " + path;
    return false;
  }
  int other = connect_driver(path);
  if (other >= 0) {
    close(other);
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
  listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) {
    *why = std::string("cannot make a socket: ") + strerror(errno);
    return false;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const mode_t old = umask(0177);
  const int rc = bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  umask(old);
  if (rc != 0 || chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd_, 8) != 0) {
    *why = "cannot listen on " + path + ": " + strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  path_ = path;
  trace_.line("listening on %s", path.c_str());
  return true;
}

void Server::shut_down() {
  if (console_fd_ >= 0) detach("shut down");
  for (auto &p : pending_)
    close(p.fd);
  pending_.clear();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    unlink(path_.c_str());
    trace_.line("socket removed");
  }
  if (lock_fd_ >= 0) {
    unlink(lock_path_.c_str());
    close(lock_fd_);
    lock_fd_ = -1;
  }
}

void Server::run() {
  while (!done_)
    step(-1);
}

void Server::step(int timeout_ms) {
  std::vector<pollfd> fds;
  fds.push_back({listen_fd_, POLLIN, 0});
  fds.push_back({stop_fd_, POLLIN, 0});
  fds.push_back({console_fd_, POLLIN, 0});
  const size_t first_pending = fds.size();
  // Connections accepted below, after the poll, have no entry in fds; they are looked at in
  // the next step.
  const size_t polled_pending = pending_.size();
  for (const auto &p : pending_)
    fds.push_back({p.fd, POLLIN, 0});
  const size_t first_driver = fds.size();
  driver_.poll_fds(fds);

  const int64_t now = clock_.now_ms();
  int64_t wait = timeout_ms;
  auto bound = [&wait, now](int64_t deadline) {
    if (deadline < 0) return;
    const int64_t w = std::max<int64_t>(0, deadline - now);
    if (wait < 0 || w < wait) wait = w;
  };
  bound(driver_.deadline_ms());
  for (const auto &p : pending_)
    bound(p.deadline_ms);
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

  std::vector<short> ready;
  for (size_t i = first_driver; i < fds.size(); ++i)
    ready.push_back(fds[i].revents);
  driver_.service(ready);

  if (fds[1].revents) {
    trace_.line("stop signal");
    done_ = true;
  }
  if (fds[0].revents & POLLIN) accept_connections();
  // New connections first say what they want.
  std::vector<Pending> keep;
  for (size_t i = 0; i < pending_.size(); ++i) {
    bool drop = false;
    if (i < polled_pending && fds[first_pending + i].revents)
      serve_pending(pending_[i], &drop);
    else if (clock_.now_ms() >= pending_[i].deadline_ms && pending_[i].deadline_ms >= 0) {
      close(pending_[i].fd);
      drop = true;
    }
    if (!drop) keep.push_back(pending_[i]);
  }
  pending_.swap(keep);
  if (console_fd_ >= 0 && fds[2].revents) serve_console();
  signal_activity();
}

void Server::accept_connections() {
  for (;;) {
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return;
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
      trace_.line("connection refused: peer uid %u is not this user", cred.uid);
      close(c);
      continue;
    }
    if (pending_.size() >= max_pending) {
      close(c);
      continue;
    }
    pending_.push_back({c, clock_.now_ms() + first_message_ms});
  }
}

void Server::serve_pending(Pending &p, bool *drop) {
  wire::Msg m;
  int fd;
  const int got = receive_msg(p.fd, &m, &fd);
  if (got < 0) return;
  *drop = true;
  if (got == 0) {
    close(p.fd);
    return;
  }
  if (m.type == wire::msg_unload) {
    trace_.line("unload requested");
    send_msg(p.fd, wire::msg_unloading, 0);
    close(p.fd);
    done_ = true;
  } else if (m.type == wire::msg_attach && fd >= 0) {
    if (console_fd_ >= 0) {
      trace_.line("second console refused: busy");
      send_msg(p.fd, wire::msg_busy, 0);
      close(p.fd);
      close(fd);
      return;
    }
    attach(p.fd, fd, m.arg);
    close(fd);
  } else {
    if (fd >= 0) close(fd);
    close(p.fd);
  }
}

void Server::attach(int conn, int memfd, uint32_t size) {
  struct stat st;
  if (size != SegmentView::size || fstat(memfd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != static_cast<off_t>(SegmentView::size)) {
    trace_.line("attach refused: the segment is not %u bytes", SegmentView::size);
    close(conn);
    return;
  }
  void *p = mmap(nullptr, SegmentView::size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (p == MAP_FAILED) {
    trace_.line("attach refused: the segment cannot be mapped");
    close(conn);
    return;
  }
  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int16_t segno = next_segment_;
  if (efd < 0 || !send_msg(conn, wire::msg_attached, static_cast<uint16_t>(segno), efd)) {
    if (efd >= 0) close(efd);
    munmap(p, SegmentView::size);
    close(conn);
    return;
  }
  next_segment_ = next_segment_ >= 0x7ff0 ? 0x1000 : next_segment_ + 1;
  segment_ = static_cast<uint8_t *>(p);
  mapped_segment = segment_;
  segment_faulted = 0;
  console_fd_ = conn;
  activity_fd_ = efd;
  driver_.attach(SegmentView(segment_), segno);
}

void Server::serve_console() {
  for (;;) {
    wire::Msg m;
    int fd;
    const int got = receive_msg(console_fd_, &m, &fd);
    if (got < 0) return;
    if (got == 0) {
      detach("console left");
      return;
    }
    if (fd >= 0) close(fd);
    if (m.type == wire::msg_call) {
      const unsigned err = m.arg <= 0xffff ? driver_.call(m.arg) : block_out_of_bounds;
      if (segment_faulted) {
        detach("segment no longer usable");
        return;
      }
      signal_activity();
      if (!send_msg(console_fd_, wire::msg_done, err)) {
        detach("console does not take replies");
        return;
      }
    } else if (m.type == wire::msg_unload) {
      trace_.line("unload requested by the console");
      send_msg(console_fd_, wire::msg_unloading, 0);
      done_ = true;
      return;
    } else {
      detach("console sent an unknown message");
      return;
    }
  }
}

void Server::detach(const char *why) {
  trace_.line("console detached: %s", why);
  driver_.detach();
  if (segment_) {
    mapped_segment = nullptr;
    munmap(segment_, SegmentView::size);
    segment_ = nullptr;
  }
  if (activity_fd_ >= 0) close(activity_fd_);
  if (console_fd_ >= 0) close(console_fd_);
  activity_fd_ = console_fd_ = -1;
}

void Server::signal_activity() {
  if (!driver_.take_activity() || activity_fd_ < 0) return;
  const uint64_t one = 1;
  if (write(activity_fd_, &one, sizeof one) < 0) {
    // A full counter means the console has not looked yet; it will see activity anyway.
  }
}

} // namespace velmard
