#pragma once
// Test helpers for model records: every read goes through both readers (the
// text reader and the value reader over json::parse), which must agree.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "kr/core/json/json.hpp"
#include "kr/core/json/json_codec.hpp"

namespace kr::core::test {

template <class T>
struct BothReads {
  Result<T> text;
  Result<T> value;
};

template <class T>
BothReads<T> read_both(std::string_view json_text) {
  Result<json::Value> parsed = json::parse(json_text);
  Result<T> from_value = parsed ? from_json_value<T>(*parsed) : std::unexpected(parsed.error());
  return {from_json_text<T>(json_text), std::move(from_value)};
}

// Both readers succeed with the same record.
template <class T>
T read_ok(std::string_view json_text) {
  BothReads<T> r = read_both<T>(json_text);
  EXPECT_TRUE(r.text.has_value()) << json_text << "\n -> " << r.text.error().message;
  EXPECT_TRUE(r.value.has_value()) << json_text << "\n -> " << r.value.error().message;
  if (!r.text || !r.value) return T{};
  EXPECT_TRUE(*r.text == *r.value) << json_text;
  return *r.text;
}

// Both readers fail with `message`; the text reader adds its position.
template <class T>
void expect_error(std::string_view json_text, std::string_view message) {
  BothReads<T> r = read_both<T>(json_text);
  ASSERT_FALSE(r.text.has_value()) << json_text;
  ASSERT_FALSE(r.value.has_value()) << json_text;
  EXPECT_EQ(r.value.error().message, message) << json_text;
  EXPECT_TRUE(r.text.error().message.starts_with(std::string(message) + " at line "))
      << json_text << "\n -> " << r.text.error().message;
}

// Writes with all three writers and reads each result back with both readers.
template <class T>
void expect_round_trip(const T& record) {
  Result<std::string> pretty = to_json_pretty(record);
  Result<std::string> compact = to_json_compact(record);
  Result<json::Value> value = to_json_value(record);
  ASSERT_TRUE(pretty && compact && value);
  EXPECT_TRUE(read_ok<T>(*pretty) == record) << *pretty;
  EXPECT_TRUE(read_ok<T>(*compact) == record) << *compact;
  Result<T> back = from_json_value<T>(*value);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_TRUE(*back == record) << *compact;
  EXPECT_EQ(json::write_compact(*value), *compact);
}

inline std::string fixture(std::string_view name) {
  const std::filesystem::path p = std::filesystem::path(KR_SOURCE_DIR) / "kr-core/tests/data/model" / name;
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace kr::core::test
