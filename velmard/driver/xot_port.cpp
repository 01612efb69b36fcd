#include "driver/xot_port.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include "driver/driver.h"
#include "driver/x25_port.h"
#include "x25/packet.h"
#include "x29/pad_message.h"

namespace velmard {

namespace {

constexpr int kChannels = 16;
constexpr uint8_t kCallRequestType = 0x0B; // the packet type identifier octet
constexpr uint8_t kClearConfirmationType = 0x17;
// The format bits of the general format identifier (the first octet's bits 5 and 6).
constexpr uint8_t kFormatBits = 0x30, kModulo128 = 0x20;

bool is_modulo_128(std::span<const uint8_t> packet) {
  return packet.size() >= 3 && (packet[0] & kFormatBits) == kModulo128;
}

// A clear confirmation in either numbering: a call refused for its modulo is confirmed in it.
bool is_clear_confirmation(std::span<const uint8_t> packet) {
  if (x25::decode(packet).type == x25::PacketType::clear_confirmation) return true;
  return is_modulo_128(packet) && packet.size() == 3 && packet[2] == kClearConfirmationType;
}

uint32_t epoll_events(short poll_events) {
  return ((poll_events & POLLIN) ? EPOLLIN : 0u) | ((poll_events & POLLOUT) ? EPOLLOUT : 0u);
}

} // namespace

x25::Config XotPort::call_config(const PortSettings &s, int modulo) {
  x25::Config c;
  c.role = x25::Role::dte;
  c.address = s.address;
  c.packet_size = s.packet_size;
  c.modulo = modulo;
  set_packet_timers(c, s);
  // The connection is the call: an incoming call is taken on whatever logical channel the
  // caller chose (here above 16 too); an outgoing call takes 16, the top of the two-way range.
  c.lcns.incoming = {x25::kLastLcn + 1, x25::kMaxLcn};
  // A call numbered modulo 8 on a port set for 128 (a caller that asked for it) is held to the
  // window that numbering can carry.
  c.window = std::min(s.window, x25::max_window(modulo));
  c.fast_select = s.fast_select.value_or(x25::FastSelect::automatic);
  c.propose_facilities = true; // RFC 1613 asks for both in call set-up
  c.max_packet_bytes = 0;      // TCP carries any packet size
  c.restart_at_link_up = false;
  // Data is acknowledged once half the window has come, or a moment after the last packet: an
  // RR for every packet makes the sender send a packet or two at a time, each its own TCP
  // segment, and costs both ends a pass for every packet.
  c.rr_delay_ms = 1;
  return c;
}

XotPort::XotPort(xot::XotLine &line, const PortSettings &settings, PacketEvents &events,
                 Trace &trace, Capture *capture)
    : line_(line), settings_(settings), events_(events), trace_(trace), capture_(capture) {
  for (const XotRoute &r : settings.xot_routes)
    routes_.add(r);
  routes_.add({"", line.gateway_host(), line.gateway_port()});
}

XotPort::~XotPort() {
  for (auto &c : calls_)
    if (c.link) c.link->stop(now_);
}

std::string XotPort::call_name(int ch) const {
  return "xot ch " + std::to_string(ch);
}

void XotPort::start(int64_t now_ms) {
  now_ = now_ms;
  running_ = true;
  // The address actually bound: the option may name only a port, or port 0.
  const int lfd = line_.listener_fd();
  const std::string bound = lfd >= 0 ? xot::bound_name(lfd) : "";
  trace_.line("xot port ready, gateway %s:%s%s%s", line_.gateway_host().c_str(),
              line_.gateway_port().c_str(), lfd >= 0 ? ", listening on " : "", bound.c_str());
  events_.on_link_state(true);
}

void XotPort::stop(int64_t now_ms) {
  now_ = now_ms;
  running_ = false;
  update_polling(); // the clear requests just made go before the connections close
  for (int ch = 0; ch < kChannels; ++ch)
    end_call(ch);
  pending_.clear();
  waiting_.fill(false);
  update_polling();
}

x25::PacketLayer *XotPort::layer(int ch) const {
  if (!valid(ch)) return nullptr;
  const Call &c = calls_[static_cast<size_t>(ch)];
  return c.layer && !c.ended ? c.layer.get() : nullptr;
}

XotPort::Call &XotPort::open_call(int ch, std::unique_ptr<xot::Connection> connection, int modulo) {
  end_call(ch); // a call that ended and still lingers gives way
  Call &c = calls_[static_cast<size_t>(ch)];
  c.link = std::make_unique<xot::XotLink>(
      std::move(connection), call_name(ch),
      [this](const std::string &l) { trace_.line("%s", l.c_str()); }, capture_);
  c.layer = std::make_unique<x25::PacketLayer>(
      call_config(settings_, modulo), *c.link, static_cast<x25::Listener *>(this),
      [this](std::string_view l) { trace_.line("%.*s", int(l.size()), l.data()); });
  c.ended = false;
  c.close_by = -1;
  c.layer->tick(now_);
  c.link->start(now_);
  return c;
}

void XotPort::end_call(int ch) {
  Call &c = calls_[static_cast<size_t>(ch)];
  if (c.link) c.link->stop(now_);
  c.layer.reset();
  c.link.reset();
  c.ended = false;
  c.close_by = -1;
}

// ---------------------------------------------------------------- requests

int XotPort::call(int ch, const std::string &called, const std::vector<uint8_t> &data) {
  if (!valid(ch)) return illegal_channel;
  if (layer(ch)) return illegal_call_state;
  const XotRoute *route = routes_.lookup(called);
  if (!route) return illegal_call_format;
  qualified_.drop(ch, trace_, "new call");
  // The connection is made only once the packet layer has taken the call: a call it refuses
  // (call data too long for the fast select setting) costs the gateway no connection.
  waiting_[static_cast<size_t>(ch)] = false;
  std::unique_ptr<xot::Connection> connection = xot::Connection::to(route->host, route->port);
  connection->set_keepalive(settings_.xot_keepalive_s);
  Call &c = open_call(ch, std::move(connection), settings_.modulo);
  const x25::CallResult r = c.layer->call(ch, called, with_protocol_id(settings_, data));
  if (r.result != x25::Result::ok) {
    end_call(ch);
    update_polling();
    return driver_result(r.result);
  }
  trace_.line("xot ch %d call to %s via %s:%s", ch, called.c_str(), route->host.c_str(),
              route->port.c_str());
  c.link->connection().dial();
  update_polling();
  return result_ok;
}

int XotPort::listen(int ch) {
  if (!valid(ch)) return illegal_channel;
  if (layer(ch)) return illegal_call_state;
  waiting_[static_cast<size_t>(ch)] = true;
  return result_ok;
}

void XotPort::stop_listening(int ch) {
  if (valid(ch)) waiting_[static_cast<size_t>(ch)] = false;
}

int XotPort::accept(int ch, const std::vector<uint8_t> &data) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return illegal_call_state;
  const int r = driver_result(l->accept(ch, data));
  update_polling();
  return r;
}

int XotPort::clear(int ch, int cause, int64_t timeout_ms) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return illegal_call_state;
  const int r = driver_result(l->clear(ch, cause, timeout_ms));
  update_polling();
  return r;
}

int XotPort::interrupt(int ch) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return illegal_call_state;
  const int r = driver_result(l->interrupt(ch, {}));
  update_polling();
  return r;
}

CallPhase XotPort::call_phase(int ch) const {
  if (const x25::PacketLayer *l = layer(ch)) {
    switch (l->state(ch)) {
    case x25::ChannelState::calling: return CallPhase::calling;
    case x25::ChannelState::incoming: return CallPhase::incoming;
    case x25::ChannelState::connected: return CallPhase::connected;
    case x25::ChannelState::clearing: return CallPhase::clearing;
    case x25::ChannelState::cleared: return CallPhase::cleared;
    default: break;
    }
  }
  return valid(ch) && waiting_[static_cast<size_t>(ch)] ? CallPhase::waiting : CallPhase::none;
}

size_t XotPort::packet_size(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  const x25::CallInfo *call = l ? l->call_info(ch) : nullptr;
  return call ? static_cast<size_t>(call->tx_packet_size) : 128;
}

bool XotPort::can_send(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  return l && l->can_send(ch);
}

size_t XotPort::send(int ch, const uint8_t *data, size_t n) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return 0;
  return l->send(ch, {data, n});
}

bool XotPort::end_sequence(int ch) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return false;
  return l->end_sequence(ch);
}

bool XotPort::x29_call(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  const x25::CallInfo *call = l ? l->call_info(ch) : nullptr;
  return call && x29::is_x29_call(call->user_data);
}

size_t XotPort::send_qualified(int ch, const uint8_t *data, size_t n) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return 0;
  return l->send(ch, {data, n}, true);
}

int XotPort::reset(int ch) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return illegal_call_state;
  const int r = driver_result(l->reset(ch));
  update_polling();
  return r;
}

int XotPort::clear_dte_originated(int ch, int64_t timeout_ms) {
  x25::PacketLayer *l = layer(ch);
  if (!l) return illegal_call_state;
  const int r = driver_result(
      l->clear_with(ch, x25::clear_cause::kDteOriginated, x25::diag::kNone, {}, timeout_ms));
  update_polling();
  return r;
}

bool XotPort::all_acked(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  return !l || l->unacknowledged(ch) == 0;
}

size_t XotPort::receive_reserve(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  const x25::CallInfo *call = l ? l->call_info(ch) : nullptr;
  return call ? call->rx_window_bytes() : 0;
}

size_t XotPort::send_reserve(int ch) const {
  const x25::PacketLayer *l = layer(ch);
  const x25::CallInfo *call = l ? l->call_info(ch) : nullptr;
  return call ? call->tx_window_bytes() : 0;
}

void XotPort::set_receiver_busy(int ch, bool busy) {
  if (x25::PacketLayer *l = layer(ch)) {
    l->set_receiver_busy(ch, busy);
    update_polling();
  }
}

LinkStatus XotPort::link_status() const {
  LinkStatus st;
  st.xot = true;
  st.up = running_;
  st.gateway = line_.gateway_host() + ":" + line_.gateway_port();
  const int lfd = line_.listener_fd();
  if (lfd >= 0) st.listening = xot::bound_name(lfd);
  for (const XotRoute &r : settings_.xot_routes)
    st.routes.push_back(r.prefix + "=" + r.host + ":" + r.port);
  return st;
}

bool XotPort::call_status(int ch, CallStatus *out) const {
  const x25::PacketLayer *l = layer(ch);
  if (!l) return false;
  const x25::ChannelView v = l->view(ch);
  fill_call_status(v, out);
  const Call &c = calls_[static_cast<size_t>(ch)];
  if (c.link) out->peer = c.link->connection().peer();
  return true;
}

// ---------------------------------------------------------------- the poll loop

void XotPort::accept_connections() {
  const int lfd = line_.listener_fd();
  if (lfd < 0) return;
  for (size_t i = 0; i < xot::kMaxCalls; ++i) {
    const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
      // The connection stays in the backlog and the listener ready: it rests a while instead
      // of waking the loop at once again and again.
      trace_.line("xot listener out of descriptors, accepting again in %lld ms",
                  static_cast<long long>(kListenRestMs));
      epoll_ctl(line_.epoll_fd(), EPOLL_CTL_DEL, lfd, nullptr);
      listen_rest_until_ = now_ + kListenRestMs;
      return;
    }
    if (fd < 0) return;
    if (pending_.size() >= xot::kMaxCalls) make_room();
    Pending p;
    p.connection = std::make_unique<xot::Connection>(fd, "");
    p.connection->set_keepalive(settings_.xot_keepalive_s);
    p.until = now_ + kFirstPacketMs;
    trace_.line("xot connection from %s", p.connection->peer().c_str());
    pending_.push_back(std::move(p));
  }
}

// Makes room for a new connection when as many as there are channels wait for their call
// request: the oldest that has sent nothing gives way, or else the oldest of all (none of them
// has a call yet). Idle or chattering connections cannot keep a caller out, whose call request
// follows at once.
void XotPort::make_room() {
  auto gone = std::find_if(pending_.begin(), pending_.end(),
                           [](const Pending &p) { return p.connection && !p.heard; });
  if (gone == pending_.end()) gone = pending_.begin(); // pending_ keeps the order of acceptance
  if (gone == pending_.end()) return;
  if (gone->connection)
    trace_.line("xot peer %s cut off: %s, room made for a new connection",
                gone->connection->peer().c_str(), gone->heard ? "no call yet" : "idle");
  pending_.erase(gone);
}

// The first packet of an accepted connection: a call request is an incoming call for the
// lowest channel that waits; anything else cuts the peer off.
void XotPort::take_first_packet(Pending &p, std::span<const uint8_t> packet) {
  if (taken_by_) {
    taken_by_->deliver(packet);
    return;
  }
  if (p.refused) {
    if (is_clear_confirmation(packet)) p.connection->close("refused call confirmed");
    return;
  }
  p.heard = true;
  const x25::Packet decoded = x25::decode(packet);
  // A call this end does not take is cleared; the connection closes on the confirmation.
  auto refuse = [&](uint16_t lcn, uint8_t cause, uint8_t diagnostic, bool modulo_128 = false) {
    std::vector<uint8_t> bytes = x25::encode(x25::make_clear_request(lcn, cause, diagnostic));
    // A clear request has no sequence numbers: in the caller's numbering it differs only in
    // the format bits, and the caller takes it on that logical channel.
    if (modulo_128) bytes[0] = static_cast<uint8_t>((bytes[0] & ~kFormatBits) | kModulo128);
    if (capture_) {
      capture_->xot_packet(false, packet.data(), packet.size());
      capture_->xot_packet(true, bytes.data(), bytes.size());
    }
    p.connection->send(bytes);
    p.refused = true;
    p.until = now_ + kLingerMs;
  };
  if (decoded.type == x25::PacketType::invalid && decoded.lcn_valid &&
      decoded.raw_type == kCallRequestType) {
    // A call request with a facility, an address or call data this end cannot take as it
    // is: the caller learns why from the diagnostic, as on a LAPB line.
    refuse(decoded.lcn, x25::clear_cause::kDteOriginated, decoded.diagnostic,
           decoded.modulo == 128);
    trace_.line("xot incoming call from %s refused: faulty call request, diag %d",
                p.connection->peer().c_str(), decoded.diagnostic);
    return;
  }
  if (decoded.type == x25::PacketType::call_request && decoded.modulo == 128 &&
      settings_.modulo != 128) {
    // Modulo-128 sequence numbering, which this port does not offer: cleared in the caller's
    // numbering with the diagnostic for the format identifier, so that it knows why.
    refuse(decoded.lcn, x25::clear_cause::kDteOriginated, x25::diag::kInvalidGfi, true);
    trace_.line("xot incoming call from %s refused: modulo 128, diag %d",
                p.connection->peer().c_str(), x25::diag::kInvalidGfi);
    return;
  }
  if (decoded.type != x25::PacketType::call_request || decoded.lcn == 0) {
    // Before its call request a connection carries no call: whatever comes first (a restart,
    // data of a call long gone, a call request on logical channel 0, which carries no calls)
    // is discarded, and the connection may still send its call request in the time it has.
    if (capture_) capture_->xot_packet(false, packet.data(), packet.size());
    trace_.line("xot peer %s: packet discarded before a call request",
                p.connection->peer().c_str());
    return;
  }
  int ch = -1;
  for (int c = 0; c < kChannels && ch < 0; ++c)
    if (waiting_[static_cast<size_t>(c)] && !layer(c)) ch = c;
  if (ch < 0) {
    // Nobody waits: cleared as a DTE clears a call it cannot take (the caller's console
    // shows 1, No Ports).
    refuse(decoded.lcn, static_cast<uint8_t>(x25::clear_cause::kDteSpecific + 1),
           x25::diag::kNoLogicalChannel, decoded.modulo == 128);
    trace_.line("xot incoming call from %s refused: no channel waits",
                p.connection->peer().c_str());
    return;
  }
  waiting_[static_cast<size_t>(ch)] = false;
  Call &c = open_call(ch, std::move(p.connection), decoded.modulo);
  c.layer->listen(ch);
  taken_by_ = c.link.get();
  trace_.line("xot ch %d incoming call from %s", ch, c.link->connection().peer().c_str());
  c.link->deliver(packet);
  if (c.layer->state(ch) != x25::ChannelState::incoming) {
    // The layer did not take it as a call: the channel goes on waiting, as it was.
    // Its connection closes in the next pass (it is being read from now).
    trace_.line("xot ch %d call request not taken, channel waits again", ch);
    c.ended = true;
    c.close_by = now_;
    waiting_[static_cast<size_t>(ch)] = true;
  }
}

void XotPort::service_pending(Pending &p) {
  xot::Connection *conn = p.connection.get();
  taken_by_ = nullptr;
  // A call made from the first packet owns the connection from then on (its link reports
  // what happens to it); what else came in the same read goes to that call.
  conn->service([this, &p](std::span<const uint8_t> packet) { take_first_packet(p, packet); });
  taken_by_ = nullptr;
  if (p.connection && p.connection->state() == xot::Connection::State::closed &&
      p.connection->fault() != xot::Fault::none)
    trace_.line("xot peer %s cut off: %s", p.connection->peer().c_str(),
                p.connection->reason().c_str());
}

void XotPort::service(int64_t now_ms) {
  now_ = now_ms;
  if (!running_) return;
  // Only the descriptors that are ready are read (an accept that finds nothing still costs the
  // kernel a new file): the line's epoll set says which.
  std::array<int, 2 * xot::kMaxCalls + 1> ready{};
  size_t n_ready = 0;
  if (line_.epoll_fd() >= 0) {
    epoll_event ev[ready.size()];
    const int n = epoll_wait(line_.epoll_fd(), ev, static_cast<int>(ready.size()), 0);
    for (int i = 0; i < n; ++i)
      ready[n_ready++] = ev[i].data.fd;
  }
  auto is_ready = [&](int fd) {
    return fd >= 0 &&
           std::find(ready.begin(), ready.begin() + n_ready, fd) != ready.begin() + n_ready;
  };
  if (listen_rest_until_ >= 0 && now_ms >= listen_rest_until_) {
    listen_rest_until_ = -1;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = line_.listener_fd();
    epoll_ctl(line_.epoll_fd(), EPOLL_CTL_ADD, line_.listener_fd(), &e);
  }
  if (is_ready(line_.listener_fd())) accept_connections();
  for (Pending &p : pending_) {
    if (is_ready(p.connection->fd())) service_pending(p);
    if (p.connection && p.connection->state() != xot::Connection::State::closed &&
        now_ms >= p.until) {
      trace_.line("xot peer %s cut off: %s", p.connection->peer().c_str(),
                  p.refused ? "no clear confirmation" : "no call request");
      p.connection->close("time-out");
    }
  }
  std::erase_if(pending_, [](const Pending &p) {
    return !p.connection || p.connection->state() == xot::Connection::State::closed;
  });
  for (int ch = 0; ch < kChannels; ++ch) {
    Call &c = calls_[static_cast<size_t>(ch)];
    if (!c.layer) continue;
    c.layer->tick(now_ms);
    const xot::Connection &conn = c.link->connection();
    if (is_ready(conn.fd()) || conn.state() == xot::Connection::State::closed)
      c.link->service(now_ms);
    if (!c.layer) continue; // ended from inside an event
    c.layer->set_link_busy(c.link->is_up() && !c.link->can_send());
    c.layer->tick(now_ms);
    // A call that has ended closes its connection once what it still sends is out.
    if (c.ended &&
        (c.link->connection().pending() == 0 || now_ms >= c.close_by || !c.link->is_up())) {
      trace_.line("xot ch %d connection closed", ch);
      end_call(ch);
    }
  }
  update_polling();
}

int64_t XotPort::deadline_ms() const {
  int64_t d = -1;
  auto take = [&d](int64_t t) {
    if (t >= 0 && (d < 0 || t < d)) d = t;
  };
  for (const Call &c : calls_) {
    if (!c.layer) continue;
    take(c.layer->deadline_ms());
    if (c.ended) take(c.close_by);
    // A connection that failed as it was written to: its call ends in the next pass.
    if (c.link->is_up() && c.link->connection().state() == xot::Connection::State::closed)
      take(now_);
  }
  for (const Pending &p : pending_)
    take(p.until);
  take(listen_rest_until_);
  return d;
}

// Writes what the calls have queued, then keeps the line's epoll set in step with what each
// connection waits for.
void XotPort::update_polling() {
  for (Call &c : calls_)
    if (c.link) c.link->flush();
  for (Pending &p : pending_)
    if (p.connection) p.connection->flush();
  const int ep = line_.epoll_fd();
  if (ep < 0) return;
  std::vector<std::pair<int, uint32_t>> want;
  for (const Call &c : calls_)
    if (c.link && c.link->connection().fd() >= 0)
      want.emplace_back(c.link->connection().fd(), epoll_events(c.link->connection().events()));
  for (const Pending &p : pending_)
    if (p.connection && p.connection->fd() >= 0)
      want.emplace_back(p.connection->fd(), epoll_events(p.connection->events()));
  for (const auto &[fd, ev] : polled_) {
    const bool kept =
        std::any_of(want.begin(), want.end(), [fd = fd](auto &w) { return w.first == fd; });
    if (!kept) epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr); // closed ones are gone already
  }
  for (const auto &[fd, ev] : want) {
    const auto old =
        std::find_if(polled_.begin(), polled_.end(), [fd = fd](auto &p) { return p.first == fd; });
    if (old != polled_.end() && old->second == ev) continue;
    epoll_event e{};
    e.events = ev;
    e.data.fd = fd;
    if (epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e) != 0) epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  }
  polled_ = std::move(want);
}

// ---------------------------------------------------------------- the calls' events

void XotPort::on_incoming_call(int channel, const x25::CallInfo &call) {
  qualified_.drop(channel, trace_, "new call");
  events_.on_incoming_call(channel, call.calling,
                           strip_protocol_id(settings_.protocol_id, call.user_data));
}

void XotPort::on_call_connected(int channel, std::span<const uint8_t> accept_data) {
  events_.on_call_connected(channel, {accept_data.begin(), accept_data.end()});
}

void XotPort::on_cleared(int channel, const x25::ClearInfo &clear) {
  Call &c = calls_[static_cast<size_t>(channel)];
  c.ended = true;
  c.close_by = now_ + kLingerMs;
  qualified_.drop(channel, trace_, "call cleared");
  events_.on_call_cleared(channel, console_clear_cause(clear), clear_reason(clear));
}

void XotPort::on_clear_confirmed(int channel) {
  Call &c = calls_[static_cast<size_t>(channel)];
  c.ended = true;
  c.close_by = now_ + kLingerMs;
  events_.on_clear_confirmed(channel);
}

void XotPort::on_data(int channel, std::span<const uint8_t> data, bool more, bool q) {
  qualified_.take(channel, data, more, q, events_, trace_);
}

size_t XotPort::receive_room(int channel) {
  return events_.receive_room(channel);
}

void XotPort::receive_room_grew(int ch) {
  if (x25::PacketLayer *l = layer(ch)) {
    l->room_changed(ch);
    update_polling();
  }
}

void XotPort::on_interrupt(int channel, std::span<const uint8_t> data) {
  events_.on_interrupt(channel, data);
}

void XotPort::on_reset(int channel, const x25::ResetInfo &reset) {
  qualified_.drop(channel, trace_, "call reset");
  events_.on_reset(channel, cause_reset, reset.x25_cause, reset.diagnostic, reset.by_peer);
}

} // namespace velmard
