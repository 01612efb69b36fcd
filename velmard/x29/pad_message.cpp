#include "x29/pad_message.h"

#include <algorithm>
#include <cstdio>

namespace x29 {

namespace {

// By Kind.
constexpr std::array<std::string_view, 10> kKindNames = {
    "parameter-indication",
    "invitation-to-clear",
    "set",
    "indication-of-break",
    "read",
    "error",
    "set-and-read",
    "reselection",
    "unknown",
    "invalid",
};
static_assert(kKindNames.size() == static_cast<size_t>(Kind::invalid) + 1);

// The kind of a message code, and whether a parameter field may follow it.
struct CodeEntry {
  uint8_t code;
  Kind kind;
  bool params; // pairs of reference and value may follow
};
constexpr std::array<CodeEntry, 9> codes = {{
    {code::kParameterIndication, Kind::parameter_indication, true},
    {code::kInvitationToClear, Kind::invitation_to_clear, false},
    {code::kSet, Kind::set, true},
    {code::kIndicationOfBreak, Kind::indication_of_break, true},
    {code::kRead, Kind::read, true},
    {code::kError, Kind::error, false},
    {code::kSetAndRead, Kind::set_and_read, true},
    {code::kReselection, Kind::reselection, false},
    {code::kReselectionToaNpi, Kind::reselection, false},
}};

const CodeEntry *entry_for_code(uint8_t c) {
  for (const CodeEntry &e : codes)
    if (e.code == c) return &e;
  return nullptr;
}

const CodeEntry *entry_for_kind(Kind k) {
  for (const CodeEntry &e : codes)
    if (e.kind == k) return &e;
  return nullptr;
}

Message invalid(uint8_t c, Kind kind, uint8_t fault) {
  Message m;
  m.kind = kind;
  m.code = c;
  m.fault = fault;
  return m;
}

} // namespace

bool is_x29_call(std::span<const uint8_t> call_user_data) {
  return call_user_data.size() >= kProtocolId.size() &&
         std::equal(kProtocolId.begin(), kProtocolId.end(), call_user_data.begin());
}

std::string_view kind_name(Kind k) {
  const auto i = static_cast<size_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : "invalid";
}

Message decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return invalid(0, Kind::invalid, error_type::kShorterThanOctet);
  const uint8_t c = bytes[0];
  if (bytes.size() > kMaxMessage) return invalid(c, Kind::invalid, error_type::kTooLong);
  const CodeEntry *e = entry_for_code(c);
  if (!e) return invalid(c, Kind::unknown, error_type::kUnrecognisedCode);
  const std::span<const uint8_t> field = bytes.subspan(1);
  Message m;
  m.kind = e->kind;
  m.code = c;
  if (e->kind == Kind::error) {
    // The error type, then the code of the message in error (absent for an error of type 0).
    if (field.empty() || field.size() > 2)
      return invalid(c, Kind::invalid, error_type::kBadParameterField);
    m.error_type = field[0];
    m.has_error_code = field.size() == 2;
    m.error_code = m.has_error_code ? field[1] : 0;
    return m;
  }
  if (e->kind == Kind::reselection) {
    m.rest.assign(field.begin(), field.end());
    return m;
  }
  if (!e->params) {
    if (!field.empty()) return invalid(c, Kind::invalid, error_type::kBadParameterField);
    return m;
  }
  if (field.size() % 2 != 0) return invalid(c, Kind::invalid, error_type::kBadParameterField);
  m.params.reserve(field.size() / 2);
  for (size_t i = 0; i + 1 < field.size(); i += 2) {
    Param p;
    p.error = (field[i] & kErrorFlag) != 0;
    p.ref = static_cast<uint8_t>(field[i] & ~kErrorFlag);
    p.value = field[i + 1];
    m.params.push_back(p);
  }
  return m;
}

std::vector<uint8_t> encode(const Message &m) {
  std::vector<uint8_t> out;
  out.reserve(3 + m.rest.size() + 2 * m.params.size());
  const CodeEntry *e = entry_for_kind(m.kind);
  out.push_back(e && m.kind != Kind::reselection ? e->code : m.code);
  switch (m.kind) {
  case Kind::error:
    out.push_back(m.error_type);
    if (m.has_error_code) out.push_back(m.error_code);
    return out;
  case Kind::reselection:
    for (uint8_t b : m.rest)
      out.push_back(b);
    return out;
  case Kind::unknown:
  case Kind::invalid: return out;
  default: break;
  }
  if (!e || !e->params) return out;
  for (const Param &p : m.params) {
    out.push_back(static_cast<uint8_t>((p.ref & ~kErrorFlag) | (p.error ? kErrorFlag : 0)));
    out.push_back(m.kind == Kind::read ? 0 : p.value);
  }
  return out;
}

Message make_params(Kind kind, std::span<const Param> params) {
  Message m;
  m.kind = kind;
  const CodeEntry *e = entry_for_kind(kind);
  m.code = e ? e->code : 0;
  m.params.assign(params.begin(), params.end());
  return m;
}

Message make_simple(Kind kind) {
  return make_params(kind, {});
}

Message make_error(uint8_t type, uint8_t answered_code) {
  Message m = make_simple(Kind::error);
  m.error_type = type;
  // An error of type 0 (less than an octet) has no message code to name.
  m.has_error_code = type != error_type::kShorterThanOctet;
  m.error_code = answered_code;
  return m;
}

std::string describe(const Message &m) {
  std::string s(kind_name(m.kind));
  char buf[48];
  switch (m.kind) {
  case Kind::error:
    std::snprintf(buf, sizeof buf, " type %u", m.error_type);
    s += buf;
    if (m.has_error_code) {
      std::snprintf(buf, sizeof buf, " code 0x%02x", m.error_code);
      s += buf;
    }
    return s;
  case Kind::unknown:
  case Kind::invalid:
  case Kind::reselection:
    std::snprintf(buf, sizeof buf, " code 0x%02x", m.code);
    s += buf;
    return s;
  default: break;
  }
  for (const Param &p : m.params) {
    if (m.kind == Kind::read)
      std::snprintf(buf, sizeof buf, " %u", p.ref);
    else if (p.error)
      std::snprintf(buf, sizeof buf, " %u:error(%u)", p.ref, p.value);
    else
      std::snprintf(buf, sizeof buf, " %u:%u", p.ref, p.value);
    s += buf;
  }
  return s;
}

} // namespace x29
