/*
 * Holds the JSON value tree's accessors and the text routines that reading, writing and error
 * messages rely on. A Value keeps its content in one variant, and the accessors decide by the
 * alternative it holds. Parsing goes through from_json_text and writing through a Writer, so
 * neither grammar nor layout is handled here. The helpers below work on bytes: they check and
 * repair UTF-8, quote text for messages, find the parts of a string that need escaping, and lay
 * out floats.
 */
#include "kr/core/json/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json_internal.hpp"
#include "kr/core/json/json_codec.hpp"

namespace kr::core::json {

// ------------------------------------------------------------ Value

Value::Value(long long i) noexcept {
  // Non-negative numbers go into the unsigned alternative. Equality also compares the alternative,
  // so storing 5 as signed here would make it differ from an unsigned 5.
  if (i < 0) {
    v_ = static_cast<std::int64_t>(i);
  } else {
    v_ = static_cast<std::uint64_t>(i);
  }
}

Type Value::type() const noexcept {
  switch (v_.index()) {
    case 0:
      return Type::null;
    case 1:
      return Type::boolean;
    case 6:
      return Type::string;
    case 7:
      return Type::array;
    case 8:
      return Type::object;
    // Indices 2 to 5 are the four number forms: int64, uint64, double and float. Reordering the
    // variant breaks this switch and the one in as_f64.
    default:
      return Type::number;
  }
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
    // A larger number, such as 2^63, has no signed form and gives nothing instead of wrapping to a
    // negative.
    if (*u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// Converts any number form; integers beyond 2^53 may be rounded to the nearest double.
std::optional<double> Value::as_f64() const noexcept {
  switch (v_.index()) {
    case 2:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case 3:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case 4:
      return std::get<double>(v_);
    case 5:
      return static_cast<double>(std::get<float>(v_));
    default:
      return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* o = if_object();
  if (!o) return nullptr;
  // Searching from the back lets the last of several equal keys win; operator[] searches the same
  // way, so reads and edits meet the same member.
  for (auto it = o->rbegin(); it != o->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

Value& Value::operator[](std::string_view key) {
  // Anything that is not an object, a filled array included, is discarded and replaced by an empty
  // object. A missing key is then appended with a default Value.
  if (!if_object()) v_ = Object{};
  Object& o = std::get<Object>(v_);
  for (auto it = o.rbegin(); it != o.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  o.push_back(Member{std::string(key), Value()});
  return o.back().value;
}

void Value::push_back(Value v) {
  if (!if_array()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

// Variant equality: numbers in different alternatives are unequal, so an integer 1 differs from a
// double 1.0.
bool operator==(const Value& a, const Value& b) noexcept { return a.v_ == b.v_; }

// ------------------------------------------------------------ parse and write

Result<Value> parse(std::string_view text) { return from_json_text<Value>(text); }

namespace {
std::string write(const Value& v, Writer::Layout layout, KeyOrder order) {
  Writer w(layout, order);
  w.write_value(v);
  return w.take_text();
}
}  // namespace

std::string write_compact(const Value& v, KeyOrder order) { return write(v, Writer::Layout::compact, order); }

std::string write_pretty(const Value& v, KeyOrder order) { return write(v, Writer::Layout::pretty, order); }

// ------------------------------------------------------------ text helpers

namespace detail {

std::string with_position(std::string_view msg, std::string_view src, std::size_t at) {
  at = std::min(at, src.size());
  const std::string_view before = src.substr(0, at);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  return fmt::format("{} at line {} column {}", msg, line, at - line_start);
}

namespace {

// Length of the well-formed UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
int sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  int len;
  std::uint32_t cp;
  // Leads C0 and C1 could only begin overlong forms, and F5 upwards only values above U+10FFFF, so
  // they fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07u;
  } else {
    return 0;
  }
  if (end - p < len) return 0;
  for (int k = 1; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3Fu);
  }
  // The lead byte alone does not settle these cases: E0 80 80 has the right shape but decodes to
  // 0, an overlong form, and ED A0 80 decodes to the surrogate U+D800.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

}  // namespace

bool valid_utf8(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, 8);
      // No high bit set means eight ASCII bytes. Otherwise one sequence is checked on its own and
      // the fast path is tried again after it.
      if ((chunk & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const int len = sequence_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const int len = sequence_length(p, end);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves one byte only, so a valid sequence right after a bad byte is kept. A cut-off E2 82
      // at the end becomes two U+FFFD.
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
      p += len;
    }
  }
  return out;
}

// Picks the shortest form by range: U+20AC takes three bytes, E2 82 AC. The code point is not
// checked, so callers must pass no surrogate and nothing above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080..U+009F, the C1 controls.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]) & 0xFFu);
      // The second byte of the pair is already part of the escape and must not be written again.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  std::string list;
  if (names.size() == 1) {
    list = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) list += ", ";
      list += fmt::format("`{}`", names[i]);
    }
  }
  return fmt::format("unknown variant `{}`, expected {}", name, list);
}

namespace {

constexpr std::uint64_t byte_ones = 0x0101010101010101ULL;
constexpr std::uint64_t byte_highs = 0x8080808080808080ULL;

// True when one of the eight bytes is below 0x20, a quotation mark or a
// backslash: the bytes a JSON string cannot hold as they are.
constexpr bool any_to_escape(std::uint64_t x) noexcept {
  // Subtracting one from each byte sets the high bit of a zero byte, and ~v drops bytes that had
  // it set already. A borrow can mark a higher byte wrongly, but only above a true hit, so the yes
  // or no answer holds while the position does not.
  const auto any_zero = [](std::uint64_t v) { return (v - byte_ones) & ~v & byte_highs; };
  // The same trick with 0x20: 0x1F wraps to 0xFF and is marked, 0x20 becomes 0 and is not.
  const std::uint64_t below_space = (x - byte_ones * 0x20) & ~x & byte_highs;
  return (below_space | any_zero(x ^ (byte_ones * '"')) | any_zero(x ^ (byte_ones * '\\'))) != 0;
}

}  // namespace

// `from` must not exceed s.size(), since the unsigned subtraction would wrap.
std::size_t plain_run(std::string_view s, std::size_t from) noexcept {
  std::size_t i = from;
  for (; s.size() - i >= 8; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, s.data() + i, 8);
    // The test says only that this chunk holds such a byte; the loop below finds which one, and
    // also covers a tail shorter than eight bytes.
    if (any_to_escape(chunk)) break;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

std::string_view escape_of(unsigned char c, char (&room)[6]) noexcept {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      std::memcpy(room, "\\u00", 4);
      room[4] = hex[c >> 4];
      room[5] = hex[c & 0xF];
      return {room, 6};
  }
}

namespace {

// Lays out the shortest round-trip digits of `v` at `out`: plain notation
// when the decimal exponent is within [lo, hi], else d.ddde±x (`plus` writes
// the +). Gives the end of the text.
template <class F>
char* put_float(char* out, F v, int lo, int hi, bool plus) {
  // `v` must be finite, because the steps below expect digits and an exponent; display_f64 deals
  // with NaN and infinities beforehand.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  // The digits are gathered without the point, and `exp` places it again: 1500 arrives as 1.5e+03,
  // so the digits are "15" and exp is 3.
  char digits[32];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  // The exponent, after the e and its sign.
  const bool negative = p[1] == '-';
  int exp = 0;
  for (const char* e = p + 2; e < r.ptr; ++e) exp = exp * 10 + (*e - '0');
  if (negative) exp = -exp;
  const auto put = [&out](const char* from, int count) {
    std::memcpy(out, from, static_cast<std::size_t>(count));
    out += count;
  };
  const auto zeros = [&out](int count) {
    std::memset(out, '0', static_cast<std::size_t>(count));
    out += count;
  };
  // The sign is already written, so negative zero comes out as -0.0.
  if (n == 1 && digits[0] == '0') {
    put("0.0", 3);
    return out;
  }
  if (exp >= lo && exp <= hi) {
    if (exp >= 0) {
      const int int_len = exp + 1;
      // All digits lie before the point: "15" with exp 3 gets two zeros and ".0", giving 1500.0,
      // so the text still reads as a float.
      if (n <= int_len) {
        put(digits, n);
        zeros(int_len - n);
        put(".0", 2);
      } else {
        put(digits, int_len);
        *out++ = '.';
        put(digits + int_len, n - int_len);
      }
    } else {
      put("0.", 2);
      // With exp -4 three zeros precede the digits: "15" becomes 0.00015.
      zeros(-exp - 1);
      put(digits, n);
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    put(digits + 1, n - 1);
  }
  *out++ = 'e';
  if (exp < 0) {
    *out++ = '-';
  } else if (plus) {
    *out++ = '+';
  }
  return std::to_chars(out, out + 8, exp < 0 ? -exp : exp).ptr;
}

}  // namespace

std::string display_f64(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // A double needs at most 24 characters here: sign, 17 digits, point, "e-" and three exponent
  // digits.
  char out[max_number_text];
  return std::string(out, put_float(out, d, -5, 15, false));
}

// The bounds decide when the exponent form starts: 1e12f is written in full and 1e13f as 1e+13,
// while put_f64 switches after 1e15.
char* put_f32(char* out, float f) { return put_float(out, f, -6, 12, true); }
char* put_f64(char* out, double d) { return put_float(out, d, -5, 15, true); }

}  // namespace detail
}  // namespace kr::core::json
