// The Reader: each operation goes to the source it reads (the text parser or
// the value reader); what both share is here.
#include "kr/core/json/json_reader.hpp"

#include <fmt/format.h>

#include "json/json_internal.hpp"
#include "json/json_sources.hpp"

namespace kr::core::json {

namespace detail {

std::string integer_out_of_range(std::string_view num, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", num, expected);
}

}  // namespace detail

Reader::Reader(std::string_view bytes) : src_(bytes) {}
// Keeps only a pointer, so the Value must outlive the Reader.
Reader::Reader(const Value& v) : cur_(&v), text_mode_(false) {}

bool Reader::fail(std::string message) {
  // The first message wins: failures reported later, while callers unwind, do not replace the
  // cause. The false result lets a caller fail and return in one statement.
  if (error_.empty()) {
    error_ = std::move(message);
    positioned_ = false;
  }
  return false;
}

bool Reader::invalid_type(std::string_view expected) {
  return text_mode_ ? TextSource::invalid_type(*this, expected) : ValueSource::invalid_type(*this, expected);
}

Reader::Kind Reader::peek() { return text_mode_ ? TextSource::peek(*this) : ValueSource::peek(*this); }

bool Reader::read_bool(bool& out) {
  return text_mode_ ? TextSource::read_bool(*this, out) : ValueSource::read_bool(*this, out);
}

bool Reader::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  return text_mode_ ? TextSource::read_u64(*this, out, max, expected)
                    : ValueSource::read_u64(*this, out, max, expected);
}

// The source delivers the integer in `u` or in `i`, as `is_unsigned` tells, so the whole range of
// both types can be compared before narrowing.
bool Reader::read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  bool is_unsigned = false;
  const bool read = text_mode_ ? TextSource::read_integer(*this, expected, is_unsigned, u, i)
                               : ValueSource::read_integer(*this, expected, is_unsigned, u, i);
  if (!read) return false;
  bool in_range;
  if (is_unsigned) {
    // Compared as unsigned, because a number above INT64_MAX would turn negative if cast first.
    // With max 127, 200 is refused. `min` is not consulted on this branch, so the bounds must
    // satisfy min <= 0 <= max.
    in_range = u <= static_cast<std::uint64_t>(max);
    i = static_cast<std::int64_t>(u);
  } else {
    in_range = i >= min && i <= max;
  }
  if (!in_range) {
    std::string msg = detail::integer_out_of_range(is_unsigned ? fmt::to_string(u) : fmt::to_string(i), expected);
    return text_mode_ ? TextSource::error(*this, msg) : fail(std::move(msg));
  }
  // Reached only after the range check, so a refused number leaves `out` as it was.
  out = i;
  return true;
}

bool Reader::read_f64(double& out) {
  return text_mode_ ? TextSource::read_f64(*this, out) : ValueSource::read_f64(*this, out);
}

bool Reader::read_f32(float& out) {
  return text_mode_ ? TextSource::read_f32(*this, out) : ValueSource::read_f32(*this, out);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  return text_mode_ ? TextSource::read_string(*this, out, expected) : ValueSource::read_string(*this, out, expected);
}

// Success does not mean a null was found: for a Value this returns true either way, and `is_null`
// carries the answer.
bool Reader::read_null(bool& is_null) {
  if (text_mode_) return TextSource::read_null(*this, is_null);
  is_null = cur_->is_null();
  return true;
}

bool Reader::read_value(Value& out) {
  if (text_mode_) return TextSource::read_value(*this, out);
  // Copies the current value, so `out` does not depend on the source tree.
  out = *cur_;
  return true;
}

// A Value has no text position to move past, so there is nothing to skip.
bool Reader::skip_value() { return text_mode_ ? TextSource::skip_value(*this) : true; }

// Linear search that compares names exactly, case included. On no match `index` keeps its old
// value and the error lists the accepted names.
bool Reader::lookup_name(std::span<const std::string_view> names, std::string_view name, std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  std::string msg = detail::unknown_variant(name, names);
  return text_mode_ ? TextSource::error(*this, msg) : fail(std::move(msg));
}

bool Reader::read_identifier(std::span<const std::string_view> names, std::size_t& index) {
  return text_mode_ ? TextSource::read_identifier(*this, names, index)
                    : ValueSource::read_identifier(*this, names, index);
}

bool Reader::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  return text_mode_ ? TextSource::read_variant(*this, names, index) : ValueSource::read_variant(*this, names, index);
}

bool Reader::begin_array(Frame& f, std::string_view expected) {
  // The two flags say whether an array and whether an object is acceptable; begin_object swaps
  // them.
  return text_mode_ ? TextSource::begin(*this, f, expected, true, false)
                    : ValueSource::begin(*this, f, expected, true, false);
}

bool Reader::begin_object(Frame& f, std::string_view expected) {
  return text_mode_ ? TextSource::begin(*this, f, expected, false, true)
                    : ValueSource::begin(*this, f, expected, false, true);
}

// Accepts a record written either as an object or as an array of its fields; the frame's
// array_form tells end_record which one was opened.
bool Reader::begin_record(Frame& f, std::string_view expected) {
  return text_mode_ ? TextSource::begin(*this, f, expected, true, true)
                    : ValueSource::begin(*this, f, expected, true, true);
}

bool Reader::next_element(Frame& f, bool& more) {
  return text_mode_ ? TextSource::next_element(*this, f, more) : ValueSource::next_element(*this, f, more);
}

bool Reader::next_key(Frame& f, std::string_view& key, bool& more) {
  return text_mode_ ? TextSource::next_key(*this, f, key, more) : ValueSource::next_key(*this, f, key, more);
}

// Only text has something between a key and its value to step over.
bool Reader::enter_value(Frame&) { return text_mode_ ? TextSource::enter_value(*this) : true; }

// `ok` is the outcome of reading the elements. A Value has no closing bracket to check, so that
// outcome is passed on as it is.
bool Reader::end_array(Frame&, bool ok) { return text_mode_ ? TextSource::end_array(*this, ok) : ok; }

bool Reader::end_object(Frame&, bool ok) { return text_mode_ ? TextSource::end_object(*this, ok) : ok; }

bool Reader::end_record(Frame& f, bool ok, std::size_t declared) {
  // The closing must match the form that was opened, hence the look at array_form. The value
  // reader is given the declared field count instead.
  if (text_mode_) return f.array_form ? TextSource::end_array(*this, ok) : TextSource::end_object(*this, ok);
  return ValueSource::end_record(*this, f, ok, declared);
}

std::optional<Error> Reader::finish(bool ok) {
  // The text source has the last word on success, so its result replaces the caller's.
  if (text_mode_) ok = TextSource::finish(*this, ok);
  if (ok) return std::nullopt;
  // Moves the message out, so call this once, as the last step on a Reader.
  return Error(std::move(error_));
}

}  // namespace kr::core::json
