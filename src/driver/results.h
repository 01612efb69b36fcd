// The driver's result codes and their texts (shown by status/show_result.h).
#pragma once

constexpr int error_text_count = 33;
// The result of a request that found no driver to serve it.
constexpr int result_not_loaded = 99;
extern const char *const error_texts[error_text_count];
