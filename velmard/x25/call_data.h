// The call data as the console types and reads it.
//
// The operator's call request data is ADDRESS[*USER DATA]: 1 to 15 digits, optionally a '*'
// and the user data. Blanks, CR and LF before and after the address and at the end of the
// whole text are ignored; anything else is an illegal call format. The called console reads
// the call as CALLING-ADDRESS*USER DATA (just the address when there is no user data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace x25 {

// What parse_call_request() returns for call request data that cannot be parsed.
constexpr int kBadCallFormat = -1;
// The most user data a call carries (with fast select).
constexpr size_t kMaxCallRequestUserData = 128;

struct CallRequestData {
  std::string address;            // 1..15 digits
  std::vector<uint8_t> user_data; // up to 128 bytes, as typed
};

// Parses the call request data; 0 and out filled, or kBadCallFormat (out untouched).
int parse_call_request(std::span<const uint8_t> text, CallRequestData &out);

// The call data a called console reads: calling address, '*', user data.
std::vector<uint8_t> build_call_data(std::string_view calling, std::span<const uint8_t> user_data);

} // namespace x25
