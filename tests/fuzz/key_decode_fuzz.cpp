// libFuzzer target: see fuzz/key_check.h for what it checks.
#include "fuzz/key_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_keys(data, size));
  return 0;
}
