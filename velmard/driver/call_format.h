// The call request data that an operator types: ADDRESS[*USER DATA].
//
// ADDRESS is 1 to 15 decimal digits; blanks, CR and LF around the whole are ignored. The user
// data is everything after the first '*' (it may be empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CallRequestData {
  std::string address;
  std::vector<uint8_t> user_data;
};

// False when the text is not of that form.
bool parse_call_request_data(const uint8_t *text, size_t n, CallRequestData *out);
