// Packet mode on a line: LAPB over HDLC framing below, the X.25 packet layer above, told to the
// driver through PacketEvents.
#pragma once

#include <memory>

#include "driver/capture.h"
#include "driver/packet_port.h"
#include "driver/port_settings.h"
#include "driver/trace.h"
#include "lapb/hdlc.h"
#include "lapb/lapb.h"
#include "lines/line.h"
#include "x25/packet_layer.h"

class X25Port : public PacketPort, private x25::Listener {
public:
  // waiting: told when a channel starts to wait for a call (the sim network calls it).
  // settings: the port's address, facilities, fast select (unset: always) and protocol
  // identifier; capture: where the frames on the line are recorded, if anywhere.
  X25Port(Line &line, bool dte, bool xon_xoff, PacketEvents &events, Trace &trace,
          std::function<void(int)> waiting = {}, const PortSettings &settings = {},
          Capture *capture = nullptr);
  ~X25Port() override;

  void start(int64_t now_ms) override;
  void stop(int64_t now_ms) override;
  bool stopped() const override { return lapb_.state() == lapb::State::disconnected; }
  bool ready() const override { return layer_.ready(); }
  void line_dropped(int64_t now_ms) override;
  void set_xon_xoff(bool on) override;
  void service(int64_t now_ms) override;
  int64_t deadline_ms() const override;

  int call(int ch, const std::string &called, const std::vector<uint8_t> &data) override;
  int listen(int ch) override;
  void stop_listening(int ch) override;
  int accept(int ch, const std::vector<uint8_t> &data) override;
  int clear(int ch, int cause, int64_t timeout_ms) override;
  int interrupt(int ch) override;

  size_t packet_size(int ch) const override;
  bool can_send(int ch) const override;
  size_t send(int ch, const uint8_t *data, size_t n) override;
  bool all_acked(int ch) const override;
  size_t receive_reserve(int ch) const override;
  void set_receiver_busy(int ch, bool busy) override;

  // How long after the link went down it is set up again.
  static constexpr int64_t relink_ms = 3000;

private:
  void on_incoming_call(int channel, const x25::CallInfo &call) override;
  void on_call_connected(int channel, std::span<const uint8_t> accept_data) override;
  void on_cleared(int channel, const x25::ClearInfo &clear) override;
  void on_clear_confirmed(int channel) override;
  void on_data(int channel, std::span<const uint8_t> data, bool more, bool q) override;
  void on_interrupt(int channel, std::span<const uint8_t> data) override;
  void on_reset(int channel, const x25::ResetInfo &reset) override;
  void on_ready() override;
  void update_link_busy();
  size_t write_line(const uint8_t *p, size_t n);

  Line &line_;
  bool dte_;
  PortSettings settings_;
  Capture *capture_;
  hdlc::Decoder sent_frames_, received_frames_; // what goes to the capture
  PacketEvents &events_;
  Trace &trace_;
  std::function<void(int)> waiting_;
  lapb::Lapb lapb_;
  x25::PacketLayer layer_;
  bool running_ = false;
  int64_t now_ = 0;
  int64_t relink_at_ = -1;
};
