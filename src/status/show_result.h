// Reporting a request's result on the status line (row 1).
#pragma once

#include "driver/results.h"

// Writes "success", the driver error's text or the driver-missing message on row 1; on a
// failure waits for a key. The cursor is put back where it was.
void show_result(int channel);
// The same for a result code that the channel's result word no longer holds.
void show_result_code(int code);

// 1 when the channel's last request found no driver (result 99); the driver-missing text is
// then on row 1 and a key has been awaited, so a loop that asks can end and the operator sees
// why.
int driver_gone(int channel);
// The same for the loops that only watch words the driver writes and issue no requests: when
// the driver has gone, the channel's result word is set to 99 as a request would have found it.
int driver_gone_watching(int channel);
