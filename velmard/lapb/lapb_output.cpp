// The LAPB link: sequence numbers, received I-frames, and the output path.
#include "lapb/lapb.h"
#include "lapb/lapb_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {

using namespace detail;

// ---- shared pieces ----

bool Lapb::take_nr(const Frame &f) {
  const size_t acked = seq_distance(va_, f.nr);
  if (acked > sent_) {
    frame_rejected(f, fault_z);
    return false;
  }
  for (size_t i = 0; i < acked; ++i)
    queue_.pop_front();
  sent_ -= acked;
  next_ = next_ > acked ? next_ - acked : 0;
  checkpoint_frames_ = checkpoint_frames_ > acked ? checkpoint_frames_ - acked : 0;
  va_ = f.nr;
  if (acked > 0) resets_ = 0;
  if (acked > 0 && state_ == State::information_transfer) update_t1(true);
  return true;
}

void Lapb::take_i_frame(const Frame &f) {
  if (own_busy_) {
    discarded_busy_ = true;
    send_s(FrameKind::rnr, false, f.pf);
    ack_pending_ = false;
    return;
  }
  if (f.ns != vr_) {
    // How far past the awaited frame this one is. In the reject condition a frame no further on
    // than the last one seen means the peer has started again from an earlier frame (our REJ or
    // its own recovery) and lost the awaited one once more: ask again at once rather than leave
    // it to the peer's T1.
    const auto ahead = static_cast<uint8_t>(seq_distance(vr_, f.ns));
    const bool again = rej_sent_ && ahead <= rej_ahead_;
    rej_ahead_ = ahead;
    if (!rej_sent_ || again) {
      rej_sent_ = true;
      ++stats_.rej_sent;
      send_s(FrameKind::rej, false, f.pf);
      transition(state_, again ? "rej-sent-again" : "rej-sent");
    } else if (f.pf) {
      send_s(FrameKind::rr, false, true);
      ack_pending_ = false;
    }
    return;
  }
  vr_ = static_cast<uint8_t>((vr_ + 1) % cfg_.modulo);
  rej_sent_ = false;
  resets_ = 0; // the link carries frames again
  if (!ack_pending_) ack_due_ = now_ + cfg_.t2_ms;
  // A peer that has sent a whole window waits for N(R): no T2 then, the RR goes in this pass.
  if ((vr_ - nr_sent_ + cfg_.modulo) % cfg_.modulo >= cfg_.window) ack_due_ = now_;
  ack_pending_ = true;
  ++stats_.i_received;
  events_.post([this, packet = std::vector<uint8_t>(f.info, f.info + f.info_len)] {
    if (upper_) upper_->on_packet(packet);
  });
  if (f.pf) answer_poll();
}

void Lapb::answer_poll() {
  send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, false, true);
  ack_pending_ = false;
}

void Lapb::send_pending() {
  if (!is_up()) return;
  if (state_ == State::information_transfer) {
    while (!hold_i_ && !peer_busy_ && next_ < queue_.size() &&
           next_ < static_cast<size_t>(cfg_.window) && backlog() < kOutHighWater) {
      send_i(next_);
      ++next_;
      sent_ = std::max(sent_, next_);
    }
  }
  update_checkpoint();
  if (ack_pending_ && now_ >= ack_due_)
    send_s(own_busy_ ? FrameKind::rnr : FrameKind::rr, false, false);
}

bool Lapb::checkpoint_wanted() const {
  return state_ == State::information_transfer && unpolled_ && !poll_out_ && sent_ > 0 &&
         next_ == sent_ && (next_ >= queue_.size() || next_ >= static_cast<size_t>(cfg_.window));
}

void Lapb::update_checkpoint() {
  // The delay counts from the moment our frames have left the line: at a low line speed a frame
  // takes long to go out, and the peer cannot answer before it has the whole frame.
  if (!checkpoint_wanted() || backlog() > 0)
    poll_due_ = -1;
  else if (poll_due_ < 0)
    poll_due_ = now_ + cfg_.poll_delay_ms;
  if (poll_due_ >= 0 && now_ >= poll_due_) {
    poll_due_ = -1;
    checkpoint_sent();
  }
}

void Lapb::send_i(size_t index) {
  const std::vector<uint8_t> &p = queue_[index];
  uint8_t control[2];
  const auto ns = static_cast<uint8_t>((va_ + index) % cfg_.modulo);
  const size_t header = 1 + encode_control(control, FrameKind::i, false, ns, vr_, cfg_.modulo);
  std::vector<uint8_t> frame(p.size() + header);
  frame[0] = command_address();
  nr_sent_ = vr_;
  std::copy(control, control + (header - 1), frame.begin() + 1);
  std::copy(p.begin(), p.end(), frame.begin() + static_cast<std::ptrdiff_t>(header));
  unpolled_ = true;
  if (index < sent_)
    ++stats_.i_resent;
  else
    ++stats_.i_sent;
  ack_pending_ = false;
  poll_due_ = -1; // the checkpoint waits for this frame to leave the line
  send_frame(frame.data(), frame.size());
  if (!t1_.running()) start_t1();
}

void Lapb::send_s(FrameKind kind, bool command, bool pf) {
  uint8_t frame[3] = {command ? command_address() : response_address(), 0, 0};
  const size_t n = 1 + encode_control(frame + 1, kind, pf, 0, vr_, cfg_.modulo);
  nr_sent_ = vr_;
  ack_pending_ = false; // every supervisory frame carries N(R) = V(R)
  send_frame(frame, n);
}

void Lapb::send_u(FrameKind kind, bool command, bool pf) {
  if (kind != FrameKind::sabm && kind != FrameKind::disc && kind != FrameKind::dm &&
      kind != FrameKind::ua)
    return;
  uint8_t frame[3] = {command ? command_address() : response_address(), 0, 0};
  const size_t n = 1 + encode_control(frame + 1, kind, pf, 0, 0, cfg_.modulo);
  send_frame(frame, n);
}

void Lapb::send_frmr(bool final) {
  ++stats_.frmr_sent;
  uint8_t frame[7] = {response_address(), static_cast<uint8_t>(kFrmr | (final ? kPf : 0))};
  std::copy(frmr_info_, frmr_info_ + frmr_info_len_, frame + 2);
  send_frame(frame, 2 + frmr_info_len_);
}

void Lapb::send_frame(const uint8_t *data, size_t n) {
  ++stats_.frames_sent;
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  hdlc::encode(data, n, cfg_.xon_xoff, out_);
  write_out();
}

void Lapb::write_out() {
  while (out_pos_ < out_.size() && cb_.write_line) {
    const size_t n = cb_.write_line(out_.data() + out_pos_, out_.size() - out_pos_);
    if (n == 0) break;
    out_pos_ += std::min(n, out_.size() - out_pos_);
    written_ += n;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  } else if (out_pos_ > 4096) {
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
}

void Lapb::start_t1() {
  t1_.start(now_, cfg_.t1_ms);
  t1_on_wire_ = on_wire();
}

size_t Lapb::backlog() const {
  return pending_out() + (cb_.line_pending ? cb_.line_pending() : 0);
}

uint64_t Lapb::on_wire() const {
  const uint64_t held = cb_.line_pending ? cb_.line_pending() : 0;
  return written_ > held ? written_ - held : 0;
}

void Lapb::update_t1(bool progress) {
  // In information transfer T1 runs while I-frames are outstanding, the peer is busy (to poll
  // it) or our poll is unanswered; an acknowledgement that moves V(A) starts it afresh.
  if (sent_ == 0 && !peer_busy_ && !poll_out_)
    t1_.stop();
  else if (progress || !t1_.running())
    start_t1();
}

void Lapb::clear_link() {
  queue_.clear();
  sent_ = next_ = 0;
  va_ = vr_ = 0;
  nr_sent_ = 0;
  retries_ = 0;
  peer_busy_ = false;
  rej_sent_ = false;
  rej_ahead_ = 0;
  ack_pending_ = false;
  discarded_busy_ = false;
  poll_out_ = false;
  unpolled_ = false;
  checkpoint_frames_ = 0;
  poll_due_ = -1;
  ua_awaited_ = false;
  hold_i_ = false;
  t1_.stop();
}

void Lapb::transition(State to, const char *event) {
  if (cb_.trace) {
    std::string line = "lapb ";
    line += cfg_.dte ? "dte " : "dce ";
    line += state_name(state_);
    line += "->";
    line += state_name(to);
    line += ' ';
    line += event;
    cb_.trace(line);
  }
  state_ = to;
}

} // namespace lapb
