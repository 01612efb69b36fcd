// The driver call: the request block, the table of requests by function code, the checks of
// parameter words, and the device-wide and PAD parameter requests.
#include "driver/driver.h"

#include <cstddef>
#include <iterator>

#include "driver/driver_internal.h"

namespace velmard {

using namespace driver_internal;

namespace {

bool valid_pad_number(int n) {
  return (n >= 1 && n <= 8) || n == 16;
}

} // namespace

// The requests by function code. Codes 24 and 25 are not used.
const Driver::FunctionEntry *Driver::function_entry(int16_t fn) {
  static constexpr FunctionEntry table[] = {
      {fn_clear_device, "clear_device", &Driver::rq_clear_device},
      {fn_read_status, "device_status", &Driver::rq_device_status},
      {fn_reset_port, "reset_port", &Driver::rq_reset_port},
      {fn_char_mode, "char_mode", &Driver::rq_char_mode},
      {fn_packet_mode, "packet_mode", &Driver::rq_packet_mode},
      {fn_set_line, "set_line_chars", &Driver::rq_set_line_chars},
      {fn_read_line, "read_line_chars", &Driver::rq_read_line_chars},
      {fn_dtr_on, "dtr_on", &Driver::rq_control_line},
      {fn_dtr_off, "dtr_off", &Driver::rq_control_line},
      {fn_rts_on, "rts_on", &Driver::rq_control_line},
      {fn_rts_off, "rts_off", &Driver::rq_control_line},
      {fn_read_dsr, "read_dsr", &Driver::rq_read_dsr},
      {fn_read_carrier, "read_carrier", &Driver::rq_read_carrier},
      {fn_read_ring, "read_ring", &Driver::rq_read_ring},
      {fn_send_break, "send_break", &Driver::rq_send_break},
      {fn_io_status, "io_status", &Driver::rq_io_status},
      {fn_read_data, "read_data", &Driver::rq_read_data},
      {fn_write_data, "write_data", &Driver::rq_write_data},
      {fn_chan_state, "channel_state", &Driver::rq_channel_state},
      {fn_call_request, "call_request", &Driver::rq_call_request},
      {fn_clear_call, "clear_call", &Driver::rq_clear_call},
      {fn_wait_call, "wait_call", &Driver::rq_wait_call},
      {fn_accept_call, "accept_call", &Driver::rq_accept_call},
      {fn_read_call_data, "read_call_data", &Driver::rq_read_call_data},
      {fn_unused_24, "unused", nullptr},
      {fn_unused_25, "unused", nullptr},
      {fn_arm_event, "arm_event", &Driver::rq_arm_event},
      {fn_disarm_event, "disarm_event", &Driver::rq_disarm_event},
      {fn_read_pad, "read_pad", &Driver::rq_read_pad},
      {fn_set_pad, "set_pad", &Driver::rq_set_pad},
      {fn_flush_input, "flush_input", &Driver::rq_flush_input},
      {fn_flush_output, "flush_output", &Driver::rq_flush_output},
  };
  static_assert(std::size(table) == function_count, "one entry for every function code");
  static_assert(
      [] {
        for (size_t i = 0; i < std::size(table); ++i)
          if (table[i].code != static_cast<int16_t>(i)) return false;
        return true;
      }(),
      "each entry stands at its function code");
  if (fn < 0 || fn >= function_count || !table[fn].handler) return nullptr;
  return &table[fn];
}

bool Driver::param_fits(const Request &r, int i, uint32_t length) const {
  return seg_.address_fits(r.p[i], length);
}

bool Driver::param_word(const Request &r, int i, int16_t *v) const {
  return seg_.address_fits(r.p[i], 2) && seg_.get_word(r.p[i], v);
}

bool Driver::optional_word_fits(const Request &r, int i) const {
  return r.p[i] == 0 || param_fits(r, i, 2);
}

bool Driver::param_buffer(const Request &r, int buffer, int length, uint32_t *n) const {
  int16_t w;
  if (!param_word(r, length, &w) || w < 0) return false;
  *n = static_cast<uint32_t>(w);
  return param_fits(r, buffer, *n);
}

bool Driver::put_param(const Request &r, int i, int16_t v) {
  return seg_.address_fits(r.p[i], 2) && seg_.put_word(r.p[i], v);
}

// ---- the driver call ----

void Driver::flush_output() {
  if (packets_) packets_->flush();
  if (line_) line_->flush();
}

unsigned Driver::call(uint32_t off) {
  if (!seg_.attached()) return block_not_attached;
  RequestBlock b;
  if (off == 0 || !seg_.get_record(off, &b)) return block_out_of_bounds;
  if (b.data_segment != segno_) return block_wrong_segment;
  const uint16_t result_ptr = static_cast<uint16_t>(b.result_ptr);
  if (!seg_.address_fits(result_ptr, 2)) return block_bad_result;

  // What a request changes, its result included, the console learns from the reply itself;
  // counting it as activity would wake the console's next key poll at once, and a data loop
  // that issues requests on every pass would then never pause. Only what happens between
  // requests (received data, events, state changes on the line) is activity.
  const bool activity_before = activity_;
  fell_short_ = false;
  int16_t fn = -1, dev = -1, ch = -1;
  int result;
  const char *name = "?";
  const FunctionEntry *entry = nullptr;
  // The words the block's pointers address.
  auto word_at = [this](int16_t address, int16_t *v) {
    return seg_.address_fits(static_cast<uint16_t>(address), 2) &&
           seg_.get_word(static_cast<uint16_t>(address), v);
  };
  if (!word_at(b.function_ptr, &fn) || !(entry = function_entry(fn))) {
    result = illegal_function;
  } else if (name = entry->name, !word_at(b.device_ptr, &dev) || dev != 0) {
    result = illegal_device;
  } else if (!word_at(b.channel_ptr, &ch) || ch < 0 || ch >= channel_count) {
    result = illegal_channel;
  } else {
    Request r{fn,
              ch,
              {static_cast<uint16_t>(b.param1), static_cast<uint16_t>(b.param2),
               static_cast<uint16_t>(b.param3), static_cast<uint16_t>(b.param4)}};
    result = (this->*entry->handler)(r);
  }
  seg_.put_word(result_ptr, static_cast<int16_t>(result));
  flush_output(); // what the request wrote leaves together
  note_loop_view(false);
  publish_board();
  activity_ = activity_before;
  trace_.request(fn, name, ch, result);
  return block_ok;
}

int Driver::needs_line() const {
  return state_ == device_waiting || !line_ ? illegal_wait_rq : result_ok;
}

// ---- device requests ----

int Driver::rq_clear_device(const Request &) {
  for (int ch = 0; ch < channel_count; ++ch) {
    if (packets_ && is_call_state(chan_state(ch)) && chan_state(ch) != chan_clearing)
      packets_->clear(ch, 0, sixths_to_ms(kDefaultClearTimeoutSixths));
  }
  leave_packet_mode("clear device");
  reset_channels("clear device");
  disarm_all("clear device");
  // A line that only carries packets goes back to packet mode, with no calls.
  if (line_ && line_->packet_only()) rq_packet_mode({});
  return result_ok;
}

int Driver::rq_device_status(const Request &r) {
  if (!param_fits(r, 0, sizeof(DeviceStatus))) return illegal_data_type;
  // The reserved words are left as they are.
  const uint32_t at = r.p[0];
  seg_.put_word(at + offsetof(DeviceStatus, state), static_cast<int16_t>(state_));
  seg_.put_word(at + offsetof(DeviceStatus, version), kDriverVersion);
  seg_.put_word(at + offsetof(DeviceStatus, revision), kDriverRevision);
  seg_.put_word(at + offsetof(DeviceStatus, pad_avail), kDriverPadAvail);
  seg_.put_word(at + offsetof(DeviceStatus, port), static_cast<int16_t>(port_));
  seg_.put_word(at + offsetof(DeviceStatus, pvcs), kDriverPvcs);
  return result_ok;
}

int Driver::rq_reset_port(const Request &r) {
  int16_t port;
  if (!param_fits(r, 0, sizeof(DeviceStatus)) ||
      !seg_.get_word(r.p[0] + offsetof(DeviceStatus, port), &port))
    return illegal_data_type;
  return reset_port(port);
}

int Driver::rq_char_mode(const Request &) {
  if (int e = needs_line()) return e;
  // A line that only carries packets (XOT) has no character mode to go to.
  if (line_->packet_only()) return illegal_packet_rq;
  if (state_ == device_packet) {
    for (int ch = 0; ch < channel_count; ++ch)
      if (is_call_state(chan_state(ch))) return pkt_chans_open;
    leave_packet_mode("character mode");
  }
  return result_ok;
}

int Driver::rq_packet_mode(const Request &) {
  if (int e = needs_line()) return e;
  if (state_ == device_packet) return result_ok;
  if (!make_packets_) return no_resources;
  closing_.reset();
  reset_channels("packet mode", true);
  if (!start_packet_layer()) return no_resources;
  set_device_state(device_packet, "packet mode");
  return result_ok;
}

int Driver::rq_set_line_chars(const Request &r) {
  LineChars w;
  if (!param_fits(r, 0, sizeof w) || !seg_.get_record(r.p[0], &w)) return illegal_data_type;
  if (w.speed < 0 || w.speed > 7) return illegal_baud;
  if (w.data_bits < 5 || w.data_bits > 8) return illegal_databits;
  if (w.parity < 0 || w.parity > 4) return illegal_parity;
  if (w.stop_bits < 0 || w.stop_bits > 2) return illegal_stopbits;
  if (w.dte != 0 && w.dte != 1) return illegal_dte_dce;
  LineCharsValue v{w.speed, w.data_bits, w.parity, w.stop_bits, w.xon_xoff != 0, w.dte};
  if (line_) {
    LineParams p{v.speed, v.data_bits, v.parity, v.stop_bits, v.xon_xoff != 0};
    if (!line_->set_params(p)) return illegal_baud;
  }
  const bool role_changed = v.dte != chars_.dte;
  chars_ = v;
  if (packets_) packets_->set_xon_xoff(v.xon_xoff != 0);
  trace_.line("line chars speed=%d bits=%d parity=%d stop=%d xon=%d dte=%d", v.speed, v.data_bits,
              v.parity, v.stop_bits, v.xon_xoff, v.dte);
  if (packets_ && role_changed) restart_packet_layer("role changed");
  return result_ok;
}

int Driver::rq_read_line_chars(const Request &r) {
  if (!param_fits(r, 0, sizeof(LineChars))) return illegal_data_type;
  const LineChars w{static_cast<int16_t>(chars_.speed),    static_cast<int16_t>(chars_.data_bits),
                    static_cast<int16_t>(chars_.parity),   static_cast<int16_t>(chars_.stop_bits),
                    static_cast<int16_t>(chars_.xon_xoff), static_cast<int16_t>(chars_.dte)};
  seg_.put_record(r.p[0], w);
  return result_ok;
}

// DTR and RTS on and off: one request each, told apart by the function code.
int Driver::rq_control_line(const Request &r) {
  if (int e = needs_line()) return e;
  const bool on = r.fn == fn_dtr_on || r.fn == fn_rts_on;
  if (r.fn == fn_dtr_on || r.fn == fn_dtr_off) {
    dtr_ = on;
    line_->set_dtr(on);
    trace_.line(on ? "dtr on" : "dtr off");
  } else {
    rts_ = on;
    line_->set_rts(on);
    trace_.line(on ? "rts on" : "rts off");
  }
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
    if (!in_data_transfer(r.ch)) return illegal_call_state;
    if (packets_->x29_call(r.ch)) return x29_break(r.ch);
    if (int e = packets_->interrupt(r.ch)) return e;
    trace_.line("channel %d interrupt sent", r.ch);
    return result_ok;
  }
  line_->send_break();
  trace_.line("break sent");
  return result_ok;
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

} // namespace velmard
