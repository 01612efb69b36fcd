// The packet layer: data transfer, flow control and interrupts.
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

// ---------------------------------------------------------------- data transfer

bool PacketLayer::can_send(int channel) const {
  if (!valid_channel(channel)) return false;
  const Channel &ch = channels_[channel];
  return ch.state == ChannelState::connected && !ch.resetting && !ch.peer_busy &&
         link_state_ == LinkState::ready && !link_busy_ && refused_.empty() &&
         seq(ch.vs - ch.acked) < ch.call.tx_window;
}

void PacketLayer::send_data_packet(Channel &ch, std::span<const uint8_t> data, bool more, bool q) {
  const uint8_t pr = pr_to_send(ch);
  send_bytes(encode_data(static_cast<uint16_t>(ch.lcn), ch.vs, pr, more, q, data, config_.modulo));
  ch.vs = seq(ch.vs + 1);
  ch.pr_sent = pr;
}

size_t PacketLayer::send(int channel, std::span<const uint8_t> data, bool q) {
  size_t taken = 0;
  if (!valid_channel(channel)) return 0;
  Channel &ch = channels_[channel];
  const size_t size = static_cast<size_t>(ch.call.tx_packet_size);
  while (taken < data.size() && can_send(channel)) {
    const size_t n = std::min(size, data.size() - taken);
    const bool more = data.size() - taken > n;
    send_data_packet(ch, data.subspan(taken, n), more, q);
    taken += n;
  }
  deliver();
  return taken;
}

bool PacketLayer::end_sequence(int channel, bool q) {
  if (!can_send(channel)) return false;
  send_data_packet(channels_[channel], {}, false, q);
  deliver();
  return true;
}

// Takes the peer's P(R): it must lie between the lower window edge and the next P(S).
bool PacketLayer::take_pr(int c, uint8_t pr) {
  Channel &ch = channels_[c];
  if (seq(pr - ch.acked) > seq(ch.vs - ch.acked)) {
    start_reset(c, procedure_reset_cause(), diag::kInvalidPr, "reset-request");
    return false;
  }
  if (pr != ch.acked) {
    ch.acked = pr;
    if (!ch.peer_busy) post([this, c] { listener_->on_send_ready(c); });
  }
  return true;
}

void PacketLayer::receive_data(int c, const Packet &p) {
  Channel &ch = channels_[c];
  if (p.user_data.size() > static_cast<size_t>(ch.call.rx_packet_size)) {
    start_reset(c, procedure_reset_cause(), diag::kPacketTooLong, "reset-request");
    return;
  }
  if (p.ps != ch.vr || seq(p.ps - ch.pr_sent) >= ch.call.rx_window) {
    start_reset(c, procedure_reset_cause(), diag::kInvalidPs, "reset-request");
    return;
  }
  if (!take_pr(c, p.pr)) return;
  ch.vr = seq(ch.vr + 1);
  const bool more = p.m, q = p.q;
  if (listener_ && events_.idle()) {
    // Nothing waits to be heard before this data: it goes up from the packet itself.
    events_.deliver_first([&] { listener_->on_data(c, p.user_data, more, q); });
  } else {
    if (listener_) ch.undelivered += p.user_data.size();
    // The event owns its copy of the data (copied once, into it).
    post([this, c, data = p.user_data, more, q] {
      Channel &to = channels_[c];
      to.undelivered -= std::min(to.undelivered, data.size());
      listener_->on_data(c, data, more, q);
    });
  }
  deliver(); // an answer of the listener's carries the acknowledgement
  acknowledge(ch);
}

// How many packets received and not yet acknowledged make the RR go at once: half the
// window, so that the peer goes on sending on the other half while the RR is under way and
// gets its window back in large pieces, not a packet at a time; all of a window of 2 or less,
// where half would be an RR for every packet.
static int rr_at_once_after(int window) {
  return window > 2 ? (window + 1) / 2 : window;
}

// The RR may wait a little for a data packet of ours to carry P(R), but not once the peer has
// sent half its window (all of a small one).
void PacketLayer::acknowledge(Channel &ch) {
  if (config_.rr_delay_ms > 0 && seq(ch.vr - ch.pr_sent) < rr_at_once_after(ch.call.rx_window)) {
    if (ch.rr_due < 0) ch.rr_due = now_ + config_.rr_delay_ms;
    return;
  }
  send_rr_if_owed(ch);
}

// An RR for data received whose P(R) no packet of ours has carried yet.
void PacketLayer::send_rr_if_owed(Channel &ch) {
  ch.rr_due = -1;
  if (ch.state != ChannelState::connected || ch.resetting || ch.receiver_busy) return;
  const uint8_t pr = pr_to_send(ch);
  if (pr == ch.pr_sent) return;
  send_packet(make_flow(PacketType::rr, static_cast<uint16_t>(ch.lcn), pr, config_.modulo));
  ch.pr_sent = pr;
}

// The P(R) this end may send now. A P(R) lets the peer send up to P(R) + W - 1, so it is the
// next P(S) expected held back by as many packets as the listener's room lacks for a full
// window of full packets; never behind the P(R) sent already. The window and packet size are
// the call's, the arithmetic the call's numbering.
uint8_t PacketLayer::pr_to_send(const Channel &ch) const {
  if (!listener_) return ch.vr;
  const int c = static_cast<int>(&ch - channels_.data());
  const size_t room = listener_->receive_room(c);
  const size_t left = room > ch.undelivered ? room - ch.undelivered : 0;
  const size_t size = static_cast<size_t>(std::max(1, ch.call.rx_packet_size));
  const size_t window = static_cast<size_t>(std::max(1, ch.call.rx_window));
  const size_t fit = left / size; // full packets the room takes
  if (fit >= window) return ch.vr;
  const size_t held = window - fit;
  const size_t received = seq(ch.vr - ch.pr_sent); // taken since the last P(R) sent
  return held >= received ? ch.pr_sent : seq(ch.vr - static_cast<int>(held));
}

void PacketLayer::room_changed(int channel) {
  if (!valid_channel(channel)) return;
  Channel &ch = channels_[channel];
  if (link_state_ == LinkState::ready) acknowledge(ch);
  deliver();
}

void PacketLayer::receive_flow(int c, const Packet &p) {
  Channel &ch = channels_[c];
  if (!take_pr(c, p.pr)) return;
  const bool busy = p.type == PacketType::rnr;
  if (busy != ch.peer_busy) {
    ch.peer_busy = busy;
    char line[64];
    std::snprintf(line, sizeof line, "x25 ch %d peer %s", c, busy ? "busy" : "ready");
    trace(line);
    if (!busy) post([this, c] { listener_->on_send_ready(c); });
  }
}

void PacketLayer::set_receiver_busy(int channel, bool busy) {
  if (!valid_channel(channel)) return;
  Channel &ch = channels_[channel];
  if (ch.receiver_busy == busy) return;
  ch.receiver_busy = busy;
  char line[64];
  std::snprintf(line, sizeof line, "x25 ch %d receiver %s", channel, busy ? "busy" : "ready");
  trace(line);
  if (ch.state == ChannelState::connected && !ch.resetting && link_state_ == LinkState::ready) {
    const uint8_t pr = pr_to_send(ch);
    send_packet(make_flow(busy ? PacketType::rnr : PacketType::rr, static_cast<uint16_t>(ch.lcn),
                          pr, config_.modulo));
    ch.pr_sent = pr;
  }
}

void PacketLayer::set_link_busy(bool busy) {
  if (!busy) send_refused(); // the packets that wait go before any new data
  if (link_busy_ == busy) return;
  link_busy_ = busy;
  trace(busy ? "x25 link busy" : "x25 link ready");
  if (busy) return; // nothing to tell: this may come from inside the SendFn
  for (int c = 0; c < kChannels; ++c)
    if (channels_[c].state == ChannelState::connected)
      post([this, c] { listener_->on_send_ready(c); });
  deliver();
}

Result PacketLayer::interrupt(int channel, std::span<const uint8_t> data) {
  if (!valid_channel(channel)) return Result::bad_channel;
  Channel &ch = channels_[channel];
  if (ch.state != ChannelState::connected) return Result::bad_state;
  if (link_state_ != LinkState::ready) return Result::not_ready;
  if (ch.resetting || ch.interrupt_pending) return Result::busy;
  if (data.size() > kMaxInterruptData) return Result::too_long;
  send_packet(make_interrupt(static_cast<uint16_t>(ch.lcn), data));
  ch.interrupt_pending = true;
  ch.interrupt_deadline = now_ + config_.t26_ms;
  char line[64];
  std::snprintf(line, sizeof line, "x25 ch %d i1->i2 interrupt", channel);
  trace(line);
  return Result::ok;
}

void PacketLayer::receive_interrupt(int c, const Packet &p) {
  send_packet(
      make_simple(PacketType::interrupt_confirmation, static_cast<uint16_t>(channels_[c].lcn)));
  char line[64];
  std::snprintf(line, sizeof line, "x25 ch %d j1->j1 interrupt confirmed", c);
  trace(line);
  const std::vector<uint8_t> data = p.user_data;
  post([this, c, data] { listener_->on_interrupt(c, data); });
}

void PacketLayer::interrupt_confirmed(int c) {
  Channel &ch = channels_[c];
  if (!ch.interrupt_pending) {
    start_reset(c, procedure_reset_cause(), diag::kUnauthorizedInterruptConfirmation,
                "reset-request");
    return;
  }
  ch.interrupt_pending = false;
  ch.interrupt_deadline = -1;
  char line[64];
  std::snprintf(line, sizeof line, "x25 ch %d i2->i1 interrupt-confirmation", c);
  trace(line);
  post([this, c] { listener_->on_interrupt_confirmed(c); });
}

// T26 ran out: the interrupt was never confirmed. The call is reset (which ends the interrupt
// procedure too), so that the channel's interrupts are not blocked for good.
void PacketLayer::interrupt_timed_out(int c) {
  start_reset(c, procedure_reset_cause(), diag::kTimerExpired, "interrupt-timeout");
}

} // namespace x25
