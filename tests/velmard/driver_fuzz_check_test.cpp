// The driver request fuzz check over a fixed random corpus, so that every test run covers it.
#include <gtest/gtest.h>

#include "fuzz/driver_request_check.h"

namespace {

TEST(DriverFuzzCheck, AnyRequestsAnswerAndStayInTheSegment) {
  for (const std::vector<uint8_t> &in : fuzz::random_corpus(7, 1500, 400)) {
    const char *fault = fuzz::check_driver_requests(in.data(), in.size());
    ASSERT_EQ(fault, nullptr) << fault << "\ninput: " << fuzz::hex(in);
  }
}

} // namespace
