// libFuzzer target: see fuzz/x25_check.h for what it checks.
#include "fuzz/x25_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_x25_packet(data, size));
  return 0;
}
