#include "lapb/lapb_link.h"

namespace lapb {

LapbLink::LapbLink(velmard::Line &line, const Config &config, TraceFn trace)
    : line_(line), trace_(std::move(trace)),
      lapb_(config,
            Lapb::Callbacks{[this](const uint8_t *p, size_t n) { return line_.write(p, n); },
                            [this](const std::string &l) {
                              if (trace_) trace_(l);
                            },
                            [this] { return line_.backlog(); }}) {
  lapb_.set_events(this);
}

void LapbLink::start(int64_t now_ms) {
  now_ = now_ms;
  running_ = true;
  lapb_.start(now_ms);
}

void LapbLink::stop(int64_t now_ms) {
  running_ = false;
  now_ = now_ms;
  relink_at_ = -1;
  upper_ = nullptr; // no more events
  lapb_.stop(now_ms);
  lapb_.flush();
}

void LapbLink::line_dropped(int64_t now_ms) {
  now_ = now_ms;
  lapb_.reset();
  link_down("line dropped");
}

void LapbLink::service(int64_t now_ms) {
  now_ = now_ms;
  uint8_t buf[512];
  for (int i = 0; i < 64; ++i) {
    const size_t n = line_.read(buf, sizeof buf);
    if (n == 0) break;
    lapb_.on_line_bytes(buf, n, now_ms);
  }
  lapb_.tick(now_ms);
  if (running_ && relink_at_ >= 0 && now_ms >= relink_at_) {
    relink_at_ = -1;
    lapb_.start(now_ms);
  }
}

int64_t LapbLink::deadline_ms() const {
  int64_t d = lapb_.deadline_ms();
  if (relink_at_ >= 0 && (d < 0 || relink_at_ < d)) d = relink_at_;
  return d;
}

bool LapbLink::send(std::span<const uint8_t> packet) {
  return lapb_.send(packet.data(), packet.size());
}

void LapbLink::link_up() {
  if (trace_) trace_("link up");
  // Up by the peer's set-up: a relink still to come would only reset it (and the peer would
  // answer in kind).
  relink_at_ = -1;
  if (upper_) upper_->link_up();
}

void LapbLink::link_down(const char *why) {
  if (trace_) trace_(std::string("link down: ") + why);
  if (running_) relink_at_ = now_ + kRelinkMs;
  if (upper_) upper_->link_down(why);
}

void LapbLink::link_reset(const char *why, std::vector<std::vector<uint8_t>> unacknowledged) {
  if (trace_) trace_(std::string("link reset: ") + why);
  if (upper_) upper_->link_reset(why, std::move(unacknowledged));
}

void LapbLink::on_packet(std::span<const uint8_t> packet) {
  if (upper_) upper_->on_packet(packet);
}

} // namespace lapb
