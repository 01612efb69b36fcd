// Calls: the channel state, call, clear, wait, accept and call data requests, and what the
// packet layer tells about the calls.
#include "driver/driver.h"

#include <algorithm>
#include <cstdio>

#include "driver/driver_internal.h"
#include "x25/call_data.h"

namespace velmard {

using namespace driver_internal;

int Driver::rq_channel_state(const Request &r) {
  if (!param_fits(r, 0, 2)) return illegal_data_type;
  if (!optional_word_fits(r, 1)) return illegal_data_type;
  int16_t s, cause;
  state_words(r.ch, &s, &cause);
  Channel &c = chans_[r.ch];
  if (c.cleared) {
    c.cleared = false;
    note_chan_state(r.ch, "clearing reported");
  }
  seg_.put_word(r.p[0], s);
  if (r.p[1]) seg_.put_word(r.p[1], cause);
  return result_ok;
}

void Driver::state_words(int ch, int16_t *state, int16_t *cause) const {
  const Channel &c = chans_[ch];
  *state = 0;
  *cause = 0;
  if (c.cleared || state_ == device_packet) {
    // A clearing is reported once, also after its line went and the device left packet mode.
    *state = static_cast<int16_t>(chan_state(ch));
    *cause = static_cast<int16_t>(c.cause);
  } else if (state_ == device_char) {
    *state = ch == 0 ? chan_connected : chan_idle;
  }
}

// Packet mode requests on a channel's call; 0 when the device is in packet mode.
static int call_refusal(int device_state) {
  if (device_state == device_waiting) return illegal_wait_rq;
  if (device_state == device_char) return illegal_char_rq;
  return result_ok;
}

int Driver::rq_call_request(const Request &r) {
  uint32_t len;
  if (!param_buffer(r, 0, 1, &len)) return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  const int s = chan_state(r.ch);
  if (s != chan_idle && s != chan_cleared) return illegal_call_state;
  std::vector<uint8_t> text(len);
  seg_.get_bytes(r.p[0], text.data(), len);
  x25::CallRequestData d;
  if (x25::parse_call_request(text, d) != 0) return illegal_call_format;
  // The channel reads 0 while the clear a host invited waits for its confirmation (for the
  // console that call ended as by the far end): the new call waits for the old one to go.
  const bool hold = s == chan_idle && packets_->call_phase(r.ch) == CallPhase::clearing;
  if (hold)
    c.held_call = d;
  else if (int e = packets_->call(r.ch, d.address, d.user_data))
    return e;
  c.cause = 0;
  c.cleared = false;
  c.data_read = false;
  c.call_data.clear();
  c.call_data_pos = 0;
  c.in.clear();
  c.out.clear();
  c.counters = {};
  start_x29(r.ch);
  trace_.line("channel %d call to %s (%zu bytes of user data)%s", r.ch, d.address.c_str(),
              d.user_data.size(), hold ? ", held until the clear is confirmed" : "");
  note_chan_state(r.ch, "call request");
  return result_ok;
}

// A held call goes once the packet layer has let the old call go (its clear confirmed or
// given up); a refusal then ends it as a clearing, as a call the network could not place.
void Driver::place_held_call(int ch) {
  Channel &c = chans_[ch];
  if (!(c.held_call || c.held_listen) || packets_->call_phase(ch) == CallPhase::clearing) return;
  if (c.held_listen) {
    c.held_listen = false;
    if (int e = packets_->listen(ch)) {
      trace_.line("channel %d held wait for call refused (%d)", ch, e);
      note_chan_state(ch, "held wait refused");
      return;
    }
    trace_.line("channel %d held wait for call placed", ch);
    return;
  }
  const x25::CallRequestData d = std::move(*c.held_call);
  c.held_call.reset();
  if (int e = packets_->call(ch, d.address, d.user_data)) {
    trace_.line("channel %d held call to %s refused (%d)", ch, d.address.c_str(), e);
    c.cause = cause_congestion;
    c.cleared = true;
    note_chan_state(ch, "held call refused");
    return;
  }
  trace_.line("channel %d held call to %s placed", ch, d.address.c_str());
}

int Driver::rq_clear_call(const Request &r) {
  int16_t cause, timeout = 0;
  if (!param_word(r, 0, &cause)) return illegal_data_type;
  if (r.p[1] != 0 && !param_word(r, 1, &timeout)) return illegal_data_type;
  if (cause < 0 || cause > 7) return illegal_clearcode;
  if (timeout <= 0) timeout = kDefaultClearTimeoutSixths;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  switch (chan_state(r.ch)) {
  case chan_waiting:
    if (c.held_listen)
      c.held_listen = false;
    else
      packets_->stop_listening(r.ch);
    note_chan_state(r.ch, "wait ended");
    return result_ok;
  case chan_cleared:
    c.cleared = false;
    note_chan_state(r.ch, "clear");
    return result_ok;
  case chan_idle:
  case chan_clearing: return illegal_call_state;
  default: break;
  }
  if (c.held_call) {
    // Never sent: what is left is the old call's clear, whose confirmation frees the channel.
    c.held_call.reset();
    c.cause = cause;
    note_chan_state(r.ch, "held call withdrawn");
    return result_ok;
  }
  if (int e = packets_->clear(r.ch, cause, sixths_to_ms(timeout))) return e;
  discard_output(r.ch, "clear request");
  c.cause = cause;
  note_chan_state(r.ch, "clear request");
  return result_ok;
}

int Driver::rq_wait_call(const Request &r) {
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  const int s = chan_state(r.ch);
  if (s == chan_waiting) return result_ok;
  if (s != chan_idle && s != chan_cleared) return illegal_call_state;
  // As a call request: a wait on a channel whose invited clear is unconfirmed begins after it.
  const bool hold = s == chan_idle && packets_->call_phase(r.ch) == CallPhase::clearing;
  if (hold)
    c.held_listen = true;
  else if (int e = packets_->listen(r.ch))
    return e;
  c.cause = 0;
  c.cleared = false;
  if (hold) trace_.line("channel %d wait for call held until the clear is confirmed", r.ch);
  note_chan_state(r.ch, "wait for call");
  return result_ok;
}

int Driver::rq_accept_call(const Request &r) {
  uint32_t len;
  if (!param_buffer(r, 0, 1, &len)) return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  const int s = chan_state(r.ch);
  if (s != chan_incoming && s != chan_accept_pending) return illegal_call_state;
  if (len > kMaxUserData) return illegal_call_format;
  std::vector<uint8_t> data(len);
  seg_.get_bytes(r.p[0], data.data(), len);
  if (int e = packets_->accept(r.ch, data)) return e;
  c.call_data.clear();
  c.call_data_pos = 0;
  c.data_read = true;
  note_chan_state(r.ch, "call accepted");
  begin_data_log(r.ch, "from");
  return result_ok;
}

int Driver::rq_read_call_data(const Request &r) {
  uint32_t cap;
  if (!param_buffer(r, 0, 1, &cap) || !param_fits(r, 2, 2) || !optional_word_fits(r, 3))
    return illegal_data_type;
  if (int e = call_refusal(state_)) return e;
  Channel &c = chans_[r.ch];
  const int s = chan_state(r.ch);
  if (!is_call_state(s) || s == chan_clearing) return illegal_call_state;
  const size_t left = c.call_data.size() - std::min(c.call_data.size(), c.call_data_pos);
  const size_t n = std::min<size_t>(left, cap);
  seg_.put_bytes(r.p[0], c.call_data.data() + c.call_data_pos, static_cast<uint32_t>(n));
  c.call_data_pos += n;
  seg_.put_word(r.p[2], static_cast<int16_t>(n));
  if (r.p[3]) seg_.put_word(r.p[3], 0);
  if (c.call_data_pos >= c.call_data.size() && (s == chan_incoming || s == chan_accepted)) {
    c.data_read = true;
    note_chan_state(r.ch, s == chan_incoming ? "call data read" : "accept data read");
  }
  return result_ok;
}

// ---- what the packet layer tells ----

void Driver::on_call_connected(int ch, const std::vector<uint8_t> &data) {
  Channel &c = chans_[ch];
  if (c.last_state != chan_calling) return;
  c.call_data = data;
  c.call_data_pos = 0;
  c.data_read = false;
  note_chan_state(ch, "call connected");
  begin_data_log(ch, "to");
}

void Driver::begin_data_log(int ch, const char *direction) {
  if (!data_log_ || !data_log_->enabled() || !packets_) return;
  CallStatus call;
  packets_->call_status(ch, &call);
  const std::string &peer = std::string(direction) == "to" ? call.called : call.calling;
  const std::string what = "call " + std::string(direction) + " " + peer + " (from " +
                           call.calling + " to " + call.called + ")";
  std::string why;
  if (data_log_->begin(ch, port_, peer, what, &why))
    trace_.line("channel %d data log %s", ch, data_log_->file(ch).c_str());
  else
    trace_.line("data log of channel %d cannot be made: %s", ch, why.c_str());
}

void Driver::on_incoming_call(int ch, const std::string &calling,
                              const std::vector<uint8_t> &data) {
  if (ch < 0 || ch >= channel_count) return;
  Channel &c = chans_[ch];
  c.call_data = x25::build_call_data(calling, data);
  c.call_data_pos = 0;
  c.cause = 0;
  c.cleared = false;
  c.data_read = false;
  c.in.clear();
  c.out.clear();
  c.counters = {};
  start_x29(ch);
  trace_.line("channel %d incoming call from %s", ch, calling.c_str());
  note_chan_state(ch, "incoming call");
}

void Driver::on_call_cleared(int ch, int cause, const char *why) {
  if (ch < 0 || ch >= channel_count) return;
  Channel &c = chans_[ch];
  // The packet layer has let the call go already: whether there was one is what the console
  // was last told. A held call's channel ends the call before it (its clear given up).
  if (!is_call_state(c.last_state) || c.held_call) return;
  c.cause = cause;
  discard_output(ch, why);
  c.receiver_busy = false;
  c.cleared = true;
  note_chan_state(ch, why);
}

void Driver::on_clear_confirmed(int ch) {
  if (ch < 0 || ch >= channel_count) return;
  if (chans_[ch].last_state == chan_clearing) note_chan_state(ch, "clear confirmed");
}

void Driver::on_data(int ch, const uint8_t *data, size_t n) {
  if (ch < 0 || ch >= channel_count) return;
  Channel &c = chans_[ch];
  c.counters.bytes_received += n;
  ++c.counters.packets_received;
  if (data_log_) data_log_->data(ch, false, data, n);
  if (chans_[ch].x29.brk.discard) { // X.3 parameter 8: output to the terminal is discarded
    trace_.line("channel %d received %zu discarded (x29 discard output)", ch, n);
    return;
  }
  deliver_input(ch, data, n);
  update_receiver_busy(ch);
}

// What the far end did to a call is told in the trace and, as a line of the driver's life
// (daemon/life_log), to the operator: the X.25 cause and diagnostic, never the call's data.
void Driver::on_reset(int ch, int cause, uint8_t x25_cause, uint8_t diagnostic, bool by_peer) {
  if (ch >= 0 && ch < channel_count) ++chans_[ch].counters.resets;
  trace_.line("channel %d reset, cause %d, by %s: x25 cause 0x%02x diag %d, data in flight may "
              "be lost",
              ch, cause, by_peer ? "the other side" : "this end", x25_cause, diagnostic);
  if (ch >= 0 && ch < channel_count) {
    // The packets in flight are lost: a PAD message under way cannot be finished, and no data
    // sequence is open any more.
    chans_[ch].x29.sending.clear();
    chans_[ch].x29.data_open = false;
    chans_[ch].x29.data_cut = false;
  }
  activity_ = true;
}

void Driver::on_interrupt(int ch, std::span<const uint8_t> data) {
  trace_.line("channel %d interrupt received, %zu octets", ch, data.size());
  // The octets themselves, for the trace only (the life log takes the line above).
  char hex[3 * 32 + 1] = "";
  size_t at = 0;
  for (size_t i = 0; i < data.size() && at + 4 <= sizeof hex; ++i)
    at += static_cast<size_t>(
        std::snprintf(hex + at, sizeof hex - at, i ? " %02x" : "%02x", data[i]));
  trace_.line("channel %d interrupt data %s", ch, hex);
}

void Driver::on_restart(uint8_t x25_cause, uint8_t diagnostic) {
  trace_.line("packet level restarted by the other side, cause 0x%02x diag %d", x25_cause,
              diagnostic);
  activity_ = true;
}

void Driver::on_link_state(bool up) {
  // The calls that went with the link have been reported one by one (cause 13) before this;
  // calls held for the packet level wait on until it is ready or their time runs out.
  trace_.line("packet level %s", up ? "ready" : "down");
  activity_ = true;
}

} // namespace velmard
