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
#include <system_error>
#include <thread>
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

std::string resolve_error(int rc) {
  // A name that does not resolve says so in plain words; the resolver's own text follows.
  if (rc == EAI_NONAME || rc == EAI_NODATA)
    return std::string("no such host (") + gai_strerror(rc) + ")";
  return gai_strerror(rc);
}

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
    loss_reason_.clear();
    return true;
  }
  close();
  if (!open_connect(why)) return false;
  lost_ = false;
  loss_reason_.clear();
  return true;
}

// A name is resolved beside the poll loop, which must not wait on a resolver (a slow one would
// hold every console request for seconds); a numeric address at once.
bool TcpLine::open_connect(std::string *why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo *res = nullptr;
  const int rc = getaddrinfo(host_.c_str(), port_.c_str(), &hints, &res);
  if (rc == EAI_NONAME) {
    auto r = std::make_shared<Resolution>();
    try {
      std::thread([r, host = host_, port = port_] {
        addrinfo h{};
        h.ai_family = AF_UNSPEC;
        h.ai_socktype = SOCK_STREAM;
        r->rc = getaddrinfo(host.c_str(), port.c_str(), &h, &r->res);
        r->done.store(true, std::memory_order_release);
      }).detach();
    } catch (const std::system_error &e) {
      if (why) *why = endpoint(host_, port_) + ": cannot resolve it now: " + e.what();
      return false;
    }
    resolving_ = std::move(r);
    return true;
  }
  if (rc != 0) {
    if (why) *why = endpoint(host_, port_) + ": " + resolve_error(rc);
    return false;
  }
  std::string err;
  const bool ok = connect_to(res, &err);
  freeaddrinfo(res);
  if (!ok && why) *why = endpoint(host_, port_) + ": " + err;
  return ok;
}

bool TcpLine::connect_to(const addrinfo *res, std::string *err) {
  *err = "no address";
  for (const addrinfo *a = res; a; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *err = std::strerror(errno);
      continue;
    }
    set_nonblocking(fd);
    set_nodelay(fd);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      peer_fd_.reset(fd);
      connecting_ = false;
      return true;
    }
    if (errno == EINPROGRESS) {
      peer_fd_.reset(fd);
      connecting_ = true; // completes (or fails, making the line lost) in service()
      return true;
    }
    *err = std::strerror(errno);
    ::close(fd);
  }
  return false;
}

// The name's resolution has come back: connect, or the line is lost with the resolver's reason.
void TcpLine::finish_resolve() {
  const std::shared_ptr<Resolution> r = std::move(resolving_);
  resolving_.reset();
  std::string err;
  if (r->rc != 0)
    drop_peer(true, resolve_error(r->rc));
  else if (!connect_to(r->res, &err))
    drop_peer(true, err);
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
    if (why) *why = endpoint(host, port_) + ": " + resolve_error(rc);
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

TcpLine::Resolution::~Resolution() {
  if (res) freeaddrinfo(res);
}

void TcpLine::close() {
  resolving_.reset(); // a resolution under way ends on its own and frees what it holds
  drop_peer(false, "");
  listen_fd_.reset();
}

void TcpLine::release() {
  if (listen_)
    drop_peer(false, ""); // a peer that connects again meanwhile waits in the backlog
  else
    close();
}

void TcpLine::drop_peer(bool lost, const std::string &why) {
  if (!lost) flush(); // the last words (a DISC, say) still go, as far as the socket takes them
  peer_fd_.reset();
  connecting_ = false;
  in_.clear();
  out_.clear();
  gathered_ = 0;
  if (lost && !lost_)
    loss_reason_ = endpoint(host_.empty() ? "127.0.0.1" : host_, port_) + ": " + why;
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

void TcpLine::service(short revents, int64_t now_ms) {
  last_service_ms_ = now_ms;
  if (resolving_) {
    if (resolving_->done.load(std::memory_order_acquire)) finish_resolve();
    return;
  }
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
  gathered_ = 0;
}

void TcpLine::finish_connect() {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(peer_fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    drop_peer(true, std::strerror(err));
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
    const std::string why = r == 0 ? "closed by the peer" : std::strerror(errno);
    std::vector<uint8_t> keep = std::move(in_);
    drop_peer(true, why);
    in_ = std::move(keep);
    return;
  }
}

void TcpLine::pump_out() {
  while (peer_fd_.valid() && !connecting_ && !out_.empty()) {
    const ssize_t w = send(peer_fd_.get(), out_.data(), out_.size(), MSG_NOSIGNAL);
    if (w > 0) {
      out_.erase(out_.begin(), out_.begin() + w);
      gathered_ = std::min(gathered_, out_.size());
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    drop_peer(true, std::strerror(errno));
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
  gathered_ += take;
  return take;
}

void TcpLine::flush() {
  gathered_ = 0;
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
