// The driver tests' fixture: the driver harness (driver_harness.h) as a GoogleTest fixture that
// keeps the trace for its checks.
#pragma once

#include <gtest/gtest.h>

#include "velmard/driver_harness.h"

class CoreTest : public ::testing::Test, public DriverHarness {
protected:
  explicit CoreTest(LineFactory lines = {}, PacketFactory packets = {})
      : DriverHarness(std::move(lines), std::move(packets)) {
    trace.keep_lines(true);
  }

  struct IoStatus {
    int in_count, in_state, out_state;
  };
  IoStatus io_status(int ch) {
    const DriverHarness::IoStatus s = DriverHarness::io_status(ch);
    EXPECT_EQ(s.result, 0);
    return {s.in_count, s.in_state, s.out_state};
  }
  // Advances the clock in steps of 50 ms until the channel's state is s, at most ms.
  bool wait_state(int ch, int s, int64_t ms = 5000) {
    for (int64_t t = 0; t < ms && driver.chan_state(ch) != s; t += 50)
      advance(50);
    return driver.chan_state(ch) == s;
  }
  // Reads what arrives on a channel for ms.
  std::string collect(int ch, int64_t ms) {
    std::string got;
    for (int64_t t = 0; t < ms; t += 50) {
      advance(50);
      got += read_data(ch, 131);
    }
    return got;
  }
};
