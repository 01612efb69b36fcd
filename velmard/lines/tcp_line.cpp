#include "lines/tcp_line.h"

#include <algorithm>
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
#include <utility>

namespace velmard {

namespace {

void set_nonblocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void set_nodelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string endpoint(const std::string &host, const std::string &port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

} // namespace

TcpLine::TcpLine(std::string host, std::string port, bool listen)
    : host_(std::move(host)), port_(std::move(port)), listen_(listen) {}

TcpLine::~TcpLine() {
  close();
}

bool TcpLine::open(std::string *why) {
  if (listen_) {
    // The listening socket stays across a lost peer: open() again only clears lost.
    if (!listen_fd_.valid() && !open_listen(why)) return false;
    lost_ = false;
    return true;
  }
  close();
  if (!open_connect(why)) return false;
  lost_ = false;
  return true;
}

bool TcpLine::open_connect(std::string *why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &res);
  if (rc != 0) {
    if (why) *why = endpoint(host_, port_) + ": " + gai_strerror(rc);
    return false;
  }
  std::string err = "no address";
  for (addrinfo *a = res; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = std::strerror(errno);
      continue;
    }
    set_nonblocking(fd);
    set_nodelay(fd);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      peer_fd_.reset(fd);
      connecting_ = false;
      break;
    }
    if (errno == EINPROGRESS) {
      peer_fd_.reset(fd);
      connecting_ = true; // completes (or fails, making the line lost) in service()
      break;
    }
    err = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  if (!peer_fd_.valid()) {
    if (why) *why = endpoint(host_, port_) + ": " + err;
    return false;
  }
  return true;
}

bool TcpLine::open_listen(std::string *why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo *res = nullptr;
  const std::string host = host_.empty() ? "127.0.0.1" : host_;
  const int rc = getaddrinfo(host.c_str(), port_.c_str(), &hints, &res);
  if (rc != 0) {
    if (why) *why = endpoint(host, port_) + ": " + gai_strerror(rc);
    return false;
  }
  std::string err = "no address";
  for (addrinfo *a = res; a && !listen_fd_.valid(); a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      err = std::strerror(errno);
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      set_nonblocking(fd);
      listen_fd_.reset(fd);
      break;
    }
    err = std::strerror(errno);
    ::close(fd);
  }
  freeaddrinfo(res);
  if (!listen_fd_.valid()) {
    if (why) *why = endpoint(host, port_) + ": " + err;
    return false;
  }
  return true;
}

void TcpLine::close() {
  drop_peer(false);
  listen_fd_.reset();
}

void TcpLine::release() {
  if (listen_)
    drop_peer(false); // a peer that connects again meanwhile waits in the backlog
  else
    close();
}

void TcpLine::drop_peer(bool lost) {
  if (!lost) flush(); // the last words (a DISC, say) still go, as far as the socket takes them
  peer_fd_.reset();
  connecting_ = false;
  in_.clear();
  out_.clear();
  if (lost) lost_ = true;
}

int TcpLine::local_port() const {
  const int fd = listen_fd_.valid() ? listen_fd_.get() : peer_fd_.get();
  if (fd < 0) return -1;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
  return -1;
}

int TcpLine::fd() const {
  return peer_fd_.valid() ? peer_fd_.get() : listen_fd_.get();
}

short TcpLine::events() const {
  if (!peer_fd_.valid()) return listen_fd_.valid() ? POLLIN : 0; // a peer to accept
  if (connecting_) return POLLOUT;
  short ev = 0;
  if (in_.size() < kInLimit) ev |= POLLIN;
  if (!out_.empty()) ev |= POLLOUT;
  return ev;
}

void TcpLine::service(short revents, int64_t) {
  if (!peer_fd_.valid()) {
    if (listen_fd_.valid() && (revents & POLLIN)) accept_peer();
    return;
  }
  if (connecting_) {
    if (revents & (POLLOUT | POLLERR | POLLHUP)) finish_connect();
    return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR)) pump_in((revents & (POLLHUP | POLLERR)) != 0);
  if (peer_fd_.valid() && !out_.empty()) pump_out();
}

void TcpLine::accept_peer() {
  const int fd = accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  set_nodelay(fd);
  peer_fd_.reset(fd);
  connecting_ = false;
  in_.clear();
  out_.clear();
}

void TcpLine::finish_connect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(peer_fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
    drop_peer(true);
    return;
  }
  connecting_ = false;
}

void TcpLine::pump_in(bool hung_up) {
  uint8_t buf[4096];
  while (peer_fd_.valid() && in_.size() < kInLimit) {
    const size_t want = std::min(sizeof buf, kInLimit - in_.size());
    const ssize_t r = recv(peer_fd_.get(), buf, want, 0);
    if (r > 0) {
      in_.insert(in_.end(), buf, buf + r);
      // A short read has taken all there was: asking again would only meet EAGAIN. The end
      // of the stream, if it comes, makes the socket readable again.
      if (static_cast<size_t>(r) < want && !hung_up) return;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // EOF or reset: the peer is gone. What it sent before stays readable.
    std::vector<uint8_t> keep = std::move(in_);
    drop_peer(true);
    in_ = std::move(keep);
    return;
  }
}

void TcpLine::pump_out() {
  while (peer_fd_.valid() && !connecting_ && !out_.empty()) {
    const ssize_t w = send(peer_fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      out_.erase(out_.begin(), out_.begin() + w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    drop_peer(true);
    return;
  }
}

size_t TcpLine::write(const uint8_t *data, size_t n) {
  // A listening end without a peer is a port with no cable: its bytes go nowhere. Refusing
  // them would leave the link retrying its output without end.
  if (listen_ && !peer_fd_.valid() && !lost_) return n;
  if (!peer_fd_.valid() || lost_) return 0;
  // A full buffer goes now, so that a write is refused only when the socket takes no more.
  if (out_.size() + n > kOutLimit) flush();
  const size_t take = std::min(n, kOutLimit - out_.size());
  out_.insert(out_.end(), data, data + take);
  return take;
}

void TcpLine::flush() {
  if (peer_fd_.valid() && !connecting_ && !out_.empty()) pump_out();
}

size_t TcpLine::read(uint8_t *out, size_t max) {
  const size_t n = std::min(max, in_.size());
  std::copy(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n), out);
  in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool TcpLine::set_params(const LineParams &) {
  return true;
}

ModemLines TcpLine::modem() const {
  ModemLines m{};
  m.dtr = dtr_;
  m.rts = rts_;
  m.dsr = m.cts = m.dcd = connected();
  return m;
}

} // namespace velmard
