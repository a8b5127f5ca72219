// JSON texts in tests: a request's elements or an answer written as text, parsed with a failure of the
// running test when the text is no JSON.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>

#include <string>

namespace kalotest {

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

}  // namespace kalotest
