// libFuzzer target: see fuzz/driver_request_check.h for what it checks.
#include "fuzz/driver_request_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::require(fuzz::check_driver_requests(data, size));
  return 0;
}
