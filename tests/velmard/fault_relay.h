// A TCP relay between two drivers' cable lines that damages the bytes crossing it, as a noisy
// line would: a thread with a poll loop, a deterministic generator per direction.
//
// The faults are those the frame check value always catches: a bit flipped in a byte (never
// making or unmaking a flag or an escape, which would change the frame's length), and a frame's
// bytes dropped from its first byte to the next flag. Bytes lost at random inside a frame would
// change its length, and a 16-bit check lets one such frame in 65536 through: over a transfer
// of thousands of frames that would make the test fail now and then for no fault of the driver.
//
// A relay can instead take whole frames and rewrite them by a rule (FrameRewriter): one frame
// turned into another, or dropped, at a moment the test chooses.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lapb/hdlc.h"

namespace wire_test {

// What a relay does to the bytes of one direction.
class ByteFilter {
public:
  virtual ~ByteFilter() = default;
  // Appends to out what goes on for the n bytes that came in.
  virtual void pass(const uint8_t *in, size_t n, std::vector<uint8_t> &out) = 0;
};

struct FaultStats {
  uint64_t bytes = 0, dropped = 0, flipped = 0;
};

// The fault decisions of one direction.
class Faulter : public ByteFilter {
public:
  // Rates in parts per million: of frames dropped whole, and of bytes with a bit flipped.
  Faulter(uint32_t seed, unsigned drop_frame, unsigned flip_byte)
      : rng_(seed), drop_(drop_frame), flip_(flip_byte) {}

  // The byte to pass on, or -1 to drop it.
  int pass(uint8_t b) {
    ++stats.bytes;
    if (b == kFlag) {
      dropping_ = false;
      at_start_ = true;
      return b;
    }
    if (at_start_) {
      at_start_ = false;
      dropping_ = rng_() % 1000000 < drop_;
    }
    if (dropping_) {
      ++stats.dropped;
      return -1;
    }
    if (b != kEscape && rng_() % 1000000 < flip_) {
      const uint8_t f = static_cast<uint8_t>(b ^ (1u << (rng_() % 8)));
      if (f != kFlag && f != kEscape) {
        ++stats.flipped;
        return f;
      }
    }
    return b;
  }
  void pass(const uint8_t *in, size_t n, std::vector<uint8_t> &out) override {
    for (size_t i = 0; i < n; ++i)
      if (const int b = pass(in[i]); b >= 0) out.push_back(static_cast<uint8_t>(b));
  }

  FaultStats stats;

private:
  static constexpr uint8_t kFlag = 0x7E, kEscape = 0x7D;
  std::mt19937 rng_;
  unsigned drop_, flip_;
  bool at_start_ = false, dropping_ = false;
};

// Whole frames of one direction, each handed to a rule that says what goes on in its place
// (nothing, the frame itself, or other frames); they go on re-encoded without XON/XOFF. The
// rule runs on the relay's thread.
class FrameRewriter : public ByteFilter {
public:
  using Rule = std::function<std::vector<std::vector<uint8_t>>(const std::vector<uint8_t> &)>;
  explicit FrameRewriter(Rule rule) : rule_(std::move(rule)) {}
  void pass(const uint8_t *in, size_t n, std::vector<uint8_t> &out) override {
    decoder_.feed(in, n, [&](const uint8_t *p, size_t m) {
      for (const auto &f : rule_(std::vector<uint8_t>(p, p + m)))
        hdlc::encode(f.data(), f.size(), false, out);
    });
  }

private:
  Rule rule_;
  hdlc::Decoder decoder_;
};

class FaultRelay {
public:
  // Listens on the loopback at listen_port for one driver; relays to the driver that listens
  // at target_port once the first has connected.
  FaultRelay(int listen_port, int target_port, unsigned drop_frame, unsigned flip_byte,
             uint32_t seed = 1)
      : FaultRelay(listen_port, target_port, std::make_unique<Faulter>(seed, drop_frame, flip_byte),
                   std::make_unique<Faulter>(seed + 1, drop_frame, flip_byte)) {}
  // The same with filters of the caller's: to_target for the bytes of the driver that
  // connects to the relay, from_target for those of the driver at target_port.
  FaultRelay(int listen_port, int target_port, std::unique_ptr<ByteFilter> to_target,
             std::unique_ptr<ByteFilter> from_target)
      : target_port_(target_port), to_target_(std::move(to_target)),
        from_target_(std::move(from_target)) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in a = loopback(listen_port);
    listening_ = bind(listen_fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0 &&
                 listen(listen_fd_, 1) == 0;
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (listening_) thread_ = std::thread([this] { run(); });
  }
  ~FaultRelay() {
    stop();
    for (int fd : {listen_fd_, stop_fd_})
      if (fd >= 0) close(fd);
  }
  // Ends the relay and cuts the cable: both drivers see their peer gone.
  void stop() {
    const uint64_t one = 1;
    (void)!write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (int *fd : {&a_, &b_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }
  bool listening() const { return listening_; }
  bool relaying() const { return relaying_; }
  // Counts of both directions together (read after stop()).
  FaultStats stats() const {
    FaultStats s;
    for (const ByteFilter *filter : {to_target_.get(), from_target_.get()}) {
      const auto *f = dynamic_cast<const Faulter *>(filter);
      if (!f) continue;
      s.bytes += f->stats.bytes;
      s.dropped += f->stats.dropped;
      s.flipped += f->stats.flipped;
    }
    return s;
  }

private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  // Reads what waits on from and writes it, damaged, to to. False when from closed.
  static bool carry(int from, int to, ByteFilter &f) {
    uint8_t in[4096];
    const ssize_t n = read(from, in, sizeof in);
    if (n <= 0) return false;
    std::vector<uint8_t> out;
    f.pass(in, static_cast<size_t>(n), out);
    const size_t m = out.size();
    for (size_t done = 0; done < m;) {
      const ssize_t w = write(to, out.data() + done, m - done);
      if (w <= 0) return false;
      done += static_cast<size_t>(w);
    }
    return true;
  }

  void run() {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (poll(p, 2, -1) >= 0 && !(p[1].revents & POLLIN)) {
      if (!(p[0].revents & POLLIN)) continue;
      b_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      break;
    }
    if (b_ < 0) return;
    a_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in t = loopback(target_port_);
    if (connect(a_, reinterpret_cast<const sockaddr *>(&t), sizeof t) != 0) return;
    const int one = 1;
    setsockopt(a_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    relaying_ = true;
    pollfd q[3] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (poll(q, 3, -1) >= 0) {
      if (q[2].revents & POLLIN) break;
      if ((q[0].revents & (POLLIN | POLLHUP | POLLERR)) && !carry(a_, b_, *from_target_)) break;
      if ((q[1].revents & (POLLIN | POLLHUP | POLLERR)) && !carry(b_, a_, *to_target_)) break;
    }
    relaying_ = false;
  }

  int target_port_;
  int listen_fd_ = -1, stop_fd_ = -1, a_ = -1, b_ = -1;
  bool listening_ = false;
  std::atomic<bool> relaying_{false};
  std::unique_ptr<ByteFilter> to_target_, from_target_;
  std::thread thread_;
};

} // namespace wire_test
