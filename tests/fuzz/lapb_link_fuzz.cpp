// libFuzzer target: see fuzz/lapb_check.h for what it checks.
#include "fuzz/lapb_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_lapb_link(data, size));
  return 0;
}
