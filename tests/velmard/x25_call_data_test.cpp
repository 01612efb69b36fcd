// The operator's call request data and the call data a called console reads.
#include "x25/call_data.h"

#include <gtest/gtest.h>

using namespace x25;

namespace {

std::vector<uint8_t> b(std::string_view s) {
  return {s.begin(), s.end()};
}

struct Case {
  std::string text;
  int result;
  const char *address;
  const char *user_data;
};

} // namespace

TEST(CallData, ParsesAddressAndUserData) {
  const std::string fifteen = "123456789012345";
  const Case cases[] = {
      {"100", 0, "100", ""},
      {"  100\r\n", 0, "100", ""},
      {"\r\n100", 0, "100", ""},
      {"100*hello", 0, "100", "hello"},
      {" 100 *hello world\r", 0, "100", "hello world"},
      {"100*", 0, "100", ""},
      {"100*a*b", 0, "100", "a*b"},
      {"100* x", 0, "100", " x"},
      {fifteen, 0, fifteen.c_str(), ""},
      {"100*" + std::string(128, 'u'), 0, "100", nullptr},
      {"", kBadCallFormat, nullptr, nullptr},
      {" \r\n ", kBadCallFormat, nullptr, nullptr},
      {"*hello", kBadCallFormat, nullptr, nullptr},
      {"10a0", kBadCallFormat, nullptr, nullptr},
      {"1 00", kBadCallFormat, nullptr, nullptr},
      {"\t100", kBadCallFormat, nullptr, nullptr},
      {std::string("10\0", 3), kBadCallFormat, nullptr, nullptr},
      {fifteen + "6", kBadCallFormat, nullptr, nullptr},
      {"100*" + std::string(129, 'u'), kBadCallFormat, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    CallRequestData out;
    out.address = "untouched";
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_call_request(b(c.text), out), c.result);
    if (c.result != 0) {
      EXPECT_EQ(out.address, "untouched");
      continue;
    }
    EXPECT_EQ(out.address, c.address);
    if (c.user_data != nullptr) {
      EXPECT_EQ(std::string(out.user_data.begin(), out.user_data.end()), c.user_data);
    }
  }
}

TEST(CallData, BuildsTheCalledConsolesCallData) {
  EXPECT_EQ(build_call_data("999", b("hello")), b("999*hello"));
  EXPECT_EQ(build_call_data("999", {}), b("999"));
  EXPECT_EQ(build_call_data("", b("x")), b("*x"));
}
