// What the parts of the driver (requests, channel I/O, events, the service loop) share beside
// the Driver class itself.
#pragma once

#include <cstdint>

#include "driver/driver.h"

namespace velmard {

namespace driver_internal {

// How often a line that went away is opened again.
constexpr int64_t kReopenIntervalMs = 2000;

inline bool is_call_state(int s) {
  return s == chan_calling || s == chan_accepted || s == chan_connected || s == chan_clearing ||
         s == chan_incoming || s == chan_accept_pending;
}

// Connect or Call Acc: the call carries data (the two differ only in whether the console has
// read the accept data).
inline bool carries_data(int s) {
  return s == chan_connected || s == chan_accepted;
}

} // namespace driver_internal

} // namespace velmard
