#pragma once
// The Reader's two sources. Each operation of the Reader is carried out by
// the source it was made for:
//   TextSource  (json_text_parser.cpp)  parses JSON text straight from the
//               bytes and places every fault at its line and column;
//   ValueSource (json_value_reader.cpp) walks a parsed Value and records the
//               same messages without a position.
// json_reader.cpp picks the source and holds what both share.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/json/json_reader.hpp"

namespace kr::core::json {

// The codecs' view of a Value's alternatives (null, bool, i64, u64, f64,
// f32, string, array, object).
class ValueAccess {
 public:
  static const auto& v(const Value& x) { return x.v_; }
  static auto& v(Value& x) { return x.v_; }
};

namespace detail {
// "invalid value: integer `{num}`, expected {expected}"
std::string integer_out_of_range(std::string_view num, std::string_view expected);
}  // namespace detail

class Reader::TextSource {
 public:
  static Kind peek(Reader& r);
  static bool read_bool(Reader& r, bool& out);
  static bool read_u64(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected);
  // An integer for read_i64, its range not yet checked.
  static bool read_integer(Reader& r, std::string_view expected, bool& is_unsigned, std::uint64_t& u, std::int64_t& i);
  static bool read_f64(Reader& r, double& out);
  static bool read_f32(Reader& r, float& out);
  static bool read_string(Reader& r, std::string& out, std::string_view expected);
  static bool read_null(Reader& r, bool& is_null);
  static bool read_value(Reader& r, Value& out);
  // Well-formedness only: numbers are not converted, so a huge exponent in
  // a skipped value is no error.
  static bool skip_value(Reader& r);
  static bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index);
  static bool read_identifier(Reader& r, std::span<const std::string_view> names, std::size_t& index);
  // Shared by the container starts: EOF and depth checks, then the opener.
  static bool begin(Reader& r, Frame& f, std::string_view expected, bool array_ok, bool object_ok);
  static bool next_element(Reader& r, Frame& f, bool& more);
  static bool next_key(Reader& r, Frame& f, std::string_view& key, bool& more);
  static bool enter_value(Reader& r);
  static bool end_array(Reader& r, bool ok);
  static bool end_object(Reader& r, bool ok);
  static bool invalid_type(Reader& r, std::string_view expected);
  // The fault is at the current byte.
  static bool error(Reader& r, std::string_view msg);
  // After the top-level value: refuses trailing bytes and gives a pending
  // error its position; false when there is an error.
  static bool finish(Reader& r, bool ok);

 private:
  enum class NumKind : std::uint8_t { u64, i64, f64 };
  struct Number {
    NumKind kind = NumKind::u64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
    std::size_t start = 0;  // token bytes, for exact float conversion
    std::size_t end = 0;
  };

  static int peek_byte(const Reader& r);
  static int ws(Reader& r);
  static bool error_at(Reader& r, std::string_view msg, std::size_t at);
  static bool peek_error(Reader& r, std::string_view msg);
  static bool ident(Reader& r, const char* rest);
  static bool enter(Reader& r);
  static bool digit(int c);
  static bool scan_number(Reader& r, bool positive, Number& n, bool check_range);
  static bool significand_is_zero(const Reader& r, const Number& n);
  static bool number(Reader& r, Number& n, bool check_range = true);
  static bool hex4(Reader& r, std::uint32_t& out);
  static bool escape(Reader& r, std::string& buf);
  static bool string(Reader& r, std::string& buf, std::string_view& out);
  static bool describe_next(Reader& r, std::string& found);
  static std::string describe(const Number& n);
  static bool expect_number(Reader& r, Number& n, std::string_view expected);
  static bool next_item(Reader& r, Frame& f, char close, int& c, bool& comma);
  static bool skip_key(Reader& r);
  static bool fix_position(Reader& r);
};

class Reader::ValueSource {
 public:
  static Kind peek(const Reader& r);
  static bool read_bool(Reader& r, bool& out);
  static bool read_u64(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected);
  // An integer for read_i64, its range not yet checked.
  static bool read_integer(Reader& r, std::string_view expected, bool& is_unsigned, std::uint64_t& u, std::int64_t& i);
  static bool read_f64(Reader& r, double& out);
  static bool read_f32(Reader& r, float& out);
  static bool read_string(Reader& r, std::string& out, std::string_view expected);
  static bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index);
  static bool read_identifier(Reader& r, std::span<const std::string_view> names, std::size_t& index);
  static bool begin(Reader& r, Frame& f, std::string_view expected, bool array_ok, bool object_ok);
  static bool next_element(Reader& r, Frame& f, bool& more);
  static bool next_key(Reader& r, Frame& f, std::string_view& key, bool& more);
  // Refuses extra elements of a record's array form.
  static bool end_record(Reader& r, Frame& f, bool ok, std::size_t declared);
  static bool invalid_type(Reader& r, std::string_view expected);

 private:
  // What was found, as the messages name it.
  static std::string describe(const Value& v);
};

}  // namespace kr::core::json
