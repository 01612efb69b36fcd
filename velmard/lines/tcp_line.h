// A serial cable over TCP to another driver, as a Line.
//
// tcp:HOST:PORT connects (non-blocking; open() again after a refusal or loss tries anew).
// tcp-listen:[ADDR:]PORT listens (on 127.0.0.1 unless ADDR is given) and takes one peer at a
// time; connections that arrive while a peer is connected wait in the backlog.
//
// Bytes go as they are, as fast as TCP takes them; write() takes what fits in a bounded
// output buffer, and flush() (or the descriptor's readiness) sends it, so that what one pass
// wrote goes in one system call. No modem signals cross the cable: DSR, CTS and DCD read on
// while a peer is connected and off otherwise, RI stays off; DTR and RTS are kept but not
// sent; a break is not carried. The line parameters are accepted and have no effect. A peer
// that closes or resets the connection makes the line lost.
#pragma once

#include <string>
#include <vector>

#include "lines/line.h"
#include "proto/unique_fd.h"

namespace velmard {

class TcpLine : public Line {
public:
  static constexpr size_t kOutLimit = 16384;
  static constexpr size_t kInLimit = 16384;

  // Connects to host:port (listen false), or listens on host:port (listen true).
  TcpLine(std::string host, std::string port, bool listen);
  ~TcpLine() override;

  bool open(std::string *why) override;
  void close() override;
  void release() override;
  bool is_open() const override { return listen_fd_.valid() || peer_fd_.valid(); }
  bool lost() const override { return lost_; }

  int fd() const override;
  short events() const override;
  void service(short revents, int64_t now_ms) override;
  int64_t deadline_ms() const override { return -1; }

  size_t write(const uint8_t *data, size_t n) override;
  size_t read(uint8_t *out, size_t max) override;
  size_t pending_out() const override { return out_.size(); }
  void flush() override;

  bool set_params(const LineParams &p) override;
  void set_dtr(bool on) override { dtr_ = on; }
  void set_rts(bool on) override { rts_ = on; }
  ModemLines modem() const override;
  void send_break() override {}

  // A peer is connected (for tcp:, the connection is complete).
  bool connected() const { return peer_fd_.valid() && !connecting_; }
  // The port actually listened on (after open() of tcp-listen with port 0).
  int local_port() const;

private:
  bool open_connect(std::string *why);
  bool open_listen(std::string *why);
  void accept_peer();
  void finish_connect();
  void pump_out();
  // Takes what the peer sent; hung_up (the poll said so) reads on until the end or an error.
  void pump_in(bool hung_up);
  void drop_peer(bool lost);

  std::string host_, port_;
  bool listen_;
  UniqueFd listen_fd_;
  UniqueFd peer_fd_;
  bool connecting_ = false;
  bool lost_ = false;
  bool dtr_ = false, rts_ = false;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};

} // namespace velmard
