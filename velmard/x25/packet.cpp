#include "x25/packet.h"

#include <algorithm>
#include <array>

namespace x25 {

namespace {

// Packet type identifiers (octet 3) of the fixed-format packets.
constexpr uint8_t kIdCallRequest = 0x0B;
constexpr uint8_t kIdCallAccepted = 0x0F;
constexpr uint8_t kIdClearRequest = 0x13;
constexpr uint8_t kIdClearConfirmation = 0x17;
constexpr uint8_t kIdInterrupt = 0x23;
constexpr uint8_t kIdInterruptConfirmation = 0x27;
constexpr uint8_t kIdResetRequest = 0x1B;
constexpr uint8_t kIdResetConfirmation = 0x1F;
constexpr uint8_t kIdRestartRequest = 0xFB;
constexpr uint8_t kIdRestartConfirmation = 0xFF;
constexpr uint8_t kIdDiagnostic = 0xF1;
constexpr uint8_t kIdRR = 0x01;  // low five bits
constexpr uint8_t kIdRNR = 0x05; // low five bits

constexpr uint8_t kQBit = 0x80;
constexpr uint8_t kDBit = 0x40;

constexpr std::array<std::string_view, 15> kTypeNames = {"invalid",
                                                         "call-request",
                                                         "call-accepted",
                                                         "clear-request",
                                                         "clear-confirmation",
                                                         "data",
                                                         "interrupt",
                                                         "interrupt-confirmation",
                                                         "rr",
                                                         "rnr",
                                                         "reset-request",
                                                         "reset-confirmation",
                                                         "restart-request",
                                                         "restart-confirmation",
                                                         "diagnostic"};
static_assert(kTypeNames.size() == static_cast<size_t>(PacketType::diagnostic) + 1);

// A cursor over the packet's bytes that never reads beyond the end.
class Reader {
public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  size_t left() const { return b_.size() - pos_; }
  bool at_end() const { return pos_ == b_.size(); }
  uint8_t get() { return b_[pos_++]; } // callers check left() first
  std::span<const uint8_t> take(size_t n) {
    auto s = b_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::span<const uint8_t> rest() { return take(left()); }

private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

Packet invalid(const Packet &head, uint8_t diagnostic) {
  Packet p;
  p.type = PacketType::invalid;
  p.lcn = head.lcn;
  p.lcn_valid = head.lcn_valid;
  p.raw_type = head.raw_type;
  p.modulo = head.modulo; // so that an answer goes in the numbering the packet came in
  p.diagnostic = diagnostic;
  return p;
}

// Address block: one octet of lengths (calling high nibble, called low nibble), then the called
// and the calling digits packed two to an octet, padded to a whole octet.
bool decode_addresses(Reader &r, Packet &p, uint8_t &why) {
  if (r.left() < 1) {
    why = diag::kPacketTooShort;
    return false;
  }
  const uint8_t lengths = r.get();
  const size_t calling_len = lengths >> 4;
  const size_t called_len = lengths & 0x0F;
  const size_t octets = (calling_len + called_len + 1) / 2;
  if (r.left() < octets) {
    why = diag::kPacketTooShort;
    return false;
  }
  auto digits = r.take(octets);
  std::string all;
  for (size_t i = 0; i < calling_len + called_len; ++i) {
    const uint8_t octet = digits[i / 2];
    const uint8_t d = (i % 2 == 0) ? (octet >> 4) : (octet & 0x0F);
    if (d > 9) {
      why = i < called_len ? diag::kInvalidCalledAddress : diag::kInvalidCallingAddress;
      return false;
    }
    all.push_back(static_cast<char>('0' + d));
  }
  p.has_address_block = true;
  p.called = all.substr(0, called_len);
  p.calling = all.substr(called_len);
  return true;
}

void encode_addresses(std::vector<uint8_t> &out, std::string_view called,
                      std::string_view calling) {
  called = called.substr(0, std::min(called.size(), kMaxAddressDigits));
  calling = calling.substr(0, std::min(calling.size(), kMaxAddressDigits));
  out.push_back(static_cast<uint8_t>(calling.size() << 4 | called.size()));
  std::string all(called);
  all += calling;
  for (size_t i = 0; i < all.size(); i += 2) {
    const uint8_t hi = static_cast<uint8_t>((all[i] - '0') & 0x0F);
    const uint8_t lo = i + 1 < all.size() ? static_cast<uint8_t>((all[i + 1] - '0') & 0x0F) : 0;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
}

// Facility field: a length octet (0..63), then facilities whose length follows from the class
// of their code: A one parameter octet, B two, C three, D a length octet of its own. A marker
// (code 0) separates the facilities of the network from those of the DTE; it is skipped.
bool decode_facilities(Reader &r, Packet &p, uint8_t &why) {
  if (r.left() < 1) {
    why = diag::kPacketTooShort;
    return false;
  }
  const uint8_t length = r.get();
  if (length > 63 || r.left() < length) {
    why = diag::kInvalidFacilityLength;
    return false;
  }
  p.has_facilities = true;
  Reader f(r.take(length));
  Facilities &fac = p.facilities;
  while (!f.at_end()) {
    const uint8_t code = f.get();
    size_t n;
    switch (code >> 6) {
    case 0: n = 1; break;
    case 1: n = 2; break;
    case 2: n = 3; break;
    default:
      if (f.at_end()) {
        why = diag::kInvalidFacilityLength;
        return false;
      }
      n = f.get();
      break;
    }
    if (f.left() < n) {
      why = diag::kInvalidFacilityLength;
      return false;
    }
    auto v = f.take(n);
    switch (code) {
    case kFacFastSelect:
      fac.fast_select = (v[0] & 0x80) != 0;
      fac.fast_select_restricted = (v[0] & 0xC0) == 0xC0;
      fac.reverse_charging = (v[0] & 0x01) != 0;
      break;
    case kFacPacketSize: {
      const unsigned from_called = packet_size_from_code(v[0]);
      const unsigned from_calling = packet_size_from_code(v[1]);
      if (from_called == 0 || from_calling == 0) {
        why = diag::kFacilityParameterNotAllowed;
        return false;
      }
      fac.has_packet_size = true;
      fac.packet_size_from_called = static_cast<uint16_t>(from_called);
      fac.packet_size_from_calling = static_cast<uint16_t>(from_calling);
      break;
    }
    case kFacWindowSize:
      if (v[0] < 1 || v[0] > max_window(p.modulo) || v[1] < 1 || v[1] > max_window(p.modulo)) {
        why = diag::kFacilityParameterNotAllowed;
        return false;
      }
      fac.has_window_size = true;
      fac.window_from_called = v[0];
      fac.window_from_calling = v[1];
      break;
    default: break; // a facility this end does not use
    }
  }
  return true;
}

void encode_facilities(std::vector<uint8_t> &out, const Facilities &fac) {
  std::vector<uint8_t> f;
  if (fac.fast_select || fac.reverse_charging) {
    uint8_t v = fac.fast_select
                    ? (fac.fast_select_restricted ? kFastSelectRestricted : kFastSelectUnrestricted)
                    : 0;
    if (fac.reverse_charging) v |= 0x01;
    f.insert(f.end(), {kFacFastSelect, v});
  }
  if (fac.has_packet_size)
    f.insert(f.end(), {kFacPacketSize, packet_size_code(fac.packet_size_from_called),
                       packet_size_code(fac.packet_size_from_calling)});
  if (fac.has_window_size)
    f.insert(f.end(), {kFacWindowSize, fac.window_from_called, fac.window_from_calling});
  out.push_back(static_cast<uint8_t>(f.size()));
  out.insert(out.end(), f.begin(), f.end());
}

// Call request / incoming call: addresses, facilities, call user data.
Packet decode_call_request(Reader &r, Packet p) {
  uint8_t why = 0;
  if (!decode_addresses(r, p, why) || !decode_facilities(r, p, why)) return invalid(p, why);
  const size_t limit = p.facilities.fast_select ? kMaxFastSelectUserData : kMaxCallUserData;
  if (r.left() > limit) return invalid(p, diag::kPacketTooLong);
  auto ud = r.rest();
  p.user_data.assign(ud.begin(), ud.end());
  return p;
}

// Call accepted and clear packets: after the fixed part, optionally an address block, a
// facility field and user data (fast select); a packet may stop after any of these.
Packet decode_extended_tail(Reader &r, Packet p) {
  if (r.at_end()) return p;
  uint8_t why = 0;
  if (!decode_addresses(r, p, why)) return invalid(p, why);
  if (r.at_end()) return p;
  if (!decode_facilities(r, p, why)) return invalid(p, why);
  if (r.left() > kMaxFastSelectUserData) return invalid(p, diag::kPacketTooLong);
  auto ud = r.rest();
  p.user_data.assign(ud.begin(), ud.end());
  return p;
}

// Cause octet and optional diagnostic octet, nothing after (clear handled apart).
Packet decode_cause(Reader &r, Packet p, bool more_allowed) {
  if (r.left() < 1) return invalid(p, diag::kPacketTooShort);
  p.cause = r.get();
  if (!r.at_end()) {
    p.diagnostic = r.get();
    p.has_diagnostic = true;
  }
  if (more_allowed) return decode_extended_tail(r, p);
  if (!r.at_end()) return invalid(p, diag::kPacketTooLong);
  return p;
}

Packet decode_fixed(Reader &r, Packet p) {
  if (!r.at_end()) return invalid(p, diag::kPacketTooLong);
  return p;
}

} // namespace

std::string_view packet_type_name(PacketType t) {
  const auto i = static_cast<size_t>(t);
  return i < kTypeNames.size() ? kTypeNames[i] : "?";
}

uint8_t packet_size_code(unsigned size) {
  for (uint8_t code = 4; code <= 12; ++code)
    if (size == (1u << code)) return code;
  return 0;
}

unsigned packet_size_from_code(uint8_t code) {
  return code >= 4 && code <= 12 ? 1u << code : 0;
}

bool valid_address(std::string_view digits) {
  if (digits.size() > kMaxAddressDigits) return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Packet decode(std::span<const uint8_t> bytes) {
  Packet head;
  if (bytes.size() < 3) return invalid(head, diag::kPacketTooShort);
  const uint8_t gfi = bytes[0] >> 4;
  if ((gfi & 0x3) != 0x1 && (gfi & 0x3) != 0x2) return invalid(head, diag::kInvalidGfi);
  head.modulo = (gfi & 0x3) == 0x2 ? 128 : 8;
  head.lcn = static_cast<uint16_t>((bytes[0] & 0x0F) << 8 | bytes[1]);
  head.lcn_valid = true;
  head.raw_type = bytes[2];
  Reader r(bytes.subspan(3));
  const uint8_t id = bytes[2];
  const bool q = (bytes[0] & kQBit) != 0;
  const bool d = (bytes[0] & kDBit) != 0;
  const bool extended = head.modulo == 128;

  Packet p = head;
  if ((id & 0x01) == 0) { // data
    p.type = PacketType::data;
    p.q = q;
    p.d = d;
    if (extended) { // P(S) in octet 3, P(R) and M in octet 4
      if (r.at_end()) return invalid(head, diag::kPacketTooShort);
      const uint8_t o4 = r.get();
      p.ps = id >> 1;
      p.pr = o4 >> 1;
      p.m = (o4 & 0x01) != 0;
    } else {
      p.pr = id >> 5;
      p.m = (id & 0x10) != 0;
      p.ps = (id >> 1) & 0x07;
    }
    if (r.left() > kMaxDataField) return invalid(head, diag::kPacketTooLong);
    auto ud = r.rest();
    p.user_data.assign(ud.begin(), ud.end());
    return p;
  }
  // Only data packets may carry the Q bit; the D bit also appears in call set-up packets.
  if (q) return invalid(head, diag::kInvalidGfi);
  if ((id & 0x1F) == kIdRR || (id & 0x1F) == kIdRNR) {
    p.type = (id & 0x1F) == kIdRR ? PacketType::rr : PacketType::rnr;
    if (d) return invalid(head, diag::kInvalidGfi);
    if (extended) { // octet 3 is the bare identifier, P(R) in octet 4 (its low bit 0)
      if ((id & 0xE0) != 0) return invalid(head, diag::kUnidentifiablePacket);
      if (r.at_end()) return invalid(head, diag::kPacketTooShort);
      const uint8_t o4 = r.get();
      if ((o4 & 0x01) != 0) return invalid(head, diag::kUnidentifiablePacket);
      p.pr = o4 >> 1;
    } else {
      p.pr = id >> 5;
    }
    return decode_fixed(r, p);
  }
  if (d && id != kIdCallRequest && id != kIdCallAccepted) return invalid(head, diag::kInvalidGfi);
  p.d = d;
  switch (id) {
  case kIdCallRequest: p.type = PacketType::call_request; return decode_call_request(r, p);
  case kIdCallAccepted: p.type = PacketType::call_accepted; return decode_extended_tail(r, p);
  case kIdClearRequest: p.type = PacketType::clear_request; return decode_cause(r, p, true);
  case kIdClearConfirmation:
    p.type = PacketType::clear_confirmation;
    return decode_extended_tail(r, p);
  case kIdInterrupt: {
    p.type = PacketType::interrupt;
    if (r.at_end()) return invalid(head, diag::kPacketTooShort);
    if (r.left() > kMaxInterruptData) return invalid(head, diag::kPacketTooLong);
    auto ud = r.rest();
    p.user_data.assign(ud.begin(), ud.end());
    return p;
  }
  case kIdInterruptConfirmation:
    p.type = PacketType::interrupt_confirmation;
    return decode_fixed(r, p);
  case kIdResetRequest: p.type = PacketType::reset_request; return decode_cause(r, p, false);
  case kIdResetConfirmation: p.type = PacketType::reset_confirmation; return decode_fixed(r, p);
  case kIdRestartRequest: p.type = PacketType::restart_request; return decode_cause(r, p, false);
  case kIdRestartConfirmation: p.type = PacketType::restart_confirmation; return decode_fixed(r, p);
  case kIdDiagnostic: {
    p.type = PacketType::diagnostic;
    if (r.at_end()) return invalid(head, diag::kPacketTooShort);
    p.diagnostic = r.get();
    p.has_diagnostic = true;
    auto ex = r.rest(); // the explanation: the faulty packet's first octets
    p.user_data.assign(ex.begin(),
                       ex.begin() + static_cast<ptrdiff_t>(std::min<size_t>(ex.size(), 3)));
    return p;
  }
  default: return invalid(head, diag::kUnidentifiablePacket);
  }
}

namespace {

// The header of a data packet: GFI and LCN, then P(R), M and P(S) in one octet (modulo 8) or
// two (modulo 128). What encode reserves ahead of the data field; other packets are rare.
constexpr size_t kDataHeaderBytes = 4;

// Appends the bytes of p to out.
void encode_into(const Packet &p, std::vector<uint8_t> &out) {
  const bool extended = p.modulo == 128;
  const uint8_t seq = extended ? 0x7F : 0x07;
  uint8_t gfi = extended ? kGfiModulo128 : kGfiModulo8;
  if (p.type == PacketType::data && p.q) gfi |= kQBit;
  if ((p.type == PacketType::data || p.type == PacketType::call_request ||
       p.type == PacketType::call_accepted) &&
      p.d)
    gfi |= kDBit;
  out.push_back(static_cast<uint8_t>(gfi | ((p.lcn >> 8) & 0x0F)));
  out.push_back(static_cast<uint8_t>(p.lcn & 0xFF));
  auto user_data = [&](size_t limit) {
    const size_t n = std::min(p.user_data.size(), limit);
    out.insert(out.end(), p.user_data.begin(), p.user_data.begin() + static_cast<ptrdiff_t>(n));
  };
  auto tail = [&]() { // address block, facilities and user data, when there is any
    if (!p.has_address_block && !p.has_facilities && p.user_data.empty()) return;
    encode_addresses(out, p.called, p.calling);
    encode_facilities(out, p.facilities);
    user_data(kMaxFastSelectUserData);
  };
  switch (p.type) {
  case PacketType::invalid: out.push_back(p.raw_type); break;
  case PacketType::call_request:
    out.push_back(kIdCallRequest);
    encode_addresses(out, p.called, p.calling);
    encode_facilities(out, p.facilities);
    user_data(p.facilities.fast_select ? kMaxFastSelectUserData : kMaxCallUserData);
    break;
  case PacketType::call_accepted:
    out.push_back(kIdCallAccepted);
    tail();
    break;
  case PacketType::clear_request:
    out.push_back(kIdClearRequest);
    out.push_back(p.cause);
    if (p.has_diagnostic || p.has_address_block || p.has_facilities || !p.user_data.empty())
      out.push_back(p.diagnostic);
    tail();
    break;
  case PacketType::clear_confirmation:
    out.push_back(kIdClearConfirmation);
    tail();
    break;
  case PacketType::data:
    if (extended) {
      out.push_back(static_cast<uint8_t>((p.ps & seq) << 1));
      out.push_back(static_cast<uint8_t>((p.pr & seq) << 1 | (p.m ? 0x01 : 0)));
    } else {
      out.push_back(static_cast<uint8_t>((p.pr & seq) << 5 | (p.m ? 0x10 : 0) | (p.ps & seq) << 1));
    }
    user_data(kMaxDataField);
    break;
  case PacketType::interrupt:
    out.push_back(kIdInterrupt);
    if (p.user_data.empty()) out.push_back(0);
    user_data(kMaxInterruptData);
    break;
  case PacketType::interrupt_confirmation: out.push_back(kIdInterruptConfirmation); break;
  case PacketType::rr:
  case PacketType::rnr: {
    const uint8_t id = p.type == PacketType::rr ? kIdRR : kIdRNR;
    if (extended) {
      out.push_back(id);
      out.push_back(static_cast<uint8_t>((p.pr & seq) << 1));
    } else {
      out.push_back(static_cast<uint8_t>((p.pr & seq) << 5 | id));
    }
    break;
  }
  case PacketType::reset_request:
  case PacketType::restart_request:
    out.push_back(p.type == PacketType::reset_request ? kIdResetRequest : kIdRestartRequest);
    out.push_back(p.cause);
    if (p.has_diagnostic) out.push_back(p.diagnostic);
    break;
  case PacketType::reset_confirmation: out.push_back(kIdResetConfirmation); break;
  case PacketType::restart_confirmation: out.push_back(kIdRestartConfirmation); break;
  case PacketType::diagnostic:
    out.push_back(kIdDiagnostic);
    out.push_back(p.diagnostic);
    user_data(4);
    break;
  }
}

} // namespace

std::vector<uint8_t> encode(const Packet &p) {
  std::vector<uint8_t> out;
  out.reserve(kDataHeaderBytes + p.user_data.size());
  encode_into(p, out);
  return out;
}

std::vector<uint8_t> encode_data(uint16_t lcn, uint8_t ps, uint8_t pr, bool m, bool q,
                                 std::span<const uint8_t> data, int modulo) {
  Packet head = make_data(lcn, ps, pr, m, {}, modulo);
  head.q = q;
  const size_t n = std::min(data.size(), kMaxDataField);
  std::vector<uint8_t> out;
  out.reserve(kDataHeaderBytes + n);
  encode_into(head, out);
  out.insert(out.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

Packet make_call_request(uint16_t lcn, std::string_view called, std::string_view calling,
                         const Facilities &fac, std::span<const uint8_t> user_data) {
  Packet p;
  p.type = PacketType::call_request;
  p.lcn = lcn;
  p.has_address_block = true;
  p.called = std::string(called);
  p.calling = std::string(calling);
  p.has_facilities = true;
  p.facilities = fac;
  p.user_data.assign(user_data.begin(), user_data.end());
  return p;
}

Packet make_call_accepted(uint16_t lcn, const Facilities *fac, std::span<const uint8_t> data) {
  Packet p;
  p.type = PacketType::call_accepted;
  p.lcn = lcn;
  if (fac != nullptr || !data.empty()) {
    p.has_address_block = true;
    p.has_facilities = true;
    if (fac != nullptr) p.facilities = *fac;
  }
  p.user_data.assign(data.begin(), data.end());
  return p;
}

Packet make_clear_request(uint16_t lcn, uint8_t cause, uint8_t diagnostic,
                          std::span<const uint8_t> user_data) {
  Packet p;
  p.type = PacketType::clear_request;
  p.lcn = lcn;
  p.cause = cause;
  p.diagnostic = diagnostic;
  p.has_diagnostic = true;
  p.user_data.assign(user_data.begin(), user_data.end());
  if (!user_data.empty()) {
    p.has_address_block = true;
    p.has_facilities = true;
  }
  return p;
}

Packet make_simple(PacketType t, uint16_t lcn) {
  Packet p;
  p.type = t;
  p.lcn = lcn;
  return p;
}

Packet make_data(uint16_t lcn, uint8_t ps, uint8_t pr, bool m, std::span<const uint8_t> data,
                 int modulo) {
  Packet p;
  p.type = PacketType::data;
  p.lcn = lcn;
  p.modulo = modulo == 128 ? 128 : 8;
  p.ps = static_cast<uint8_t>(ps % p.modulo);
  p.pr = static_cast<uint8_t>(pr % p.modulo);
  p.m = m;
  p.user_data.assign(data.begin(), data.end());
  return p;
}

Packet make_flow(PacketType rr_or_rnr, uint16_t lcn, uint8_t pr, int modulo) {
  Packet p;
  p.type = rr_or_rnr;
  p.lcn = lcn;
  p.modulo = modulo == 128 ? 128 : 8;
  p.pr = static_cast<uint8_t>(pr % p.modulo);
  return p;
}

Packet make_interrupt(uint16_t lcn, std::span<const uint8_t> data) {
  Packet p;
  p.type = PacketType::interrupt;
  p.lcn = lcn;
  p.user_data.assign(data.begin(), data.end());
  return p;
}

Packet make_reset_request(uint16_t lcn, uint8_t cause, uint8_t diagnostic) {
  Packet p;
  p.type = PacketType::reset_request;
  p.lcn = lcn;
  p.cause = cause;
  p.diagnostic = diagnostic;
  p.has_diagnostic = true;
  return p;
}

Packet make_restart_request(uint8_t cause, uint8_t diagnostic) {
  Packet p;
  p.type = PacketType::restart_request;
  p.lcn = 0;
  p.cause = cause;
  p.diagnostic = diagnostic;
  p.has_diagnostic = true;
  return p;
}

Packet make_diagnostic(uint8_t code, std::span<const uint8_t> explanation) {
  Packet p;
  p.type = PacketType::diagnostic;
  p.lcn = 0;
  p.diagnostic = code;
  p.has_diagnostic = true;
  const size_t n = std::min<size_t>(explanation.size(), 3);
  p.user_data.assign(explanation.begin(), explanation.begin() + static_cast<ptrdiff_t>(n));
  return p;
}

} // namespace x25
