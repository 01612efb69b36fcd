// libFuzzer target: see fuzz/x25_link_check.h for what it checks.
#include "fuzz/x25_link_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_x25_link(data, size));
  return 0;
}
