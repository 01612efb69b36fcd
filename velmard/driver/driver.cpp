// The driver's state and its transitions: the console's segment, the device and channel
// states, the port and its line. The requests, channel I/O, calls, events and the service loop
// have files of their own.
#include "driver/driver.h"

#include "driver/driver_internal.h"

namespace velmard {

using namespace driver_internal;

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

void Driver::attach(SegmentView seg, int16_t segment_number, uint32_t board_offset) {
  seg_ = seg;
  segno_ = segment_number;
  board_offset_ = seg_.fits(board_offset, sizeof(board::Board)) ? board_offset : 0;
  trace_.line("console attached segment=%d%s", segment_number,
              board_offset_ ? ", status board kept" : "");
  publish_board();
}

void Driver::detach() {
  if (!seg_.attached()) return;
  disarm_all("console detached");
  seg_ = SegmentView();
  segno_ = 0;
  board_offset_ = 0;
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

DriverStatus Driver::status() const {
  DriverStatus st;
  st.device_state = state_;
  st.port = port_;
  st.dte = chars_.dte != 0;
  st.line_open = line_ && line_->is_open() && !line_->lost() && state_ != device_waiting;
  st.line_failure = line_failure_;
  if (packets_) {
    st.packet_layer = true;
    st.packet_level_ready = packets_->ready();
    st.link = packets_->link_status();
  }
  for (int ch = 0; ch < channel_count; ++ch) {
    const int s = chan_state(ch);
    if (s == chan_idle) continue;
    ChannelStatus cs;
    cs.channel = ch;
    cs.state = s;
    cs.cause = chans_[ch].cleared ? chans_[ch].cause : 0;
    cs.in_layer = packets_ && packets_->call_status(ch, &cs.call);
    cs.counters = chans_[ch].counters;
    if (data_log_ && data_log_->logging(ch)) cs.data_log = data_log_->file(ch);
    st.calls.push_back(cs);
  }
  return st;
}

// ---- transitions ----

void Driver::set_device_state(int s, const char *why) {
  if (s == state_) return;
  trace_.line("device state %d -> %d (%s)", state_, s, why);
  state_ = s;
  activity_ = true;
}

// The packet layer's state of the call, with what the console has read of it. The layer's own
// Cleared stands for nothing here: the port tells it as on_call_cleared and the driver keeps
// the clearing (cleared) until the console reads it, also after the layer has gone.
int Driver::chan_state(int ch) const {
  const Channel &c = chans_[ch];
  if (c.cleared) return chan_cleared;
  if (!packets_) return chan_idle;
  if (c.held_call) return chan_calling;
  if (c.held_listen) return chan_waiting;
  switch (packets_->call_phase(ch)) {
  case CallPhase::none:
  case CallPhase::cleared: return chan_idle;
  case CallPhase::waiting: return chan_waiting;
  case CallPhase::calling: return chan_calling;
  case CallPhase::incoming: return c.data_read ? chan_accept_pending : chan_incoming;
  case CallPhase::connected: return c.data_read ? chan_connected : chan_accepted;
  case CallPhase::clearing: return c.x29.clear_sent ? chan_idle : chan_clearing;
  }
  return chan_idle;
}

bool Driver::in_data_transfer(int ch) const {
  return driver_internal::carries_data(chan_state(ch));
}

void Driver::note_chan_state(int ch, const char *why) {
  Channel &c = chans_[ch];
  const int s = chan_state(ch);
  if (c.last_state == s) return;
  trace_.line("channel %d state %d -> %d (%s)", ch, c.last_state, s, why);
  c.last_state = s;
  if (!driver_internal::carries_data(s) && data_log_ && data_log_->logging(ch)) {
    data_log_->end(ch, why);
    trace_.line("channel %d data log closed", ch);
  }
  if (!driver_internal::carries_data(s)) c.forward_deadline = 0;
  activity_ = true;
}

void Driver::reset_channels(const char *why, bool keep_cleared) {
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    // A call that went with its line is still reported once, with its cause.
    if (!(keep_cleared && c.cleared)) {
      c.cleared = false;
      c.cause = 0;
    }
    c.data_read = false;
    note_chan_state(ch, why);
    // What a call that went with its line had received stays readable until read, or until a
    // new call takes the channel.
    if (!(keep_cleared && c.cleared)) c.in.clear();
    discard_output(ch, why);
    c.call_data.clear();
    c.call_data_pos = 0;
    c.forward_deadline = 0;
    c.receiver_busy = false;
    c.x29 = X29Side{};
    c.held_call.reset();
    c.held_listen = false;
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

// Every call ends with the line or the link. A clearing of this end's needs no report: it ends
// as the packet layer lets the link go.
void Driver::calls_lost(int cause, const char *why) {
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    const int s = chan_state(ch);
    // A call still waiting for the packet level to be ready goes with it too.
    if (s == chan_calling && packets_ && !c.held_call) packets_->clear(ch, 0, 0);
    c.held_call.reset();
    c.held_listen = false;
    if (s != chan_clearing && is_call_state(s)) {
      c.cause = cause;
      discard_output(ch, why);
      c.cleared = true;
      note_chan_state(ch, why);
    }
  }
}

// The packet layer for the line in the role the line characteristics give, started.
bool Driver::start_packet_layer() {
  packets_ = make_packets_(*line_, chars_.dte != 0, chars_.xon_xoff != 0, *this);
  if (!packets_) return false;
  trace_.line("packet layer started as %s", chars_.dte ? "DTE" : "DCE");
  packets_->start(clock_.now_ms());
  return true;
}

// The link is set up anew in the role now given: the calls of the old link are lost with it.
// The old link ends without a DISC; the new one's SABM sets the other end's link up again.
void Driver::restart_packet_layer(const char *why) {
  calls_lost(cause_link_lost, why);
  packets_.reset();
  closing_.reset();
  trace_.line("packet layer restarted (%s)", why);
  if (!start_packet_layer()) leave_packet_mode(why, true);
}

void Driver::leave_packet_mode(const char *why, bool keep_cleared) {
  calls_lost(cause_link_lost, why);
  if (packets_) {
    packets_->stop(clock_.now_ms());
    closing_ = std::move(packets_);
    closing_until_ = clock_.now_ms() + kClosingMs;
    trace_.line("packet layer stopped (%s)", why);
  }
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
  line_failure_.clear();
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
  if (port < 0 || port > kPortCount) return illegal_port;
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
  line_failure_.clear();
  if (!open_line(&why)) {
    line_failed(why, "cannot be opened");
    set_device_state(device_waiting, "line cannot be opened");
    check_modem();
    return illegal_port;
  }
  line_opened();
  check_modem();
  return result_ok;
}

// A line that could not be opened or was lost: the reason is told once, with when the line is
// tried again; the same reason again on a later attempt is only traced as a retry.
void Driver::line_failed(const std::string &why, const char *what) {
  const std::string reason = why.empty() ? "no reason given" : why;
  if (reason == line_failure_)
    trace_.line("port %d retry failed: %s", port_, reason.c_str());
  else
    trace_.line("port %d %s: %s (tried again every %lld s)", port_, what, reason.c_str(),
                static_cast<long long>(kReopenIntervalMs / 1000));
  line_failure_ = reason;
  reopen_at_ = clock_.now_ms() + kReopenIntervalMs;
}

// The line is open: character mode (or packet mode on a packet-only line). A line that is
// still reaching its far end (a TCP connection under way) is told open once it has.
void Driver::line_opened() {
  announced_open_ = line_->established();
  if (announced_open_) announce_open();
  reopen_at_ = 0;
  set_device_state(device_char, "port open");
  if (line_->packet_only()) rq_packet_mode({});
}

void Driver::announce_open() {
  trace_.line("port %d line open", port_);
  line_failure_.clear();
  announced_open_ = true;
}

} // namespace velmard
