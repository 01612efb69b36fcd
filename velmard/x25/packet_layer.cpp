#include "x25/packet_layer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {
    "ready", "waiting", "calling", "incoming", "connected", "clearing", "cleared"};
static_assert(kStateNames.size() == static_cast<size_t>(ChannelState::cleared) + 1);

constexpr int kDefaultPacketSize = 128;
constexpr int kDefaultWindow = 2;

uint8_t mod8(int v) {
  return static_cast<uint8_t>(v & 7);
}

// The value a called DTE answers for a requested one: towards the default, never beyond what
// this end allows, never outside the band between the request and the default.
int negotiate(int requested, int own, int standard) {
  const int lo = std::min(requested, standard);
  const int hi = std::max(requested, standard);
  return std::clamp(std::min(requested, own), lo, hi);
}

bool in_band(int answered, int requested, int standard) {
  return answered >= std::min(requested, standard) && answered <= std::max(requested, standard);
}

} // namespace

std::string_view channel_state_name(ChannelState s) {
  const auto i = static_cast<size_t>(s);
  return i < kStateNames.size() ? kStateNames[i] : "?";
}

PacketLayer::PacketLayer(Config config, SendFn send, Listener *listener, TraceFn trace)
    : config_(std::move(config)), send_(std::move(send)), listener_(listener),
      trace_(std::move(trace)) {
  if (packet_size_code(static_cast<unsigned>(config_.packet_size)) == 0 ||
      config_.packet_size > static_cast<int>(kMaxDataField))
    config_.packet_size = kDefaultPacketSize;
  // Data packets carry a three-octet header before the data field.
  while (config_.max_packet_bytes > 0 && config_.packet_size > 16 &&
         config_.packet_size + 3 > config_.max_packet_bytes)
    config_.packet_size /= 2;
  config_.window = std::clamp(config_.window, 1, 7);
}

PacketLayer::PacketLayer(Config config, stack::PacketLink &link, Listener *listener, TraceFn trace)
    : PacketLayer(std::move(config), SendFn{}, listener, std::move(trace)) {
  link_ = &link;
  link.set_events(this);
}

// ---------------------------------------------------------------- helpers

void PacketLayer::send_packet(const Packet &p) {
  send_bytes(encode(p));
}

void PacketLayer::send_bytes(std::vector<uint8_t> bytes) {
  if (link_state_ == LinkState::resetting) {
    held_out_.push_back(std::move(bytes)); // goes once the link is back
  } else if (link_ != nullptr) {
    if (!link_->send(bytes)) trace("x25 packet dropped: link queue full");
    // Data packets wait here while the link's queue is full, so that none is refused by the
    // link and lost; answers and clears still go.
    if (link_->is_up() && !link_->can_send()) set_link_busy(true);
  } else if (send_) {
    send_(bytes);
  }
}

bool PacketLayer::fits(const Packet &p) const {
  return config_.max_packet_bytes <= 0 ||
         encode(p).size() <= static_cast<size_t>(config_.max_packet_bytes);
}

void PacketLayer::post(std::function<void()> event) {
  if (listener_ == nullptr) return;
  events_.post([this, e = std::move(event)] {
    if (listener_ != nullptr) e();
  });
}

// Hands the events of the transitions just made to the listener, in order (stack::EventQueue).
void PacketLayer::deliver() {
  events_.deliver();
}

void PacketLayer::trace(std::string_view line) {
  if (trace_) trace_(line);
}

void PacketLayer::trace_lcn(int lcn, std::string_view what) {
  char line[96];
  std::snprintf(line, sizeof line, "x25 lcn %d %.*s", lcn, int(what.size()), what.data());
  trace(line);
}

std::string_view PacketLayer::state_code(ChannelState s) const {
  const bool dte = config_.role == Role::dte;
  switch (s) {
  case ChannelState::ready:
  case ChannelState::waiting:
  case ChannelState::cleared: return "p1";
  case ChannelState::calling: return dte ? "p2" : "p3";
  case ChannelState::incoming: return dte ? "p3" : "p2";
  case ChannelState::connected: return "p4";
  case ChannelState::clearing: return dte ? "p6" : "p7";
  }
  return "?";
}

std::string_view PacketLayer::link_code(LinkState s) const {
  switch (s) {
  case LinkState::down: return "down";
  case LinkState::restarting: return config_.role == Role::dte ? "r2" : "r3";
  case LinkState::ready: return "r1";
  case LinkState::resetting: return "link-reset";
  }
  return "?";
}

void PacketLayer::set_link(LinkState to, std::string_view event) {
  char line[96];
  std::snprintf(line, sizeof line, "x25 %.*s->%.*s %.*s", int(link_code(link_state_).size()),
                link_code(link_state_).data(), int(link_code(to).size()), link_code(to).data(),
                int(event.size()), event.data());
  link_state_ = to;
  trace(line);
}

void PacketLayer::go(int c, ChannelState to, std::string_view event) {
  Channel &ch = channels_[c];
  char line[128];
  const auto from = state_code(ch.state);
  const auto too = state_code(to);
  std::snprintf(line, sizeof line, "x25 ch %d %.*s->%.*s %.*s", c, int(from.size()), from.data(),
                int(too.size()), too.data(), int(event.size()), event.data());
  ch.state = to;
  trace(line);
}

// Whether an accept or a clear of the console's can be taken now. While the link is being
// reset the calls go on: the packet waits with the others (send_bytes) and goes once the link
// is back; if the link is lost instead, the call ends with it as every call does.
bool PacketLayer::can_answer() const {
  return link_state_ == LinkState::ready ||
         (link_state_ == LinkState::resetting && resume_state_ == LinkState::ready);
}

bool PacketLayer::has_call(const Channel &ch) const {
  return ch.state == ChannelState::calling || ch.state == ChannelState::incoming ||
         ch.state == ChannelState::connected || ch.state == ChannelState::clearing;
}

uint8_t PacketLayer::procedure_clear_cause() const {
  return config_.role == Role::dte ? clear_cause::kDteOriginated
                                   : clear_cause::kLocalProcedureError;
}

uint8_t PacketLayer::procedure_reset_cause() const {
  return config_.role == Role::dte ? 0x00 : 0x05; // DTE originated / local procedure error
}

uint8_t PacketLayer::link_reset_cause() const {
  return config_.role == Role::dte ? 0x00 : 0x07; // DTE originated / network congestion
}

int PacketLayer::free_lcn() const {
  auto used = [&](int lcn) {
    return std::any_of(channels_.begin(), channels_.end(),
                       [&](const Channel &ch) { return ch.lcn == lcn; });
  };
  if (config_.role == Role::dte) {
    for (int lcn = kLastLcn; lcn >= kFirstLcn; --lcn)
      if (!used(lcn)) return lcn;
  } else {
    for (int lcn = kFirstLcn; lcn <= kLastLcn; ++lcn)
      if (!used(lcn)) return lcn;
  }
  return 0;
}

int PacketLayer::free_channel_for_call() const {
  if (config_.role == Role::dte) {
    for (int c = kChannels - 1; c >= 0; --c)
      if (channels_[c].state == ChannelState::ready) return c;
  } else {
    for (int c = 0; c < kChannels; ++c)
      if (channels_[c].state == ChannelState::ready) return c;
  }
  return -1;
}

int PacketLayer::free_channel_for_incoming() const {
  const ChannelState wanted =
      config_.incoming_to_free_channel ? ChannelState::ready : ChannelState::waiting;
  for (int c = 0; c < kChannels; ++c)
    if (channels_[c].state == wanted) return c;
  return -1;
}

int PacketLayer::channel_for_lcn(int lcn) const {
  if (lcn == 0) return -1;
  for (int c = 0; c < kChannels; ++c)
    if (channels_[c].lcn == lcn) return c;
  return -1;
}

void PacketLayer::zero_flow(Channel &ch) {
  ch.vs = ch.vr = ch.acked = ch.pr_sent = 0;
  ch.rr_due = -1;
  ch.peer_busy = false;
  ch.interrupt_pending = false;
}

// The call's logical channel is given back and its timers stop.
void PacketLayer::release(int c) {
  Channel &ch = channels_[c];
  ch.lcn = 0;
  ch.call_deadline = ch.clear_deadline = ch.reset_deadline = -1;
  ch.resetting = false;
  zero_flow(ch);
}

// ---------------------------------------------------------------- from the link layer

void PacketLayer::link_up() {
  if (link_state_ == LinkState::resetting) {
    link_reset_done();
  } else if (link_state_ != LinkState::down) {
    return;
  } else if (config_.restart_at_link_up) {
    start_restart("link-up");
  } else {
    set_link(LinkState::ready, "link-up");
    send_held_calls();
    post([this] { listener_->on_ready(); });
  }
  deliver();
}

void PacketLayer::link_down(const char *) {
  if (link_state_ == LinkState::down) return;
  set_link(LinkState::down, "link-down");
  restart_deadline_ = -1;
  held_out_.clear();
  end_all_calls(ClearOrigin::link_down, "link-down");
  post([this] { listener_->on_link_down(); });
  deliver();
}

// The link is set up again under the calls: they go on. What this end sends meanwhile waits
// here, behind the packets the link gave back; link_reset_done() sees to them all.
void PacketLayer::link_reset(const char *, std::vector<std::vector<uint8_t>> unacknowledged) {
  if (link_state_ == LinkState::down) return;
  if (link_state_ != LinkState::resetting) {
    resume_state_ = link_state_;
    set_link(LinkState::resetting, "link-reset");
  }
  for (auto &p : unacknowledged)
    held_out_.push_back(std::move(p));
  deliver();
}

// The link is back after a reset. Of the packets that may not have arrived, what can be sent
// again is (call set-up, clearing and restart packets, which the other end takes twice without
// harm); a call in data transfer that may have lost a packet, data or flow control, is reset,
// so that the loss does not go unsignalled (its packets are dropped: their sequence numbers
// start again with the reset).
void PacketLayer::link_reset_done() {
  set_link(resume_state_, "link-up");
  std::vector<std::vector<uint8_t>> held = std::move(held_out_);
  held_out_.clear();
  std::array<bool, kChannels> reset_done{};
  for (const auto &bytes : held) {
    const Packet p = decode(bytes);
    const int c = p.lcn == 0 ? -1 : channel_for_lcn(p.lcn);
    // A call accepted packet goes again like the other set-up packets: the caller waits for it
    // and would clear on a reset in its place.
    if (c >= 0 && channels_[c].state == ChannelState::connected &&
        p.type != PacketType::call_accepted) {
      if (!reset_done[c]) {
        reset_done[c] = true;
        start_reset(c, link_reset_cause(), 0, "link-reset");
      }
      continue;
    }
    const bool call_flow =
        p.type == PacketType::data || p.type == PacketType::rr || p.type == PacketType::rnr ||
        p.type == PacketType::interrupt || p.type == PacketType::interrupt_confirmation ||
        p.type == PacketType::reset_request || p.type == PacketType::reset_confirmation;
    if (call_flow) continue; // of a call that has ended since
    // A clear request that goes only now has its whole wait for the confirmation.
    if (c >= 0 && p.type == PacketType::clear_request &&
        channels_[c].state == ChannelState::clearing)
      channels_[c].clear_deadline = now_ + channels_[c].clear_wait;
    send_bytes(bytes);
  }
  if (link_state_ == LinkState::ready) send_held_calls();
}

void PacketLayer::on_packet(std::span<const uint8_t> bytes) {
  // A packet can only come over an established link: should it come before the link layer
  // has said so, the link counts as up from here (a lost packet would cost a T20 round).
  if (link_state_ == LinkState::down || link_state_ == LinkState::resetting) link_up();
  const Packet p = decode(bytes);
  if (p.type == PacketType::invalid) {
    in_invalid(p, bytes);
  } else if (p.type == PacketType::restart_request || p.type == PacketType::restart_confirmation ||
             p.type == PacketType::diagnostic) {
    in_restart_level(p);
  } else if (link_state_ == LinkState::restarting) {
    // While this end's restart awaits its confirmation, packets of calls are ignored.
    trace("x25 restarting ignored packet");
  } else {
    const int c = channel_for_lcn(p.lcn);
    if (c < 0) {
      in_unassigned(p);
    } else {
      switch (channels_[c].state) {
      case ChannelState::calling: in_calling(c, p); break;
      case ChannelState::incoming: in_incoming(c, p); break;
      case ChannelState::connected: in_connected(c, p); break;
      case ChannelState::clearing: in_clearing(c, p); break;
      default: in_unassigned(p); break; // no channel holds an LCN in the other states
      }
    }
  }
  deliver();
}

// ---------------------------------------------------------------- states

void PacketLayer::in_invalid(const Packet &p, std::span<const uint8_t> bytes) {
  char line[96];
  std::snprintf(line, sizeof line, "x25 lcn %d invalid packet diag %d", p.lcn_valid ? p.lcn : -1,
                p.diagnostic);
  trace(line);
  const int c = p.lcn_valid ? channel_for_lcn(p.lcn) : -1;
  if (c < 0) {
    if (p.lcn_valid && p.lcn != 0 && p.raw_type != 0x13 && p.raw_type != 0x17 &&
        link_state_ == LinkState::ready) {
      // A faulty packet on a logical channel without a call, a faulty incoming call above all:
      // it is cleared with the diagnostic that says what was wrong.
      send_packet(make_clear_request(p.lcn, procedure_clear_cause(), p.diagnostic));
    } else if (config_.role == Role::dce) {
      // Without a channel to answer on, the network tells the DTE by a diagnostic packet.
      send_packet(make_diagnostic(p.diagnostic, bytes));
    }
    return;
  }
  if (link_state_ != LinkState::ready) return;
  procedure_error(c, p.diagnostic);
}

// A logical channel that no call holds: the ready state p1.
void PacketLayer::in_unassigned(const Packet &p) {
  switch (p.type) {
  case PacketType::call_request:
    if (p.lcn == 0) {
      send_packet(make_clear_request(0, procedure_clear_cause(), diag::kUnassignedChannel));
      trace("x25 lcn 0 refused incoming-call");
      return;
    }
    take_incoming_call(p);
    return;
  case PacketType::clear_request:
    // The other side clears a call this end no longer holds (its own clear timed out, say).
    send_packet(make_simple(PacketType::clear_confirmation, p.lcn));
    trace_lcn(p.lcn, "p1->p1 clear-indication confirmed");
    return;
  case PacketType::clear_confirmation:
    trace_lcn(p.lcn, "p1 ignored clear-confirmation"); // late answer to a timed-out clear
    return;
  default:
    send_packet(make_clear_request(p.lcn, procedure_clear_cause(), diag::kUnassignedChannel));
    trace_lcn(p.lcn, "p1 unassigned channel cleared");
    return;
  }
}

// This end's call request awaits its answer (DTE p2, DCE p3).
void PacketLayer::in_calling(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::call_accepted: connect_outgoing(c, p); return;
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  case PacketType::call_request:
    if (config_.role == Role::dte) {
      // Call collision: the network goes on with this end's call and drops its own.
      go(c, ChannelState::calling, "call-collision");
    } else {
      // Call collision at the network: the DTE's call goes on, the network's own is dropped.
      const ClearInfo info{
          ClearOrigin::call_collision, clear_cause::kNumberBusy, diag::kCallCollision, {}};
      channels_[c].clear = info;
      release(c);
      go(c, ChannelState::cleared, "call-collision");
      take_incoming_call(p);
      post([this, c, info] { listener_->on_cleared(c, info); });
    }
    return;
  default:
    procedure_error(c, config_.role == Role::dte ? diag::kInvalidForP2 : diag::kInvalidForP3);
    return;
  }
}

// An incoming call awaits this end's accept (DTE p3, DCE p2).
void PacketLayer::in_incoming(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  default:
    procedure_error(c, config_.role == Role::dte ? diag::kInvalidForP3 : diag::kInvalidForP2);
    return;
  }
}

// Data transfer (p4), with the flow control states d1 (ready) and d2/d3 (reset sent).
void PacketLayer::in_connected(int c, const Packet &p) {
  Channel &ch = channels_[c];
  switch (p.type) {
  case PacketType::clear_request: cleared_by_peer(c, p); return;
  case PacketType::reset_request: peer_reset(c, p); return;
  case PacketType::reset_confirmation:
    if (ch.resetting) {
      reset_confirmed(c, "reset-confirmation");
    } else {
      start_reset(c, procedure_reset_cause(), diag::kInvalidForD1, "reset-request");
    }
    return;
  case PacketType::data:
  case PacketType::rr:
  case PacketType::rnr:
  case PacketType::interrupt:
  case PacketType::interrupt_confirmation:
    if (ch.resetting) return; // d2: ignored until the reset is confirmed
    if (p.type == PacketType::data)
      receive_data(c, p);
    else if (p.type == PacketType::interrupt)
      receive_interrupt(c, p);
    else if (p.type == PacketType::interrupt_confirmation)
      interrupt_confirmed(c);
    else
      receive_flow(c, p);
    return;
  default: procedure_error(c, diag::kInvalidForP4); return;
  }
}

// This end's clear request awaits its confirmation (DTE p6, DCE p7).
void PacketLayer::in_clearing(int c, const Packet &p) {
  switch (p.type) {
  case PacketType::clear_confirmation: clear_done(c, "clear-confirmation"); return;
  case PacketType::clear_request: clear_done(c, "clear-collision"); return;
  default: return; // everything else is ignored until the clearing ends
  }
}

void PacketLayer::in_restart_level(const Packet &p) {
  if (p.lcn != 0) {
    trace("x25 restart packet on non-zero logical channel");
    if (config_.role == Role::dce)
      send_packet(make_diagnostic(diag::kRestartNonZeroLci, encode(p)));
    return;
  }
  switch (p.type) {
  case PacketType::restart_request:
    if (link_state_ == LinkState::restarting)
      restart_done("restart-collision");
    else
      peer_restart(p);
    return;
  case PacketType::restart_confirmation:
    if (link_state_ == LinkState::restarting) {
      restart_done("restart-confirmation");
    } else {
      trace("x25 r1 ignored restart-confirmation");
      if (config_.role == Role::dce) send_packet(make_diagnostic(diag::kInvalidForR1, encode(p)));
    }
    return;
  default: {
    char line[64];
    std::snprintf(line, sizeof line, "x25 diagnostic %d", p.diagnostic);
    trace(line);
    return;
  }
  }
}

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
  send_packet(make_clear_request(p.lcn, cause, diag::kNoLogicalChannel));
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
  if (ch.asked_packet_size) {
    call.tx_packet_size = negotiate(call.tx_packet_size, config_.packet_size, kDefaultPacketSize);
    call.rx_packet_size = negotiate(call.rx_packet_size, config_.packet_size, kDefaultPacketSize);
    fac.has_packet_size = true;
    fac.packet_size_from_called = static_cast<uint16_t>(call.tx_packet_size);
    fac.packet_size_from_calling = static_cast<uint16_t>(call.rx_packet_size);
    any = true;
  }
  if (ch.asked_window) {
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
  ch.clear_wait = timeout_ms > 0 ? timeout_ms : config_.t23_ms;
  ch.clear_deadline = now_ + ch.clear_wait;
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

// ---------------------------------------------------------------- data transfer

bool PacketLayer::can_send(int channel) const {
  if (!valid_channel(channel)) return false;
  const Channel &ch = channels_[channel];
  return ch.state == ChannelState::connected && !ch.resetting && !ch.peer_busy &&
         link_state_ == LinkState::ready && !link_busy_ &&
         mod8(ch.vs - ch.acked) < ch.call.tx_window;
}

size_t PacketLayer::send(int channel, std::span<const uint8_t> data) {
  size_t taken = 0;
  if (!valid_channel(channel)) return 0;
  Channel &ch = channels_[channel];
  const size_t size = static_cast<size_t>(ch.call.tx_packet_size);
  while (taken < data.size() && can_send(channel)) {
    const size_t n = std::min(size, data.size() - taken);
    const bool more = data.size() - taken > n;
    send_packet(
        make_data(static_cast<uint16_t>(ch.lcn), ch.vs, ch.vr, more, data.subspan(taken, n)));
    ch.vs = mod8(ch.vs + 1);
    ch.pr_sent = ch.vr;
    taken += n;
  }
  deliver();
  return taken;
}

// Takes the peer's P(R): it must lie between the lower window edge and the next P(S).
bool PacketLayer::take_pr(int c, uint8_t pr) {
  Channel &ch = channels_[c];
  if (mod8(pr - ch.acked) > mod8(ch.vs - ch.acked)) {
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
  if (p.ps != ch.vr || mod8(p.ps - ch.pr_sent) >= ch.call.rx_window) {
    start_reset(c, procedure_reset_cause(), diag::kInvalidPs, "reset-request");
    return;
  }
  if (!take_pr(c, p.pr)) return;
  ch.vr = mod8(ch.vr + 1);
  const std::vector<uint8_t> data = p.user_data;
  const bool more = p.m, q = p.q;
  post([this, c, data, more, q] { listener_->on_data(c, data, more, q); });
  deliver(); // an answer of the listener's carries the acknowledgement
  if (config_.rr_delay_ms > 0) {
    if (ch.rr_due < 0) ch.rr_due = now_ + config_.rr_delay_ms;
    return;
  }
  send_rr_if_owed(ch);
}

// An RR for data received whose P(R) no packet of ours has carried yet.
void PacketLayer::send_rr_if_owed(Channel &ch) {
  ch.rr_due = -1;
  if (ch.state == ChannelState::connected && !ch.resetting && !ch.receiver_busy &&
      ch.pr_sent != ch.vr) {
    send_packet(make_flow(PacketType::rr, static_cast<uint16_t>(ch.lcn), ch.vr));
    ch.pr_sent = ch.vr;
  }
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
    send_packet(
        make_flow(busy ? PacketType::rnr : PacketType::rr, static_cast<uint16_t>(ch.lcn), ch.vr));
    ch.pr_sent = ch.vr;
  }
}

void PacketLayer::set_link_busy(bool busy) {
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
  char line[64];
  std::snprintf(line, sizeof line, "x25 ch %d i2->i1 interrupt-confirmation", c);
  trace(line);
  post([this, c] { listener_->on_interrupt_confirmed(c); });
}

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
    send_packet(make_flow(PacketType::rnr, static_cast<uint16_t>(ch.lcn), ch.vr));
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
    send_packet(make_flow(PacketType::rnr, static_cast<uint16_t>(ch.lcn), ch.vr));
  const ResetInfo info{p.cause, p.diagnostic, true};
  post([this, c, info] {
    listener_->on_reset(c, info);
    listener_->on_send_ready(c);
  });
}

// No confirmation of this end's reset: the call is cleared.
void PacketLayer::reset_timed_out(int c) {
  start_clear(c, procedure_clear_cause(), diag::kTimerResetIndication, {}, 0, "reset-timeout",
              ClearOrigin::reset_timeout);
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
  post([this] { listener_->on_ready(); });
}

void PacketLayer::restart_timed_out() {
  start_restart("restart-timeout");
}

// Every call ends: a clearing of this end's counts as done, every other call as cleared.
void PacketLayer::end_all_calls(ClearOrigin origin, std::string_view event, uint8_t cause,
                                uint8_t diagnostic) {
  for (int c = 0; c < kChannels; ++c) {
    Channel &ch = channels_[c];
    if (ch.state == ChannelState::clearing)
      clear_done(c, event);
    else if (has_call(ch) && !ch.held) // a held call never reached the other end
      end_call(c, event, origin, cause, diagnostic);
  }
}

// ---------------------------------------------------------------- time

void PacketLayer::tick(int64_t now_ms) {
  now_ = now_ms;
  // T20 waits while the link is being reset: the restart request goes again once it is back.
  if (restart_deadline_ >= 0 && now_ >= restart_deadline_ && link_state_ != LinkState::resetting)
    restart_timed_out();
  for (int c = 0; c < kChannels; ++c) {
    Channel &ch = channels_[c];
    if (ch.state == ChannelState::calling && ch.held && now_ >= ch.hold_deadline)
      hold_timed_out(c);
    else if (ch.state == ChannelState::calling && ch.call_deadline >= 0 && now_ >= ch.call_deadline)
      call_timed_out(c);
    else if (ch.state == ChannelState::clearing && ch.clear_deadline >= 0 &&
             now_ >= ch.clear_deadline && link_state_ != LinkState::resetting)
      clear_timed_out(c);
    else if (ch.state == ChannelState::connected && ch.resetting && ch.reset_deadline >= 0 &&
             now_ >= ch.reset_deadline)
      reset_timed_out(c);
    else if (ch.rr_due >= 0 && now_ >= ch.rr_due)
      send_rr_if_owed(ch);
  }
  deliver();
}

int64_t PacketLayer::deadline_ms() const {
  int64_t next = link_state_ == LinkState::resetting ? -1 : restart_deadline_;
  auto take = [&](int64_t t) {
    if (t >= 0 && (next < 0 || t < next)) next = t;
  };
  for (const Channel &ch : channels_) {
    if (ch.state == ChannelState::calling) take(ch.held ? ch.hold_deadline : ch.call_deadline);
    // T23 waits while the link is being reset, as T20 does: the clear request goes (again)
    // only once the link is back.
    if (ch.state == ChannelState::clearing && link_state_ != LinkState::resetting)
      take(ch.clear_deadline);
    if (ch.state == ChannelState::connected && ch.resetting) take(ch.reset_deadline);
    take(ch.rr_due);
  }
  return next;
}

// ---------------------------------------------------------------- queries

bool PacketLayer::ready() const {
  return link_state_ == LinkState::ready;
}

ChannelState PacketLayer::state(int channel) const {
  return valid_channel(channel) ? channels_[channel].state : ChannelState::ready;
}

int PacketLayer::unacknowledged(int channel) const {
  if (!valid_channel(channel)) return 0;
  const Channel &ch = channels_[channel];
  return ch.state == ChannelState::connected ? mod8(ch.vs - ch.acked) : 0;
}

const CallInfo *PacketLayer::call_info(int channel) const {
  return valid_channel(channel) ? &channels_[channel].call : nullptr;
}

ChannelView PacketLayer::view(int channel) const {
  ChannelView v;
  if (!valid_channel(channel)) return v;
  const Channel &ch = channels_[channel];
  v.state = ch.state;
  v.lcn = ch.lcn;
  v.call = ch.call;
  v.accept_data = ch.accept_data;
  v.clear = ch.clear;
  v.peer_busy = ch.peer_busy;
  v.receiver_busy = ch.receiver_busy;
  v.unacknowledged = unacknowledged(channel);
  v.interrupt_pending = ch.interrupt_pending;
  v.resetting = ch.resetting;
  return v;
}

} // namespace x25
