// libFuzzer target: see fuzz/hdlc_check.h for what it checks.
#include "fuzz/hdlc_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_hdlc(data, size));
  return 0;
}
