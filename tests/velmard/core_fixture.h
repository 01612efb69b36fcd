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
};
