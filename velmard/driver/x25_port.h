// Packet mode on a port: the X.25 packet layer over a stack::PacketLink (LAPB over the line for
// sim, serial and TCP-cable lines), adapted to the driver's PacketPort and PacketEvents.
//
// The packet layer speaks X.25 only; this port turns its results into the driver's result
// codes and its causes and diagnostics into the console's clear causes (0-14).
#pragma once

#include <functional>
#include <memory>

#include "base/capture.h"
#include "driver/packet_port.h"
#include "driver/port_settings.h"
#include "driver/qualified_input.h"
#include "driver/trace.h"
#include "lines/line.h"
#include "stack/packet_link.h"
#include "x25/packet_layer.h"

namespace velmard {

// The driver's result code for a request the packet layer answered.
int driver_result(x25::Result r);
// The console's clear cause for a call that ended (0-7 as the other end gave them, 9-13 for
// what ended it here; the network's own causes by the nearest name).
int console_clear_cause(const x25::ClearInfo &clear);
// What ended a call, in the words of the driver's trace ("cleared by the other side", ...).
const char *clear_reason(const x25::ClearInfo &clear);
// The console's clear cause for an X.25 clearing cause and diagnostic.
int console_cause_for(uint8_t x25_cause, uint8_t diagnostic);

class X25Port : public PacketPort, private x25::Listener {
public:
  // waiting: told when a channel starts to wait for a call (the sim network calls it).
  X25Port(std::unique_ptr<stack::PacketLink> link, const x25::Config &config, PacketEvents &events,
          Trace &trace, std::function<void(int)> waiting = {});
  // LAPB over line, in the role of a DTE or DCE, with the port's settings (address,
  // facilities, fast select: unset is always, protocol identifier); capture: where the frames
  // on the line are recorded, if anywhere.
  X25Port(Line &line, bool dte, bool xon_xoff, PacketEvents &events, Trace &trace,
          std::function<void(int)> waiting = {}, const PortSettings &settings = {},
          Capture *capture = nullptr);
  ~X25Port() override;

  // The packet layer's configuration for a port over LAPB in the given role.
  static x25::Config lapb_config(bool dte, const PortSettings &settings = {});
  // Octets put before the user data of outgoing calls and taken off incoming ones.
  void set_protocol_id(std::vector<uint8_t> id) { protocol_id_ = std::move(id); }

  void start(int64_t now_ms) override;
  void stop(int64_t now_ms) override;
  bool stopped() const override { return link_->stopped(); }
  bool ready() const override { return layer_.ready(); }
  void line_dropped(int64_t now_ms) override;
  void set_xon_xoff(bool on) override { link_->set_xon_xoff(on); }
  void service(int64_t now_ms) override;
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

private:
  // x25::Listener
  void on_incoming_call(int channel, const x25::CallInfo &call) override;
  void on_call_connected(int channel, std::span<const uint8_t> accept_data) override;
  void on_cleared(int channel, const x25::ClearInfo &clear) override;
  void on_clear_confirmed(int channel) override;
  void on_data(int channel, std::span<const uint8_t> data, bool more, bool q) override;
  size_t receive_room(int channel) override;
  void on_interrupt(int channel, std::span<const uint8_t> data) override;
  void on_reset(int channel, const x25::ResetInfo &reset) override;
  void on_restart(const x25::ResetInfo &restart) override;
  void on_ready() override;
  void on_link_down() override;
  void update_link_busy();

  std::unique_ptr<stack::PacketLink> link_;
  PacketEvents *events_;
  Trace &trace_;
  std::function<void(int)> waiting_;
  x25::PacketLayer layer_;
  std::vector<uint8_t> protocol_id_;
  QualifiedInput qualified_;
};

} // namespace velmard
