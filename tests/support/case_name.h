// Readable names for parameterised tests: the case's own name, made into a valid test name
// (letters, digits and '_'), instead of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

#include <string>

inline std::string test_name_of(std::string text) {
  for (char &c : text)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return text.empty() ? std::string("unnamed") : text;
}

// For a parameter with a name member: INSTANTIATE_TEST_SUITE_P(..., case_name).
struct CaseName {
  template <class Param> std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    return test_name_of(info.param.name);
  }
};
constexpr CaseName case_name;
