#include "driver/x25_port.h"

#include <algorithm>

namespace {

// N1 takes the largest packet the port allows: a data packet's three header octets and its
// data field, and no less than the 135 octets a packet of 128 needs.
size_t n1_for(const PortSettings &s) {
  return std::max<size_t>(135, static_cast<size_t>(s.packet_size) + 3);
}

lapb::Config link_config(bool dte, bool xon_xoff, const PortSettings &s) {
  lapb::Config c;
  c.dte = dte;
  c.xon_xoff = xon_xoff;
  c.n1 = n1_for(s);
  return c;
}

x25::Config packet_config(bool dte, const PortSettings &s) {
  x25::Config c;
  c.role = dte ? x25::Role::Dte : x25::Role::Dce;
  c.address = s.address;
  c.packet_size = s.packet_size;
  c.window = s.window;
  c.fast_select = s.fast_select.value_or(x25::FastSelect::Always);
  c.max_packet_bytes = static_cast<int>(n1_for(s));
  c.restart_at_link_up = dte;
  // The driver sends its channels' output after the packets that came in have been taken, in
  // the same pass of its loop: a data packet going back then carries the acknowledgement, and
  // the RR waits no longer than that (the window is only 2 by default).
  c.rr_delay_ms = 1;
  return c;
}

} // namespace

X25Port::X25Port(Line &line, bool dte, bool xon_xoff, PacketEvents &events, Trace &trace,
                 std::function<void(int)> waiting, const PortSettings &settings, Capture *capture)
    : line_(line), dte_(dte), settings_(settings), capture_(capture),
      sent_frames_(n1_for(settings) + 4), received_frames_(n1_for(settings) + 4), events_(events),
      trace_(trace), waiting_(std::move(waiting)),
      lapb_(link_config(dte, xon_xoff, settings),
            lapb::Lapb::Callbacks{[this](const uint8_t *p, size_t n) { return write_line(p, n); },
                                  [this](const uint8_t *p, size_t n) {
                                    layer_.on_packet({p, n});
                                  },
                                  [this] {
                                    trace_.line("link up");
                                    // Up by the peer's set-up: a relink still to come would
                                    // only reset it (and the peer would answer in kind).
                                    relink_at_ = -1;
                                    layer_.link_up();
                                  },
                                  [this](lapb::DownReason why) {
                                    trace_.line("link down: %s", lapb::down_reason_name(why));
                                    layer_.link_down();
                                    events_.on_link_state(false);
                                    if (running_) relink_at_ = now_ + relink_ms;
                                  },
                                  [this](const std::string &l) { trace_.line("%s", l.c_str()); },
                                  [this] { return line_.pending_out(); }}),
      layer_(
          packet_config(dte, settings),
          [this](std::span<const uint8_t> p) {
            if (!lapb_.send(p.data(), p.size())) trace_.line("x25 packet dropped: link queue full");
            lapb_.flush();
            update_link_busy();
          },
          this, [this](std::string_view l) { trace_.line("%.*s", int(l.size()), l.data()); }) {
  sent_frames_.set_xon_xoff(xon_xoff);
  received_frames_.set_xon_xoff(xon_xoff);
}

X25Port::~X25Port() = default;

// What goes on the line, and into the capture as frames once the line has taken them.
size_t X25Port::write_line(const uint8_t *p, size_t n) {
  const size_t taken = line_.write(p, n);
  if (capture_ && capture_->is_open() && taken > 0)
    sent_frames_.feed(p, taken,
                      [this](const uint8_t *f, size_t m) { capture_->lapb_frame(dte_, f, m); });
  return taken;
}

void X25Port::set_xon_xoff(bool on) {
  lapb_.set_xon_xoff(on);
  sent_frames_.set_xon_xoff(on);
  received_frames_.set_xon_xoff(on);
}

// Data packets wait in the packet layer while the link layer's queue is full, so that none is
// refused by the link and lost; answers and clears still go.
void X25Port::update_link_busy() {
  layer_.set_link_busy(lapb_.is_up() && !lapb_.can_send());
}

void X25Port::start(int64_t now_ms) {
  now_ = now_ms;
  running_ = true;
  layer_.tick(now_ms);
  lapb_.start(now_ms);
}

void X25Port::stop(int64_t now_ms) {
  running_ = false;
  now_ = now_ms;
  lapb_.stop(now_ms);
  lapb_.flush();
}

void X25Port::line_dropped(int64_t now_ms) {
  now_ = now_ms;
  trace_.line("link down: line dropped");
  lapb_.reset();
  layer_.link_down();
  events_.on_link_state(false);
  if (running_) relink_at_ = now_ms + relink_ms;
}

void X25Port::service(int64_t now_ms) {
  now_ = now_ms;
  layer_.tick(now_ms); // the packet layer's waits count from this pass
  uint8_t buf[512];
  for (int i = 0; i < 64; ++i) {
    const size_t n = line_.read(buf, sizeof buf);
    if (n == 0) break;
    if (capture_ && capture_->is_open())
      received_frames_.feed(
          buf, n, [this](const uint8_t *f, size_t m) { capture_->lapb_frame(!dte_, f, m); });
    lapb_.on_line_bytes(buf, n, now_ms);
  }
  lapb_.tick(now_ms);
  update_link_busy();
  layer_.tick(now_ms);
  if (running_ && relink_at_ >= 0 && now_ms >= relink_at_) {
    relink_at_ = -1;
    lapb_.start(now_ms);
  }
}

int64_t X25Port::deadline_ms() const {
  int64_t d = -1;
  for (int64_t t : {lapb_.deadline_ms(), layer_.deadline_ms(), relink_at_})
    if (t >= 0 && (d < 0 || t < d)) d = t;
  return d;
}

int X25Port::call(int ch, const std::string &called, const std::vector<uint8_t> &data) {
  return x25::result_code(layer_.call(ch, called, with_protocol_id(settings_, data)).result);
}

int X25Port::listen(int ch) {
  const int r = x25::result_code(layer_.listen(ch));
  if (r == 0 && waiting_) waiting_(ch);
  return r;
}

void X25Port::stop_listening(int ch) {
  layer_.stop_listening(ch);
}

int X25Port::accept(int ch, const std::vector<uint8_t> &data) {
  return x25::result_code(layer_.accept(ch, data));
}

int X25Port::clear(int ch, int cause, int64_t timeout_ms) {
  return x25::result_code(layer_.clear(ch, cause, timeout_ms));
}

int X25Port::interrupt(int ch) {
  return x25::result_code(layer_.interrupt(ch, {}));
}

size_t X25Port::packet_size(int ch) const {
  return static_cast<size_t>(layer_.view(ch).call.tx_packet_size);
}

bool X25Port::can_send(int ch) const {
  return layer_.can_send(ch);
}

size_t X25Port::send(int ch, const uint8_t *data, size_t n) {
  return layer_.send(ch, {data, n});
}

bool X25Port::all_acked(int ch) const {
  return layer_.unacknowledged(ch) == 0;
}

size_t X25Port::receive_reserve(int ch) const {
  const x25::ChannelView v = layer_.view(ch);
  return static_cast<size_t>(v.call.rx_window) * static_cast<size_t>(v.call.rx_packet_size);
}

void X25Port::set_receiver_busy(int ch, bool busy) {
  layer_.set_receiver_busy(ch, busy);
}

void X25Port::on_incoming_call(int channel, const x25::CallInfo &call) {
  events_.on_incoming_call(channel, call.calling, without_protocol_id(settings_, call.user_data));
}

void X25Port::on_call_connected(int channel, std::span<const uint8_t> accept_data) {
  events_.on_call_connected(channel, {accept_data.begin(), accept_data.end()});
}

void X25Port::on_cleared(int channel, const x25::ClearInfo &clear) {
  layer_.acknowledge_cleared(channel); // the driver keeps the clearing until it is read
  events_.on_call_cleared(channel, clear.console_cause);
}

void X25Port::on_clear_confirmed(int channel) {
  events_.on_clear_confirmed(channel);
}

void X25Port::on_data(int channel, std::span<const uint8_t> data, bool, bool) {
  events_.on_data(channel, data.data(), data.size());
}

void X25Port::on_interrupt(int channel, std::span<const uint8_t>) {
  events_.on_interrupt(channel);
}

void X25Port::on_reset(int channel, const x25::ResetInfo &reset) {
  events_.on_reset(channel, reset.console_cause);
}

void X25Port::on_ready() {
  events_.on_link_state(true);
}
