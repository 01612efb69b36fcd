// The screen model's and the key decoder's fuzz checks, run over a fixed random corpus (and the
// inputs the fuzzers found worth keeping), so that every test run covers them.
#include <gtest/gtest.h>

#include "fuzz/corpus_test.h"
#include "fuzz/key_check.h"
#include "fuzz/screen_check.h"

namespace {

using fuzz::run_corpus;

TEST(ScreenFuzzCheck, RandomBytesAndBiosCallsKeepTheModelOnTheScreen) {
  run_corpus(fuzz::check_screen, 1, 3000, 400, fuzz::screen_tokens());
}

TEST(ScreenFuzzCheck, SeesACursorOffTheScreen) {
  const uint8_t in[] = {'a', 0xFF, 0x01, 30, 90, 'b'};
  EXPECT_EQ(fuzz::check_screen(in, sizeof in), nullptr);
  fuzz::GuardedScreen g;
  std::memset(&g, 0xA5, sizeof g);
  pc_reset(g.s);
  g.s.row = screen_rows;
  EXPECT_NE(fuzz::screen_fault(g), nullptr);
}

TEST(KeyFuzzCheck, RandomTerminalBytesInAnyPiecesGiveBoundedKeys) {
  run_corpus(fuzz::check_keys, 2, 3000, 200, fuzz::key_tokens());
}

TEST(KeyFuzzCheck, AnOverlongNumberInASequenceIsNoKey) {
  // Found by the fuzzer: the number of ESC [ n ~ overflowed; 4294967299 wrapped round to 3,
  // the Delete key.
  const uint8_t del_wrapped[] = "\x1b[4294967299~";
  KeyDecoder d;
  key_decoder_reset(d);
  uint16_t keys[fuzz::keys_for_bytes(sizeof del_wrapped)];
  EXPECT_EQ(key_decode(d, del_wrapped, sizeof del_wrapped - 1, keys, 64), 0);
  const std::vector<uint8_t> found = {0xfc, 0x2c, 0x1b, 0x5b, 0x33, 0x33, 0x33, 0x33, 0x33,
                                      0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x5b, 0x34, 0xfb,
                                      0x31, 0x00, 0x40, 0x60, 0x00, 0x00, 0xff, 0x14};
  EXPECT_EQ(fuzz::check_keys(found.data(), found.size()), nullptr);
}

} // namespace
