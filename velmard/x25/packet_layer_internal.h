// What the packet layer's source files share: the standard's defaults and the small
// pieces of arithmetic that more than one concern uses.
#pragma once

#include <algorithm>
#include <cstdint>

namespace x25::detail {

constexpr int kDefaultPacketSize = 128;
constexpr int kDefaultWindow = 2;

// v in the sequence numbering of modulo (8 or 128: a power of two).
inline uint8_t seq_mod(int v, int modulo) {
  return static_cast<uint8_t>(v & (modulo - 1));
}

// The value a called DTE answers for a requested one: towards the default, never beyond what
// this end allows, never outside the band between the request and the default.
inline int negotiate(int requested, int own, int standard) {
  const int lo = std::min(requested, standard);
  const int hi = std::max(requested, standard);
  return std::clamp(std::min(requested, own), lo, hi);
}

inline bool in_band(int answered, int requested, int standard) {
  return answered >= std::min(requested, standard) && answered <= std::max(requested, standard);
}

} // namespace x25::detail
