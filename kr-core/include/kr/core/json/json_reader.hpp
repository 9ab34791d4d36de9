#pragma once
// The reading half of the record codecs (json_codec.hpp): one pass over
// either JSON text, parsed straight from the bytes with every fault placed at
// its line and column, or a parsed Value, with the same messages unplaced.
// Hand-written codecs (Codec<T>::read) use these primitives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"

namespace kr::core::json {

// One pass over either JSON text or a parsed Value. Every function returns
// false after recording the first error; callers stop and return false too.
class Reader {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object, other };

  // Keeps the place inside one array or object.
  struct Frame {
    const Value* container = nullptr;  // value mode
    std::size_t index = 0;
    bool first = true;
    bool array_form = false;
  };

  static Reader text(std::string_view bytes) { return Reader(bytes); }
  static Reader value(const Value& v) { return Reader(v); }

  // What the next value is (text: judged by its first byte).
  Kind peek();

  // Scalars. `expected` names the type in messages ("u8", "a string", ...).
  bool read_bool(bool& out);
  bool read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_i64(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  bool read_f64(double& out);
  bool read_f32(float& out);
  bool read_string(std::string& out, std::string_view expected);
  // Consumes a null and sets `is_null`; leaves anything else for the next read.
  bool read_null(bool& is_null);
  // Any JSON value.
  bool read_value(Value& out);
  // Skips one well-formed value.
  bool skip_value();
  // An enumeration name (string or one-key object with a null value), looked
  // up in `names`; `index` is its position there.
  bool read_variant(std::span<const std::string_view> names, std::size_t& index);
  // A name given only as a string (the tag of a record that names its own
  // kind), looked up in `names`; other values are "invalid type: ...,
  // expected variant identifier".
  bool read_identifier(std::span<const std::string_view> names, std::size_t& index);

  // Containers. begin_* refuse other types with "invalid type: ..., expected {expected}".
  bool begin_array(Frame& f, std::string_view expected);
  bool begin_object(Frame& f, std::string_view expected);
  // Object or array; f.array_form tells which.
  bool begin_record(Frame& f, std::string_view expected);
  // Sets `more`; when true the element is the next value to read.
  bool next_element(Frame& f, bool& more);
  // Sets `more`; when true `key` holds the key (valid until the next call)
  // and the member's value is the next value to read after enter_value().
  bool next_key(Frame& f, std::string_view& key, bool& more);
  bool enter_value(Frame& f);
  // Closes a container. `ok` is false when reading its contents failed: the
  // error is kept, and one without a position gets the current one.
  bool end_array(Frame& f, bool ok);
  bool end_object(Frame& f, bool ok);
  // As end_array/end_object for begin_record; `declared` counts the record's
  // keys, for refusing extra elements of the array form.
  bool end_record(Frame& f, bool ok, std::size_t declared);

  // Records an error without position (the enclosing container adds it).
  bool fail(std::string message);
  // Records "invalid type: {found}, expected {expected}" for the next value.
  bool invalid_type(std::string_view expected);

  // After the top-level value: refuses trailing bytes and gives a pending
  // error its position. Returns the final error, if any.
  std::optional<Error> finish(bool ok);

  bool is_text() const { return text_mode_; }

 private:
  explicit Reader(std::string_view bytes);
  explicit Reader(const Value& v);
  bool lookup_name(std::span<const std::string_view> names, std::string_view name, std::size_t& index);
  // The two sources, one file each: the text parser and the value reader.
  class TextSource;
  class ValueSource;

  // text mode
  std::string_view src_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  std::string scratch_;
  // value mode
  const Value* cur_ = nullptr;
  bool text_mode_ = true;
  // error
  bool positioned_ = false;
  std::string error_;
};

}  // namespace kr::core::json
