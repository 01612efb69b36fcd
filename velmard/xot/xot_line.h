// The line of an XOT port (xot:HOST[:PORT]): no byte stream and no modem, only the gateway
// that outgoing calls go to, the address incoming calls are taken on, and one descriptor
// (an epoll set) that the driver polls for every connection of the port. The XOT packet port
// does the work; the device is in packet mode as soon as the line is open.
#pragma once

#include <string>

#include "lines/line.h"
#include "proto/unique_fd.h"

namespace velmard::xot {

class XotLine : public Line {
public:
  XotLine(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
  ~XotLine() override { close(); }

  // "[ADDR:]PORT" to take incoming calls on (empty: none); before open().
  void set_listen(const std::string &addr_port) { listen_at_ = addr_port; }
  const std::string &gateway_host() const { return host_; }
  const std::string &gateway_port() const { return port_; }
  int epoll_fd() const { return epoll_.get(); }
  int listener_fd() const { return listener_.get(); }

  bool packet_only() const override { return true; }
  bool open(std::string *why) override;
  void close() override;
  bool is_open() const override { return epoll_.valid(); }
  bool lost() const override { return false; }
  int fd() const override { return epoll_.get(); }
  short events() const override;
  void service(short, int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  size_t write(const uint8_t *, size_t n) override { return n; }
  size_t read(uint8_t *, size_t) override { return 0; }
  size_t pending_out() const override { return 0; }
  bool set_params(const LineParams &) override { return true; }
  void set_dtr(bool on) override { dtr_ = on; }
  void set_rts(bool on) override { rts_ = on; }
  // No modem: DSR, CTS and carrier read on, ring off.
  ModemLines modem() const override { return {dtr_, rts_, true, true, true, false}; }
  void send_break() override {}

private:
  std::string host_, port_, listen_at_;
  UniqueFd epoll_, listener_;
  bool dtr_ = true, rts_ = true;
};

} // namespace velmard::xot
