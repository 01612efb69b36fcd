// Reporting a request's result on the status line.
#pragma once

constexpr int error_text_count = 33;
// The result of a request that found no driver to serve it.
constexpr int result_not_loaded = 99;
extern const char *const error_texts[error_text_count];

// Writes "success", the driver error's text or the driver-missing message on row 1; on a
// failure waits for a key. The cursor is put back where it was.
void show_result(int channel);
