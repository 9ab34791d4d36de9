#pragma once
// The writing half of the record codecs (json_codec.hpp): compact text for
// replies, pretty text for files, or a generic Value. Hand-written codecs
// (Codec<T>::write) use these primitives.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json.hpp"

namespace kr::core::json {

class Writer {
 public:
  enum class Layout : std::uint8_t { compact, pretty, value };
  struct Frame {
    bool first = true;
  };

  // `order` applies to generic values only; records keep declaration order.
  explicit Writer(Layout layout, KeyOrder order = KeyOrder::sorted) : layout_(layout), order_(order) {}

  void begin_object(Frame& f);
  void key(Frame& f, std::string_view key);
  void end_object(Frame& f);
  void begin_array(Frame& f);
  void element(Frame& f);
  void end_array(Frame& f);

  void write_null();
  void write_bool(bool b);
  void write_u64(std::uint64_t u);
  void write_i64(std::int64_t i);
  // Fail on NaN and infinities: a record never holds them.
  bool write_f32(float f);
  bool write_f64(double d);
  // Fails with "string contains invalid UTF-8 characters": the readers
  // would refuse the text.
  bool write_string(std::string_view s);
  // Fails with "path contains invalid UTF-8 characters".
  bool write_path(const std::filesystem::path& p);
  // A generic value: keys in the writer's order, non-finite floats as null,
  // bytes that are not UTF-8 as U+FFFD (a reply must stay readable).
  void write_value(const Value& v);

  bool fail(std::string message);

  // Room for `bytes` of text, so that a large document is not copied as
  // it grows.
  void reserve(std::size_t bytes);

  // Takes the text in pieces as it is written.
  using Sink = std::function<void(std::string_view piece)>;
  // From now on the text goes to `sink` whenever about `chunk` bytes of it
  // are ready, instead of growing in memory: a large document is written out
  // without ever being whole. `finish_stream` hands over the rest.
  void stream_to(Sink sink, std::size_t chunk);
  void finish_stream();

  std::string take_text();
  Value take_value() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Value& slot();
  // Text goes into `out_` after its first `len_` bytes: room for a piece is
  // made first, then the piece written in place.
  char* room(std::size_t bytes);
  void make_room(std::size_t bytes);
  void grow(std::size_t bytes);
  void put(std::string_view s);
  void put(char c);
  char* put_newline_indent(char* at) const;
  void close(const Frame& f, char bracket);
  void put_quoted(std::string_view s);
  void put_f32(float f);
  void put_f64(double d);
  void put_string(std::string_view s);
  Layout layout_;
  KeyOrder order_;
  int depth_ = 0;
  std::string out_;
  std::size_t len_ = 0;
  std::string_view last_key_;
  Sink sink_;
  std::string error_;
  // value layout
  Value root_;
  std::vector<Value*> open_;
  Value* next_ = nullptr;
};

}  // namespace kr::core::json
