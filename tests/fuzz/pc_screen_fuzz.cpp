// libFuzzer target: see fuzz/screen_check.h for what it checks.
#include "fuzz/screen_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_screen(data, size));
  return 0;
}
