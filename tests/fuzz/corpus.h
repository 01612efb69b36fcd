// Shared pieces of the fuzz checks: the failure report of a libFuzzer target, and the fixed-seed
// random corpus that the unit tests run each check over (the same inputs on every run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A libFuzzer target's verdict: a fault found by a check ends the run, so the fuzzer keeps the
// input that shows it.
inline void require(const char *fault) {
  if (fault == nullptr) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", fault);
  std::abort();
}

// Inputs of 0 to max_len bytes: random bytes mixed with the given tokens (the bytes that mean
// something to the code under test, so that short random inputs reach past its first checks).
inline std::vector<std::vector<uint8_t>> random_corpus(uint32_t seed, size_t count, size_t max_len,
                                                       std::vector<std::string_view> tokens = {}) {
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> corpus;
  corpus.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t len = rng() % (max_len + 1);
    std::vector<uint8_t> in;
    while (in.size() < len) {
      const uint32_t r = rng();
      if (!tokens.empty() && r % 3 == 0) {
        const std::string_view t = tokens[(r >> 8) % tokens.size()];
        in.insert(in.end(), t.begin(), t.end());
      } else {
        in.push_back(static_cast<uint8_t>(r >> 8));
      }
    }
    in.resize(len);
    corpus.push_back(std::move(in));
  }
  return corpus;
}

// An input as hex, to name it in a failed unit test.
inline std::string hex(const std::vector<uint8_t> &in) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : in) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Reads the bytes of an input one by one; 0 once they run out.
class Bytes {
public:
  Bytes(const uint8_t *data, size_t n) : p_(data), n_(n) {}
  bool empty() const { return i_ >= n_; }
  size_t left() const { return n_ - i_; }
  uint8_t next() { return i_ < n_ ? p_[i_++] : 0; }
  const uint8_t *take(size_t *len) { // up to *len bytes; *len becomes what was taken
    if (*len > left()) *len = left();
    const uint8_t *at = p_ + i_;
    i_ += *len;
    return at;
  }

private:
  const uint8_t *p_;
  size_t n_;
  size_t i_ = 0;
};

} // namespace fuzz
