// The driver's result codes and their texts (shown by status/show_result.h).
#pragma once

#include "proto/codes.h" // result_not_loaded

constexpr int error_text_count = 33;
extern const char *const error_texts[error_text_count];
