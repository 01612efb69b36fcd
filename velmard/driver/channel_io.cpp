// Channel I/O: the I/O status, reading and writing data, the PAD echo, and moving the queues
// to and from the line or the packet layer.
#include "driver/driver.h"

#include <algorithm>

namespace velmard {

namespace {

// The echo of a written byte (PAD 1 on): what goes into the channel's input, by the PAD
// parameter that governs the byte. Bytes without a rule are echoed as they are.
struct EchoRule {
  uint8_t byte;
  int pad;
  uint8_t on_length; // the echo when the parameter is 1
  uint8_t on[2];
  uint8_t off_length; // the echo otherwise
  uint8_t off[2];
};
constexpr EchoRule echo_rules[] = {
    {9, 2, 1, {9, 0}, 0, {0, 0}},     // tab
    {8, 3, 1, {8, 0}, 0, {0, 0}},     // backspace
    {27, 4, 1, {27, 0}, 0, {0, 0}},   // escape
    {13, 5, 2, {13, 10}, 1, {13, 0}}, // carriage return, with a line feed after it
    {10, 6, 2, {13, 10}, 1, {10, 0}}, // line feed, with a carriage return before it
};

// Stores the echo of b in out and returns its length (0 to 2).
size_t echo_of(const Channel &c, uint8_t b, uint8_t out[2]) {
  for (const EchoRule &e : echo_rules) {
    if (e.byte != b) continue;
    const bool on = c.pad[e.pad] == 1;
    const uint8_t *from = on ? e.on : e.off;
    const size_t n = on ? e.on_length : e.off_length;
    std::copy_n(from, n, out);
    return n;
  }
  out[0] = b;
  return 1;
}

} // namespace

size_t Driver::input_limit(int ch) const {
  if (state_ != device_packet || !packets_) return kInputQueueSize;
  return std::max(kInputQueueSize, 2 * packets_->receive_reserve(ch));
}

size_t Driver::output_limit(int ch) const {
  if (state_ != device_packet || !packets_) return kOutputQueueSize;
  return std::max(kOutputQueueSize, packets_->send_reserve(ch));
}

bool Driver::output_all_sent(int ch) const {
  const Channel &c = chans_[ch];
  if (!c.out.empty()) return false;
  if (state_ == device_char && ch == 0 && line_) return line_->pending_out() == 0;
  if (state_ == device_packet && packets_ && in_data_transfer(ch)) return packets_->all_acked(ch);
  return true;
}

int Driver::output_state(int ch) const {
  const Channel &c = chans_[ch];
  // A write is taken only as far as its echo fits into the input (PAD 1).
  if (c.out.size() >= output_limit(ch) || (c.pad[1] == 1 && echo_room(ch) == 0))
    return output_blocked;
  return output_all_sent(ch) ? output_idle : output_pending;
}

int Driver::rq_io_status(const Request &r) {
  for (int i = 0; i < 3; ++i)
    if (!optional_word_fits(r, i)) return illegal_data_type;
  if (state_ == device_char && r.ch == 0) take_line_input(); // what the line holds counts too
  int16_t in_count, in_state, out_state;
  io_status_words(r.ch, &in_count, &in_state, &out_state);
  if (r.p[0]) seg_.put_word(r.p[0], in_count);
  if (r.p[1]) seg_.put_word(r.p[1], in_state);
  if (r.p[2]) seg_.put_word(r.p[2], out_state);
  return result_ok;
}

void Driver::io_status_words(int ch, int16_t *in_count, int16_t *in_state,
                             int16_t *out_state) const {
  const Channel &c = chans_[ch];
  *in_count = static_cast<int16_t>(std::min<size_t>(c.in.size(), 32767));
  *in_state = c.in.size() >= input_limit(ch) ? input_full : input_room;
  *out_state = static_cast<int16_t>(output_state(ch));
}

// Whether data may move on a channel in the current mode; 0 when it may.
static int data_refusal(int device_state, int ch, bool data_transfer, bool has_input) {
  if (has_input) return result_ok; // also what a call that ended, or its line, left unread
  if (device_state == device_waiting) return illegal_wait_rq;
  if (device_state == device_char) return ch == 0 ? result_ok : illegal_char_rq;
  if (data_transfer || has_input) return result_ok;
  return illegal_call_state;
}

int Driver::rq_read_data(const Request &r) {
  uint32_t cap;
  if (!param_buffer(r, 0, 1, &cap) || !param_fits(r, 2, 2) || !optional_word_fits(r, 3))
    return illegal_data_type;
  if (state_ == device_char && r.ch == 0) take_line_input();
  Channel &c = chans_[r.ch];
  if (int e = data_refusal(state_, r.ch, in_data_transfer(r.ch), !c.in.empty())) return e;
  const size_t n = std::min<size_t>(cap, c.in.size());
  seg_.put_bytes(r.p[0], c.in.begin(), static_cast<uint32_t>(n));
  c.in.pop_front(n);
  seg_.put_word(r.p[2], static_cast<int16_t>(n));
  if (r.p[3]) seg_.put_word(r.p[3], c.in.empty() ? no_more_input : more_input);
  fell_short_ = n < cap;
  if (n) trace_.line("channel %d read %zu", r.ch, n);
  if (state_ == device_char && r.ch == 0) take_line_input();
  if (state_ == device_packet) {
    update_receiver_busy(r.ch);
    if (n && packets_) packets_->receive_room_grew(r.ch);
  }
  return result_ok;
}

int Driver::rq_write_data(const Request &r) {
  uint32_t count;
  if (!param_buffer(r, 0, 1, &count) || !param_fits(r, 2, 2)) return illegal_data_type;
  Channel &c = chans_[r.ch];
  if (int e = data_refusal(state_, r.ch, in_data_transfer(r.ch), false)) return e;
  // Take what fits; in character mode the line's own buffer takes its share too.
  const int64_t now = clock_.now_ms();
  size_t taken = 0;
  uint8_t buf[4096];
  const size_t limit = output_limit(r.ch);
  while (taken < count && c.out.size() < limit) {
    const uint32_t at = r.p[0] + static_cast<uint32_t>(taken);
    size_t k = std::min(count - taken, limit - c.out.size());
    // Without echo the bytes go from the segment straight into the queue; with it they are
    // taken in pieces, each cut to what the echo has room for.
    const auto *from = static_cast<const uint8_t *>(seg_.area(at, static_cast<uint32_t>(k)));
    if (c.pad[1] == 1) {
      k = std::min(k, sizeof buf);
      seg_.get_bytes(at, buf, static_cast<uint32_t>(k));
      from = buf;
      // No more than the echo has room for in the channel's input.
      const size_t room = echo_room(r.ch);
      size_t m = 0, echoed = 0;
      uint8_t e[2];
      while (m < k && echoed + echo_of(c, buf[m], e) <= room)
        echoed += echo_of(c, buf[m++], e);
      k = m;
      if (k == 0) break;
    }
    if (from == nullptr) break; // cannot be: param_buffer checked the whole buffer
    c.out.append(from, k);
    echo_output(r.ch, from, k);
    taken += k;
    if (state_ == device_char) {
      push_char_output();
    } else {
      // The idle time-out counts from the last byte taken, so each new byte restarts it.
      if (c.pad[8] > 0) c.forward_deadline = now + c.pad[8] * kPadTimeEventMs;
      push_packet_output(now);
    }
  }
  seg_.put_word(r.p[2], static_cast<int16_t>(taken));
  trace_.line("channel %d write %u taken %zu", r.ch, count, taken);
  fell_short_ = taken < count;
  if (count > 0 && taken == 0) return io_blocked;
  return result_ok;
}

// The room in a channel's input that the echo may take: in packet mode not what the other side
// may still send once it is held back.
size_t Driver::echo_room(int ch) const {
  const Channel &c = chans_[ch];
  size_t keep = c.in.size();
  if (state_ == device_packet && packets_ && in_data_transfer(ch))
    keep += packets_->receive_reserve(ch);
  const size_t limit = input_limit(ch);
  return keep < limit ? limit - keep : 0;
}

void Driver::echo_output(int ch, const uint8_t *data, size_t n) {
  Channel &c = chans_[ch];
  if (c.pad[1] != 1 || n == 0) return;
  const size_t limit = input_limit(ch);
  for (size_t i = 0; i < n; ++i) {
    uint8_t e[2];
    const size_t k = echo_of(c, data[i], e);
    for (size_t j = 0; j < k; ++j)
      if (c.in.size() < limit) c.in.push_back(e[j]);
  }
  activity_ = true;
}

// Received data into the channel's input. In packet mode flow control keeps the input within
// its limit; a reset may still let the other end send a window's worth more before it has
// heard that this end is busy, so that much beyond the limit is kept too. Whatever is dropped
// is counted (input_dropped()): it means flow control failed.
void Driver::deliver_input(int ch, const uint8_t *data, size_t n) {
  Channel &c = chans_[ch];
  const bool strip = c.pad[16] != 0;
  size_t bound = input_limit(ch);
  if (state_ == device_packet && packets_) bound += packets_->receive_reserve(ch);
  const size_t kept = c.in.size() < bound ? std::min(n, bound - c.in.size()) : 0;
  if (strip) {
    for (size_t i = 0; i < kept; ++i)
      c.in.push_back(data[i] & 0x7f);
  } else {
    c.in.append(data, kept);
  }
  if (kept < n) {
    input_dropped_ += n - kept;
    trace_.line("channel %d input overflow, %zu dropped", ch, n - kept);
  }
  if (n) activity_ = true;
}

void Driver::take_line_input() {
  if (!line_ || state_ != device_char || closing_) return;
  Channel &c = chans_[0];
  uint8_t buf[512];
  const size_t limit = input_limit(0);
  while (c.in.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - c.in.size());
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
    c.out.pop_front(n);
    if (n) activity_ = true;
    if (n < k) break;
  }
}

void Driver::push_packet_output(int64_t now) {
  if (!packets_ || pushing_output_) return;
  pushing_output_ = true;
  for (int ch = 0; ch < channel_count; ++ch) {
    Channel &c = chans_[ch];
    if (!in_data_transfer(ch)) continue;
    if (!push_pad_messages(ch)) continue; // a PAD message's M-bit sequence is under way
    const int fwd_char = c.pad[7] & 0xff;
    const int idle = c.pad[8];
    uint8_t buf[8192];
    while (!c.out.empty() && packets_->can_send(ch)) {
      const size_t psize = std::max<size_t>(1, std::min<size_t>(packets_->packet_size(ch), 4096));
      size_t n = 0;
      if ((fwd_char == 0 && idle == 0) || c.x29.clear_invited) {
        // Everything queued goes as one M-bit sequence of packets of the call's size (as many
        // as the window takes now; the rest continues the sequence). A PAD invited to clear
        // sends all it holds.
        n = std::min(c.out.size(), sizeof buf);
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
      std::copy_n(c.out.begin(), n, buf);
      const size_t sent = packets_->send(ch, buf, n);
      if (sent == 0) break;
      c.counters.bytes_sent += sent;
      c.counters.packets_sent += (sent + psize - 1) / psize;
      if (data_log_) data_log_->data(ch, true, buf, sent);
      c.x29.data_open = sent < n; // the rest continues the sequence: PAD messages wait
      c.out.pop_front(sent);
      activity_ = true;
      c.forward_deadline = (!c.out.empty() && idle > 0) ? now + idle * kPadTimeEventMs : 0;
    }
    if (c.out.empty()) c.forward_deadline = 0;
  }
  // PAD messages that came up meanwhile (answers to what the sends brought in), and calls
  // whose host invited the PAD to clear once their output is out.
  for (int ch = 0; ch < channel_count; ++ch) {
    if (!in_data_transfer(ch)) continue;
    push_pad_messages(ch);
    finish_invited_clear(ch);
  }
  pushing_output_ = false;
}

void Driver::update_receiver_busy(int ch) {
  if (!packets_) return;
  Channel &c = chans_[ch];
  // Busy while the input could not take a full window of full packets more: what the other end
  // may still have on the way when it is told. Until then every packet may be acknowledged.
  const bool busy = c.in.size() + packets_->receive_reserve(ch) > input_limit(ch);
  if (busy == c.receiver_busy) return;
  c.receiver_busy = busy;
  trace_.line("channel %d receiver %s", ch, busy ? "busy" : "ready");
  packets_->set_receiver_busy(ch, busy);
}

size_t Driver::receive_room(int ch) const {
  if (ch < 0 || ch >= channel_count) return 0;
  const size_t held = chans_[ch].in.size(), limit = input_limit(ch);
  return held < limit ? limit - held : 0;
}

int Driver::rq_flush_input(const Request &r) {
  chans_[r.ch].in.clear();
  if (state_ == device_char && r.ch == 0 && line_) {
    uint8_t buf[512];
    while (line_->read(buf, sizeof buf) > 0) {
    }
  }
  update_receiver_busy(r.ch);
  if (state_ == device_packet && packets_) packets_->receive_room_grew(r.ch);
  trace_.line("channel %d input flushed", r.ch);
  return result_ok;
}

int Driver::rq_flush_output(const Request &r) {
  Channel &c = chans_[r.ch];
  c.out.clear();
  c.forward_deadline = 0;
  trace_.line("channel %d output flushed", r.ch);
  // The last packet of a sequence under way went with M=1: the far end waits for the rest,
  // so the sequence is ended before anything else goes.
  if (c.x29.data_open) {
    c.x29.data_open = false;
    c.x29.data_cut = true;
    if (state_ == device_packet && packets_) push_packet_output(clock_.now_ms());
  }
  return result_ok;
}

} // namespace velmard
