// A serial cable over TCP to another driver, as a Line.
//
// tcp:HOST:PORT connects (non-blocking; open() again after a refusal or loss tries anew). A
// host name is resolved on a thread beside the poll loop: the line is open and not yet
// established meanwhile, and a name that does not resolve makes it lost with the reason.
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

#include <atomic>
#include <memory>
#include <netdb.h>
#include <string>
#include <vector>

#include "lines/line.h"
#include "proto/unique_fd.h"

namespace velmard {

// The resolver's error as the line reports it: "no such host (...)" for a name that is not known.
std::string resolve_error(int getaddrinfo_result);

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
  bool is_open() const override { return listen_fd_.valid() || peer_fd_.valid() || resolving_; }
  bool lost() const override { return lost_; }
  std::string loss_reason() const override { return loss_reason_; }
  // A tcp: line is established once its connection is complete; a listening one at once
  // (its peer may come later, as a cable is plugged in).
  bool established() const override { return listen_ || connected(); }

  int fd() const override;
  short events() const override;
  void service(short revents, int64_t now_ms) override;
  // While a name is resolved its answer is looked for every kResolvePollMs.
  int64_t deadline_ms() const override {
    return resolving_ ? last_service_ms_ + kResolvePollMs : -1;
  }
  static constexpr int64_t kResolvePollMs = 20;

  size_t write(const uint8_t *data, size_t n) override;
  size_t read(uint8_t *out, size_t max) override;
  size_t pending_out() const override { return out_.size(); }
  size_t backlog() const override { return out_.size() > gathered_ ? out_.size() - gathered_ : 0; }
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
  // A host name's resolution on a thread of its own: the line keeps its share, the thread its
  // own, so that a line closed meanwhile leaves the thread to finish and free it.
  struct Resolution {
    ~Resolution();
    std::atomic<bool> done{false};
    int rc = 0;
    addrinfo *res = nullptr;
  };
  bool open_connect(std::string *why);
  bool connect_to(const addrinfo *res, std::string *err);
  void finish_resolve();
  bool open_listen(std::string *why);
  void accept_peer();
  void finish_connect();
  void pump_out();
  // Takes what the peer sent; hung_up (the poll said so) reads on until the end or an error.
  void pump_in(bool hung_up);
  void drop_peer(bool lost, const std::string &why);

  std::string host_, port_;
  bool listen_;
  UniqueFd listen_fd_;
  UniqueFd peer_fd_;
  bool connecting_ = false;
  bool lost_ = false;
  std::string loss_reason_;
  std::shared_ptr<Resolution> resolving_;
  int64_t last_service_ms_ = 0;
  bool dtr_ = false, rts_ = false;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
  size_t gathered_ = 0; // the bytes at the end of out_ written since the last flush
};

} // namespace velmard
