// libFuzzer target: see fuzz/x29_check.h for what it checks.
#include "fuzz/x29_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_x29_message(data, size));
  return 0;
}
