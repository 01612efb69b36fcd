// Events the console arms (timer, modem signal change, all data sent) and the modem status.
#include "driver/driver.h"

namespace velmard {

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
  return static_cast<int16_t>((m.dcd ? modem_dcd : 0) | (m.ri ? modem_ri : 0) |
                              (m.dsr ? modem_dsr : 0) | (m.cts ? modem_cts : 0));
}

void Driver::check_modem() {
  const int16_t bits = line_ && line_->is_open() ? modem_status_bits(line_->modem()) : 0;
  if (bits == last_modem_) return;
  const int16_t old = last_modem_ < 0 ? 0 : last_modem_;
  const int16_t changed = static_cast<int16_t>(bits ^ old);
  int16_t delta = 0;
  if (changed & modem_dcd) delta |= modem_delta_dcd;
  if (changed & modem_ri) delta |= modem_delta_ri;
  if (changed & modem_dsr) delta |= modem_delta_dsr;
  if (changed & modem_cts) delta |= modem_delta_cts;
  trace_.line("modem status 0x%02x -> 0x%02x", old & 0xff, bits & 0xff);
  last_modem_ = bits;
  activity_ = true;
  // Change bits the console has not taken yet stay set, as in the UART's register.
  if (modem_event_.armed &&
      seg_.merge_word(modem_event_.flag, static_cast<int16_t>(bits | delta), modem_delta_mask))
    activity_ = true;
  // Carrier or DSR gone in packet mode: the calls are lost with the line.
  if (state_ == device_packet && (old & (modem_dcd | modem_dsr)) &&
      (!(bits & modem_dcd) || !(bits & modem_dsr))) {
    calls_lost(cause_modem_lost, "carrier or DSR dropped");
    if (packets_) packets_->line_dropped(clock_.now_ms());
  }
}

void Driver::note_loop_view(bool is_activity) {
  for (int ch = 0; ch < channel_count; ++ch) {
    const LoopView v{!chans_[ch].in.empty(), output_state(ch), chan_state(ch)};
    if (v == loop_view_[ch]) continue;
    loop_view_[ch] = v;
    if (is_activity) activity_ = true;
  }
}

void Driver::publish_board() {
  if (!board_offset_ || !seg_.attached()) return;
  board::Channel now[channel_count];
  for (int ch = 0; ch < channel_count; ++ch) {
    board::Channel &b = now[ch];
    io_status_words(ch, &b.in_count, &b.in_state, &b.out_state);
    state_words(ch, &b.state, &b.cause);
    b.clearing_unreported = chans_[ch].cleared ? 1 : 0;
  }
  board::publish(static_cast<board::Board *>(seg_.area(board_offset_, sizeof(board::Board))), now);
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

} // namespace velmard
