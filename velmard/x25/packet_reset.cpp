// The packet layer: reset and restart.
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

// ---------------------------------------------------------------- reset

Result PacketLayer::reset(int channel, uint8_t cause, uint8_t diagnostic) {
  if (!valid_channel(channel)) return Result::bad_channel;
  Channel &ch = channels_[channel];
  if (ch.state != ChannelState::connected) return Result::bad_state;
  if (link_state_ != LinkState::ready) return Result::not_ready;
  if (ch.resetting) return Result::busy;
  start_reset(channel, cause, diagnostic, "reset-request");
  deliver();
  return Result::ok;
}

void PacketLayer::start_reset(int c, uint8_t cause, uint8_t diagnostic, std::string_view event) {
  Channel &ch = channels_[c];
  send_packet(make_reset_request(static_cast<uint16_t>(ch.lcn), cause, diagnostic));
  zero_flow(ch);
  ch.resetting = true;
  ch.reset_deadline = now_ + config_.t22_ms;
  ch.reset_sent_again = false;
  ch.reset_cause = cause;
  ch.reset_diagnostic = diagnostic;
  char line[96];
  std::snprintf(line, sizeof line, "x25 ch %d d1->%s %.*s diag %d", c,
                config_.role == Role::dte ? "d2" : "d3", int(event.size()), event.data(),
                diagnostic);
  trace(line);
  const ResetInfo info{cause, diagnostic, false};
  post([this, c, info] { listener_->on_reset(c, info); });
}

void PacketLayer::reset_confirmed(int c, std::string_view event) {
  Channel &ch = channels_[c];
  ch.resetting = false;
  ch.reset_deadline = -1;
  char line[96];
  std::snprintf(line, sizeof line, "x25 ch %d %s->d1 %.*s", c,
                config_.role == Role::dte ? "d2" : "d3", int(event.size()), event.data());
  trace(line);
  if (ch.receiver_busy)
    send_packet(make_flow(PacketType::rnr, static_cast<uint16_t>(ch.lcn), ch.vr, config_.modulo));
  post([this, c] { listener_->on_send_ready(c); });
}

void PacketLayer::peer_reset(int c, const Packet &p) {
  Channel &ch = channels_[c];
  if (ch.resetting) { // reset collision: both resets are complete, none is confirmed
    zero_flow(ch);
    reset_confirmed(c, "reset-collision");
    return;
  }
  send_packet(make_simple(PacketType::reset_confirmation, static_cast<uint16_t>(ch.lcn)));
  zero_flow(ch);
  char line[96];
  std::snprintf(line, sizeof line, "x25 ch %d d1->d1 reset-indication cause 0x%02x diag %d", c,
                p.cause, p.diagnostic);
  trace(line);
  if (ch.receiver_busy)
    send_packet(make_flow(PacketType::rnr, static_cast<uint16_t>(ch.lcn), ch.vr, config_.modulo));
  const ResetInfo info{p.cause, p.diagnostic, true};
  post([this, c, info] {
    listener_->on_reset(c, info);
    listener_->on_send_ready(c);
  });
}

// No confirmation of this end's reset: the call is cleared.
// T22 (T12) ran out: the reset request goes once more (it may have been lost, in a link reset
// say); when T22 runs out again the call is cleared.
void PacketLayer::reset_timed_out(int c) {
  Channel &ch = channels_[c];
  if (!ch.reset_sent_again) {
    ch.reset_sent_again = true;
    resend_reset(c, "reset-request again");
    return;
  }
  start_clear(c, procedure_clear_cause(), diag::kTimerResetIndication, {}, 0, "reset-timeout",
              ClearOrigin::reset_timeout);
}

// This end's reset request goes once more, with its cause and diagnostic; T22 (T12) counts
// from now.
void PacketLayer::resend_reset(int c, std::string_view event) {
  Channel &ch = channels_[c];
  ch.reset_deadline = now_ + config_.t22_ms;
  send_packet(
      make_reset_request(static_cast<uint16_t>(ch.lcn), ch.reset_cause, ch.reset_diagnostic));
  const char *d = config_.role == Role::dte ? "d2" : "d3";
  char line[96];
  std::snprintf(line, sizeof line, "x25 ch %d %s->%s %.*s", c, d, d, int(event.size()),
                event.data());
  trace(line);
}

// ---------------------------------------------------------------- restart

Result PacketLayer::restart() {
  if (link_state_ == LinkState::down) return Result::not_ready;
  end_all_calls(ClearOrigin::restart, "restart");
  start_restart("restart-request");
  deliver();
  return Result::ok;
}

void PacketLayer::start_restart(std::string_view event) {
  const uint8_t cause = config_.role == Role::dte ? 0x00 : 0x07; // network operational
  send_packet(make_restart_request(cause, 0));
  restart_deadline_ = now_ + config_.t20_ms;
  set_link(LinkState::restarting, event);
}

void PacketLayer::restart_done(std::string_view event) {
  restart_deadline_ = -1;
  set_link(LinkState::ready, event);
  send_held_calls();
  post([this] { listener_->on_ready(); });
}

void PacketLayer::peer_restart(const Packet &p) {
  char line[96];
  std::snprintf(line, sizeof line, "restart-indication cause 0x%02x diag %d", p.cause,
                p.diagnostic);
  set_link(LinkState::ready, line);
  end_all_calls(ClearOrigin::restart_indication, "restart-indication", p.cause, p.diagnostic);
  send_packet(make_simple(PacketType::restart_confirmation, 0));
  send_held_calls();
  const ResetInfo info{p.cause, p.diagnostic, true};
  post([this, info] { listener_->on_restart(info); });
  post([this] { listener_->on_ready(); });
}

void PacketLayer::restart_timed_out() {
  start_restart("restart-timeout");
}

// Every call ends: a clearing of this end's counts as done, every other call as cleared.
void PacketLayer::end_all_calls(ClearOrigin origin, std::string_view event, uint8_t cause,
                                uint8_t diagnostic) {
  unassigned_clears_.clear(); // a restart or a lost link ends those clearings too
  for (int c = 0; c < kChannels; ++c) {
    Channel &ch = channels_[c];
    if (ch.state == ChannelState::clearing)
      clear_done(c, event);
    else if (has_call(ch) && !ch.held) // a held call never reached the other end
      end_call(c, event, origin, cause, diagnostic);
  }
}

} // namespace x25
