// The packet layer's core: construction, the helpers every concern uses, what comes from the
// link layer, the timers and the queries. Call set-up and clearing, data transfer, reset and
// restart, and the per-state handling of received packets live in files of their own.
#include "x25/packet_layer.h"
#include "x25/packet_layer_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace x25 {

using namespace detail;

namespace {

constexpr std::array<std::string_view, 7> kStateNames = {
    "ready", "waiting", "calling", "incoming", "connected", "clearing", "cleared"};
static_assert(kStateNames.size() == static_cast<size_t>(ChannelState::cleared) + 1);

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
  config_.modulo = config_.modulo == 128 ? 128 : 8;
  // Data packets carry a header of three octets (four modulo 128) before the data field.
  const int header = config_.modulo == 128 ? 4 : 3;
  while (config_.max_packet_bytes > 0 && config_.packet_size > 16 &&
         config_.packet_size + header > config_.max_packet_bytes)
    config_.packet_size /= 2;
  config_.window = std::clamp(config_.window, 1, max_window(config_.modulo));
  for (LcnRange *r : {&config_.lcns.incoming, &config_.lcns.two_way, &config_.lcns.outgoing}) {
    r->low = std::max(r->low, 1); // logical channel 0 never carries a call
    r->high = std::min(r->high, kMaxLcn);
  }
  const RoleTimers standard = role_timers(config_.role);
  auto or_standard = [](int64_t &t, int64_t value) {
    if (t <= 0) t = value;
  };
  or_standard(config_.t20_ms, standard.restart_ms);
  or_standard(config_.t21_ms, standard.call_ms);
  or_standard(config_.t22_ms, standard.reset_ms);
  or_standard(config_.t23_ms, standard.clear_ms);
  or_standard(config_.t26_ms, standard.interrupt_ms);
}

RoleTimers role_timers(Role role) {
  // X.25 Annex D: the DCE's T10-T13 (Table D-1), the DTE's T20-T23 and T26 (Table D-2).
  static constexpr std::array<RoleTimers, 2> kTimers = {{
      {180'000, 200'000, 180'000, 180'000, 180'000}, // DTE: T20, T21, T22, T23, T26
      {60'000, 180'000, 60'000, 60'000, 180'000},    // DCE: T10, T11, T12, T13 (T26 as a DTE's)
  }};
  return kTimers[role == Role::dte ? 0 : 1];
}

PacketLayer::PacketLayer(Config config, stack::PacketLink &link, Listener *listener, TraceFn trace)
    : PacketLayer(std::move(config), SendFn{}, listener, std::move(trace)) {
  link_ = &link;
  link.set_events(this);
}

// ---------------------------------------------------------------- helpers

uint8_t PacketLayer::seq(int v) const {
  return seq_mod(v, config_.modulo);
}

// Every packet goes in the layer's numbering; data and flow control packets are built with it
// (their sequence numbers depend on it), the others take it here.
void PacketLayer::send_packet(const Packet &p) {
  if (p.modulo == config_.modulo) {
    send_bytes(encode(p));
    return;
  }
  Packet numbered = p;
  numbered.modulo = static_cast<uint8_t>(config_.modulo);
  send_bytes(encode(numbered));
}

void PacketLayer::send_bytes(std::vector<uint8_t> bytes) {
  if (link_state_ == LinkState::resetting) {
    held_out_.push_back(std::move(bytes)); // goes once the link is back
  } else if (link_ != nullptr) {
    // A packet the link cannot take now (its queue full, or the link being set up again before
    // this layer has heard of it) waits here, behind any that wait already, until the link
    // takes it: a packet of any kind dropped would be data or state lost without a word.
    send_refused();
    if (!refused_.empty() || !link_->send(bytes)) hold_refused(std::move(bytes));
    // Data packets wait while the link's queue is full; answers and clears still go (or wait
    // here in their turn).
    if (link_->is_up() && !link_->can_send()) set_link_busy(true);
  } else if (send_) {
    send_(bytes);
  }
}

void PacketLayer::hold_refused(std::vector<uint8_t> bytes) {
  if (refused_.empty()) trace("x25 packet held: link queue full");
  refused_.push_back(std::move(bytes));
}

// The packets the link refused go, in order, as far as it takes them now.
void PacketLayer::send_refused() {
  if (link_ == nullptr || link_state_ == LinkState::resetting) return;
  while (!refused_.empty() && link_->can_send() && link_->send(refused_.front()))
    refused_.pop_front();
}

bool PacketLayer::fits(const Packet &p) const {
  if (config_.max_packet_bytes <= 0) return true;
  Packet numbered = p;
  numbered.modulo = static_cast<uint8_t>(config_.modulo);
  return encode(numbered).size() <= static_cast<size_t>(config_.max_packet_bytes);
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

int LcnRanges::lowest() const {
  for (const LcnRange *r : {&incoming, &two_way, &outgoing})
    if (!r->empty()) return r->low;
  return 0;
}

int LcnRanges::highest() const {
  for (const LcnRange *r : {&outgoing, &two_way, &incoming})
    if (!r->empty()) return r->high;
  return 0;
}

// A DTE calls from the top of the outgoing-only range, then of the two-way range; a DCE from
// the bottom of the incoming-only range (calls to the DTE), then of the two-way range: the two
// ends meet in the two-way range only when it is nearly full.
int PacketLayer::free_lcn() const {
  auto used = [&](int lcn) {
    return std::any_of(channels_.begin(), channels_.end(),
                       [&](const Channel &ch) { return ch.lcn == lcn; });
  };
  const LcnRanges &r = config_.lcns;
  if (config_.role == Role::dte) {
    for (const LcnRange *range : {&r.outgoing, &r.two_way})
      for (int lcn = range->high; lcn >= range->low; --lcn)
        if (lcn > 0 && !used(lcn)) return lcn;
  } else {
    for (const LcnRange *range : {&r.incoming, &r.two_way})
      for (int lcn = range->low; lcn <= range->high; ++lcn)
        if (lcn > 0 && !used(lcn)) return lcn;
  }
  return 0;
}

bool PacketLayer::may_take_call_on(int lcn) const {
  const LcnRanges &r = config_.lcns;
  // A DTE takes calls on incoming-only and two-way channels, a DCE on two-way and
  // outgoing-only ones (the DTE's outgoing calls).
  return r.two_way.has(lcn) || (config_.role == Role::dte ? r.incoming : r.outgoing).has(lcn);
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
  ch.interrupt_deadline = -1;
}

// The call's logical channel is given back and its timers stop.
void PacketLayer::release(int c) {
  Channel &ch = channels_[c];
  ch.lcn = 0;
  ch.call_deadline = ch.clear_deadline = ch.reset_deadline = ch.clear_again = -1;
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
  refused_.clear();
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
  link_reset_at_ = now_;
  for (Channel &ch : channels_)
    ch.repeat_allowed = has_call(ch);
  for (auto &p : unacknowledged)
    held_out_.push_back(std::move(p));
  // The packets the link refused come after those it had taken: they go again (or their calls
  // are reset) with the others once the link is back.
  for (auto &p : refused_)
    held_out_.push_back(std::move(p));
  refused_.clear();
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
      arm_clear_timer(channels_[c], channels_[c].clear_wait);
    send_bytes(bytes);
  }
  // A reset request of this end's that still awaits its answer may have been lost with the
  // link, although the link no longer held it (the other end's acknowledgement of it may have
  // been one of a link that had been set up again meanwhile): it goes again, or the call would
  // wait for T22 while the other end, its own reset long complete, sends nothing.
  for (int c = 0; c < kChannels; ++c)
    if (!reset_done[c] && channels_[c].state == ChannelState::connected && channels_[c].resetting)
      resend_reset(c, "reset-request after link-reset");
  if (link_state_ == LinkState::ready) send_held_calls();
}

void PacketLayer::on_packet(std::span<const uint8_t> bytes) {
  // A packet can only come over an established link: should it come before the link layer
  // has said so, the link counts as up from here (a lost packet would cost a T20 round).
  if (link_state_ == LinkState::down || link_state_ == LinkState::resetting) link_up();
  Packet p = decode(bytes);
  if (p.type != PacketType::invalid && p.modulo != config_.modulo) {
    // Numbered in the other modulo: a general format identifier this interface does not use.
    Packet wrong;
    wrong.type = PacketType::invalid;
    wrong.lcn = p.lcn;
    wrong.lcn_valid = true;
    wrong.raw_type = p.raw_type;
    wrong.diagnostic = diag::kInvalidGfi;
    wrong.modulo = static_cast<uint8_t>(config_.modulo);
    p = std::move(wrong);
  }
  if (p.type == PacketType::invalid) {
    in_invalid(p, bytes);
  } else if (p.type == PacketType::restart_request || p.type == PacketType::restart_confirmation ||
             p.type == PacketType::diagnostic) {
    in_restart_level(p);
  } else if (link_state_ == LinkState::restarting) {
    // While this end's restart awaits its confirmation, packets of calls are ignored.
    trace("x25 restarting ignored packet");
  } else {
    in_call(p, bytes);
  }
  deliver();
}

// ---------------------------------------------------------------- time

void PacketLayer::tick(int64_t now_ms) {
  now_ = now_ms;
  send_refused();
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
    else if (ch.state == ChannelState::clearing && ch.clear_again >= 0 && now_ >= ch.clear_again &&
             link_state_ != LinkState::resetting)
      clear_again(c);
    else if (ch.state == ChannelState::connected && !ch.resetting && ch.interrupt_pending &&
             ch.interrupt_deadline >= 0 && now_ >= ch.interrupt_deadline &&
             link_state_ == LinkState::ready)
      interrupt_timed_out(c);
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
    if (ch.state == ChannelState::clearing && link_state_ != LinkState::resetting) {
      take(ch.clear_deadline);
      take(ch.clear_again);
    }
    if (ch.state == ChannelState::connected && !ch.resetting && ch.interrupt_pending)
      take(ch.interrupt_deadline);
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
  return ch.state == ChannelState::connected ? seq(ch.vs - ch.acked) : 0;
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
