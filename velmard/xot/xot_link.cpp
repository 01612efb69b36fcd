#include "xot/xot_link.h"

namespace velmard::xot {

XotLink::XotLink(std::unique_ptr<Connection> connection, std::string name, TraceFn trace,
                 Capture *capture)
    : connection_(std::move(connection)), name_(std::move(name)), trace_(std::move(trace)),
      capture_(capture) {}

void XotLink::start(int64_t) {
  if (up_ || down_reported_) return;
  up_ = true;
  if (upper_) upper_->link_up();
  if (connection_->state() == Connection::State::closed) went_down();
}

void XotLink::stop(int64_t) {
  upper_ = nullptr;
  up_ = false;
  connection_->close("stopped");
}

namespace {
constexpr uint8_t kCallRequestType = 0x0B; // the packet type identifier octet
} // namespace

void XotLink::note_call_request(std::span<const uint8_t> packet) {
  if (call_lcn_ < 0 && packet.size() >= kMinPacket && packet[2] == kCallRequestType)
    call_lcn_ = packet_lcn(packet);
}

void XotLink::deliver(std::span<const uint8_t> packet) {
  if (capture_) capture_->xot_packet(false, packet.data(), packet.size());
  if (const std::string_view level = packet_level_name(packet); !level.empty()) {
    if (trace_) trace_(name_ + " " + std::string(level) + " discarded");
    return;
  }
  note_call_request(packet);
  if (!upper_ || !up_) return;
  if (call_lcn_ < 0 || packet_lcn(packet) == call_lcn_) {
    upper_->on_packet(packet);
    return;
  }
  renumbered_.assign(packet.begin(), packet.end());
  set_packet_lcn(renumbered_, static_cast<uint16_t>(call_lcn_));
  upper_->on_packet(renumbered_);
}

void XotLink::service(int64_t) {
  if (connection_->state() != Connection::State::closed)
    connection_->service([this](std::span<const uint8_t> p) { deliver(p); });
  if (connection_->state() == Connection::State::closed) went_down();
}

bool XotLink::send(std::span<const uint8_t> packet) {
  if (const std::string_view level = packet_level_name(packet); !level.empty()) {
    if (trace_) trace_(name_ + " " + std::string(level) + " not sent");
    return true; // taken, as a packet that has gone: XOT has no packet level as a whole
  }
  note_call_request(packet);
  if (!up_ || !connection_->send(packet)) return false;
  if (capture_) capture_->xot_packet(true, packet.data(), packet.size());
  return true;
}

void XotLink::went_down() {
  if (down_reported_ || !up_) return;
  down_reported_ = true;
  up_ = false;
  if (trace_) {
    const bool cut = connection_->fault() != Fault::none;
    trace_(name_ + (cut ? " peer " : " connection to ") + connection_->peer() +
           (cut ? " cut off: " : " lost: ") + connection_->reason());
  }
  if (upper_) upper_->link_down(connection_->reason().c_str());
}

} // namespace velmard::xot
