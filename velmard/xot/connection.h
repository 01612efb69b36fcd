// One XOT TCP connection: connecting without blocking, packets framed out and deframed in, a
// bounded output buffer. The owner polls fd() for events() and calls service() when it is
// ready; packets come out through the sink given to service().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "proto/unique_fd.h"
#include "xot/framing.h"

namespace velmard::xot {

// A listening TCP socket (non-blocking); -1 with *why when it cannot be made. addr_port is
// "[ADDR:]PORT" ("[v6]:PORT" too), loopback unless ADDR is given.
int listen_socket(const std::string &addr_port, std::string *why);
// The port a socket is bound to (tests listen on port 0).
int bound_port(int fd);
// "ADDR:PORT" that a socket is bound to, for traces ("?" when it cannot be read).
std::string bound_name(int fd);

class Connection {
public:
  enum class State { idle, connecting, open, closed };

  // Starts connecting to host:port; a connection that is closed at once (with its reason)
  // when the address cannot be resolved or the connect fails outright.
  static std::unique_ptr<Connection> connect(const std::string &host, const std::string &port);
  // A connection to host:port not made yet (idle): what is sent waits in it until dial(),
  // so that a call refused before it goes costs the peer no connection.
  static std::unique_ptr<Connection> to(const std::string &host, const std::string &port);
  // Starts connecting an idle connection, as connect() does.
  void dial();
  // Takes over an accepted socket.
  Connection(int fd, std::string peer);
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  // TCP keepalive: the first probe after this many seconds without traffic, then one every as
  // many seconds, the connection lost after kKeepaliveProbes unanswered (0: none). So a peer
  // that vanishes without closing is noticed. Applies at once, or when dial() makes the socket.
  void set_keepalive(int seconds);
  static constexpr int kKeepaliveProbes = 4;

  int fd() const { return fd_.get(); }
  short events() const; // POLLIN, POLLOUT while connecting or output waits
  State state() const { return state_; }
  const std::string &peer() const { return peer_; }
  // Why it closed: "connection refused", "closed by peer", "bad version", ...
  const std::string &reason() const { return reason_; }
  // The framing fault that closed it, if that is what closed it.
  Fault fault() const { return deframer_.fault(); }

  using PacketSink = std::function<void(std::span<const uint8_t> packet)>;
  // Completes the connect, writes what waits, reads what arrived (a bounded amount).
  void service(const PacketSink &sink);
  // Queues one packet; false (nothing queued) when the output buffer is full or it is closed.
  // It goes with the next flush() (or service()), so that packets made in one pass leave in
  // one write.
  bool send(std::span<const uint8_t> packet);
  // Writes what waits, as far as the socket takes it.
  void flush();
  bool can_send() const { return state_ != State::closed && pending() < kOutputLimit; }
  size_t pending() const { return out_.size() - out_sent_; }
  void close(const std::string &reason);
  // The receives service() has made on the socket.
  uint64_t reads() const { return reads_; }
  // The sends flush() has made on the socket.
  uint64_t writes() const { return writes_; }

  // A window of the largest data packets (127, modulo 128) twice over, framed. A call's data
  // never needs more (the window bounds what is unacknowledged), so data packets wait for room
  // here only while the socket itself is full; with less, a pass would write a part of what the
  // window allows and the rest would wait for the next pass of the loop.
  static constexpr size_t kWindowPackets = 127;
  static constexpr size_t kOutputLimit = 2 * kWindowPackets * (kHeaderSize + kMaxPacket);

private:
  Connection() = default;
  void fail(const std::string &reason);

  UniqueFd fd_;
  uint64_t reads_ = 0, writes_ = 0;
  State state_ = State::closed;
  std::string peer_, reason_;
  std::string host_, port_; // where dial() goes
  int keepalive_s_ = 0;
  Deframer deframer_;
  // What waits to be written: out_ from out_sent_ on. What a partial write took is only
  // counted off, and moved out of the buffer once it is half of it, so that a socket that takes
  // a little at a time does not cost a move of the rest every time.
  std::vector<uint8_t> out_;
  size_t out_sent_ = 0;
  // The socket took less than was offered: it is full, and what waits is written again once
  // it says it is writable (which it does when a good part of its buffer is free), not on
  // every flush, each of which would write a little and cost a system call and a segment.
  bool write_blocked_ = false;
  void drop_output();
};

} // namespace velmard::xot
