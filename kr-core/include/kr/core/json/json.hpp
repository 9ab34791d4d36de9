#pragma once
// Generic JSON values: the form in which command arguments, control-channel
// parameters and replies travel when no record type is known.
//
//   auto v = kr::core::json::parse(R"({"minutes": 5, "paused": true})");
//   if (!v) return fail(v.error().message);   // "... at line 1 column 7"
//   if (auto m = v->find("minutes"); m && m->as_u64()) ...
//   Value reply = Value::object();
//   reply["ok"] = true;
//   std::string line = write_compact(reply, KeyOrder::sorted);
//
// Parsing follows the same rules and messages as the record text reader in
// json_codec.hpp (strict UTF-8, 127 levels of nesting, positioned messages
// "... at line {} column {}"). Objects keep their members in the order they
// were read, duplicates included, so a record read from a Value can still
// refuse a key given twice; find() answers the last occurrence, as a map
// built from the text would.
//
// Integers keep their exact value: non-negative ones as u64, negative ones as
// i64. Floats remember whether they came from an f32, so they are written
// with the shortest digits of that width (0.65f stays "0.65"). Writers turn a
// non-finite float into null (replies must always be valid JSON).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::core::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Type : std::uint8_t { null, boolean, number, string, array, object };

class Value {
 public:
  // The constructors are defined below, where Member is complete: clang
  // instantiates the variant's members where a constructor is defined.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  Value(int i) noexcept;
  Value(long i) noexcept;
  Value(long long i) noexcept;
  Value(unsigned u) noexcept;
  Value(unsigned long u) noexcept;
  Value(unsigned long long u) noexcept;
  Value(float f) noexcept;
  Value(double d) noexcept;
  Value(const char* s);
  Value(std::string_view s);
  Value(std::string s) noexcept;
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  static Value array();
  static Value object();

  Type type() const noexcept;
  bool is_null() const noexcept { return v_.index() == 0; }
  bool is_number() const noexcept { return type() == Type::number; }
  // Integer, fraction or exponent in the text: false for 1.0 and 1e3.
  bool is_integer() const noexcept { return v_.index() == 2 || v_.index() == 3; }

  const bool* if_bool() const noexcept { return std::get_if<bool>(&v_); }
  // The number when it is an integer that fits the type.
  std::optional<std::uint64_t> as_u64() const noexcept;
  std::optional<std::int64_t> as_i64() const noexcept;
  // Any number, integers converted.
  std::optional<double> as_f64() const noexcept;
  const std::string* if_string() const noexcept { return std::get_if<std::string>(&v_); }
  const Array* if_array() const noexcept { return std::get_if<Array>(&v_); }
  Array* if_array() noexcept { return std::get_if<Array>(&v_); }
  const Object* if_object() const noexcept { return std::get_if<Object>(&v_); }
  Object* if_object() noexcept { return std::get_if<Object>(&v_); }

  // The value of the last member named `key`; nullptr when there is none or
  // this is not an object.
  const Value* find(std::string_view key) const noexcept;
  // Member `key` of an object (any other value becomes an empty object
  // first): the last one of that name, else a new null member appended.
  Value& operator[](std::string_view key);
  // Appends to an array (any other value becomes an empty array first).
  void push_back(Value v);

  // Same type and contents; object members are compared in order.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend class ValueAccess;
  // Alternatives: null, bool, i64 (negative only), u64, f64, f32, string, array, object.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, float, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) noexcept = default;
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : v_(b) {}
inline Value::Value(int i) noexcept : Value(static_cast<long long>(i)) {}
inline Value::Value(long i) noexcept : Value(static_cast<long long>(i)) {}
inline Value::Value(unsigned u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
inline Value::Value(unsigned long u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
inline Value::Value(unsigned long long u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
inline Value::Value(float f) noexcept : v_(f) {}
inline Value::Value(double d) noexcept : v_(d) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

enum class KeyOrder : std::uint8_t {
  insertion,  // members in the order they are held
  sorted,     // ascending byte order, a repeated key written once (its last value)
};

// Parses one whole JSON text; only space, tab, LF and CR may surround it.
Result<Value> parse(std::string_view text);

// No whitespace at all.
std::string write_compact(const Value& v, KeyOrder order = KeyOrder::insertion);
// Two spaces per level, ": " after keys, no final line break.
std::string write_pretty(const Value& v, KeyOrder order = KeyOrder::insertion);

}  // namespace kr::core::json
