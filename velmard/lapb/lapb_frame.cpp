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

Frame decode_frame(const uint8_t *data, size_t n, bool dte, size_t n1, int modulo) {
  Frame f;
  if (n < 2) return f;
  f.address = data[0];
  f.control = data[1];
  if (f.address != kAddressA && f.address != kAddressB) return f; // not for this link
  f.command = dte ? f.address == kAddressA : f.address == kAddressB;
  const uint8_t c = f.control;
  const bool extended = modulo == 128;
  const bool numbered = (c & 0x01) == 0 || (c & 0x03) == 0x01; // I or supervisory
  // I and supervisory frames of a modulo-128 link have a second control octet: N(R) and P/F.
  const size_t header = extended && numbered ? 3 : 2;
  if (n < header) return invalid_frame(f, fault_w);
  if (header == 3) f.control2 = data[2];
  f.info = data + header;
  f.info_len = n - header;
  f.pf = extended && numbered ? (f.control2 & 0x01) != 0 : (c & kPf) != 0;
  if (numbered) f.nr = extended ? f.control2 >> 1 : (c >> 5) & 7;

  if ((c & 0x01) == 0) { // I
    f.kind = FrameKind::i;
    f.ns = extended ? c >> 1 : (c >> 1) & 7;
    if (!f.command) { // an I-frame is always a command
      f.same_role = true;
      return invalid_frame(f, fault_none);
    }
    if (f.info_len > n1) return invalid_frame(f, fault_y);
    return f;
  }
  if ((c & 0x03) == 0x01) { // supervisory
    // Modulo 128: the first octet is the bare S-frame code, its upper four bits zero.
    if (extended && (c & 0xF0) != 0) return invalid_frame(f, fault_w);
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
  // unnumbered: the set-mode command is the one of this link's numbering
  bool command_only = true;
  const uint8_t set_mode = extended ? kSabme : kSabm;
  const uint8_t u = static_cast<uint8_t>(c & ~kPf);
  if (u == set_mode)
    f.kind = FrameKind::sabm;
  else if (u == kDisc)
    f.kind = FrameKind::disc;
  else if (u == kDm)
    f.kind = FrameKind::dm, command_only = false;
  else if (u == kUa)
    f.kind = FrameKind::ua, command_only = false;
  else if (u == kFrmr)
    f.kind = FrameKind::frmr, command_only = false;
  else
    return invalid_frame(f, fault_w);
  if (f.command != command_only) { // SABM/DISC as a response, DM/UA/FRMR as a command
    f.same_role = command_only;
    return invalid_frame(f, fault_none);
  }
  if (f.kind == FrameKind::frmr) return f;
  if (f.info_len != 0) return invalid_frame(f, fault_w | fault_x);
  f.info = nullptr;
  return f;
}

size_t encode_control(uint8_t *out, FrameKind kind, bool pf, uint8_t ns, uint8_t nr, int modulo) {
  const bool extended = modulo == 128;
  const uint8_t seq = extended ? 0x7F : 0x07;
  switch (kind) {
  case FrameKind::i:
    if (extended) {
      out[0] = static_cast<uint8_t>((ns & seq) << 1);
      out[1] = static_cast<uint8_t>((nr & seq) << 1 | (pf ? 0x01 : 0));
      return 2;
    }
    out[0] = static_cast<uint8_t>((ns & seq) << 1 | (pf ? kPf : 0) | (nr & seq) << 5);
    return 1;
  case FrameKind::rr:
  case FrameKind::rnr:
  case FrameKind::rej: {
    const uint8_t code = kind == FrameKind::rnr ? kRnr : kind == FrameKind::rej ? kRej : kRr;
    if (extended) {
      out[0] = code;
      out[1] = static_cast<uint8_t>((nr & seq) << 1 | (pf ? 0x01 : 0));
      return 2;
    }
    out[0] = static_cast<uint8_t>(code | (pf ? kPf : 0) | (nr & seq) << 5);
    return 1;
  }
  case FrameKind::sabm: out[0] = extended ? kSabme : kSabm; break;
  case FrameKind::disc: out[0] = kDisc; break;
  case FrameKind::dm: out[0] = kDm; break;
  case FrameKind::ua: out[0] = kUa; break;
  case FrameKind::frmr: out[0] = kFrmr; break;
  case FrameKind::invalid: out[0] = kDm; break; // never asked for; a harmless frame
  }
  if (pf) out[0] = static_cast<uint8_t>(out[0] | kPf);
  return 1;
}

size_t encode_frmr_info(uint8_t *out, const Frame &f, uint8_t vs, uint8_t vr, uint8_t fault,
                        int modulo) {
  const uint8_t response = f.command ? 0 : 1; // C/R: 1 when the rejected frame was a response
  if (modulo == 128) {
    out[0] = f.control;
    out[1] = f.control2;
    out[2] = static_cast<uint8_t>((vs & 0x7F) << 1);
    out[3] = static_cast<uint8_t>((vr & 0x7F) << 1 | response);
    out[4] = fault;
    return 5;
  }
  out[0] = f.control;
  out[1] = static_cast<uint8_t>((vs & 7) << 1 | response << 4 | (vr & 7) << 5);
  out[2] = fault;
  return 3;
}

// The decoder takes frames up to N1 with their address, control (two octets modulo 128) and FCS
// octets.
Lapb::Lapb(const Config &config, Callbacks callbacks)
    : cfg_(config), cb_(std::move(callbacks)), decoder_(std::max(hdlc::kMaxFrame, config.n1 + 5)) {
  cfg_.modulo = cfg_.modulo == 128 ? 128 : 8;
  cfg_.window = std::clamp(cfg_.window, 1, cfg_.modulo - 1);
  cfg_.n2 = std::max(cfg_.n2, 1);
  cfg_.queue_limit = std::max<size_t>(cfg_.queue_limit, 1);
  decoder_.set_xon_xoff(cfg_.xon_xoff);
}
} // namespace lapb
