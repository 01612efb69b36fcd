// libFuzzer target: see fuzz/xot_port_check.h for what it checks.
#include "fuzz/xot_port_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_xot_port(data, size));
  return 0;
}
