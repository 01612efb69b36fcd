// One XOT connection as the link beneath a packet layer (stack::PacketLink): it carries the
// packets of one call, is up from start() (packets wait while the TCP connection is still
// being made), and goes down for good when the connection ends or the peer breaks the framing.
// Nothing is set up again: a new call makes a new connection.
//
// As RFC 1613 has it, the connection and not the logical channel number names the call: the
// call's LCN is the one of its call request (the first sent, or the first received), and every
// packet the peer sends is handed up renumbered to it, whatever LCN the peer gave it. Restart,
// diagnostic and registration packets never travel on XOT: the layer's are not sent, the
// peer's are discarded, each with a trace line ("xot ch 3 restart-request discarded").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/capture.h"
#include "stack/packet_link.h"
#include "xot/connection.h"

namespace velmard::xot {

class XotLink : public stack::PacketLink {
public:
  using TraceFn = std::function<void(const std::string &line)>;
  // name: how the trace calls this call ("xot ch 3"); capture may be null.
  XotLink(std::unique_ptr<Connection> connection, std::string name, TraceFn trace,
          Capture *capture);

  void set_events(stack::LinkEvents *events) override { upper_ = events; }
  void start(int64_t now_ms) override;
  void stop(int64_t now_ms) override;
  bool stopped() const override { return true; }
  void line_dropped(int64_t) override {}
  void set_xon_xoff(bool) override {}
  void service(int64_t now_ms) override;
  int64_t deadline_ms() const override { return -1; }
  bool send(std::span<const uint8_t> packet) override;
  bool can_send() const override { return up_ && connection_->can_send(); }
  bool is_up() const override { return up_; }

  // Hands a packet that arrived before this link took the connection to the layer above.
  void deliver(std::span<const uint8_t> packet);
  void flush() { connection_->flush(); }
  Connection &connection() { return *connection_; }
  const Connection &connection() const { return *connection_; }
  void set_name(std::string name) { name_ = std::move(name); }

private:
  void went_down();
  void note_call_request(std::span<const uint8_t> packet);

  std::unique_ptr<Connection> connection_;
  std::string name_;
  TraceFn trace_;
  Capture *capture_;
  stack::LinkEvents *upper_ = nullptr;
  bool up_ = false;
  bool down_reported_ = false;
  int call_lcn_ = -1; // the LCN of the call request, -1 before one went either way
  std::vector<uint8_t> renumbered_;
};

} // namespace velmard::xot
