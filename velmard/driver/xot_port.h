// Packet mode on an XOT line (RFC 1613): the X.25 packet layer without LAPB, each call over its
// own TCP connection, told to the driver through PacketEvents as the LAPB port does.
//
// Every call has a packet layer of its own over one XotLink: an outgoing call connects to the
// gateway that the route table names for its called address; an accepted connection whose
// first packet is a call request becomes an incoming call on the lowest channel that waits
// (or is cleared, number busy, when none waits). There is no restart: the packet level is ready
// from start(). The call's connection closes once its clearing is complete (confirmed either
// way); a connection that is lost, or whose peer breaks the framing, ends its own call alone,
// with cause 13, and a trace line. Up to 16 calls at once.
//
// The port's connections and listener are watched through the XotLine's epoll descriptor,
// which is what the driver polls.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "base/capture.h"
#include "driver/packet_port.h"
#include "driver/port_settings.h"
#include "driver/qualified_input.h"
#include "driver/trace.h"
#include "x25/packet_layer.h"
#include "xot/routes.h"
#include "xot/xot_line.h"
#include "xot/xot_link.h"

namespace velmard {

class XotPort : public PacketPort, private x25::Listener {
public:
  XotPort(xot::XotLine &line, const PortSettings &settings, PacketEvents &events, Trace &trace,
          Capture *capture = nullptr);
  ~XotPort() override;

  // The packet layer's configuration for every call of a port with these settings.
  // The packet layer of one call: the port's settings, numbered modulo (an incoming call's
  // numbering follows its call request; an outgoing call's is the port's).
  static x25::Config call_config(const PortSettings &settings, int modulo);

  void start(int64_t now_ms) override;
  void stop(int64_t now_ms) override;
  bool stopped() const override { return true; }
  bool ready() const override { return running_; }
  void line_dropped(int64_t) override {}
  void set_xon_xoff(bool) override {}
  void service(int64_t now_ms) override;
  // Data sent in a request or a pass leaves at its end, in one write per connection.
  void flush() override { update_polling(); }
  int64_t deadline_ms() const override;

  int call(int ch, const std::string &called, const std::vector<uint8_t> &data) override;
  int listen(int ch) override;
  void stop_listening(int ch) override;
  int accept(int ch, const std::vector<uint8_t> &data) override;
  int clear(int ch, int cause, int64_t timeout_ms) override;
  int interrupt(int ch) override;
  CallPhase call_phase(int ch) const override;

  size_t packet_size(int ch) const override;
  bool can_send(int ch) const override;
  size_t send(int ch, const uint8_t *data, size_t n) override;
  bool end_sequence(int ch) override;
  bool all_acked(int ch) const override;
  size_t receive_reserve(int ch) const override;
  size_t send_reserve(int ch) const override;
  void set_receiver_busy(int ch, bool busy) override;
  LinkStatus link_status() const override;
  bool call_status(int ch, CallStatus *out) const override;
  void receive_room_grew(int ch) override;
  bool x29_call(int ch) const override;
  size_t send_qualified(int ch, const uint8_t *data, size_t n) override;
  int clear_dte_originated(int ch, int64_t timeout_ms) override;
  int reset(int ch) override;

  // How long an accepted connection may take to send its call request, and how long a call
  // that has ended keeps its connection for what is still to be sent.
  static constexpr int64_t kFirstPacketMs = 30'000;
  static constexpr int64_t kLingerMs = 2'000;
  // How long the listener rests when the process is out of descriptors.
  static constexpr int64_t kListenRestMs = 1'000;

private:
  struct Call {
    std::unique_ptr<xot::XotLink> link;
    std::unique_ptr<x25::PacketLayer> layer;
    bool ended = false;    // cleared or confirmed: the connection closes once its output is out
    int64_t close_by = -1; // ... or at this time
  };
  // An accepted connection before its first packet, or one whose call was refused and that
  // waits for the clear confirmation.
  struct Pending {
    std::unique_ptr<xot::Connection> connection;
    int64_t until = 0;
    bool refused = false;
    bool heard = false; // it has sent at least one packet
  };

  // x25::Listener
  void on_incoming_call(int channel, const x25::CallInfo &call) override;
  void on_call_connected(int channel, std::span<const uint8_t> accept_data) override;
  void on_cleared(int channel, const x25::ClearInfo &clear) override;
  void on_clear_confirmed(int channel) override;
  void on_data(int channel, std::span<const uint8_t> data, bool more, bool q) override;
  size_t receive_room(int channel) override;
  void on_interrupt(int channel, std::span<const uint8_t> data) override;
  void on_reset(int channel, const x25::ResetInfo &reset) override;

  x25::PacketLayer *layer(int ch) const; // the live call's layer, or null
  bool valid(int ch) const { return ch >= 0 && ch < static_cast<int>(calls_.size()); }
  Call &open_call(int ch, std::unique_ptr<xot::Connection> connection, int modulo);
  void end_call(int ch);
  void accept_connections();
  void make_room();
  void service_pending(Pending &p);
  void take_first_packet(Pending &p, std::span<const uint8_t> packet);
  void update_polling(); // also writes what the calls have queued
  std::string call_name(int ch) const;

  xot::XotLine &line_;
  PortSettings settings_;
  PacketEvents &events_;
  Trace &trace_;
  Capture *capture_;
  xot::RouteTable routes_;
  std::array<Call, 16> calls_;
  std::array<bool, 16> waiting_{};
  std::vector<Pending> pending_;
  std::vector<std::pair<int, uint32_t>> polled_; // descriptors in the epoll set, their events
  bool running_ = false;
  int64_t now_ = 0;
  int64_t listen_rest_until_ = -1;
  // Set while a pending connection's first packet made a call: where the packets after it go.
  xot::XotLink *taken_by_ = nullptr;
  QualifiedInput qualified_;
};

} // namespace velmard
