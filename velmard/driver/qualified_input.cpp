#include "driver/qualified_input.h"

#include <algorithm>

#include "x29/pad_message.h"

namespace velmard {

void QualifiedInput::take(int ch, std::span<const uint8_t> data, bool more, bool q,
                          PacketEvents &events, Trace &trace) {
  if (!valid(ch)) return;
  Partial &p = partial_[ch];
  if (!q) {
    if (p.open) drop(ch, trace, "cut short by data without the Q bit");
    events.on_data(ch, data.data(), data.size());
    return;
  }
  const size_t room = x29::kMaxMessage + 1 - std::min(p.bytes.size(), x29::kMaxMessage + 1);
  const size_t kept = std::min(room, data.size());
  p.bytes.insert(p.bytes.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(kept));
  if (kept < data.size() || p.bytes.size() > x29::kMaxMessage) p.too_long = true;
  p.open = more;
  if (more) return;
  const Partial done = std::move(p);
  p = Partial{};
  const size_t n = std::min(done.bytes.size(), x29::kMaxMessage);
  events.on_qualified_data(ch, done.bytes.data(), n, done.too_long);
}

void QualifiedInput::drop(int ch, Trace &trace, const char *why) {
  if (!valid(ch)) return;
  Partial &p = partial_[ch];
  if (p.open)
    trace.line("channel %d q-bit message of %zu bytes dropped: %s", ch, p.bytes.size(), why);
  p = Partial{};
}

} // namespace velmard
