#include "lapb/lapb.h"

namespace lapb {

const char *state_name(State) {
  return "disconnected";
}
const char *down_reason_name(DownReason) {
  return "n2-exhausted";
}
const char *frame_kind_name(FrameKind) {
  return "invalid";
}
Frame decode_frame(const uint8_t *, size_t, bool, size_t) {
  return {};
}

Lapb::Lapb(const Config &config, Callbacks callbacks) : cfg_(config), cb_(std::move(callbacks)) {}
void Lapb::start(int64_t) {}
void Lapb::stop(int64_t) {}
void Lapb::reset() {}
void Lapb::on_line_bytes(const uint8_t *, size_t, int64_t) {}
void Lapb::tick(int64_t) {}
int64_t Lapb::deadline_ms() const {
  return -1;
}
void Lapb::flush() {}
bool Lapb::send(const uint8_t *, size_t) {
  return false;
}
bool Lapb::can_send() const {
  return false;
}
bool Lapb::all_acknowledged() const {
  return true;
}
void Lapb::set_busy(bool) {}
void Lapb::set_xon_xoff(bool) {}

} // namespace lapb
