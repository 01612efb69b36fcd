// LAPB frames: decoding a received frame into a value, and the names of states, reasons and
// frame kinds.
#include "lapb/lapb.h"
#include "lapb/lapb_internal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

namespace lapb {

using namespace detail;

namespace {

constexpr std::array<const char *, 6> kStateNames = {"disconnected",         "link-setup",
                                                     "information-transfer", "timer-recovery",
                                                     "disconnect-request",   "frame-reject"};
static_assert(kStateNames.size() == static_cast<size_t>(State::frame_reject) + 1);

constexpr std::array<const char *, 5> kDownReasonNames = {"n2-exhausted", "disc", "dm", "frmr",
                                                          "reset"};
static_assert(kDownReasonNames.size() == static_cast<size_t>(DownReason::reset) + 1);

constexpr std::array<const char *, 10> kFrameKindNames = {"I",    "RR", "RNR", "REJ",  "SABM",
                                                          "DISC", "DM", "UA",  "FRMR", "invalid"};
static_assert(kFrameKindNames.size() == static_cast<size_t>(FrameKind::invalid) + 1);

Frame invalid_frame(Frame f, uint8_t fault) {
  f.kind = FrameKind::invalid;
  f.fault = fault;
  return f;
}

} // namespace

const char *state_name(State s) {
  return kStateNames[static_cast<size_t>(s)];
}
const char *down_reason_name(DownReason r) {
  return kDownReasonNames[static_cast<size_t>(r)];
}
const char *frame_kind_name(FrameKind k) {
  return kFrameKindNames[static_cast<size_t>(k)];
}

Frame decode_frame(const uint8_t *data, size_t n, bool dte, size_t n1) {
  Frame f;
  if (n < 2) return f;
  f.address = data[0];
  f.control = data[1];
  if (f.address != kAddressA && f.address != kAddressB) return f; // not for this link
  f.command = dte ? f.address == kAddressA : f.address == kAddressB;
  f.info = data + 2;
  f.info_len = n - 2;
  const uint8_t c = f.control;
  f.pf = (c & kPf) != 0;

  if ((c & 0x01) == 0) { // I
    f.kind = FrameKind::i;
    f.ns = (c >> 1) & 7;
    f.nr = (c >> 5) & 7;
    if (!f.command) { // an I-frame is always a command
      f.same_role = true;
      return invalid_frame(f, fault_none);
    }
    if (f.info_len > n1) return invalid_frame(f, fault_y);
    return f;
  }
  if ((c & 0x03) == 0x01) { // supervisory
    f.nr = (c >> 5) & 7;
    switch (c & 0x0F) {
    case kRr: f.kind = FrameKind::rr; break;
    case kRnr: f.kind = FrameKind::rnr; break;
    case kRej: f.kind = FrameKind::rej; break;
    default: return invalid_frame(f, fault_w);
    }
    if (f.info_len != 0) return invalid_frame(f, fault_w | fault_x);
    f.info = nullptr;
    return f;
  }
  // unnumbered
  bool command_only = true;
  switch (c & ~kPf) {
  case kSabm: f.kind = FrameKind::sabm; break;
  case kDisc: f.kind = FrameKind::disc; break;
  case kDm: f.kind = FrameKind::dm, command_only = false; break;
  case kUa: f.kind = FrameKind::ua, command_only = false; break;
  case kFrmr: f.kind = FrameKind::frmr, command_only = false; break;
  default: return invalid_frame(f, fault_w);
  }
  if (f.command != command_only) { // SABM/DISC as a response, DM/UA/FRMR as a command
    f.same_role = command_only;
    return invalid_frame(f, fault_none);
  }
  if (f.kind == FrameKind::frmr) return f;
  if (f.info_len != 0) return invalid_frame(f, fault_w | fault_x);
  f.info = nullptr;
  return f;
}

// The decoder takes frames up to N1 with their address, control and FCS octets.
Lapb::Lapb(const Config &config, Callbacks callbacks)
    : cfg_(config), cb_(std::move(callbacks)), decoder_(std::max(hdlc::kMaxFrame, config.n1 + 4)) {
  cfg_.window = std::clamp(cfg_.window, 1, kModulus - 1);
  cfg_.n2 = std::max(cfg_.n2, 1);
  cfg_.queue_limit = std::max<size_t>(cfg_.queue_limit, 1);
  decoder_.set_xon_xoff(cfg_.xon_xoff);
}
} // namespace lapb
