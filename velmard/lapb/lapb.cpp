// The LAPB link: construction and the entry points the port drives. Frames received are
// handled by state in lapb_input.cpp, the transitions are in lapb_transitions.cpp and the
// output path and sequence numbers in lapb_output.cpp.
#include "lapb/lapb.h"
#include "lapb/lapb_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {

using namespace detail;

// ---- entry points ----

void Lapb::start(int64_t now_ms) {
  now_ = now_ms;
  if (is_up())
    reset_link("sabm-sent"); // the layer above hears of a reset, its calls go on
  else {
    clear_link();
    sabm_sent("sabm-sent");
  }
  events_.deliver();
}

void Lapb::stop(int64_t now_ms) {
  now_ = now_ms;
  if (state_ == State::disconnected || state_ == State::disconnect_request) return;
  clear_link();
  send_u(FrameKind::disc, true, true);
  retries_ = 1;
  start_t1();
  transition(State::disconnect_request, "disc-sent");
  events_.deliver();
}

void Lapb::reset() {
  clear_link();
  resetting_ = false;
  decoder_.reset();
  out_.clear();
  out_pos_ = 0;
  if (state_ != State::disconnected) transition(State::disconnected, "line-reset");
}

void Lapb::on_line_bytes(const uint8_t *data, size_t n, int64_t now_ms) {
  now_ = now_ms;
  decoder_.feed(data, n, [this](const uint8_t *p, size_t m) {
    on_frame(p, m);
    events_.deliver();
  });
  send_pending();
  write_out();
  events_.deliver();
}

void Lapb::tick(int64_t now_ms) {
  now_ = now_ms;
  write_out();
  if (t1_.expired(now_)) {
    if (backlog() > 0 && on_wire() != t1_on_wire_) {
      // Our own frames are still going out on a slow line: not the peer's silence.
      start_t1();
    } else {
      ++stats_.t1_expiries;
      on_t1_expiry();
    }
  }
  send_pending();
  write_out();
  events_.deliver();
}

int64_t Lapb::deadline_ms() const {
  int64_t d = t1_.due_ms();
  const bool waiting_i = state_ == State::information_transfer && !peer_busy_ &&
                         next_ < queue_.size() && next_ < static_cast<size_t>(cfg_.window);
  // Output the line did not take, or I-frames waiting only for the line to drain, or our last
  // frames still leaving the line (the checkpoint poll's delay starts once they have).
  const bool draining = checkpoint_wanted() && poll_due_ < 0;
  if (pending_out() > 0 || (waiting_i && backlog() > 0) || draining) {
    const int64_t w = now_ + kWriteRetryMs;
    d = d < 0 ? w : std::min(d, w);
  }
  if (ack_pending_ && is_up()) d = d < 0 ? ack_due_ : std::min(d, ack_due_);
  if (poll_due_ >= 0 && checkpoint_wanted()) d = d < 0 ? poll_due_ : std::min(d, poll_due_);
  return d;
}

void Lapb::flush() {
  write_out();
  send_pending();
  write_out();
}

bool Lapb::send(const uint8_t *data, size_t n) {
  if (!can_send() || n == 0 || n > cfg_.n1) return false;
  queue_.emplace_back(data, data + n);
  send_pending();
  write_out();
  return true;
}

bool Lapb::can_send() const {
  return is_up() && queue_.size() < cfg_.queue_limit;
}

bool Lapb::all_acknowledged() const {
  return queue_.empty();
}

void Lapb::set_busy(bool busy) {
  if (busy == own_busy_) return;
  own_busy_ = busy;
  if (is_up()) busy_changed();
}

void Lapb::set_xon_xoff(bool on) {
  cfg_.xon_xoff = on;
  decoder_.set_xon_xoff(on);
}

} // namespace lapb
