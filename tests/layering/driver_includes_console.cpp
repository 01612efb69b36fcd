// A driver source that reaches for a console header: the driver's include path holds velmard/
// and proto/ only, so this must not compile (see tests/CMakeLists.txt).
#include "console/prompts.h"
#include "proto/codes.h"

int layering_driver_probe() {
  return result_ok;
}
