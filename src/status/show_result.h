// Reporting a request's result on the status line (row 1).
#pragma once

#include "driver/results.h"

// Writes "success", the driver error's text or the driver-missing message on row 1; on a
// failure waits for a key. The cursor is put back where it was.
void show_result(int channel);
