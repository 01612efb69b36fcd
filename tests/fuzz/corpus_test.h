// The unit tests' run of a fuzz check over a fixed random corpus: the first input the check
// finds a fault in fails the test, named in hex.
#pragma once

#include <gtest/gtest.h>

#include "fuzz/corpus.h"

namespace fuzz {

using Check = const char *(*)(const uint8_t *, size_t);

inline void run_corpus(Check check, uint32_t seed, size_t count, size_t max_len,
                       std::vector<std::string_view> tokens) {
  for (const std::vector<uint8_t> &in : random_corpus(seed, count, max_len, tokens)) {
    const char *fault = check(in.data(), in.size());
    ASSERT_EQ(fault, nullptr) << fault << "\ninput: " << hex(in);
  }
}

} // namespace fuzz
