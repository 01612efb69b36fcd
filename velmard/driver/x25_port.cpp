#include "driver/x25_port.h"

#include <algorithm>
#include <array>

#include "driver/captured_line.h"
#include "driver/driver.h"
#include "lapb/lapb_link.h"
#include "proto/codes.h"
#include "x29/pad_message.h"

namespace velmard {

namespace {

struct CauseMap {
  uint8_t x25;
  int console;
};
constexpr std::array<CauseMap, 14> network_causes = {{
    {x25::clear_cause::kNumberBusy, cause_busy},
    {x25::clear_cause::kInvalidFacility, cause_procedure},
    {x25::clear_cause::kNetworkCongestion, cause_congestion},
    {x25::clear_cause::kOutOfOrder, cause_out_of_order},
    {x25::clear_cause::kAccessBarred, cause_access_barred},
    {x25::clear_cause::kNotObtainable, cause_not_obtainable},
    {x25::clear_cause::kRemoteProcedureError, cause_procedure},
    {x25::clear_cause::kLocalProcedureError, cause_procedure},
    {x25::clear_cause::kRpoaOutOfOrder, cause_out_of_order},
    {x25::clear_cause::kReverseChargingNotSubscribed, cause_access_barred},
    {x25::clear_cause::kIncompatibleDestination, cause_out_of_order},
    {x25::clear_cause::kFastSelectNotSubscribed, cause_access_barred},
    {x25::clear_cause::kShipAbsent, cause_out_of_order},
    {x25::clear_cause::kDteOriginated, cause_normal},
}};

// N1 takes the largest packet the port allows: a data packet's header (three octets, four
// modulo 128) and its data field, and no less than the 135 octets a packet of 128 needs.
size_t n1_for(const PortSettings &s) {
  const size_t header = s.modulo == 128 ? 4 : 3;
  return std::max<size_t>(135, static_cast<size_t>(s.packet_size) + header);
}

lapb::Config link_config(bool dte, bool xon_xoff, const PortSettings &s) {
  lapb::Config c;
  c.dte = dte;
  c.xon_xoff = xon_xoff;
  c.n1 = n1_for(s);
  c.modulo = s.lapb_modulo;
  c.window = s.lapb_k;
  c.t1_ms = s.lapb_t1_ms;
  c.t2_ms = s.lapb_t2_ms;
  c.n2 = s.lapb_n2;
  // The queue holds at least two windows of frames, so that a large k is never starved.
  c.queue_limit = std::max<size_t>(c.queue_limit, 2 * static_cast<size_t>(s.lapb_k));
  return c;
}

// LAPB over a line that records its frames; the recording line lives as long as the link.
struct HeldLine {
  std::unique_ptr<CapturedLine> held;
};
class CapturedLapbLink : private HeldLine, public lapb::LapbLink {
public:
  CapturedLapbLink(std::unique_ptr<CapturedLine> line, const lapb::Config &config, TraceFn trace)
      : HeldLine{std::move(line)}, LapbLink(*held, config, std::move(trace)) {}
  void set_xon_xoff(bool on) override {
    held->set_xon_xoff(on);
    LapbLink::set_xon_xoff(on);
  }
};

std::unique_ptr<stack::PacketLink> lapb_link(Line &line, bool dte, bool xon_xoff,
                                             const PortSettings &s, Capture *capture,
                                             Trace &trace) {
  const lapb::Config config = link_config(dte, xon_xoff, s);
  auto trace_fn = [&trace](const std::string &l) { trace.line("%s", l.c_str()); };
  if (capture && capture->is_open())
    return std::make_unique<CapturedLapbLink>(
        std::make_unique<CapturedLine>(line, *capture, dte, xon_xoff, config.n1 + 5), config,
        trace_fn);
  return std::make_unique<lapb::LapbLink>(line, config, trace_fn);
}

} // namespace

int driver_result(x25::Result r) {
  switch (r) {
  case x25::Result::ok: return result_ok;
  case x25::Result::bad_channel: return illegal_channel;
  case x25::Result::bad_state: return illegal_call_state;
  case x25::Result::no_channel: return no_chans_avail;
  case x25::Result::bad_clear_cause: return illegal_clearcode;
  case x25::Result::bad_address:
  case x25::Result::too_long: return illegal_call_format;
  case x25::Result::not_ready: return illegal_packet_rq;
  case x25::Result::busy: return io_blocked;
  case x25::Result::no_fast_select: return illegal_data_type;
  }
  return 1;
}

namespace {
// By ClearOrigin.
constexpr std::array<const char *, 10> clear_reasons = {
    "cleared by the other side",
    "call collision",
    "restart by the other side",
    "cleared by a restart",
    "link lost",
    "clear not confirmed",
    "call not answered",
    "reset not confirmed",
    "cleared on a procedure error",
    "held call timed out: link not ready",
};
static_assert(clear_reasons.size() == static_cast<size_t>(x25::ClearOrigin::hold_timeout) + 1);
} // namespace

const char *clear_reason(const x25::ClearInfo &clear) {
  const auto i = static_cast<size_t>(clear.origin);
  return i < clear_reasons.size() ? clear_reasons[i] : "cleared";
}

int console_cause_for(uint8_t x25_cause, uint8_t diagnostic) {
  if (x25_cause >= x25::clear_cause::kDteSpecific) {
    const int n = x25_cause - x25::clear_cause::kDteSpecific;
    return n <= 7 ? n : cause_normal;
  }
  if (x25_cause == x25::clear_cause::kDteOriginated) {
    // A DTE that clears on a procedure error says so only in the diagnostic.
    const bool procedure = (diagnostic >= 1 && diagnostic < x25::diag::kTimerExpired) ||
                           (diagnostic >= x25::diag::kCallSetupProblem && diagnostic <= 90);
    return procedure ? cause_procedure : cause_normal;
  }
  for (const CauseMap &m : network_causes)
    if (m.x25 == x25_cause) return m.console;
  return cause_congestion;
}

int console_clear_cause(const x25::ClearInfo &clear) {
  switch (clear.origin) {
  case x25::ClearOrigin::clear_indication:
  case x25::ClearOrigin::call_collision:
    return console_cause_for(clear.x25_cause, clear.diagnostic);
  case x25::ClearOrigin::restart_indication: return cause_restart;
  case x25::ClearOrigin::restart: return cause_restart_ending;
  case x25::ClearOrigin::link_down: return cause_link_lost;
  case x25::ClearOrigin::clear_timeout: return cause_confirm_timeout;
  case x25::ClearOrigin::call_timeout: return cause_out_of_order;
  case x25::ClearOrigin::reset_timeout: return cause_reset;
  case x25::ClearOrigin::procedure_error: return cause_procedure;
  case x25::ClearOrigin::hold_timeout: return cause_link_lost;
  }
  return cause_congestion;
}

x25::Config X25Port::lapb_config(bool dte, const PortSettings &settings) {
  x25::Config c;
  c.role = dte ? x25::Role::dte : x25::Role::dce;
  c.address = settings.address;
  c.packet_size = settings.packet_size;
  c.window = settings.window;
  c.modulo = settings.modulo;
  c.lcns = settings.lcns;
  set_packet_timers(c, settings);
  c.fast_select = settings.fast_select.value_or(x25::FastSelect::always);
  c.max_packet_bytes = static_cast<int>(n1_for(settings));
  // Either end restarts on each new link, and counts as ready only once that exchange is done
  // (a restart and a restart indication that cross complete each other): no restart can then
  // come after a call has been placed.
  c.restart_at_link_up = true;
  // Calls placed while the link or the restart is under way wait for as long as the link layer
  // tries to set the link up (N2 x T1).
  c.hold_calls_ms = static_cast<int64_t>(settings.lapb_n2) * settings.lapb_t1_ms;
  // The driver sends its channels' output after the packets that came in have been taken, in
  // the same pass of its loop: a data packet going back then carries the acknowledgement, and
  // the RR waits no longer than that (the window is only 2 by default).
  c.rr_delay_ms = 1;
  return c;
}

X25Port::X25Port(std::unique_ptr<stack::PacketLink> link, const x25::Config &config,
                 PacketEvents &events, Trace &trace, std::function<void(int)> waiting)
    : link_(std::move(link)), events_(&events), trace_(trace), waiting_(std::move(waiting)),
      layer_(config, *link_, this,
             [this](std::string_view l) { trace_.line("%.*s", int(l.size()), l.data()); }) {}

X25Port::X25Port(Line &line, bool dte, bool xon_xoff, PacketEvents &events, Trace &trace,
                 std::function<void(int)> waiting, const PortSettings &settings, Capture *capture)
    : X25Port(lapb_link(line, dte, xon_xoff, settings, capture, trace), lapb_config(dte, settings),
              events, trace, std::move(waiting)) {
  protocol_id_ = settings.protocol_id;
}

X25Port::~X25Port() = default;

// Data packets wait in the packet layer while the link's queue is full (the layer sets it
// busy as the packet that fills it goes); once there is room they go again.
void X25Port::update_link_busy() {
  layer_.set_link_busy(link_->is_up() && !link_->can_send());
}

void X25Port::start(int64_t now_ms) {
  layer_.tick(now_ms);
  link_->start(now_ms);
}

void X25Port::stop(int64_t now_ms) {
  link_->stop(now_ms);
}

void X25Port::line_dropped(int64_t now_ms) {
  link_->line_dropped(now_ms);
}

void X25Port::service(int64_t now_ms) {
  layer_.tick(now_ms); // the packet layer's waits count from this pass
  link_->service(now_ms);
  update_link_busy();
  layer_.tick(now_ms);
}

int64_t X25Port::deadline_ms() const {
  int64_t d = -1;
  for (int64_t t : {link_->deadline_ms(), layer_.deadline_ms()})
    if (t >= 0 && (d < 0 || t < d)) d = t;
  return d;
}

int X25Port::call(int ch, const std::string &called, const std::vector<uint8_t> &data) {
  qualified_.drop(ch, trace_, "new call");
  std::vector<uint8_t> user_data(protocol_id_);
  user_data.insert(user_data.end(), data.begin(), data.end());
  return driver_result(layer_.call(ch, called, user_data).result);
}

int X25Port::listen(int ch) {
  const int r = driver_result(layer_.listen(ch));
  if (r == 0 && waiting_) waiting_(ch);
  return r;
}

void X25Port::stop_listening(int ch) {
  layer_.stop_listening(ch);
}

int X25Port::accept(int ch, const std::vector<uint8_t> &data) {
  return driver_result(layer_.accept(ch, data));
}

int X25Port::clear(int ch, int cause, int64_t timeout_ms) {
  return driver_result(layer_.clear(ch, cause, timeout_ms));
}

int X25Port::interrupt(int ch) {
  return driver_result(layer_.interrupt(ch, {}));
}

CallPhase X25Port::call_phase(int ch) const {
  switch (layer_.state(ch)) {
  case x25::ChannelState::ready: return CallPhase::none;
  case x25::ChannelState::waiting: return CallPhase::waiting;
  case x25::ChannelState::calling: return CallPhase::calling;
  case x25::ChannelState::incoming: return CallPhase::incoming;
  case x25::ChannelState::connected: return CallPhase::connected;
  case x25::ChannelState::clearing: return CallPhase::clearing;
  case x25::ChannelState::cleared: return CallPhase::cleared;
  }
  return CallPhase::none;
}

namespace {
// What a channel out of the layer's range reads as: a call's defaults.
const x25::CallInfo &call_of(const x25::PacketLayer &layer, int ch) {
  static const x25::CallInfo defaults;
  const x25::CallInfo *call = layer.call_info(ch);
  return call ? *call : defaults;
}
} // namespace

size_t X25Port::packet_size(int ch) const {
  return static_cast<size_t>(call_of(layer_, ch).tx_packet_size);
}

bool X25Port::can_send(int ch) const {
  return layer_.can_send(ch);
}

size_t X25Port::send(int ch, const uint8_t *data, size_t n) {
  return layer_.send(ch, {data, n});
}

bool X25Port::end_sequence(int ch) {
  return layer_.end_sequence(ch);
}

bool X25Port::all_acked(int ch) const {
  return layer_.unacknowledged(ch) == 0;
}

size_t X25Port::receive_reserve(int ch) const {
  return call_of(layer_, ch).rx_window_bytes();
}

size_t X25Port::send_reserve(int ch) const {
  return call_of(layer_, ch).tx_window_bytes();
}

void X25Port::set_receiver_busy(int ch, bool busy) {
  layer_.set_receiver_busy(ch, busy);
}

LinkStatus X25Port::link_status() const {
  LinkStatus st;
  const auto *link = dynamic_cast<const lapb::LapbLink *>(link_.get());
  if (!link) return st;
  const lapb::Lapb &l = link->lapb();
  const lapb::Stats &n = l.stats();
  const hdlc::DecoderStats &d = l.decoder_stats();
  st.lapb = true;
  st.state = lapb::state_name(l.state());
  st.up = l.is_up();
  st.same_role = l.peer_has_same_role();
  st.frames_sent = n.frames_sent;
  st.frames_received = n.frames_received;
  st.retransmissions = n.i_resent;
  st.resets = n.resets;
  st.frmr_sent = n.frmr_sent;
  st.frmr_received = n.frmr_received;
  st.bad_frames = d.bad_fcs + d.too_short + d.too_long + d.aborted;
  return st;
}

bool X25Port::call_status(int ch, CallStatus *out) const {
  const x25::ChannelView v = layer_.view(ch);
  if (v.lcn == 0) return false;
  fill_call_status(v, out);
  return true;
}

bool X25Port::x29_call(int ch) const {
  return x29::is_x29_call(call_of(layer_, ch).user_data);
}

size_t X25Port::send_qualified(int ch, const uint8_t *data, size_t n) {
  return layer_.send(ch, {data, n}, true);
}

int X25Port::reset(int ch) {
  return driver_result(layer_.reset(ch));
}

int X25Port::clear_dte_originated(int ch, int64_t timeout_ms) {
  return driver_result(
      layer_.clear_with(ch, x25::clear_cause::kDteOriginated, x25::diag::kNone, {}, timeout_ms));
}

void X25Port::on_incoming_call(int channel, const x25::CallInfo &call) {
  qualified_.drop(channel, trace_, "new call");
  events_->on_incoming_call(channel, call.calling, strip_protocol_id(protocol_id_, call.user_data));
}

void X25Port::on_call_connected(int channel, std::span<const uint8_t> accept_data) {
  events_->on_call_connected(channel, {accept_data.begin(), accept_data.end()});
}

void X25Port::on_cleared(int channel, const x25::ClearInfo &clear) {
  qualified_.drop(channel, trace_, "call cleared");
  layer_.acknowledge_cleared(channel); // the driver keeps the clearing until it is read
  events_->on_call_cleared(channel, console_clear_cause(clear), clear_reason(clear));
}

void X25Port::on_clear_confirmed(int channel) {
  events_->on_clear_confirmed(channel);
}

void X25Port::on_data(int channel, std::span<const uint8_t> data, bool more, bool q) {
  qualified_.take(channel, data, more, q, *events_, trace_);
}

size_t X25Port::receive_room(int channel) {
  return events_->receive_room(channel);
}

void X25Port::receive_room_grew(int ch) {
  layer_.room_changed(ch);
}

void X25Port::on_interrupt(int channel, std::span<const uint8_t> data) {
  events_->on_interrupt(channel, data);
}

void X25Port::on_reset(int channel, const x25::ResetInfo &reset) {
  qualified_.drop(channel, trace_, "call reset");
  events_->on_reset(channel, cause_reset, reset.x25_cause, reset.diagnostic, reset.by_peer);
}

void X25Port::on_restart(const x25::ResetInfo &restart) {
  events_->on_restart(restart.x25_cause, restart.diagnostic);
}

void X25Port::on_ready() {
  events_->on_link_state(true);
}

void X25Port::on_link_down() {
  events_->on_link_state(false);
}

} // namespace velmard
