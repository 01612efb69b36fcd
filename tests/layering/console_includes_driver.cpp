// A console source that reaches for a driver header: the console's include path holds src/ and
// proto/ only, so this must not compile (see tests/CMakeLists.txt).
#include "proto/codes.h"
#include "velmard/driver/driver.h"

int layering_console_probe() {
  return result_ok;
}
