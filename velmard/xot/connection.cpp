#include "xot/connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmard::xot {

namespace {

void tune(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void keepalive(int fd, int seconds) {
  const int on = seconds > 0 ? 1 : 0, probes = Connection::kKeepaliveProbes;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  if (!on) return;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// "HOST:PORT" of a socket address, for traces.
std::string name_of(const sockaddr *a) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (a->sa_family == AF_INET) {
    auto *in = reinterpret_cast<const sockaddr_in *>(a);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
  } else if (a->sa_family == AF_INET6) {
    auto *in = reinterpret_cast<const sockaddr_in6 *>(a);
    inet_ntop(AF_INET6, &in->sin6_addr, host, sizeof host);
    port = ntohs(in->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

} // namespace

int listen_socket(const std::string &addr_port, std::string *why) {
  std::string host = "127.0.0.1", port = addr_port;
  const size_t colon = addr_port.rfind(':');
  if (colon != std::string::npos) {
    host = addr_port.substr(0, colon);
    port = addr_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  if (int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); e != 0) {
    *why = addr_port + ": " + gai_strerror(e);
    return -1;
  }
  const int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (fd < 0 || bind(fd, res->ai_addr, res->ai_addrlen) != 0 || listen(fd, 16) != 0) {
    *why = addr_port + ": " + strerror(errno);
    if (fd >= 0) ::close(fd);
    freeaddrinfo(res);
    return -1;
  }
  freeaddrinfo(res);
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return -1;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
  return -1;
}

std::string bound_name(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) return "?";
  return name_of(reinterpret_cast<const sockaddr *>(&a));
}

std::unique_ptr<Connection> Connection::to(const std::string &host, const std::string &port) {
  std::unique_ptr<Connection> c(new Connection());
  c->peer_ = host + ":" + port;
  c->host_ = host;
  c->port_ = port;
  c->state_ = State::idle;
  return c;
}

std::unique_ptr<Connection> Connection::connect(const std::string &host, const std::string &port) {
  std::unique_ptr<Connection> c = to(host, port);
  c->dial();
  return c;
}

void Connection::dial() {
  if (state_ != State::idle) return;
  state_ = State::closed; // until the connect is under way
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (int e = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &res); e != 0) {
    reason_ = gai_strerror(e);
    drop_output();
    return;
  }
  const int fd = socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    reason_ = strerror(errno);
    drop_output();
    freeaddrinfo(res);
    return;
  }
  tune(fd);
  keepalive(fd, keepalive_s_);
  const int r = ::connect(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (r != 0 && errno != EINPROGRESS) {
    reason_ = strerror(errno);
    drop_output();
    ::close(fd);
    return;
  }
  fd_.reset(fd);
  state_ = r == 0 ? State::open : State::connecting;
}

Connection::Connection(int fd, std::string peer)
    : fd_(fd), state_(State::open), peer_(std::move(peer)) {
  tune(fd);
  if (peer_.empty()) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
      peer_ = name_of(reinterpret_cast<sockaddr *>(&a));
  }
}

Connection::~Connection() = default; // the descriptor closes with its owner

void Connection::set_keepalive(int seconds) {
  keepalive_s_ = seconds;
  if (fd_.valid()) keepalive(fd_.get(), seconds);
}

short Connection::events() const {
  if (state_ == State::closed) return 0;
  if (state_ == State::connecting) return POLLOUT;
  return static_cast<short>(POLLIN | (pending() == 0 ? 0 : POLLOUT));
}

void Connection::fail(const std::string &reason) {
  close(reason);
}

void Connection::close(const std::string &reason) {
  if (state_ == State::closed) return;
  state_ = State::closed;
  reason_ = reason;
  drop_output();
  fd_.reset();
}

bool Connection::send(std::span<const uint8_t> packet) {
  if (!can_send()) return false;
  frame(packet, out_);
  return true;
}

void Connection::drop_output() {
  out_.clear();
  out_sent_ = 0;
  write_blocked_ = false;
}

void Connection::flush() {
  while (pending() > 0 && state_ == State::open && !write_blocked_) {
    const size_t offered = pending();
    const ssize_t n = ::send(fd_.get(), out_.data() + out_sent_, offered, MSG_NOSIGNAL);
    ++writes_;
    if (n > 0) {
      if (static_cast<size_t>(n) < offered) write_blocked_ = true;
      out_sent_ += static_cast<size_t>(n);
      if (out_sent_ == out_.size()) {
        drop_output();
      } else if (out_sent_ >= out_.size() / 2) {
        out_.erase(out_.begin(), out_.begin() + static_cast<long>(out_sent_));
        out_sent_ = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_blocked_ = true;
      return;
    }
    fail(n < 0 ? strerror(errno) : "connection lost");
    return;
  }
}

void Connection::service(const PacketSink &sink) {
  if (state_ == State::connecting) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      fail(strerror(err));
      return;
    }
    pollfd p{fd_.get(), POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0) return; // still under way
    state_ = State::open;
  }
  if (state_ != State::open) return;
  if (write_blocked_) {
    pollfd p{fd_.get(), POLLOUT, 0};
    if (poll(&p, 1, 0) > 0) write_blocked_ = false;
  }
  flush();
  uint8_t buf[65536];
  // A bounded amount per turn, so that one busy connection does not hold up the others.
  for (int i = 0; i < 4 && state_ == State::open; ++i) {
    const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    ++reads_;
    if (n == 0) {
      fail("closed by peer");
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      fail(strerror(errno));
      return;
    }
    const Fault f = deframer_.feed(buf, static_cast<size_t>(n), sink);
    if (f != Fault::none) {
      fail(std::string(fault_name(f)));
      return;
    }
    // A short read has taken all there was: another would only meet EAGAIN. More, or the end
    // of the stream, makes the socket readable again for the next pass.
    if (static_cast<size_t>(n) < sizeof buf) break;
  }
  flush(); // the answers to what came in
}

} // namespace velmard::xot
