#include "sim/hosts.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "x29/pad_message.h"

namespace sim {

namespace {

constexpr size_t kMaxLine = 80;
constexpr size_t kChargenLine = 72;
constexpr size_t kChargenBacklog = 512; // generated ahead of the window
constexpr size_t kSendChunk = 1024;
// A host whose answers pile up faster than the line takes them stops taking input (RNR) until
// they have drained.
constexpr size_t kBusyAbove = 4096;
constexpr size_t kReadyBelow = 1024;

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S UTC %Y", &tm);
  return buf;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ')
    s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ')
    s.remove_suffix(1);
  return s;
}

} // namespace

SimNetwork::Session SimNetwork::session_of(Kind kind) {
  Session s;
  s.kind = kind;
  return s;
}

x25::Config SimNetwork::node_config(x25::Role role) {
  x25::Config c;
  c.role = role;
  c.incoming_to_free_channel = true;
  c.restart_at_link_up = role == x25::Role::dte;
  return c;
}

SimNetwork::SimNetwork(x25::PacketLayer &node) : node_(node), date_(utc_now) {
  node_.set_listener(this);
}

SimNetwork::~SimNetwork() {
  node_.set_listener(nullptr);
}

void SimNetwork::note_waiting(int channel) {
  for (const PendingCall &p : pending_calls_)
    if (p.channel == channel) return;
  pending_calls_.push_back({channel, now_ + kCallDelayMs});
}

void SimNetwork::tick(int64_t now_ms) {
  now_ = now_ms;
  for (size_t i = 0; i < pending_calls_.size();) {
    if (pending_calls_[i].at > now_) {
      ++i;
      continue;
    }
    if (!node_.ready()) { // the link is not up yet: try again a little later
      pending_calls_[i].at = now_ + 500;
      ++i;
      continue;
    }
    pending_calls_.erase(pending_calls_.begin() + static_cast<ptrdiff_t>(i));
    static constexpr uint8_t kHello[] = {'h', 'e', 'l', 'l', 'o'};
    const x25::CallResult r = node_.call(-1, "", kHello, kCaller);
    if (r.result == x25::Result::ok) sessions_[r.channel] = session_of(Kind::caller);
  }
  for (int c = 0; c < x25::kChannels; ++c)
    if (sessions_[c].connected) flush(c);
}

int64_t SimNetwork::deadline_ms() const {
  int64_t next = -1;
  for (const PendingCall &p : pending_calls_)
    if (next < 0 || p.at < next) next = p.at;
  return next;
}

// ---------------------------------------------------------------- calls

void SimNetwork::on_incoming_call(int channel, const x25::CallInfo &call) {
  Kind kind = Kind::none;
  if (call.called == kEcho)
    kind = Kind::echo;
  else if (call.called == kLogin)
    kind = Kind::login;
  else if (call.called == kChargen)
    kind = Kind::chargen;
  else if (call.called == kDiscard)
    kind = Kind::discard;
  else if (call.called == kParams)
    kind = Kind::params;

  if (kind == Kind::none) {
    const uint8_t cause =
        call.called == kBusy ? x25::clear_cause::kNumberBusy : x25::clear_cause::kNotObtainable;
    node_.clear_with(channel, cause, 0);
    return;
  }
  sessions_[channel] = session_of(kind);
  sessions_[channel].x29 = x29::is_x29_call(call.user_data);
  // The accept data names the host, where fast select lets it travel.
  std::string_view text;
  if (call.fast_select) {
    switch (kind) {
    case Kind::echo: text = "echo"; break;
    case Kind::login: text = "login"; break;
    case Kind::chargen: text = "chargen"; break;
    case Kind::params: text = "params"; break;
    default: text = "discard"; break;
    }
  }
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  if (node_.accept(channel, data) != x25::Result::ok) end_session(channel);
}

void SimNetwork::on_call_accepted(int channel) {
  start_session(channel, sessions_[channel].kind);
}

void SimNetwork::on_call_connected(int channel, std::span<const uint8_t> /*accept_data*/) {
  start_session(channel, Kind::caller);
}

void SimNetwork::start_session(int channel, Kind kind) {
  Session &s = sessions_[channel];
  const bool x29 = s.x29;
  s = session_of(kind);
  s.x29 = x29;
  s.connected = true;
  switch (kind) {
  case Kind::login:
    if (s.x29) set_echo(channel, 1);
    put(channel, "\r\nsimulated host\r\n\r\nlogin: ");
    break;
  case Kind::params:
    if (!s.x29) {
      put(channel, "this host speaks X.29: call it with the protocol id 01000000\r\n");
      s.clear_when_sent = true;
      break;
    }
    put(channel, "X.29 PAD parameters host: each line typed reads them again\r\n");
    put_pad(channel, x29::encode(x29::make_simple(x29::Kind::read)));
    break;
  case Kind::caller: put(channel, "hello from 999\r\n"); break;
  case Kind::chargen: chargen_fill(s); break;
  default: break;
  }
  flush(channel);
}

void SimNetwork::end_session(int channel) {
  sessions_[channel] = Session{};
}

void SimNetwork::on_cleared(int channel, const x25::ClearInfo & /*clear*/) {
  end_session(channel);
  node_.acknowledge_cleared(channel);
}

void SimNetwork::on_clear_confirmed(int channel) {
  end_session(channel);
}

void SimNetwork::on_reset(int channel, const x25::ResetInfo & /*reset*/) {
  sessions_[channel].out.clear(); // what was on its way is lost both ways
}

void SimNetwork::on_interrupt(int /*channel*/, std::span<const uint8_t> /*data*/) {}

// ---------------------------------------------------------------- data

void SimNetwork::on_data(int channel, std::span<const uint8_t> data, bool /*more*/, bool q) {
  Session &s = sessions_[channel];
  if (!s.connected) return;
  data_received_ += data.size();
  if (q) { // a PAD message (the PAD's come in one packet each: they are short)
    if (s.x29) pad_message_in(channel, s, data);
    flush(channel);
    return;
  }
  switch (s.kind) {
  case Kind::echo:
  case Kind::caller: put(channel, data); break;
  case Kind::login:
    for (uint8_t c : data) {
      if (s.clear_when_sent) break;
      login_input(channel, s, c);
    }
    break;
  case Kind::params:
    for (uint8_t c : data)
      if (c == '\r') put_pad(channel, x29::encode(x29::make_simple(x29::Kind::read)));
    break;
  default: break; // discard and the generator take in nothing
  }
  flush(channel);
}

// The PAD's answers: a parameter indication is shown (host 600); the rest is not asked for.
void SimNetwork::pad_message_in(int channel, Session &s, std::span<const uint8_t> message) {
  const x29::Message m = x29::decode(message);
  if (s.kind != Kind::params || m.kind != x29::Kind::parameter_indication) return;
  std::string text = "PAD parameters:";
  char buf[32];
  for (const x29::Param &p : m.params) {
    if (p.error)
      std::snprintf(buf, sizeof buf, " %u:error", p.ref);
    else
      std::snprintf(buf, sizeof buf, " %u:%u", p.ref, p.value);
    text += buf;
  }
  text += "\r\n";
  put(channel, text);
}

void SimNetwork::put_pad(int channel, const std::vector<uint8_t> &message) {
  Session &s = sessions_[channel];
  s.pad_out.push_back({s.put_total, message});
}

void SimNetwork::set_echo(int channel, uint8_t on) {
  const x29::Param echo[] = {{2, on, false}};
  put_pad(channel, x29::encode(x29::make_params(x29::Kind::set, echo)));
}

// Sends the PAD message whose turn it is (all the data put before it has gone); false while
// one is under way or the window is full.
bool SimNetwork::flush_pad(int channel, Session &s) {
  while (true) {
    if (s.sending.empty()) {
      if (s.pad_out.empty() || s.pad_out.front().at != s.sent_total) return true;
      s.sending = std::move(s.pad_out.front().bytes);
      s.pad_out.pop_front();
      if (s.sending.empty()) continue;
    }
    if (!node_.can_send(channel)) return false;
    const size_t taken = node_.send(channel, s.sending, true);
    s.sending.erase(s.sending.begin(), s.sending.begin() + static_cast<ptrdiff_t>(taken));
    if (!s.sending.empty()) return false;
  }
}

void SimNetwork::on_send_ready(int channel) {
  if (sessions_[channel].connected) flush(channel);
}

void SimNetwork::put(int channel, std::string_view text) {
  sessions_[channel].put_total += text.size();
  sessions_[channel].out.insert(sessions_[channel].out.end(), text.begin(), text.end());
}

void SimNetwork::put(int channel, std::span<const uint8_t> bytes) {
  sessions_[channel].put_total += bytes.size();
  sessions_[channel].out.insert(sessions_[channel].out.end(), bytes.begin(), bytes.end());
}

// Sends what the window takes; the rest waits for on_send_ready() or tick().
void SimNetwork::flush(int channel) {
  Session &s = sessions_[channel];
  std::vector<uint8_t> chunk;
  while (s.connected) {
    if (s.kind == Kind::chargen) chargen_fill(s);
    if (!flush_pad(channel, s)) break;
    if (s.out.empty() || !node_.can_send(channel)) break;
    // Data goes up to the next PAD message's place, so that the message follows it.
    size_t n = std::min(s.out.size(), kSendChunk);
    if (!s.pad_out.empty()) n = std::min<uint64_t>(n, s.pad_out.front().at - s.sent_total);
    chunk.assign(s.out.begin(), s.out.begin() + static_cast<ptrdiff_t>(n));
    const size_t taken = node_.send(channel, chunk);
    s.out.erase(s.out.begin(), s.out.begin() + static_cast<ptrdiff_t>(taken));
    s.sent_total += taken;
    if (taken < n) break;
  }
  if (s.kind != Kind::chargen && s.connected) {
    if (s.out.size() > kBusyAbove)
      node_.set_receiver_busy(channel, true);
    else if (s.out.size() < kReadyBelow)
      node_.set_receiver_busy(channel, false);
  }
  if (s.connected && s.clear_when_sent && s.out.empty() && s.pad_out.empty() && s.sending.empty() &&
      node_.unacknowledged(channel) == 0 && node_.state(channel) == x25::ChannelState::connected) {
    s.connected = false;
    node_.clear(channel, 0);
  }
}

void SimNetwork::chargen_fill(Session &s) {
  while (s.out.size() < kChargenBacklog) {
    for (size_t i = 0; i < kChargenLine; ++i)
      s.out.push_back(static_cast<uint8_t>(' ' + (s.chargen_pos + i) % 95));
    s.out.push_back('\r');
    s.out.push_back('\n');
    s.chargen_pos = (s.chargen_pos + 1) % 95;
  }
}

// ---------------------------------------------------------------- login dialogue

void SimNetwork::login_input(int channel, Session &s, uint8_t c) {
  const bool after_cr = s.last_cr;
  s.last_cr = c == '\r';
  if (c == '\n' && after_cr) return;
  if (c == '\r' || c == '\n') {
    put(channel, "\r\n");
    login_line(channel, s);
    return;
  }
  if (s.stage == LoginStage::password) return; // neither echoed nor kept
  if (c == 8 || c == 127) {
    if (!s.line.empty()) {
      s.line.pop_back();
      if (!s.x29) put(channel, "\b \b");
    }
    return;
  }
  if (c < ' ' || s.line.size() >= kMaxLine) return;
  s.line.push_back(static_cast<char>(c));
  const uint8_t echo[] = {c};
  if (!s.x29) put(channel, echo); // on an X.29 call the PAD echoes
}

void SimNetwork::login_line(int channel, Session &s) {
  const std::string line = std::string(trim(s.line));
  s.line.clear();
  switch (s.stage) {
  case LoginStage::user:
    if (line.empty()) {
      put(channel, "login: ");
    } else {
      s.stage = LoginStage::password;
      if (s.x29) set_echo(channel, 0);
      put(channel, "Password: ");
    }
    return;
  case LoginStage::password:
    s.stage = LoginStage::shell;
    if (s.x29) set_echo(channel, 1);
    put(channel, "Welcome. Type help for the commands.\r\n$ ");
    return;
  case LoginStage::shell: break;
  }
  const std::string_view cmd = line;
  if (cmd == "bye") {
    put(channel, "Goodbye\r\n");
    if (s.x29) // the PAD clears, once it has given the terminal everything before this
      put_pad(channel, x29::encode(x29::make_simple(x29::Kind::invitation_to_clear)));
    else
      s.clear_when_sent = true;
    return;
  }
  if (cmd == "help") {
    put(channel, "commands: help, date, echo TEXT, bye\r\n");
  } else if (cmd == "date") {
    put(channel, date_());
    put(channel, "\r\n");
  } else if (cmd == "echo" || cmd.starts_with("echo ")) {
    put(channel, cmd.size() > 5 ? cmd.substr(5) : std::string_view{});
    put(channel, "\r\n");
  } else if (!cmd.empty()) {
    put(channel, "unknown command: ");
    put(channel, cmd);
    put(channel, "\r\n");
  }
  put(channel, "$ ");
}

} // namespace sim
