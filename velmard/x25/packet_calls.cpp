// The packet layer: call set-up and clearing.
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

// ---------------------------------------------------------------- call set-up

void PacketLayer::take_incoming_call(const Packet &p) {
  const int c = free_channel_for_incoming();
  if (c < 0) {
    refuse_incoming_call(p);
    return;
  }
  Channel &ch = channels_[c];
  ch = Channel{};
  ch.lcn = p.lcn;
  CallInfo &call = ch.call;
  call.calling = p.calling;
  call.called = p.called;
  call.user_data = p.user_data;
  call.fast_select = p.facilities.fast_select;
  call.fast_select_restricted = p.facilities.fast_select_restricted;
  // What the caller asked for; the called end's tx is the "from called" direction.
  const Facilities &f = p.facilities;
  call.tx_packet_size = f.has_packet_size ? f.packet_size_from_called : kDefaultPacketSize;
  call.rx_packet_size = f.has_packet_size ? f.packet_size_from_calling : kDefaultPacketSize;
  call.tx_window = f.has_window_size ? f.window_from_called : kDefaultWindow;
  call.rx_window = f.has_window_size ? f.window_from_calling : kDefaultWindow;
  // Whether they were asked at all decides whether accept() answers with them.
  ch.asked_packet_size = f.has_packet_size;
  ch.asked_window = f.has_window_size;
  go(c, ChannelState::incoming, "incoming-call");
  const CallInfo info = call;
  post([this, c, info] { listener_->on_incoming_call(c, info); });
}

void PacketLayer::refuse_incoming_call(const Packet &p) {
  const uint8_t cause = config_.role == Role::dte
                            ? static_cast<uint8_t>(clear_cause::kDteSpecific + 1)
                            : clear_cause::kNumberBusy;
  clear_unassigned(p.lcn, cause, diag::kNoLogicalChannel);
  trace_lcn(p.lcn, "p1->p1 incoming-call refused");
}

CallResult PacketLayer::call(int channel, std::string_view called,
                             std::span<const uint8_t> user_data, std::string_view calling) {
  const bool hold = link_state_ != LinkState::ready;
  if (hold && config_.hold_calls_ms <= 0) return {Result::not_ready, -1};
  if (channel == -1) {
    channel = free_channel_for_call();
    if (channel < 0) return {Result::no_channel, -1};
  }
  if (!valid_channel(channel)) return {Result::bad_channel, -1};
  Channel &ch = channels_[channel];
  if (ch.state != ChannelState::ready && ch.state != ChannelState::cleared)
    return {Result::bad_state, -1};
  if (calling.empty()) calling = config_.address;
  if (!valid_address(called) || !valid_address(calling)) return {Result::bad_address, -1};
  if (user_data.size() >
      (wants_fast_select(user_data.size()) ? kMaxFastSelectUserData : kMaxCallUserData))
    return {Result::too_long, -1};
  // A held call takes its logical channel when it goes; the longest number gives the size.
  const int lcn = hold ? kLastLcn : free_lcn();
  if (lcn == 0) return {Result::no_channel, -1};
  const Packet request = call_request_packet(lcn, called, calling, user_data);
  if (!fits(request)) return {Result::too_long, -1};
  ch = Channel{};
  ch.call.called = std::string(called);
  ch.call.calling = std::string(calling);
  ch.call.user_data.assign(user_data.begin(), user_data.end());
  ch.call.fast_select = wants_fast_select(user_data.size());
  ch.call.tx_packet_size = ch.call.rx_packet_size = config_.packet_size;
  ch.call.tx_window = ch.call.rx_window = config_.window;
  if (hold) {
    // The link or the restart is still under way: the call goes once the packet level is
    // ready, or ends as the link's loss if that takes longer than hold_calls_ms.
    ch.held = true;
    ch.hold_deadline = now_ + config_.hold_calls_ms;
    go(channel, ChannelState::calling, "call-held");
  } else {
    ch.lcn = lcn;
    ch.call_deadline = now_ + config_.t21_ms;
    send_packet(request);
    go(channel, ChannelState::calling, "call-request");
  }
  deliver();
  return {Result::ok, channel};
}

bool PacketLayer::wants_fast_select(size_t user_data) const {
  return config_.fast_select == FastSelect::always ||
         (config_.fast_select == FastSelect::automatic && user_data > kMaxCallUserData);
}

Packet PacketLayer::call_request_packet(int lcn, std::string_view called, std::string_view calling,
                                        std::span<const uint8_t> user_data) const {
  Facilities fac;
  fac.fast_select = wants_fast_select(user_data.size());
  if (config_.packet_size != kDefaultPacketSize || config_.propose_facilities) {
    fac.has_packet_size = true;
    fac.packet_size_from_called = fac.packet_size_from_calling =
        static_cast<uint16_t>(config_.packet_size);
  }
  if (config_.window != kDefaultWindow || config_.propose_facilities) {
    fac.has_window_size = true;
    fac.window_from_called = fac.window_from_calling = static_cast<uint8_t>(config_.window);
  }
  return make_call_request(static_cast<uint16_t>(lcn), called, calling, fac, user_data);
}

// The packet level is ready: the calls held for it go, in channel order.
void PacketLayer::send_held_calls() {
  for (int c = 0; c < kChannels; ++c) {
    Channel &ch = channels_[c];
    if (ch.state != ChannelState::calling || !ch.held) continue;
    ch.held = false;
    ch.hold_deadline = -1;
    const int lcn = free_lcn();
    if (lcn == 0) {
      end_call(c, "no-logical-channel", ClearOrigin::clear_indication, clear_cause::kNumberBusy,
               diag::kNoLogicalChannel);
      continue;
    }
    ch.lcn = lcn;
    ch.call_deadline = now_ + config_.t21_ms;
    send_packet(call_request_packet(lcn, ch.call.called, ch.call.calling, ch.call.user_data));
    go(c, ChannelState::calling, "call-request");
  }
}

// A held call whose packet level did not come up in time ends here, as the link's loss would
// end it; no packet of it ever went, so there is no cause or diagnostic to tell.
void PacketLayer::hold_timed_out(int c) {
  Channel &ch = channels_[c];
  ch.held = false;
  release(c);
  ch.clear = ClearInfo{ClearOrigin::hold_timeout, 0, 0, {}};
  go(c, ChannelState::cleared, "hold-timeout");
  const ClearInfo info = ch.clear;
  post([this, c, info] { listener_->on_cleared(c, info); });
}

void PacketLayer::connect_outgoing(int c, const Packet &p) {
  Channel &ch = channels_[c];
  const Facilities &f = p.facilities;
  // The calling end sends in the "from calling" direction.
  if (f.has_packet_size) {
    const int tx = f.packet_size_from_calling, rx = f.packet_size_from_called;
    if (!in_band(tx, ch.call.tx_packet_size, kDefaultPacketSize) ||
        !in_band(rx, ch.call.rx_packet_size, kDefaultPacketSize)) {
      start_clear(c, procedure_clear_cause(), diag::kFacilityParameterNotAllowed, {}, 0,
                  "clear-request", ClearOrigin::procedure_error);
      return;
    }
    ch.call.tx_packet_size = tx;
    ch.call.rx_packet_size = rx;
  }
  if (f.has_window_size) {
    const int tx = f.window_from_calling, rx = f.window_from_called;
    if (!in_band(tx, ch.call.tx_window, kDefaultWindow) ||
        !in_band(rx, ch.call.rx_window, kDefaultWindow)) {
      start_clear(c, procedure_clear_cause(), diag::kFacilityParameterNotAllowed, {}, 0,
                  "clear-request", ClearOrigin::procedure_error);
      return;
    }
    ch.call.tx_window = tx;
    ch.call.rx_window = rx;
  }
  ch.accept_data = p.user_data;
  ch.call_deadline = -1;
  zero_flow(ch);
  go(c, ChannelState::connected, "call-connected");
  const std::vector<uint8_t> data = ch.accept_data;
  post([this, c, data] {
    listener_->on_call_connected(c, data);
    listener_->on_send_ready(c);
  });
}

Result PacketLayer::listen(int channel) {
  if (!valid_channel(channel)) return Result::bad_channel;
  Channel &ch = channels_[channel];
  if (ch.state != ChannelState::ready && ch.state != ChannelState::cleared &&
      ch.state != ChannelState::waiting)
    return Result::bad_state;
  if (ch.state != ChannelState::waiting) {
    ch = Channel{};
    go(channel, ChannelState::waiting, "listen");
  }
  return Result::ok;
}

Result PacketLayer::stop_listening(int channel) {
  if (!valid_channel(channel)) return Result::bad_channel;
  if (channels_[channel].state != ChannelState::waiting) return Result::bad_state;
  go(channel, ChannelState::ready, "stop-listening");
  return Result::ok;
}

Result PacketLayer::accept(int channel, std::span<const uint8_t> data) {
  if (!valid_channel(channel)) return Result::bad_channel;
  Channel &ch = channels_[channel];
  if (ch.state != ChannelState::incoming) return Result::bad_state;
  if (!can_answer()) return Result::not_ready;
  if (ch.call.fast_select_restricted) return Result::bad_state; // may only be cleared
  if (!data.empty() && !ch.call.fast_select) return Result::no_fast_select;
  if (data.size() > kMaxFastSelectUserData) return Result::too_long;

  Facilities fac;
  bool any = false;
  CallInfo &call = ch.call;
  // propose_facilities: both always go, the defaults when the call asked for none (XOT).
  if (ch.asked_packet_size || config_.propose_facilities) {
    call.tx_packet_size = negotiate(call.tx_packet_size, config_.packet_size, kDefaultPacketSize);
    call.rx_packet_size = negotiate(call.rx_packet_size, config_.packet_size, kDefaultPacketSize);
    fac.has_packet_size = true;
    fac.packet_size_from_called = static_cast<uint16_t>(call.tx_packet_size);
    fac.packet_size_from_calling = static_cast<uint16_t>(call.rx_packet_size);
    any = true;
  }
  if (ch.asked_window || config_.propose_facilities) {
    call.tx_window = negotiate(call.tx_window, config_.window, kDefaultWindow);
    call.rx_window = negotiate(call.rx_window, config_.window, kDefaultWindow);
    fac.has_window_size = true;
    fac.window_from_called = static_cast<uint8_t>(call.tx_window);
    fac.window_from_calling = static_cast<uint8_t>(call.rx_window);
    any = true;
  }
  const Packet accepted =
      make_call_accepted(static_cast<uint16_t>(ch.lcn), any ? &fac : nullptr, data);
  if (!fits(accepted)) return Result::too_long;
  send_packet(accepted);
  zero_flow(ch);
  go(channel, ChannelState::connected, "call-accepted");
  post([this, channel] {
    listener_->on_call_accepted(channel);
    listener_->on_send_ready(channel);
  });
  deliver();
  return Result::ok;
}

void PacketLayer::call_timed_out(int c) {
  start_clear(c, procedure_clear_cause(), diag::kTimerIncomingCall, {}, 0, "call-timeout",
              ClearOrigin::call_timeout);
}

// ---------------------------------------------------------------- clearing

Result PacketLayer::clear(int channel, int cause, int64_t timeout_ms) {
  if (cause < 0 || cause > 7) return Result::bad_clear_cause;
  return clear_with(channel, static_cast<uint8_t>(clear_cause::kDteSpecific + cause), 0, {},
                    timeout_ms);
}

Result PacketLayer::clear_with(int channel, uint8_t x25_cause, uint8_t diagnostic,
                               std::span<const uint8_t> user_data, int64_t timeout_ms) {
  if (!valid_channel(channel)) return Result::bad_channel;
  Channel &ch = channels_[channel];
  if (ch.state == ChannelState::calling && ch.held) { // it never left: nothing to clear
    ch.held = false;
    release(channel);
    go(channel, ChannelState::ready, "call-withdrawn");
    post([this, channel] { listener_->on_clear_confirmed(channel); });
    deliver();
    return Result::ok;
  }
  switch (ch.state) {
  case ChannelState::cleared: acknowledge(channel); return Result::ok;
  case ChannelState::waiting: go(channel, ChannelState::ready, "stop-listening"); return Result::ok;
  case ChannelState::calling:
  case ChannelState::incoming:
  case ChannelState::connected: break;
  default: return Result::bad_state;
  }
  if (user_data.size() > kMaxFastSelectUserData ||
      !fits(make_clear_request(static_cast<uint16_t>(ch.lcn), x25_cause, diagnostic, user_data)))
    return Result::too_long;
  if (!can_answer()) return Result::not_ready;
  start_clear(channel, x25_cause, diagnostic, user_data, timeout_ms, "clear-request", std::nullopt);
  deliver();
  return Result::ok;
}

void PacketLayer::start_clear(int c, uint8_t cause, uint8_t diagnostic,
                              std::span<const uint8_t> user_data, int64_t timeout_ms,
                              std::string_view event, std::optional<ClearOrigin> report) {
  Channel &ch = channels_[c];
  send_packet(make_clear_request(static_cast<uint16_t>(ch.lcn), cause, diagnostic, user_data));
  ch.call_deadline = ch.reset_deadline = -1;
  ch.resetting = false;
  arm_clear_timer(ch, timeout_ms > 0 ? timeout_ms : 0);
  ch.report = report;
  ch.clear = ClearInfo{report.value_or(ClearOrigin::clear_indication), cause, diagnostic, {}};
  go(c, ChannelState::clearing, event);
}

// A fault in the other side's packets: during call set-up the call is cleared, during data
// transfer it is reset, both with the diagnostic that names the fault.
void PacketLayer::procedure_error(int c, uint8_t diagnostic) {
  switch (channels_[c].state) {
  case ChannelState::calling:
  case ChannelState::incoming:
    start_clear(c, procedure_clear_cause(), diagnostic, {}, 0, "clear-request",
                ClearOrigin::procedure_error);
    return;
  case ChannelState::connected:
    if (!channels_[c].resetting)
      start_reset(c, procedure_reset_cause(), diagnostic, "reset-request");
    return;
  default: return;
  }
}

void PacketLayer::clear_done(int c, std::string_view event) {
  Channel &ch = channels_[c];
  const std::optional<ClearOrigin> report = ch.report;
  release(c);
  if (report) {
    ch.clear.origin = *report;
    go(c, ChannelState::cleared, event);
    const ClearInfo info = ch.clear;
    post([this, c, info] { listener_->on_cleared(c, info); });
  } else {
    go(c, ChannelState::ready, event);
    post([this, c] { listener_->on_clear_confirmed(c); });
  }
}

void PacketLayer::cleared_by_peer(int c, const Packet &p) {
  Channel &ch = channels_[c];
  send_packet(make_simple(PacketType::clear_confirmation, static_cast<uint16_t>(ch.lcn)));
  end_call(c, "clear-indication", ClearOrigin::clear_indication, p.cause, p.diagnostic,
           p.user_data);
}

// The call ends without a clearing of this end's: the channel reports cleared with a cause.
void PacketLayer::end_call(int c, std::string_view event, ClearOrigin origin, uint8_t cause,
                           uint8_t diagnostic, std::span<const uint8_t> user_data) {
  Channel &ch = channels_[c];
  release(c);
  ch.clear = ClearInfo{origin, cause, diagnostic, {user_data.begin(), user_data.end()}};
  char line[96];
  std::snprintf(line, sizeof line, "%.*s cause 0x%02x diag %d", int(event.size()), event.data(),
                cause, diagnostic);
  go(c, ChannelState::cleared, line);
  const ClearInfo info = ch.clear;
  post([this, c, info] { listener_->on_cleared(c, info); });
}

// T23: the clear request goes again once before the call is given up. With no time-out given
// that is after T23, and the call ends when T23 runs out again; a time-out the caller gives
// (the console's) is the whole wait, and the clear request goes again at its half.
void PacketLayer::arm_clear_timer(Channel &ch, int64_t timeout_ms) {
  if (timeout_ms > 0) {
    ch.clear_wait = timeout_ms;
    ch.clear_again_after = timeout_ms / 2;
  } else {
    ch.clear_wait = 2 * config_.t23_ms;
    ch.clear_again_after = config_.t23_ms;
  }
  ch.clear_deadline = now_ + ch.clear_wait;
  ch.clear_again = ch.clear_again_after > 0 ? now_ + ch.clear_again_after : -1;
}

void PacketLayer::clear_again(int c) {
  Channel &ch = channels_[c];
  ch.clear_again = -1;
  send_packet(
      make_clear_request(static_cast<uint16_t>(ch.lcn), ch.clear.x25_cause, ch.clear.diagnostic));
  char line[64];
  const std::string_view s = state_code(ChannelState::clearing);
  std::snprintf(line, sizeof line, "x25 ch %d %.*s->%.*s clear-request again", c, int(s.size()),
                s.data(), int(s.size()), s.data());
  trace(line);
}

void PacketLayer::clear_timed_out(int c) {
  Channel &ch = channels_[c];
  const uint8_t cause = ch.clear.x25_cause, diagnostic = ch.clear.diagnostic;
  release(c);
  ch.clear = ClearInfo{ClearOrigin::clear_timeout, cause, diagnostic, {}};
  go(c, ChannelState::cleared, "clear-timeout");
  const ClearInfo info = ch.clear;
  post([this, c, info] { listener_->on_cleared(c, info); });
}

void PacketLayer::acknowledge(int c) {
  go(c, ChannelState::ready, "cleared-reported");
  channels_[c] = Channel{};
}

void PacketLayer::acknowledge_cleared(int channel) {
  if (valid_channel(channel) && channels_[channel].state == ChannelState::cleared)
    acknowledge(channel);
}

} // namespace x25
