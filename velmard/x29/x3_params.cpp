#include "x29/x3_params.h"

#include <vector>

namespace x29 {

namespace {

// The console's parameter numbers used here.
constexpr int kConsoleEcho = 1;
constexpr int kConsoleLfOnCr = 5;
constexpr int kConsoleForwardChar = 7;
constexpr int kConsoleForwardTime = 8;

constexpr uint8_t kCr = 0x0d;
constexpr uint8_t kInsertLfInEcho = 4; // parameter 13: LF after each CR echoed
constexpr uint8_t kBreakActions =
    on_break::kInterrupt | on_break::kReset | on_break::kIndication | on_break::kDiscard;

// Parameter 3's character classes, for a forward character other than CR.
uint8_t forwarding_class(int ch) {
  if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) return 1;
  switch (ch) {
  case 0: return 0;
  case kCr: return 2;
  case 0x1b:
  case 0x07:
  case 0x05:
  case 0x06: return 4;
  case 0x7f:
  case 0x18:
  case 0x12: return 8;
  case 0x03:
  case 0x04: return 16;
  case 0x09:
  case 0x0a:
  case 0x0b:
  case 0x0c: return 32;
  default: return ch >= 0 && ch < 0x20 ? 64 : 0;
  }
}

uint8_t clamp_octet(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One kept parameter: how it is read and set.
struct Rule {
  uint8_t ref;
  uint8_t (*read)(const ConsolePad &, const BreakState &);
  bool (*write)(ConsolePad &, BreakState &, uint8_t); // false: the value is not allowed
};

constexpr std::array<Rule, 6> rules = {{
    {x3::kEcho,
     [](const ConsolePad &p, const BreakState &) -> uint8_t {
       return p[kConsoleEcho] == 1 ? 1 : 0;
     },
     [](ConsolePad &p, BreakState &, uint8_t v) {
       if (v > 1) return false;
       p[kConsoleEcho] = v;
       return true;
     }},
    {x3::kForwarding,
     [](const ConsolePad &p, const BreakState &) {
       return forwarding_class(p[kConsoleForwardChar]);
     },
     [](ConsolePad &p, BreakState &, uint8_t v) {
       if (v != 0 && v != 2) return false;
       p[kConsoleForwardChar] = v == 2 ? kCr : 0;
       return true;
     }},
    {x3::kIdleTimer,
     [](const ConsolePad &p, const BreakState &) { return clamp_octet(p[kConsoleForwardTime]); },
     [](ConsolePad &p, BreakState &, uint8_t v) {
       p[kConsoleForwardTime] = v;
       return true;
     }},
    {x3::kBreak, [](const ConsolePad &, const BreakState &b) { return b.action; },
     [](ConsolePad &, BreakState &b, uint8_t v) {
       if ((v & ~kBreakActions) != 0) return false;
       b.action = v;
       return true;
     }},
    {x3::kDiscard, [](const ConsolePad &, const BreakState &b) { return b.discard; },
     [](ConsolePad &, BreakState &b, uint8_t v) {
       if (v > 1) return false;
       b.discard = v;
       return true;
     }},
    {x3::kLfInsertion,
     [](const ConsolePad &p, const BreakState &) -> uint8_t {
       return p[kConsoleLfOnCr] == 1 ? kInsertLfInEcho : 0;
     },
     [](ConsolePad &p, BreakState &, uint8_t v) {
       if (v != 0 && v != kInsertLfInEcho) return false;
       p[kConsoleLfOnCr] = v == kInsertLfInEcho ? 1 : 0;
       return true;
     }},
}};

constexpr std::array<uint8_t, rules.size()> kept = {x3::kEcho,  x3::kForwarding, x3::kIdleTimer,
                                                    x3::kBreak, x3::kDiscard,    x3::kLfInsertion};

const Rule *rule_for(uint8_t ref) {
  for (const Rule &r : rules)
    if (r.ref == ref) return &r;
  return nullptr;
}

Param flagged(uint8_t ref, uint8_t why) {
  return {ref, why, true};
}

// Every kept parameter with its value.
std::vector<Param> all_params(const ConsolePad &pad, const BreakState &b) {
  std::vector<Param> out;
  for (const Rule &r : rules)
    out.push_back({r.ref, r.read(pad, b), false});
  return out;
}

void set_initial(ConsolePad &pad, BreakState &b, const Profile &initial) {
  for (const Rule &r : rules)
    r.write(pad, b, r.read(initial.pad, initial.brk));
}

} // namespace

std::span<const uint8_t> kept_params() {
  return kept;
}

std::optional<uint8_t> read_param(const ConsolePad &pad, const BreakState &b, uint8_t ref) {
  const Rule *r = rule_for(ref);
  if (!r) return std::nullopt;
  return r->read(pad, b);
}

uint8_t set_param(ConsolePad &pad, BreakState &b, uint8_t ref, uint8_t value) {
  const Rule *r = rule_for(ref);
  if (!r) return param_error::kNotSupported;
  return r->write(pad, b, value) ? param_error::kNone : param_error::kBadValue;
}

std::optional<Message> apply(const Message &m, ConsolePad &pad, BreakState &b,
                             const Profile &initial) {
  const bool sets =
      m.kind == Kind::set || m.kind == Kind::set_and_read || m.kind == Kind::indication_of_break;
  const bool reads = m.kind == Kind::read || m.kind == Kind::set_and_read;
  if (!sets && !reads) return std::nullopt;
  if (m.params.empty()) {
    // No parameter field: a set goes back to the initial profile; a read lists all.
    if (m.kind == Kind::indication_of_break) return std::nullopt;
    if (sets) set_initial(pad, b, initial);
    if (!reads) return std::nullopt;
    const std::vector<Param> all = all_params(pad, b);
    return make_params(Kind::parameter_indication, all);
  }
  std::vector<Param> answer;
  bool national = false; // after the national marker: none of those is kept
  for (const Param &p : m.params) {
    if (p.ref == kNationalMarker) national = true;
    uint8_t why = national ? param_error::kNotSupported : param_error::kNone;
    if (!why && sets) why = set_param(pad, b, p.ref, p.value);
    std::optional<uint8_t> now;
    if (!why) now = read_param(pad, b, p.ref);
    if (!why && !now) why = param_error::kNotSupported;
    if (why)
      answer.push_back(flagged(p.ref, why));
    else if (m.kind != Kind::set)
      answer.push_back({p.ref, *now, false});
  }
  if (answer.empty()) return std::nullopt; // a set that went through is not answered
  return make_params(Kind::parameter_indication, answer);
}

} // namespace x29
