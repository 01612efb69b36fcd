#include "driver/driver.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

#include "x25/call_data.h"

namespace {

// Layout of the request block and of the device areas, as offsets in the segment.
constexpr uint32_t block_size = 18;
constexpr uint32_t device_status_size = 18;
constexpr uint32_t line_chars_size = 12;

// The 8250 modem status register.
constexpr int16_t msr_dcd = 0x80, msr_ri = 0x40, msr_dsr = 0x20, msr_cts = 0x10;
constexpr int16_t msr_delta_dcd = 0x08, msr_delta_ri = 0x04, msr_delta_dsr = 0x02,
                  msr_delta_cts = 0x01;
constexpr int16_t msr_delta_mask = 0x0f;

constexpr int event_timer = 1, event_modem = 2, event_all_sent = 3;

// How often a line that went away is opened again.
constexpr int64_t reopen_interval_ms = 2000;

bool is_call_state(int s) {
  return s == chan_calling || s == chan_accepted || s == chan_connected || s == chan_clearing ||
         s == chan_incoming || s == chan_accept_pending;
}

bool valid_pad_number(int n) {
  return (n >= 1 && n <= 8) || n == 16;
}

} // namespace

const Driver::FunctionEntry Driver::functions_[function_count] = {
    {"clear_device", [](Driver &d, const Request &r) { return d.rq_clear_device(r); }},
    {"device_status", [](Driver &d, const Request &r) { return d.rq_device_status(r); }},
    {"reset_port", [](Driver &d, const Request &r) { return d.rq_reset_port(r); }},
    {"char_mode", [](Driver &d, const Request &r) { return d.rq_char_mode(r); }},
    {"packet_mode", [](Driver &d, const Request &r) { return d.rq_packet_mode(r); }},
    {"set_line_chars", [](Driver &d, const Request &r) { return d.rq_set_line_chars(r); }},
    {"read_line_chars", [](Driver &d, const Request &r) { return d.rq_read_line_chars(r); }},
    {"dtr_on", [](Driver &d, const Request &r) { return d.rq_dtr_on(r); }},
    {"dtr_off", [](Driver &d, const Request &r) { return d.rq_dtr_off(r); }},
    {"rts_on", [](Driver &d, const Request &r) { return d.rq_rts_on(r); }},
    {"rts_off", [](Driver &d, const Request &r) { return d.rq_rts_off(r); }},
    {"read_dsr", [](Driver &d, const Request &r) { return d.rq_read_dsr(r); }},
    {"read_carrier", [](Driver &d, const Request &r) { return d.rq_read_carrier(r); }},
    {"read_ring", [](Driver &d, const Request &r) { return d.rq_read_ring(r); }},
    {"send_break", [](Driver &d, const Request &r) { return d.rq_send_break(r); }},
    {"io_status", [](Driver &d, const Request &r) { return d.rq_io_status(r); }},
    {"read_data", [](Driver &d, const Request &r) { return d.rq_read_data(r); }},
    {"write_data", [](Driver &d, const Request &r) { return d.rq_write_data(r); }},
    {"channel_state", [](Driver &d, const Request &r) { return d.rq_channel_state(r); }},
    {"call_request", [](Driver &d, const Request &r) { return d.rq_call_request(r); }},
    {"clear_call", [](Driver &d, const Request &r) { return d.rq_clear_call(r); }},
    {"wait_call", [](Driver &d, const Request &r) { return d.rq_wait_call(r); }},
    {"accept_call", [](Driver &d, const Request &r) { return d.rq_accept_call(r); }},
    {"read_call_data", [](Driver &d, const Request &r) { return d.rq_read_call_data(r); }},
    {"unused", nullptr},
    {"unused", nullptr},
    {"arm_event", [](Driver &d, const Request &r) { return d.rq_arm_event(r); }},
    {"disarm_event", [](Driver &d, const Request &r) { return d.rq_disarm_event(r); }},
    {"read_pad", [](Driver &d, const Request &r) { return d.rq_read_pad(r); }},
    {"set_pad", [](Driver &d, const Request &r) { return d.rq_set_pad(r); }},
    {"flush_input", [](Driver &d, const Request &r) { return d.rq_flush_input(r); }},
    {"flush_output", [](Driver &d, const Request &r) { return d.rq_flush_output(r); }},
};

Driver::Driver(const Clock &clock, Trace &trace, LineFactory lines, PacketFactory packets)
    : clock_(clock), trace_(trace), make_line_(std::move(lines)),
      make_packets_(std::move(packets)) {}

Driver::~Driver() {
  if (packets_) packets_->stop(clock_.now_ms());
  packets_.reset();
  closing_.reset();
  if (line_) line_->close();
}

// ---- the console's segment ----

void Driver::attach(SegmentView seg, int16_t segment_number) {
  seg_ = seg;
  segno_ = segment_number;
  trace_.line("console attached segment=%d", segment_number);
}

void Driver::detach() {
  if (!seg_.attached()) return;
  disarm_all("console detached");
  seg_ = SegmentView();
  segno_ = 0;
  trace_.line("console detached");
}

bool Driver::take_activity() {
  bool a = activity_;
  activity_ = false;
  return a;
}

void Driver::put_flag(uint16_t flag, int16_t v) {
  if (seg_.put_word(flag, v)) activity_ = true;
}

bool Driver::param_fits(const Request &r, int i, uint32_t length) const {
  return seg_.address_fits(r.p[i], length);
}

bool Driver::param_word(const Request &r, int i, int16_t *v) const {
  return seg_.address_fits(r.p[i], 2) && seg_.get_word(r.p[i], v);
}

bool Driver::put_param(const Request &r, int i, int16_t v) {
  return seg_.address_fits(r.p[i], 2) && seg_.put_word(r.p[i], v);
}

// ---- the driver call ----

unsigned Driver::call(uint32_t off) {
  if (!seg_.attached()) return block_not_attached;
  if (off == 0 || !seg_.fits(off, block_size)) return block_out_of_bounds;
  int16_t w[9];
  for (int i = 0; i < 9; ++i)
    seg_.get_word(off + 2 * i, &w[i]);
  if (w[0] != segno_) return block_wrong_segment;
  const uint16_t result_ptr = static_cast<uint16_t>(w[4]);
  if (!seg_.address_fits(result_ptr, 2)) return block_bad_result;

  // What a request changes, its result included, the console learns from the reply itself;
  // counting it as activity would wake the console's next key poll at once, and a data loop
  // that issues requests on every pass would then never pause. Only what happens between
  // requests (received data, events, state changes on the line) is activity.
  const bool activity_before = activity_;
  int16_t fn = -1, dev = -1, ch = -1;
  int result;
  const char *name = "?";
  if (!seg_.address_fits(static_cast<uint16_t>(w[1]), 2) ||
      !seg_.get_word(static_cast<uint16_t>(w[1]), &fn) || fn < 0 || fn >= function_count ||
      !functions_[fn].handler) {
    result = illegal_function;
  } else if (name = functions_[fn].name, !seg_.address_fits(static_cast<uint16_t>(w[2]), 2) ||
                                             !seg_.get_word(static_cast<uint16_t>(w[2]), &dev) ||
                                             dev != 0) {
    result = illegal_device;
  } else if (!seg_.address_fits(static_cast<uint16_t>(w[3]), 2) ||
             !seg_.get_word(static_cast<uint16_t>(w[3]), &ch) || ch < 0 || ch >= channel_count) {
    result = illegal_channel;
  } else {
    Request r{ch,
              {static_cast<uint16_t>(w[5]), static_cast<uint16_t>(w[6]),
               static_cast<uint16_t>(w[7]), static_cast<uint16_t>(w[8])}};
    result = functions_[fn].handler(*this, r);
  }
  seg_.put_word(result_ptr, static_cast<int16_t>(result));
  activity_ = activity_before;
  trace_.request(fn, name, ch, result);
  return block_ok;
}

int Driver::needs_line() const {
  return state_ == device_waiting || !line_ ? illegal_wait_rq : result_ok;
}

// ---- transitions ----

void Driver::set_device_state(int s, const char *why) {
  if (s == state_) return;
  trace_.line("device state %d -> %d (%s)", state_, s, why);
  state_ = s;
  activity_ = true;
}

void Driver::set_chan_state(int ch, int s, const char *why) {
  Channel &c = chans_[ch];
  if (c.state == s) return;
  trace_.line("channel %d state %d -> %d (%s)", ch, c.state, s, why);
  c.state = s;
  if (s != chan_connected && s != chan_accepted) c.forward_deadline = 0;
  activity_ = true;
}

void Driver::reset_channels(const char *why, bool keep_cleared) {
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    // A call that went with its line is still reported once, with its cause.
    if (!(keep_cleared && c.state == chan_cleared)) {
      set_chan_state(ch, chan_idle, why);
      c.cause = 0;
    }
    c.in.clear();
    discard_output(ch, why);
    c.call_data.clear();
    c.call_data_pos = 0;
    c.forward_deadline = 0;
    c.receiver_busy = false;
  }
}

// The call's output ends unsent: an armed all-data-sent event would say otherwise, so it is
// disarmed without a write.
void Driver::discard_output(int ch, const char *why) {
  Channel &c = chans_[ch];
  c.out.clear();
  if (c.all_sent.armed) {
    c.all_sent.armed = false;
    trace_.line("channel %d all-sent event dropped (%s)", ch, why);
  }
}

void Driver::disarm_all(const char *why) {
  for (auto &c : chans_) {
    c.timer.armed = false;
    c.all_sent.armed = false;
  }
  modem_event_.armed = false;
  trace_.line("events disarmed (%s)", why);
}

void Driver::calls_lost(int cause, const char *why) {
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    if (c.state == chan_clearing) {
      set_chan_state(ch, chan_idle, why);
    } else if (is_call_state(c.state)) {
      c.cause = cause;
      discard_output(ch, why);
      set_chan_state(ch, chan_cleared, why);
    }
  }
}

void Driver::leave_packet_mode(const char *why, bool keep_cleared) {
  if (packets_) {
    packets_->stop(clock_.now_ms());
    closing_ = std::move(packets_);
    closing_until_ = clock_.now_ms() + closing_ms;
    trace_.line("packet layer stopped (%s)", why);
  }
  calls_lost(cause_link_lost, why);
  reset_channels(why, keep_cleared);
  if (state_ == device_packet) set_device_state(device_char, why);
}

void Driver::close_line(const char *why) {
  leave_packet_mode(why);
  closing_.reset();
  if (line_) {
    line_->close();
    line_.reset();
    trace_.line("port %d line closed (%s)", port_, why);
  }
  reopen_at_ = 0;
}

bool Driver::open_line(std::string *why) {
  if (!line_->open(why)) return false;
  LineParams p{chars_.speed, chars_.data_bits, chars_.parity, chars_.stop_bits,
               chars_.xon_xoff != 0};
  line_->set_params(p);
  line_->set_dtr(dtr_);
  line_->set_rts(rts_);
  return true;
}

int Driver::reset_port(int port) {
  if (port < 0 || port > port_count) return illegal_port;
  std::unique_ptr<Line> line;
  std::string why;
  if (port != 0) {
    line = make_line_ ? make_line_(port, &why) : nullptr;
    if (!line) {
      trace_.line("port %d has no line (%s)", port, why.c_str());
      return illegal_port;
    }
  }
  close_line("reset port");
  reset_channels("reset port");
  port_ = port;
  dtr_ = rts_ = true;
  if (port == 0) {
    set_device_state(device_waiting, "no port");
    check_modem();
    return result_ok;
  }
  line_ = std::move(line);
  if (!open_line(&why)) {
    trace_.line("port %d cannot be opened: %s", port, why.c_str());
    set_device_state(device_waiting, "line cannot be opened");
    reopen_at_ = clock_.now_ms() + reopen_interval_ms;
    check_modem();
    return illegal_port;
  }
  trace_.line("port %d line open", port);
  set_device_state(device_char, "port open");
  check_modem();
  return result_ok;
}

// ---- device requests ----

int Driver::rq_clear_device(const Request &) {
  for (int ch = 0; ch < channel_count; ++ch) {
    if (packets_ && is_call_state(chans_[ch].state) && chans_[ch].state != chan_clearing)
      packets_->clear(ch, 0, sixths_to_ms(default_clear_timeout_sixths));
  }
  leave_packet_mode("clear device");
  reset_channels("clear device");
  disarm_all("clear device");
  return result_ok;
}

int Driver::rq_device_status(const Request &r) {
  if (!param_fits(r, 0, device_status_size)) return illegal_data_type;
  const int16_t words[6] = {
      static_cast<int16_t>(state_), driver_version, driver_revision, driver_pad_avail,
      static_cast<int16_t>(port_),  driver_pvcs};
  for (int i = 0; i < 6; ++i)
    seg_.put_word(r.p[0] + 2 * i, words[i]);
  return result_ok;
}

int Driver::rq_reset_port(const Request &r) {
  int16_t port;
  if (!param_fits(r, 0, device_status_size) || !seg_.get_word(r.p[0] + 8, &port))
    return illegal_data_type;
  return reset_port(port);
}

int Driver::rq_char_mode(const Request &) {
  if (int e = needs_line()) return e;
  if (state_ == device_packet) {
    for (auto &c : chans_)
      if (is_call_state(c.state)) return pkt_chans_open;
    leave_packet_mode("character mode");
  }
  return result_ok;
}

int Driver::rq_packet_mode(const Request &) {
  if (int e = needs_line()) return e;
  if (state_ == device_packet) return result_ok;
  if (!make_packets_) return no_resources;
  closing_.reset();
  reset_channels("packet mode");
  packets_ = make_packets_(*line_, chars_.dte != 0, chars_.xon_xoff != 0, *this);
  if (!packets_) return no_resources;
  trace_.line("packet layer started as %s", chars_.dte ? "DTE" : "DCE");
  set_device_state(device_packet, "packet mode");
  packets_->start(clock_.now_ms());
  return result_ok;
}

int Driver::rq_set_line_chars(const Request &r) {
  if (!param_fits(r, 0, line_chars_size)) return illegal_data_type;
  int16_t w[6];
  for (int i = 0; i < 6; ++i)
    seg_.get_word(r.p[0] + 2 * i, &w[i]);
  if (w[0] < 0 || w[0] > 7) return illegal_baud;
  if (w[1] < 5 || w[1] > 8) return illegal_databits;
  if (w[2] < 0 || w[2] > 4) return illegal_parity;
  if (w[3] < 0 || w[3] > 2) return illegal_stopbits;
  if (w[5] != 0 && w[5] != 1) return illegal_dte_dce;
  LineCharsValue v{w[0], w[1], w[2], w[3], w[4] != 0, w[5]};
  if (line_) {
    LineParams p{v.speed, v.data_bits, v.parity, v.stop_bits, v.xon_xoff != 0};
    if (!line_->set_params(p)) return illegal_baud;
  }
  chars_ = v;
  if (packets_) packets_->set_xon_xoff(v.xon_xoff != 0);
  trace_.line("line chars speed=%d bits=%d parity=%d stop=%d xon=%d dte=%d", v.speed, v.data_bits,
              v.parity, v.stop_bits, v.xon_xoff, v.dte);
  return result_ok;
}

int Driver::rq_read_line_chars(const Request &r) {
  if (!param_fits(r, 0, line_chars_size)) return illegal_data_type;
  const int16_t w[6] = {
      static_cast<int16_t>(chars_.speed),    static_cast<int16_t>(chars_.data_bits),
      static_cast<int16_t>(chars_.parity),   static_cast<int16_t>(chars_.stop_bits),
      static_cast<int16_t>(chars_.xon_xoff), static_cast<int16_t>(chars_.dte)};
  for (int i = 0; i < 6; ++i)
    seg_.put_word(r.p[0] + 2 * i, w[i]);
  return result_ok;
}

int Driver::rq_dtr_on(const Request &) {
  if (int e = needs_line()) return e;
  dtr_ = true;
  line_->set_dtr(true);
  trace_.line("dtr on");
  check_modem();
  return result_ok;
}

int Driver::rq_dtr_off(const Request &) {
  if (int e = needs_line()) return e;
  dtr_ = false;
  line_->set_dtr(false);
  trace_.line("dtr off");
  check_modem();
  return result_ok;
}

int Driver::rq_rts_on(const Request &) {
  if (int e = needs_line()) return e;
  rts_ = true;
  line_->set_rts(true);
  trace_.line("rts on");
  check_modem();
  return result_ok;
}

int Driver::rq_rts_off(const Request &) {
  if (int e = needs_line()) return e;
  rts_ = false;
  line_->set_rts(false);
  trace_.line("rts off");
  check_modem();
  return result_ok;
}

int Driver::read_modem_signal(const Request &r, bool ModemLines::*signal) {
  if (!param_fits(r, 0, 2)) return illegal_data_type;
  if (int e = needs_line()) return e;
  seg_.put_word(r.p[0], line_->modem().*signal ? 1 : 0);
  return result_ok;
}

int Driver::rq_read_dsr(const Request &r) {
  return read_modem_signal(r, &ModemLines::dsr);
}
int Driver::rq_read_carrier(const Request &r) {
  return read_modem_signal(r, &ModemLines::dcd);
}
int Driver::rq_read_ring(const Request &r) {
  return read_modem_signal(r, &ModemLines::ri);
}

int Driver::rq_send_break(const Request &r) {
  if (int e = needs_line()) return e;
  if (state_ == device_packet) {
    const int s = chans_[r.ch].state;
    if (s != chan_connected && s != chan_accepted) return illegal_call_state;
    if (int e = packets_->interrupt(r.ch)) return e;
    trace_.line("channel %d interrupt sent", r.ch);
    return result_ok;
  }
  line_->send_break();
  trace_.line("break sent");
  return result_ok;
}

// ---- data ----

bool Driver::output_all_sent(int ch) const {
  const Channel &c = chans_[ch];
  if (!c.out.empty()) return false;
  if (state_ == device_char && ch == 0 && line_) return line_->pending_out() == 0;
  if (state_ == device_packet && packets_ &&
      (c.state == chan_connected || c.state == chan_accepted))
    return packets_->all_acked(ch);
  return true;
}

int Driver::output_state(int ch) const {
  const Channel &c = chans_[ch];
  // A write is taken only as far as its echo fits into the input (PAD 1).
  if (c.out.size() >= output_queue_size || (c.pad[1] == 1 && echo_room(ch) == 0)) return 2;
  return output_all_sent(ch) ? 0 : 1;
}

int Driver::rq_io_status(const Request &r) {
  for (int i = 0; i < 3; ++i)
    if (r.p[i] != 0 && !param_fits(r, i, 2)) return illegal_data_type;
  if (state_ == device_char && r.ch == 0) take_line_input(); // what the line holds counts too
  const Channel &c = chans_[r.ch];
  const int16_t in_count = static_cast<int16_t>(std::min<size_t>(c.in.size(), 32767));
  const int16_t in_state = c.in.size() >= input_queue_size ? 1 : 0;
  if (r.p[0]) seg_.put_word(r.p[0], in_count);
  if (r.p[1]) seg_.put_word(r.p[1], in_state);
  if (r.p[2]) seg_.put_word(r.p[2], static_cast<int16_t>(output_state(r.ch)));
  return result_ok;
}

// Whether data may move on a channel in the current mode; 0 when it may.
static int data_refusal(int device_state, int ch, int chan_state, bool has_input) {
  if (device_state == device_waiting) return illegal_wait_rq;
  if (device_state == device_char) return ch == 0 ? result_ok : illegal_char_rq;
  if (chan_state == chan_connected || chan_state == chan_accepted || has_input) return result_ok;
  return illegal_call_state;
}

int Driver::rq_read_data(const Request &r) {
  int16_t cap;
  if (!param_word(r, 1, &cap) || cap < 0) return illegal_data_type;
  if (!param_fits(r, 0, static_cast<uint32_t>(cap)) || !param_fits(r, 2, 2))
    return illegal_data_type;
  if (r.p[3] != 0 && !param_fits(r, 3, 2)) return illegal_data_type;
  if (state_ == device_char && r.ch == 0) take_line_input();
  Channel &c = chans_[r.ch];
  if (int e = data_refusal(state_, r.ch, c.state, !c.in.empty())) return e;
  uint8_t buf[32768];
  const size_t n = std::min<size_t>(static_cast<size_t>(cap), c.in.size());
  std::copy_n(c.in.begin(), n, buf);
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<long>(n));
  seg_.put_bytes(r.p[0], buf, static_cast<uint32_t>(n));
  seg_.put_word(r.p[2], static_cast<int16_t>(n));
  if (r.p[3]) seg_.put_word(r.p[3], c.in.empty() ? 0 : 1);
  if (n) trace_.line("channel %d read %zu", r.ch, n);
  if (state_ == device_char && r.ch == 0) take_line_input();
  if (state_ == device_packet) update_receiver_busy(r.ch);
  return result_ok;
}

int Driver::rq_write_data(const Request &r) {
  int16_t count;
  if (!param_word(r, 1, &count) || count < 0) return illegal_data_type;
  if (!param_fits(r, 0, static_cast<uint32_t>(count)) || !param_fits(r, 2, 2))
    return illegal_data_type;
  Channel &c = chans_[r.ch];
  if (int e = data_refusal(state_, r.ch, c.state, false)) return e;
  // Take what fits; in character mode the line's own buffer takes its share too.
  const int64_t now = clock_.now_ms();
  size_t taken = 0;
  uint8_t buf[4096];
  while (taken < static_cast<size_t>(count) && c.out.size() < output_queue_size) {
    size_t k = std::min(
        {static_cast<size_t>(count) - taken, output_queue_size - c.out.size(), sizeof buf});
    seg_.get_bytes(r.p[0] + static_cast<uint32_t>(taken), buf, static_cast<uint32_t>(k));
    if (c.pad[1] == 1) {
      // No more than the echo has room for in the channel's input.
      const size_t room = echo_room(r.ch);
      size_t m = 0, echoed = 0;
      while (m < k && echoed + echo_length(c, buf[m]) <= room)
        echoed += echo_length(c, buf[m++]);
      k = m;
      if (k == 0) break;
    }
    c.out.insert(c.out.end(), buf, buf + k);
    echo_output(r.ch, buf, k);
    taken += k;
    if (state_ == device_char) {
      push_char_output();
    } else {
      // The idle time-out counts from the last byte taken, so each new byte restarts it.
      if (c.pad[8] > 0) c.forward_deadline = now + c.pad[8] * pad_time_event_ms;
      push_packet_output(now);
    }
  }
  seg_.put_word(r.p[2], static_cast<int16_t>(taken));
  trace_.line("channel %d write %d taken %zu", r.ch, count, taken);
  if (count > 0 && taken == 0) return io_blocked;
  return result_ok;
}

size_t Driver::echo_length(const Channel &c, uint8_t b) {
  switch (b) {
  case 9: return c.pad[2] == 1 ? 1 : 0;
  case 8: return c.pad[3] == 1 ? 1 : 0;
  case 27: return c.pad[4] == 1 ? 1 : 0;
  case 13: return c.pad[5] == 1 ? 2 : 1;
  case 10: return c.pad[6] == 1 ? 2 : 1;
  default: return 1;
  }
}

// The room in a channel's input that the echo may take: in packet mode not what the other side
// may still send once it is held back.
size_t Driver::echo_room(int ch) const {
  const Channel &c = chans_[ch];
  size_t keep = c.in.size();
  if (state_ == device_packet && packets_ &&
      (c.state == chan_connected || c.state == chan_accepted))
    keep += std::min(packets_->receive_reserve(ch), input_queue_size / 2);
  return keep < input_queue_size ? input_queue_size - keep : 0;
}

void Driver::echo_output(int ch, const uint8_t *data, size_t n) {
  Channel &c = chans_[ch];
  if (c.pad[1] != 1 || n == 0) return;
  auto put = [&](uint8_t b) {
    if (c.in.size() < input_queue_size) c.in.push_back(b);
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = data[i];
    switch (b) {
    case 9:
      if (c.pad[2] == 1) put(b);
      break;
    case 8:
      if (c.pad[3] == 1) put(b);
      break;
    case 27:
      if (c.pad[4] == 1) put(b);
      break;
    case 13:
      put(b);
      if (c.pad[5] == 1) put(10);
      break;
    case 10:
      if (c.pad[6] == 1) put(13);
      put(b);
      break;
    default: put(b);
    }
  }
  activity_ = true;
}

void Driver::deliver_input(int ch, const uint8_t *data, size_t n) {
  Channel &c = chans_[ch];
  const bool strip = c.pad[16] != 0;
  size_t kept = 0;
  for (size_t i = 0; i < n && c.in.size() < input_queue_size; ++i, ++kept)
    c.in.push_back(strip ? data[i] & 0x7f : data[i]);
  if (kept < n) trace_.line("channel %d input overflow, %zu dropped", ch, n - kept);
  if (n) activity_ = true;
}

void Driver::take_line_input() {
  if (!line_ || state_ != device_char || closing_) return;
  Channel &c = chans_[0];
  uint8_t buf[512];
  while (c.in.size() < input_queue_size) {
    const size_t want = std::min(sizeof buf, input_queue_size - c.in.size());
    const size_t n = line_->read(buf, want);
    if (n == 0) break;
    deliver_input(0, buf, n);
    trace_.line("channel 0 received %zu", n);
  }
}

void Driver::push_char_output() {
  if (!line_ || state_ != device_char) return;
  Channel &c = chans_[0];
  uint8_t buf[256];
  while (!c.out.empty()) {
    const size_t k = std::min(sizeof buf, c.out.size());
    std::copy_n(c.out.begin(), k, buf);
    const size_t n = line_->write(buf, k);
    c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(n));
    if (n) activity_ = true;
    if (n < k) break;
  }
}

void Driver::push_packet_output(int64_t now) {
  if (!packets_) return;
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    if (c.state != chan_connected && c.state != chan_accepted) continue;
    const int fwd_char = c.pad[7] & 0xff;
    const int idle = c.pad[8];
    while (!c.out.empty() && packets_->can_send(ch)) {
      const size_t psize = std::max<size_t>(1, std::min<size_t>(packets_->packet_size(ch), 4096));
      size_t n = 0;
      if (fwd_char == 0 && idle == 0) {
        n = std::min(psize, c.out.size());
      } else {
        if (fwd_char != 0) {
          auto it = std::find(c.out.begin(), c.out.end(), static_cast<uint8_t>(fwd_char));
          if (it != c.out.end()) n = std::min(psize, static_cast<size_t>(it - c.out.begin()) + 1);
        }
        if (n == 0 && c.out.size() >= psize) n = psize;
        if (n == 0 && idle > 0 && c.forward_deadline && now >= c.forward_deadline)
          n = std::min(psize, c.out.size());
        if (n == 0) break;
      }
      uint8_t buf[4096];
      std::copy_n(c.out.begin(), n, buf);
      const size_t sent = packets_->send(ch, buf, n);
      if (sent == 0) break;
      c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(sent));
      activity_ = true;
      c.forward_deadline = (!c.out.empty() && idle > 0) ? now + idle * pad_time_event_ms : 0;
    }
    if (c.out.empty()) c.forward_deadline = 0;
  }
}

void Driver::update_receiver_busy(int ch) {
  if (!packets_) return;
  Channel &c = chans_[ch];
  const size_t reserve = std::min(packets_->receive_reserve(ch), input_queue_size / 2);
  const bool busy = c.in.size() + reserve > input_queue_size;
  if (busy == c.receiver_busy) return;
  c.receiver_busy = busy;
  trace_.line("channel %d receiver %s", ch, busy ? "busy" : "ready");
  packets_->set_receiver_busy(ch, busy);
}

int Driver::rq_flush_input(const Request &r) {
  chans_[r.ch].in.clear();
  if (state_ == device_char && r.ch == 0 && line_) {
    uint8_t buf[512];
    while (line_->read(buf, sizeof buf) > 0) {
    }
  }
  update_receiver_busy(r.ch);
  trace_.line("channel %d input flushed", r.ch);
  return result_ok;
}

int Driver::rq_flush_output(const Request &r) {
  chans_[r.ch].out.clear();
  chans_[r.ch].forward_deadline = 0;
  trace_.line("channel %d output flushed", r.ch);
  return result_ok;
}

// ---- calls ----

int Driver::rq_channel_state(const Request &r) {
  if (!param_fits(r, 0, 2)) return illegal_data_type;
  if (r.p[1] != 0 && !param_fits(r, 1, 2)) return illegal_data_type;
  int s = 0, cause = 0;
  Channel &c = chans_[r.ch];
  if (c.state == chan_cleared || state_ == device_packet) {
    // A clearing is reported once, also after its line went and the device left packet mode.
    s = c.state;
    cause = c.cause;
    if (s == chan_cleared) set_chan_state(r.ch, chan_idle, "clearing reported");
  } else if (state_ == device_char) {
    s = r.ch == 0 ? chan_connected : chan_idle;
  }
  seg_.put_word(r.p[0], static_cast<int16_t>(s));
  if (r.p[1]) seg_.put_word(r.p[1], static_cast<int16_t>(cause));
  return result_ok;
}

// Packet mode requests on a channel's call; 0 when the device is in packet mode.
static int call_refusal(int device_state) {
  if (device_state == device_waiting) return illegal_wait_rq;
  if (device_state == device_char) return illegal_char_rq;
  return result_ok;
}

int Driver::rq_call_request(const Request &r) {
  int16_t len;
  if (!param_word(r, 1, &len) || len < 0) return illegal_data_type;
  if (!param_fits(r, 0, static_cast<uint32_t>(len))) return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  if (c.state != chan_idle && c.state != chan_cleared) return illegal_call_state;
  std::vector<uint8_t> text(static_cast<size_t>(len));
  seg_.get_bytes(r.p[0], text.data(), static_cast<uint32_t>(len));
  x25::CallRequestData d;
  if (x25::parse_call_request(text, d) != 0) return illegal_call_format;
  if (int e = packets_->call(r.ch, d.address, d.user_data)) return e;
  c.cause = 0;
  c.call_data.clear();
  c.call_data_pos = 0;
  c.in.clear();
  c.out.clear();
  trace_.line("channel %d call to %s (%zu bytes of user data)", r.ch, d.address.c_str(),
              d.user_data.size());
  set_chan_state(r.ch, chan_calling, "call request");
  return result_ok;
}

int Driver::rq_clear_call(const Request &r) {
  int16_t cause, timeout = 0;
  if (!param_word(r, 0, &cause)) return illegal_data_type;
  if (r.p[1] != 0 && !param_word(r, 1, &timeout)) return illegal_data_type;
  if (cause < 0 || cause > 7) return illegal_clearcode;
  if (timeout <= 0) timeout = default_clear_timeout_sixths;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  switch (c.state) {
  case chan_waiting:
    packets_->stop_listening(r.ch);
    set_chan_state(r.ch, chan_idle, "wait ended");
    return result_ok;
  case chan_cleared: set_chan_state(r.ch, chan_idle, "clear"); return result_ok;
  case chan_idle:
  case chan_clearing: return illegal_call_state;
  default: break;
  }
  if (int e = packets_->clear(r.ch, cause, sixths_to_ms(timeout))) return e;
  discard_output(r.ch, "clear request");
  c.cause = cause;
  set_chan_state(r.ch, chan_clearing, "clear request");
  return result_ok;
}

int Driver::rq_wait_call(const Request &r) {
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  if (c.state == chan_waiting) return result_ok;
  if (c.state != chan_idle && c.state != chan_cleared) return illegal_call_state;
  if (int e = packets_->listen(r.ch)) return e;
  c.cause = 0;
  set_chan_state(r.ch, chan_waiting, "wait for call");
  return result_ok;
}

int Driver::rq_accept_call(const Request &r) {
  int16_t len;
  if (!param_word(r, 1, &len) || len < 0) return illegal_data_type;
  if (!param_fits(r, 0, static_cast<uint32_t>(len))) return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  if (c.state != chan_incoming && c.state != chan_accept_pending) return illegal_call_state;
  if (static_cast<size_t>(len) > max_user_data) return illegal_call_format;
  std::vector<uint8_t> data(static_cast<size_t>(len));
  seg_.get_bytes(r.p[0], data.data(), static_cast<uint32_t>(len));
  if (int e = packets_->accept(r.ch, data)) return e;
  c.call_data.clear();
  c.call_data_pos = 0;
  set_chan_state(r.ch, chan_connected, "call accepted");
  return result_ok;
}

int Driver::rq_read_call_data(const Request &r) {
  int16_t cap;
  if (!param_word(r, 1, &cap) || cap < 0) return illegal_data_type;
  if (!param_fits(r, 0, static_cast<uint32_t>(cap)) || !param_fits(r, 2, 2))
    return illegal_data_type;
  if (r.p[3] != 0 && !param_fits(r, 3, 2)) return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  if (!is_call_state(c.state) || c.state == chan_clearing) return illegal_call_state;
  const size_t left = c.call_data.size() - std::min(c.call_data.size(), c.call_data_pos);
  const size_t n = std::min<size_t>(left, static_cast<size_t>(cap));
  seg_.put_bytes(r.p[0], c.call_data.data() + c.call_data_pos, static_cast<uint32_t>(n));
  c.call_data_pos += n;
  seg_.put_word(r.p[2], static_cast<int16_t>(n));
  if (r.p[3]) seg_.put_word(r.p[3], 0);
  if (c.call_data_pos >= c.call_data.size()) {
    if (c.state == chan_incoming) set_chan_state(r.ch, chan_accept_pending, "call data read");
    if (c.state == chan_accepted) set_chan_state(r.ch, chan_connected, "accept data read");
  }
  return result_ok;
}

// ---- events ----

int Driver::rq_arm_event(const Request &r) {
  int16_t kind, flag;
  if (!param_word(r, 0, &kind)) return illegal_data_type;
  if (kind < event_timer || kind > event_all_sent) return illegal_event;
  if (!param_word(r, 1, &flag) || !seg_.address_fits(static_cast<uint16_t>(flag), 2))
    return illegal_data_type;
  Channel &c = chans_[r.ch];
  const uint16_t f = static_cast<uint16_t>(flag);
  if (kind == event_timer) {
    int16_t sixths;
    if (!param_word(r, 2, &sixths) || sixths < 0) return illegal_data_type;
    if (c.timer.armed) return timer_running;
    c.timer = {true, f, clock_.now_ms() + sixths_to_ms(sixths)};
    trace_.line("channel %d timer armed %d sixths", r.ch, sixths);
  } else if (kind == event_modem) {
    modem_event_ = {true, f, 0};
    trace_.line("modem event armed");
    put_flag(f, last_modem_ < 0 ? 0 : last_modem_);
  } else {
    c.all_sent = {true, f, 0};
    trace_.line("channel %d all-sent event armed", r.ch);
  }
  check_events(clock_.now_ms());
  return result_ok;
}

int Driver::rq_disarm_event(const Request &r) {
  int16_t kind;
  if (!param_word(r, 0, &kind)) return illegal_data_type;
  if (kind < event_timer || kind > event_all_sent) return illegal_event;
  Channel &c = chans_[r.ch];
  if (kind == event_timer) {
    c.timer.armed = false;
    trace_.line("channel %d timer disarmed", r.ch);
  } else if (kind == event_modem) {
    modem_event_.armed = false;
    trace_.line("modem event disarmed");
  } else {
    c.all_sent.armed = false;
    trace_.line("channel %d all-sent event disarmed", r.ch);
  }
  return result_ok;
}

int16_t Driver::modem_status_bits(const ModemLines &m) const {
  return static_cast<int16_t>((m.dcd ? msr_dcd : 0) | (m.ri ? msr_ri : 0) | (m.dsr ? msr_dsr : 0) |
                              (m.cts ? msr_cts : 0));
}

void Driver::check_modem() {
  const int16_t bits = line_ && line_->is_open() ? modem_status_bits(line_->modem()) : 0;
  if (bits == last_modem_) return;
  const int16_t old = last_modem_ < 0 ? 0 : last_modem_;
  const int16_t changed = static_cast<int16_t>(bits ^ old);
  int16_t delta = 0;
  if (changed & msr_dcd) delta |= msr_delta_dcd;
  if (changed & msr_ri) delta |= msr_delta_ri;
  if (changed & msr_dsr) delta |= msr_delta_dsr;
  if (changed & msr_cts) delta |= msr_delta_cts;
  trace_.line("modem status 0x%02x -> 0x%02x", old & 0xff, bits & 0xff);
  last_modem_ = bits;
  activity_ = true;
  // Change bits the console has not taken yet stay set, as in the UART's register.
  if (modem_event_.armed &&
      seg_.merge_word(modem_event_.flag, static_cast<int16_t>(bits | delta), msr_delta_mask))
    activity_ = true;
  // Carrier or DSR gone in packet mode: the calls are lost with the line.
  if (state_ == device_packet && (old & (msr_dcd | msr_dsr)) &&
      (!(bits & msr_dcd) || !(bits & msr_dsr))) {
    calls_lost(cause_modem_lost, "carrier or DSR dropped");
    if (packets_) packets_->line_dropped(clock_.now_ms());
  }
}

void Driver::check_events(int64_t now) {
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    if (c.timer.armed && now >= c.timer.deadline) {
      c.timer.armed = false;
      put_flag(c.timer.flag, 0);
      trace_.line("channel %d timer expired", ch);
    }
    if (c.all_sent.armed && output_all_sent(ch)) {
      c.all_sent.armed = false;
      put_flag(c.all_sent.flag, 0);
      trace_.line("channel %d all data sent", ch);
    }
  }
}

// ---- PAD parameters ----

int Driver::rq_read_pad(const Request &r) {
  int16_t n;
  if (!param_word(r, 0, &n)) return illegal_data_type;
  if (!valid_pad_number(n)) return illegal_pad_parameter;
  if (!put_param(r, 1, chans_[r.ch].pad[n])) return illegal_data_type;
  return result_ok;
}

int Driver::rq_set_pad(const Request &r) {
  int16_t n, v;
  if (!param_word(r, 0, &n)) return illegal_data_type;
  if (!valid_pad_number(n)) return illegal_pad_parameter;
  if (!param_word(r, 1, &v)) return illegal_data_type;
  const bool flag = n <= 6;
  if ((flag && v != 0 && v != 1) || v < 0 || (!flag && n != 16 && v > 255))
    return illegal_pad_parameter;
  chans_[r.ch].pad[n] = v;
  trace_.line("channel %d pad %d = %d", r.ch, n, v);
  return result_ok;
}

// ---- the poll loop ----

void Driver::poll_fds(std::vector<pollfd> &fds) const {
  if (line_ && line_->fd() >= 0) fds.push_back({line_->fd(), line_->events(), 0});
}

int64_t Driver::deadline_ms() const {
  int64_t d = -1;
  auto take = [&d](int64_t t) {
    if (t > 0 && (d < 0 || t < d)) d = t;
  };
  if (line_) take(line_->deadline_ms());
  if (packets_) take(packets_->deadline_ms());
  if (closing_) {
    take(closing_->deadline_ms());
    take(closing_until_);
  }
  take(reopen_at_);
  for (const auto &c : chans_) {
    if (c.timer.armed) take(std::max<int64_t>(c.timer.deadline, 1));
    // A forwarding time that has passed waits for the window, which line activity opens.
    if (c.forward_deadline > clock_.now_ms()) take(c.forward_deadline);
  }
  return d;
}

void Driver::service(const std::vector<short> &ready) {
  const int64_t now = clock_.now_ms();
  if (!line_ && reopen_at_) reopen_at_ = 0;
  if (line_ && state_ == device_waiting && reopen_at_ && now >= reopen_at_) {
    std::string why;
    if (open_line(&why)) {
      trace_.line("port %d line open", port_);
      reopen_at_ = 0;
      set_device_state(device_char, "port open");
    } else {
      reopen_at_ = now + reopen_interval_ms;
    }
  }
  if (line_ && state_ != device_waiting) {
    if (line_->is_open()) {
      const short rev = (line_->fd() >= 0 && !ready.empty()) ? ready[0] : 0;
      const int64_t dl = line_->deadline_ms();
      if (rev || (dl >= 0 && now >= dl) || line_->fd() < 0) line_->service(rev, now);
    }
    if (line_->lost() || !line_->is_open()) {
      trace_.line("port %d line lost", port_);
      calls_lost(cause_link_lost, "line lost");
      leave_packet_mode("line lost", true);
      closing_.reset();
      line_->release();
      set_device_state(device_waiting, "line lost");
      reopen_at_ = now + reopen_interval_ms;
    }
  }
  if (closing_) {
    // Once the link has ended, frames still under way (the last answers, and what the other
    // side echoes of ours) are taken for a short while longer before characters flow again.
    closing_->service(now);
    if (closing_->stopped()) closing_until_ = std::min(closing_until_, now + closing_linger_ms);
    if (now >= closing_until_) {
      closing_.reset();
      trace_.line("link ended");
    }
  }
  if (state_ == device_char) {
    push_char_output();
    take_line_input();
  } else if (state_ == device_packet && packets_) {
    packets_->service(now);
    push_packet_output(now);
    for (int ch = 0; ch < channel_count; ++ch)
      update_receiver_busy(ch);
  }
  check_modem();
  check_events(now);
}

// ---- what the packet layer tells ----

void Driver::on_call_connected(int ch, const std::vector<uint8_t> &data) {
  Channel &c = chans_[ch];
  if (c.state != chan_calling) return;
  c.call_data = data;
  c.call_data_pos = 0;
  set_chan_state(ch, chan_accepted, "call connected");
}

void Driver::on_incoming_call(int ch, const std::string &calling,
                              const std::vector<uint8_t> &data) {
  if (ch < 0 || ch >= channel_count) return;
  Channel &c = chans_[ch];
  c.call_data = x25::build_call_data(calling, data);
  c.call_data_pos = 0;
  c.cause = 0;
  c.in.clear();
  c.out.clear();
  trace_.line("channel %d incoming call from %s", ch, calling.c_str());
  set_chan_state(ch, chan_incoming, "incoming call");
}

void Driver::on_call_cleared(int ch, int cause) {
  if (ch < 0 || ch >= channel_count) return;
  Channel &c = chans_[ch];
  if (!is_call_state(c.state)) return;
  c.cause = cause;
  discard_output(ch, "cleared by the other side");
  c.receiver_busy = false;
  set_chan_state(ch, chan_cleared, "cleared by the other side");
}

void Driver::on_clear_confirmed(int ch) {
  if (ch < 0 || ch >= channel_count) return;
  if (chans_[ch].state == chan_clearing) set_chan_state(ch, chan_idle, "clear confirmed");
}

void Driver::on_data(int ch, const uint8_t *data, size_t n) {
  if (ch < 0 || ch >= channel_count) return;
  deliver_input(ch, data, n);
  update_receiver_busy(ch);
}

void Driver::on_reset(int ch, int cause) {
  trace_.line("channel %d reset, cause %d", ch, cause);
  activity_ = true;
}

void Driver::on_interrupt(int ch) {
  trace_.line("channel %d interrupt received", ch);
}

void Driver::on_link_state(bool up) {
  trace_.line("packet level %s", up ? "ready" : "down");
  if (!up) calls_lost(cause_link_lost, "link down");
  activity_ = true;
}
