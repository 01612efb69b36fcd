// Fuzz check of the X.29 PAD message decoder and of the X.3 parameters it acts on: any bytes
// decode into a bounded value; a message that decodes encodes into bytes that decode to the same
// message again; and applied to a channel's parameters it leaves every one in its range and
// answers no more parameters than it named (all the kept ones when it names none).
#pragma once

#include <string_view>
#include <vector>

#include "fuzz/corpus.h"
#include "x29/pad_message.h"
#include "x29/x3_params.h"

namespace fuzz {

inline const char *x3_fault(const x29::ConsolePad &pad, const x29::BreakState &b) {
  if (pad[1] != 0 && pad[1] != 1) return "echo outside 0..1";
  if (pad[5] != 0 && pad[5] != 1) return "LF on CR outside 0..1";
  if (pad[7] != 0 && pad[7] != 0x0d) return "forwarding character other than none or CR";
  if (pad[8] < 0 || pad[8] > 255) return "idle time outside 0..255";
  if ((b.action & x29::on_break::kEscape) != 0 || b.action > 31)
    return "an action on break that is not kept";
  if (b.discard > 1) return "discard output outside 0..1";
  return nullptr;
}

inline const char *check_x29_message(const uint8_t *data, size_t n) {
  const x29::Message m = x29::decode(std::span<const uint8_t>(data, n));
  if (m.params.size() * 2 + 1 > n + 1) return "more parameters than octets";
  if (m.kind == x29::Kind::unknown || m.kind == x29::Kind::invalid) {
    if (m.fault > x29::error_type::kTooLong) return "fault outside the error types";
  } else {
    const std::vector<uint8_t> once = x29::encode(m);
    const x29::Message again = x29::decode(once);
    if (again.kind != m.kind || again.error_type != m.error_type ||
        again.error_code != m.error_code || again.rest != m.rest)
      return "encoding a decoded message changed its meaning";
    if (again.params.size() != m.params.size()) return "encoding changed the parameters";
    for (size_t i = 0; i < m.params.size(); ++i)
      if (again.params[i].ref != m.params[i].ref ||
          (m.kind != x29::Kind::read && again.params[i] != m.params[i]))
        return "encoding changed a parameter";
    if (x29::encode(again) != once) return "encoding is not stable";
  }
  x29::ConsolePad pad{};
  x29::BreakState b;
  const x29::Profile initial;
  const std::optional<x29::Message> answer = x29::apply(m, pad, b, initial);
  if (const char *f = x3_fault(pad, b)) return f;
  if (answer) {
    if (answer->kind != x29::Kind::parameter_indication)
      return "answered other than by an indication";
    const size_t most = m.params.empty() ? x29::kept_params().size() : m.params.size();
    if (answer->params.size() > most) return "answered more parameters than asked";
  }
  return nullptr;
}

inline std::vector<std::string_view> x29_tokens() {
  using std::string_view;
  return {string_view("\x02\x02\x01", 3), string_view("\x04", 1),     string_view("\x06", 1),
          string_view("\x03\x08\x01", 3), string_view("\x07\x15", 2), string_view("\x0d\x04", 2),
          string_view("\x00\x00", 2),     string_view("\x05\x01", 2), string_view("\x01", 1)};
}

} // namespace fuzz
