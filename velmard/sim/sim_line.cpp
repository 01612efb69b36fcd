#include "sim/sim_line.h"

#include "lapb/hdlc.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velmard {

namespace {

constexpr uint8_t kEsc = 27;
constexpr uint8_t kHdlcFlag = 0x7e;
constexpr size_t kMaxTyped = 80;
constexpr const char *greeting = "\r\nVelmar simulated network, access port ready.\r\n"
                                 "Type PACKET to go to packet mode.\r\n";

int speed_bps(int code) {
  static const int table[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
  return code >= 0 && code < 8 ? table[code] : 9600;
}

// Packet mode without a node: the bytes go nowhere.
class NullNode : public SimNode {
public:
  void receive(const uint8_t *, size_t, int64_t) override {}
  void service(int64_t) override {}
  int64_t deadline_ms() const override { return -1; }
  bool ended() const override { return false; }
  void set_carrier(bool, int64_t) override {}
  void note_waiting(int) override {}
  void set_xon_xoff(bool) override {}
};

} // namespace

SimLine::SimLine(const Clock &clock, SimNodeFactory nodes)
    : clock_(clock), make_node_(std::move(nodes)) {}

SimLine::~SimLine() = default;

bool SimLine::open(std::string *) {
  close();
  open_ = true;
  if (dtr_) greet();
  return true;
}

void SimLine::close() {
  open_ = false;
  to_sim_.clear();
  from_sim_.clear();
  rx_.clear();
  typed_.clear();
  esc_run_ = 0;
  announcing_ = false;
  held_frame_.clear();
  node_.reset();
}

// Tenths of a bit time per byte: start bit, data bits, parity, stop bits (code 0 one, 1 one
// and a half, 2 two).
int64_t SimLine::byte_us() const {
  const int stop10 = params_.stop_bits == 1 ? 15 : params_.stop_bits == 2 ? 20 : 10;
  const int bits10 = 10 + params_.data_bits * 10 + (params_.parity ? 10 : 0) + stop10;
  return int64_t(bits10) * 100000 / speed_bps(params_.speed_code);
}

void SimLine::set_driver_port(bool dte, int lapb_modulo, int modulo) {
  const SimNodeParams p{!dte, lapb_modulo == 128 ? 128 : 8, modulo == 128 ? 128 : 8};
  if (p == node_params_) return;
  node_params_ = p;
  if (node_) enter_packet_mode(clock_.now_ms()); // the node takes the new role and numbering
}

bool SimLine::set_params(const LineParams &p) {
  params_ = p;
  if (node_) node_->set_xon_xoff(p.xon_xoff);
  return true;
}

void SimLine::set_dtr(bool on) {
  const bool was = dtr_;
  dtr_ = on;
  if (!open_ || on == was) return;
  if (node_) {
    node_->set_carrier(on, clock_.now_ms());
  } else if (on) {
    greet();
  } else {
    typed_.clear();
    esc_run_ = 0;
    announcing_ = false;
    held_frame_.clear();
  }
}

ModemLines SimLine::modem() const {
  ModemLines m{};
  m.dtr = dtr_;
  m.rts = rts_;
  m.cts = open_;
  m.dsr = open_;
  m.dcd = open_ && dtr_;
  m.ri = false;
  return m;
}

size_t SimLine::write(const uint8_t *data, size_t n) {
  if (!open_) return 0;
  const size_t k = std::min(n, kTxFifoSize - std::min(kTxFifoSize, to_sim_.size()));
  if (k == 0) return 0;
  if (to_sim_.empty()) to_sim_done_us_ = std::max(now_us(), to_sim_last_us_) + byte_us();
  const unsigned mask = (1u << params_.data_bits) - 1;
  for (size_t i = 0; i < k; ++i)
    to_sim_.push_back(static_cast<uint8_t>(data[i] & mask));
  return k;
}

size_t SimLine::read(uint8_t *out, size_t max) {
  const size_t n = std::min(max, rx_.size());
  std::copy_n(rx_.begin(), n, out);
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(n));
  return n;
}

void SimLine::send(const uint8_t *data, size_t n) {
  if (!open_ || n == 0) return;
  if (from_sim_.empty()) from_sim_done_us_ = std::max(now_us(), from_sim_last_us_) + byte_us();
  const unsigned mask = (1u << params_.data_bits) - 1;
  for (size_t i = 0; i < n; ++i)
    from_sim_.push_back(static_cast<uint8_t>(data[i] & mask));
}

void SimLine::send(const char *text) {
  send(reinterpret_cast<const uint8_t *>(text), strlen(text));
}

void SimLine::greet() {
  send(greeting);
}

void SimLine::service(short, int64_t now_ms) {
  run(now_ms);
}

void SimLine::run(int64_t now_ms) {
  if (!open_) return;
  last_run_ms_ = now_ms;
  const int64_t now = now_ms * 1000;
  // Driver to sim: every byte whose last bit has gone reaches the access port or the node.
  while (!to_sim_.empty() && to_sim_done_us_ <= now) {
    const uint8_t b = to_sim_.front();
    to_sim_.pop_front();
    to_sim_last_us_ = to_sim_done_us_;
    if (!to_sim_.empty()) to_sim_done_us_ += byte_us();
    if (node_) {
      if (dtr_) node_->receive(&b, 1, now_ms);
    } else {
      receive_char_mode(b, now_ms);
    }
  }
  if (node_) {
    node_->service(now_ms);
    if (node_->ended()) {
      node_.reset();
      announcing_ = false;
      esc_run_ = 0;
      typed_.clear();
    }
  } else if (announcing_ && dtr_ && now_ms >= next_announce_ms_) {
    const uint8_t four[4] = {kEsc, kEsc, kEsc, kEsc};
    send(four, 4);
    next_announce_ms_ = now_ms + kAnnounceIntervalMs;
  }
  // Sim to driver: bytes arrive as their last bit does, while the driver's buffer has room.
  while (!from_sim_.empty() && rx_.size() < kRxBufferSize && from_sim_done_us_ <= now) {
    rx_.push_back(from_sim_.front());
    from_sim_.pop_front();
    from_sim_last_us_ = from_sim_done_us_;
    if (!from_sim_.empty()) from_sim_done_us_ += byte_us();
  }
  // A full buffer holds the far end back (as hardware flow control would).
  if (!from_sim_.empty() && rx_.size() >= kRxBufferSize && from_sim_done_us_ <= now)
    from_sim_done_us_ = now + byte_us();
}

int64_t SimLine::deadline_ms() const {
  if (!open_) return -1;
  int64_t d = -1;
  auto take = [&d](int64_t t) {
    if (t >= 0 && (d < 0 || t < d)) d = t;
  };
  // Bytes move in batches: the line is looked at when its next byte is due, but not sooner than
  // kBatchMs after the last look, and each look moves every byte whose time has come. Each
  // byte keeps its own time, so the pacing stays exact on average.
  auto batched = [this](int64_t due_us) {
    return std::max((due_us + 999) / 1000, last_run_ms_ + kBatchMs);
  };
  if (!to_sim_.empty()) take(batched(to_sim_done_us_));
  if (!from_sim_.empty() && rx_.size() < kRxBufferSize) take(batched(from_sim_done_us_));
  if (node_)
    take(node_->deadline_ms());
  else if (announcing_ && dtr_)
    take(next_announce_ms_);
  return d;
}

void SimLine::receive_char_mode(uint8_t b, int64_t now_ms) {
  if (held_frame_.empty()) {
    if (b == kEsc) {
      if (++esc_run_ >= 6) enter_packet_mode(now_ms);
      return;
    }
    esc_run_ = 0;
    if (announcing_ && b == kHdlcFlag) {
      enter_packet_mode(now_ms);
      node_->receive(&b, 1, now_ms);
      return;
    }
  }
  if ((b == kHdlcFlag || !held_frame_.empty()) && hold_frame_byte(b, now_ms)) return;
  typed_byte(b, now_ms);
}

// The bytes of a held frame after its opening flag, unescaped, while they can still be the
// start of a SABM or SABME (a command or response address, the set-mode control byte with or
// without the poll bit, then the two FCS bytes). Returns the unescaped length, or -1 when they
// cannot.
static int sabm_prefix(const std::vector<uint8_t> &held, uint8_t *frame) {
  int n = 0;
  for (size_t i = 1; i < held.size(); ++i) {
    uint8_t b = held[i];
    if (b == hdlc::kEscape) {
      if (i + 1 == held.size()) break; // the escaped byte is still to come
      b = static_cast<uint8_t>(held[++i] ^ hdlc::kEscapeXor);
    }
    if (n == 4) return -1;
    frame[n++] = b;
  }
  if (n >= 1 && frame[0] != 0x01 && frame[0] != 0x03) return -1;
  if (n >= 2 && (frame[1] & 0xAF) != 0x2F) return -1; // 0x2F SABM, 0x6F SABME, P 0x10
  return n;
}

// A byte that may belong to a SABM or SABME frame from the driver (the console chose packet mode
// without the escapes). A whole SABM takes the access port to packet mode as if the escapes
// had been exchanged, and the node gets the frame; anything else turns out as typed bytes, so
// a '~' typed in character mode is still echoed (once the next byte shows it starts no SABM).
// True when the byte has been dealt with.
bool SimLine::hold_frame_byte(uint8_t b, int64_t now_ms) {
  if (b == kHdlcFlag && held_frame_.size() == 1) {
    typed_byte(b, now_ms); // flags in a row: the last one may open a frame
    return true;
  }
  held_frame_.push_back(b);
  if (held_frame_.size() == 1) return true;
  uint8_t frame[4];
  if (b == kHdlcFlag) {
    held_frame_.pop_back();
    if (sabm_prefix(held_frame_, frame) == 4 &&
        hdlc::fcs16(hdlc::kFcsInit, frame, 4) == hdlc::kFcsGood) {
      std::vector<uint8_t> whole = std::move(held_frame_);
      whole.push_back(kHdlcFlag);
      held_frame_.clear();
      enter_packet_mode(now_ms);
      if (dtr_) node_->receive(whole.data(), whole.size(), now_ms);
      return true;
    }
    // Not a SABM: what came so far was typed; this flag may open the next frame.
    std::vector<uint8_t> typed = std::move(held_frame_);
    held_frame_.assign(1, kHdlcFlag);
    for (uint8_t t : typed)
      typed_byte(t, now_ms);
    return true;
  }
  if (sabm_prefix(held_frame_, frame) >= 0) return true;
  // Not a SABM: the held bytes were typed, and this one is taken afresh.
  std::vector<uint8_t> typed = std::move(held_frame_);
  held_frame_.clear();
  typed.pop_back();
  for (uint8_t t : typed)
    typed_byte(t, now_ms);
  receive_char_mode(b, now_ms);
  return true;
}

void SimLine::typed_byte(uint8_t b, int64_t now_ms) {
  if (!dtr_) return;
  if (b == '\r' || b == '\n') {
    send(reinterpret_cast<const uint8_t *>("\r\n"), b == '\r' ? 2 : 0);
    line_typed(now_ms);
    return;
  }
  if (b == 8 || b == 127) {
    if (!typed_.empty()) typed_.pop_back();
  } else if (typed_.size() < kMaxTyped) {
    typed_.push_back(static_cast<char>(b));
  }
  send(&b, 1);
}

void SimLine::line_typed(int64_t now_ms) {
  std::string t;
  for (char c : typed_)
    if (c != ' ' && c != '\t')
      t.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  typed_.clear();
  if (t == "PACKET" && !announcing_) {
    announcing_ = true;
    next_announce_ms_ = now_ms;
  }
}

void SimLine::enter_packet_mode(int64_t now_ms) {
  announcing_ = false;
  held_frame_.clear();
  esc_run_ = 0;
  typed_.clear();
  node_ = make_node_ ? make_node_([this](const uint8_t *d, size_t n) { send(d, n); },
                                  [this] { return from_sim_.size(); }, node_params_, now_ms)
                     : nullptr;
  if (!node_) node_ = std::make_unique<NullNode>();
  node_->set_xon_xoff(params_.xon_xoff);
}

} // namespace velmard
