// X.29, the PAD side: on a call whose user data starts with the X.29 protocol identifier, the
// host's PAD messages (Q-bit data) act on the channel's PAD parameters, are answered as X.29
// says, and never reach the console as data. Each message in or out is traced by name with its
// parameters: "x29 ch 3 in set 2:1", "x29 ch 3 out parameter-indication 2:1 3:0 ...".
#include "driver/driver.h"

#include <string>

#include "driver/driver_internal.h"

namespace velmard {

void Driver::start_x29(int ch) {
  Channel &c = chans_[ch];
  c.x29 = X29Side{};
  c.x29.initial.pad = c.pad;
  c.x29.initial.brk = c.x29.brk;
}

void Driver::on_qualified_data(int ch, const uint8_t *data, size_t n, bool too_long) {
  if (ch < 0 || ch >= channel_count) return;
  if (!packets_ || !packets_->x29_call(ch)) {
    trace_.line("channel %d q-bit data dropped: %zu bytes on a call that is not an X.29 call", ch,
                n);
    return;
  }
  if (too_long) {
    const x29::Message m = x29::make_error(x29::error_type::kTooLong, n ? data[0] : 0);
    trace_.line("x29 ch %d in message too long", ch);
    send_pad_message(ch, m);
    return;
  }
  take_pad_message(ch, x29::decode({data, n}));
}

void Driver::take_pad_message(int ch, const x29::Message &m) {
  Channel &c = chans_[ch];
  trace_.line("x29 ch %d in %s", ch, x29::describe(m).c_str());
  switch (m.kind) {
  case x29::Kind::set:
  case x29::Kind::read:
  case x29::Kind::set_and_read:
  case x29::Kind::indication_of_break: {
    // An indication of break from the host is a break towards the terminal: the console has
    // no break to show, so only its parameters act (8:1 discards what waits for the console),
    // and they are confirmed with a parameter indication.
    const uint8_t discard = c.x29.brk.discard;
    const std::optional<x29::Message> answer = x29::apply(m, c.pad, c.x29.brk, c.x29.initial);
    if (c.x29.brk.discard != discard) {
      const uint8_t now = c.x29.brk.discard;
      c.x29.brk.discard = discard;
      set_discard(ch, now, "set by the host");
    }
    if (answer) send_pad_message(ch, *answer);
    return;
  }
  case x29::Kind::parameter_indication:
  case x29::Kind::error: return; // traced: nothing was asked of this end
  case x29::Kind::invitation_to_clear:
    // X.29 has the PAD clear once what the host sent before the invitation has reached the
    // terminal: here once the console has read it. What is queued for the host goes first
    // (all of it, whatever the forwarding rules). Neither a host that never acknowledges that
    // output nor a console that never reads keeps the call: the clear goes at the latest after
    // as long as a clear request waits for its confirmation.
    if (c.x29.clear_invited) return;
    c.x29.clear_invited = true;
    c.x29.clear_by = clock_.now_ms() + sixths_to_ms(kDefaultClearTimeoutSixths);
    return;
  case x29::Kind::reselection:
    send_pad_message(ch, x29::make_error(x29::error_type::kUnrecognisedCode, m.code));
    return;
  case x29::Kind::unknown:
  case x29::Kind::invalid: send_pad_message(ch, x29::make_error(m.fault, m.code)); return;
  }
}

void Driver::set_discard(int ch, uint8_t discard, const char *why) {
  Channel &c = chans_[ch];
  if (c.x29.brk.discard == discard) return;
  c.x29.brk.discard = discard;
  trace_.line("x29 ch %d discard output %s (%s)", ch, discard ? "on" : "off", why);
  if (discard && !c.in.empty()) {
    trace_.line("channel %d input discarded, %zu bytes", ch, c.in.size());
    c.in.clear();
    activity_ = true;
    update_receiver_busy(ch);
  }
}

void Driver::send_pad_message(int ch, const x29::Message &m) {
  Channel &c = chans_[ch];
  trace_.line("x29 ch %d out %s", ch, x29::describe(m).c_str());
  c.x29.out.push_back(x29::encode(m));
  activity_ = true;
  if (!pushing_output_) push_packet_output(clock_.now_ms());
}

bool Driver::push_pad_messages(int ch) {
  Channel &c = chans_[ch];
  // The data's own sequence ends first. One whose rest was flushed ends with an empty data
  // packet (M=0), before any data or PAD message goes.
  if (c.x29.data_cut) {
    if (!packets_->end_sequence(ch)) return false;
    c.x29.data_cut = false;
    trace_.line("channel %d data sequence ended (output flushed)", ch);
  }
  if (c.x29.data_open && !c.out.empty()) return true;
  c.x29.data_open = false;
  while (packets_->can_send(ch)) {
    if (c.x29.sending.empty()) {
      if (c.x29.out.empty()) return true;
      c.x29.sending = std::move(c.x29.out.front());
      c.x29.out.pop_front();
    }
    const std::vector<uint8_t> msg = c.x29.sending;
    const size_t sent = packets_->send_qualified(ch, msg.data(), msg.size());
    if (sent == 0) break;
    c.x29.sending.erase(c.x29.sending.begin(),
                        c.x29.sending.begin() + static_cast<ptrdiff_t>(sent));
  }
  return c.x29.sending.empty();
}

void Driver::finish_invited_clear(int ch) {
  Channel &c = chans_[ch];
  if (!c.x29.clear_invited || c.x29.clear_sent || !in_data_transfer(ch)) return;
  const bool output_gone =
      c.out.empty() && c.x29.out.empty() && c.x29.sending.empty() && packets_->all_acked(ch);
  // The input first: a console that saw the clearing before it had read the host's last words
  // (a TTY mode ends on the state) would never show them.
  const bool input_read = c.in.empty();
  const bool late = clock_.now_ms() >= c.x29.clear_by;
  if (!(output_gone && input_read) && !late) return;
  if (int e = packets_->clear_dte_originated(ch, sixths_to_ms(kDefaultClearTimeoutSixths))) {
    trace_.line("x29 ch %d clear refused (%d)", ch, e);
    return;
  }
  if (!output_gone) {
    trace_.line("x29 ch %d output not acknowledged in time: cleared without it", ch);
    discard_output(ch, "invited clear");
  }
  if (!input_read) trace_.line("x29 ch %d input not read in time: cleared, it stays readable", ch);
  // For the console the call ends here, cleared as by the far end with cause 0; the clear
  // confirmation then only frees the channel.
  c.x29.clear_sent = true;
  c.cause = cause_normal;
  c.cleared = true;
  trace_.line("x29 ch %d cleared on the host's invitation", ch);
  note_chan_state(ch, "invitation to clear");
}

// The operator's break on an X.29 call, as X.3 parameter 7 says: an interrupt, a reset, an
// indication of break, discarding what waits for the console (the indication then says 8:1).
int Driver::x29_break(int ch) {
  Channel &c = chans_[ch];
  const uint8_t action = c.x29.brk.action;
  if (action & x29::on_break::kInterrupt) {
    if (int e = packets_->interrupt(ch)) return e;
    trace_.line("channel %d interrupt sent", ch);
  }
  if (action & x29::on_break::kReset) {
    if (int e = packets_->reset(ch)) return e;
    trace_.line("channel %d reset sent", ch);
  }
  if (action & x29::on_break::kDiscard) set_discard(ch, 1, "break");
  if (action & x29::on_break::kIndication) {
    const x29::Param discard[] = {{x29::x3::kDiscard, 1, false}};
    const bool with_discard = (action & x29::on_break::kDiscard) != 0;
    send_pad_message(ch, x29::make_params(x29::Kind::indication_of_break,
                                          with_discard ? std::span<const x29::Param>(discard)
                                                       : std::span<const x29::Param>()));
  }
  if (action == 0) trace_.line("x29 ch %d break: X.3 parameter 7 asks for nothing", ch);
  return result_ok;
}

} // namespace velmard
