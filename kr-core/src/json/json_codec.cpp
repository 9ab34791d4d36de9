#include "kr/core/json/json_codec.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json_internal.hpp"

namespace kr::core::json {

// ValueAccess is the codecs' view of a Value's number alternatives.
class ValueAccess {
 public:
  static const auto& v(const Value& x) { return x.v_; }
  static auto& v(Value& x) { return x.v_; }
};

namespace {

constexpr int kEof = -1;

enum class NumKind : std::uint8_t { u64, i64, f64 };

struct Number {
  NumKind kind = NumKind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  std::size_t start = 0;  // token bytes, for exact float conversion
  std::size_t end = 0;
};

// Decimal magnitude of a numeric token that from_chars found out of range:
// >= 0 means it overflowed, < 0 that it underflowed to zero.
int token_magnitude(std::string_view tok) {
  std::size_t p = 0;
  if (p < tok.size() && tok[p] == '-') ++p;
  int int_digits = 0;
  bool nonzero = false;
  int leading_frac_zeros = 0;
  for (; p < tok.size() && tok[p] >= '0' && tok[p] <= '9'; ++p) {
    if (tok[p] != '0') nonzero = true;
    if (nonzero) ++int_digits;
  }
  if (p < tok.size() && tok[p] == '.') {
    ++p;
    for (; p < tok.size() && tok[p] >= '0' && tok[p] <= '9'; ++p) {
      if (!nonzero) {
        if (tok[p] == '0') {
          ++leading_frac_zeros;
        } else {
          nonzero = true;
        }
      }
    }
  }
  long long exp = 0;
  if (p < tok.size() && (tok[p] == 'e' || tok[p] == 'E')) {
    ++p;
    bool neg = false;
    if (p < tok.size() && (tok[p] == '+' || tok[p] == '-')) neg = tok[p++] == '-';
    for (; p < tok.size(); ++p) {
      exp = std::min<long long>(exp * 10 + (tok[p] - '0'), 1'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  if (!nonzero) return -1;
  const long long mag = int_digits > 0 ? int_digits - 1 + exp : -(leading_frac_zeros + 1) + exp;
  return mag >= 0 ? 1 : -1;
}

template <class F>
bool token_to_float(std::string_view tok, F& out, bool& overflow) {
  overflow = false;
  const char* b = tok.data();
  const char* e = b + tok.size();
  auto r = std::from_chars(b, e, out);
  if (r.ec == std::errc::result_out_of_range) {
    if (token_magnitude(tok) >= 0) {
      overflow = true;
      return false;
    }
    out = tok.front() == '-' ? -F(0) : F(0);
    return true;
  }
  return r.ec == std::errc{};
}

}  // namespace

// ------------------------------------------------------------ text mode

class Reader::Text {
 public:
  static int peek_byte(const Reader& r) {
    return r.pos_ < r.src_.size() ? static_cast<unsigned char>(r.src_[r.pos_]) : kEof;
  }
  static int ws(Reader& r) {
    const std::size_t n = r.src_.size();
    while (r.pos_ < n) {
      const char c = r.src_[r.pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        return static_cast<unsigned char>(c);
      }
      ++r.pos_;
    }
    return kEof;
  }

  static bool error_at(Reader& r, std::string_view msg, std::size_t at) {
    if (!r.error_.empty()) return false;
    r.error_ = detail::with_position(msg, r.src_, at);
    r.positioned_ = true;
    return false;
  }
  // The fault is at the current byte.
  static bool error(Reader& r, std::string_view msg) { return error_at(r, msg, r.pos_); }
  // The fault is the byte about to be read.
  static bool peek_error(Reader& r, std::string_view msg) {
    return error_at(r, msg, std::min(r.src_.size(), r.pos_ + 1));
  }

  static bool ident(Reader& r, const char* rest) {
    for (; *rest; ++rest) {
      if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a value");
      if (r.src_[r.pos_++] != *rest) return error(r, "expected ident");
    }
    return true;
  }

  static bool enter(Reader& r) {
    if (--r.depth_left_ == 0) return peek_error(r, "recursion limit exceeded");
    ++r.pos_;
    return true;
  }

  // ---- numbers

  static bool digit(int c) { return c >= '0' && c <= '9'; }

  // After an optional '-' was eaten. Mirrors the usual strict JSON grammar
  // and records where each fault is noticed.
  static bool scan_number(Reader& r, bool positive, Number& n, bool check_range) {
    const std::size_t n_src = r.src_.size();
    // A skipped number cut off by the end of the text is an invalid number;
    // one being read is a value cut short.
    const char* cut_short = check_range ? "EOF while parsing a value" : "invalid number";
    if (r.pos_ >= n_src) return error(r, cut_short);
    const char first = r.src_[r.pos_++];
    std::uint64_t sig = 0;
    bool overflowed = false;
    if (first == '0') {
      if (digit(peek_byte(r))) return peek_error(r, "invalid number");
    } else if (first >= '1' && first <= '9') {
      sig = static_cast<std::uint64_t>(first - '0');
      while (digit(peek_byte(r))) {
        const auto d = static_cast<std::uint64_t>(r.src_[r.pos_] - '0');
        if (!overflowed && (sig > (UINT64_MAX - d) / 10)) overflowed = true;
        if (!overflowed) sig = sig * 10 + d;
        ++r.pos_;
      }
    } else {
      return error(r, "invalid number");
    }
    bool is_float = overflowed;
    int c = peek_byte(r);
    if (c == '.') {
      ++r.pos_;
      bool any = false;
      while (digit(peek_byte(r))) {
        ++r.pos_;
        any = true;
      }
      if (!any) {
        return peek_byte(r) == kEof ? peek_error(r, cut_short) : peek_error(r, "invalid number");
      }
      is_float = true;
      c = peek_byte(r);
    }
    if (c == 'e' || c == 'E') {
      ++r.pos_;
      const int s = peek_byte(r);
      bool positive_exp = true;
      if (s == '+' || s == '-') {
        positive_exp = s == '+';
        ++r.pos_;
      }
      if (r.pos_ >= n_src) return error(r, cut_short);
      if (!digit(static_cast<unsigned char>(r.src_[r.pos_++]))) return error(r, "invalid number");
      std::int64_t exp = r.src_[r.pos_ - 1] - '0';
      while (digit(peek_byte(r))) {
        ++r.pos_;
        exp = exp * 10 + (r.src_[r.pos_ - 1] - '0');
        if (exp > INT32_MAX) {
          // An exponent this long is either zero or far beyond any float.
          if (check_range && positive_exp && !significand_is_zero(r, n)) {
            return error(r, "number out of range");
          }
          while (digit(peek_byte(r))) ++r.pos_;
          break;
        }
      }
      is_float = true;
    }
    n.end = r.pos_;
    if (!is_float) {
      if (positive) {
        n.kind = NumKind::u64;
        n.u = sig;
      } else if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
        n.kind = NumKind::i64;
        n.i = static_cast<std::int64_t>(0 - sig);
      } else {
        // -0 reads as a float, as does anything below i64's range.
        n.kind = NumKind::f64;
        n.d = -static_cast<double>(sig);
      }
      return true;
    }
    n.kind = NumKind::f64;
    if (!check_range) return true;
    bool overflow = false;
    if (!token_to_float(r.src_.substr(n.start, n.end - n.start), n.d, overflow)) {
      return error(r, "number out of range");
    }
    return true;
  }

  static bool significand_is_zero(const Reader& r, const Number& n) {
    for (std::size_t p = n.start; p < r.src_.size(); ++p) {
      const char c = r.src_[p];
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return false;
    }
    return true;
  }

  // The next value is a number (first byte '-' or a digit).
  static bool number(Reader& r, Number& n, bool check_range = true) {
    n.start = r.pos_;
    bool positive = true;
    if (r.src_[r.pos_] == '-') {
      positive = false;
      ++r.pos_;
    }
    return scan_number(r, positive, n, check_range);
  }

  // ---- strings

  static bool hex4(Reader& r, std::uint32_t& out) {
    if (r.src_.size() - r.pos_ < 4) {
      r.pos_ = r.src_.size();
      return error(r, "EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = r.src_[r.pos_ + static_cast<std::size_t>(k)];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        r.pos_ += 4;
        return error(r, "invalid escape");
      }
      v = v * 16 + d;
    }
    r.pos_ += 4;
    out = v;
    return true;
  }

  static bool escape(Reader& r, std::string& buf) {
    if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a string");
    const char c = r.src_[r.pos_++];
    switch (c) {
      case '"': buf.push_back('"'); return true;
      case '\\': buf.push_back('\\'); return true;
      case '/': buf.push_back('/'); return true;
      case 'b': buf.push_back('\b'); return true;
      case 'f': buf.push_back('\f'); return true;
      case 'n': buf.push_back('\n'); return true;
      case 'r': buf.push_back('\r'); return true;
      case 't': buf.push_back('\t'); return true;
      case 'u': break;
      default: return error(r, "invalid escape");
    }
    std::uint32_t n = 0;
    if (!hex4(r, n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return error(r, "lone leading surrogate in hex escape");
    if (n >= 0xD800 && n <= 0xDBFF) {
      for (const char want : {'\\', 'u'}) {
        if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a string");
        if (r.src_[r.pos_++] != want) return error(r, "unexpected end of hex escape");
      }
      std::uint32_t n2 = 0;
      if (!hex4(r, n2)) return false;
      if (n2 < 0xDC00 || n2 > 0xDFFF) return error(r, "lone leading surrogate in hex escape");
      n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
    }
    detail::append_utf8(buf, n);
    return true;
  }

  // After the opening quote. The result views the source when the string has
  // no escapes, else `buf`.
  static bool string(Reader& r, std::string& buf, std::string_view& out) {
    const std::size_t n = r.src_.size();
    const char* s = r.src_.data();
    std::size_t start = r.pos_;
    bool copied = false;
    for (;;) {
      std::size_t p = r.pos_;
      while (p < n) {
        const auto c = static_cast<unsigned char>(s[p]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++p;
      }
      r.pos_ = p;
      if (p == n) return error(r, "EOF while parsing a string");
      const char c = s[p];
      if (c == '"') {
        std::string_view raw(s + start, p - start);
        ++r.pos_;
        if (copied) {
          buf.append(raw);
          out = buf;
        } else {
          out = raw;
        }
        if (!detail::valid_utf8(out)) return error(r, "invalid unicode code point");
        return true;
      }
      if (c == '\\') {
        if (!copied) {
          buf.clear();
          copied = true;
        }
        buf.append(s + start, p - start);
        ++r.pos_;
        if (!escape(r, buf)) return false;
        start = r.pos_;
        continue;
      }
      ++r.pos_;
      return error(r, "control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  // ---- what was found, for type errors

  // Consumes a scalar to describe it (containers stay unread).
  static bool describe_next(Reader& r, std::string& found) {
    const int c = peek_byte(r);
    switch (c) {
      case 'n':
        ++r.pos_;
        if (!ident(r, "ull")) return false;
        found = "null";
        return true;
      case 't':
        ++r.pos_;
        if (!ident(r, "rue")) return false;
        found = "boolean `true`";
        return true;
      case 'f':
        ++r.pos_;
        if (!ident(r, "alse")) return false;
        found = "boolean `false`";
        return true;
      case '"': {
        ++r.pos_;
        std::string_view s;
        if (!string(r, r.scratch_, s)) return false;
        found = "string " + detail::debug_string(s);
        return true;
      }
      case '[': found = "sequence"; return true;
      case '{': found = "map"; return true;
      default: break;
    }
    if (c == '-' || digit(c)) {
      Number num;
      if (!number(r, num)) return false;
      found = describe(num);
      return true;
    }
    return peek_error(r, "expected value");
  }

  static std::string describe(const Number& n) {
    switch (n.kind) {
      case NumKind::u64: return fmt::format("integer `{}`", n.u);
      case NumKind::i64: return fmt::format("integer `{}`", n.i);
      case NumKind::f64: break;
    }
    return fmt::format("floating point `{}`", detail::display_f64(n.d));
  }

  static bool invalid_type(Reader& r, std::string_view expected) {
    std::string found;
    if (!describe_next(r, found)) return false;
    return error(r, fmt::format("invalid type: {}, expected {}", found, expected));
  }

  // Reads the next value, which must start with a number; the caller has
  // ruled out EOF.
  static bool expect_number(Reader& r, Number& n, std::string_view expected) {
    const int c = peek_byte(r);
    if (c != '-' && !digit(c)) return invalid_type(r, expected);
    return number(r, n);
  }

  // ---- generic values and skipping

  static bool any(Reader& r, Value& out) {
    const int c = ws(r);
    switch (c) {
      case kEof: return peek_error(r, "EOF while parsing a value");
      case 'n':
        ++r.pos_;
        if (!ident(r, "ull")) return false;
        out = Value();
        return true;
      case 't':
        ++r.pos_;
        if (!ident(r, "rue")) return false;
        out = Value(true);
        return true;
      case 'f':
        ++r.pos_;
        if (!ident(r, "alse")) return false;
        out = Value(false);
        return true;
      case '"': {
        ++r.pos_;
        std::string_view s;
        if (!string(r, r.scratch_, s)) return false;
        out = Value(std::string(s));
        return true;
      }
      case '[': {
        if (!enter(r)) return false;
        out = Value::array();
        Array& arr = *out.if_array();
        Frame f;
        bool ok = true;
        for (;;) {
          bool more = false;
          if (!(ok = r.next_element(f, more)) || !more) break;
          arr.emplace_back();
          if (!(ok = any(r, arr.back()))) break;
        }
        return r.end_array(f, ok);
      }
      case '{': {
        if (!enter(r)) return false;
        out = Value::object();
        Object& obj = *out.if_object();
        Frame f;
        bool ok = true;
        for (;;) {
          bool more = false;
          std::string_view key;
          if (!(ok = r.next_key(f, key, more)) || !more) break;
          obj.push_back(Member{std::string(key), Value()});
          if (!(ok = r.enter_value(f)) || !(ok = any(r, obj.back().value))) break;
        }
        return r.end_object(f, ok);
      }
      default: break;
    }
    if (c == '-' || digit(c)) {
      Number n;
      if (!number(r, n)) return false;
      switch (n.kind) {
        case NumKind::u64: out = Value(static_cast<unsigned long long>(n.u)); break;
        case NumKind::i64: out = Value(static_cast<long long>(n.i)); break;
        case NumKind::f64: out = Value(n.d); break;
      }
      return true;
    }
    return peek_error(r, "expected value");
  }

  // Well-formedness only: numbers are not converted, so a huge exponent in
  // a skipped value is no error.
  static bool skip(Reader& r) {
    const int c = ws(r);
    switch (c) {
      case kEof: return peek_error(r, "EOF while parsing a value");
      case 'n': ++r.pos_; return ident(r, "ull");
      case 't': ++r.pos_; return ident(r, "rue");
      case 'f': ++r.pos_; return ident(r, "alse");
      case '"': {
        ++r.pos_;
        std::string_view s;
        return string(r, r.scratch_, s);
      }
      case '[':
      case '{': {
        const char close = c == '[' ? ']' : '}';
        const char* eof = c == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
        if (!enter(r)) return false;
        int k = ws(r);
        if (k == kEof) return peek_error(r, eof);
        while (k != close) {
          if (c == '{' && !skip_key(r)) return false;
          if (!skip(r)) return false;
          k = ws(r);
          if (k == ',') {
            ++r.pos_;
            k = ws(r);
            // A comma before the closer: the next value or key is missing.
            if (k == close) return peek_error(r, c == '[' ? "expected value" : "key must be a string");
            continue;
          }
          if (k == kEof) return peek_error(r, eof);
          if (k != close) return peek_error(r, c == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        ++r.pos_;
        ++r.depth_left_;
        return true;
      }
      default: break;
    }
    if (c == '-' || digit(c)) {
      Number n;
      return number(r, n, false);
    }
    return peek_error(r, "expected value");
  }

  // Before an element or member: `c` is the next byte, after the comma
  // that must separate it from the previous one (`comma` tells).
  static bool next_item(Reader& r, Frame& f, char close, int& c, bool& comma) {
    const bool list = close == ']';
    c = ws(r);
    comma = false;
    if (c == close) return true;
    if (c == ',' && !f.first) {
      ++r.pos_;
      c = ws(r);
      comma = true;
      return true;
    }
    if (c == kEof) return peek_error(r, list ? "EOF while parsing a list" : "EOF while parsing an object");
    if (!f.first) return peek_error(r, list ? "expected `,` or `]`" : "expected `,` or `}`");
    f.first = false;
    return true;
  }

  // A member's key and colon inside a skipped object.
  static bool skip_key(Reader& r) {
    int k = ws(r);
    if (k == kEof) return peek_error(r, "EOF while parsing an object");
    if (k != '"') return peek_error(r, "key must be a string");
    ++r.pos_;
    std::string_view s;
    if (!string(r, r.scratch_, s)) return false;
    k = ws(r);
    if (k == kEof) return peek_error(r, "EOF while parsing an object");
    if (k != ':') return peek_error(r, "expected `:`");
    ++r.pos_;
    return true;
  }

  // Shared by the container starts: EOF and depth checks, then the opener.
  static bool begin(Reader& r, Frame& f, std::string_view expected, bool array_ok,
                    bool object_ok) {
    const int c = ws(r);
    if (c == kEof) return peek_error(r, "EOF while parsing a value");
    if ((c == '[' && array_ok) || (c == '{' && object_ok)) {
      if (!enter(r)) return false;
      f.first = true;
      f.array_form = c == '[';
      return true;
    }
    return invalid_type(r, expected);
  }

  // A pending error without a position gets the current one.
  static bool fix_position(Reader& r) {
    if (!r.positioned_ && !r.error_.empty()) {
      r.error_ = detail::with_position(r.error_, r.src_, r.pos_);
      r.positioned_ = true;
    }
    return false;
  }

  static bool end_array(Reader& r, bool ok) {
    ++r.depth_left_;
    const int c = ws(r);
    if (!ok) {
      if (c == ']') {
        ++r.pos_;
      } else if (c == ',') {
        ++r.pos_;
        ws(r);
      }
      return fix_position(r);
    }
    if (c == ']') {
      ++r.pos_;
      return true;
    }
    if (c == ',') {
      ++r.pos_;
      if (ws(r) == ']') return peek_error(r, "trailing comma");
      return peek_error(r, "trailing characters");
    }
    if (c == kEof) return peek_error(r, "EOF while parsing a list");
    return peek_error(r, "trailing characters");
  }

  static bool end_object(Reader& r, bool ok) {
    ++r.depth_left_;
    const int c = ws(r);
    if (!ok) {
      if (c == '}') ++r.pos_;
      return fix_position(r);
    }
    if (c == '}') {
      ++r.pos_;
      return true;
    }
    if (c == ',') return peek_error(r, "trailing comma");
    if (c == kEof) return peek_error(r, "EOF while parsing an object");
    return peek_error(r, "trailing characters");
  }
};

// ------------------------------------------------------------ value mode helpers

namespace {

std::string describe_value(const Value& v) {
  const auto& x = ValueAccess::v(v);
  switch (x.index()) {
    case 0: return "null";
    case 1: return fmt::format("boolean `{}`", std::get<bool>(x));
    case 2: return fmt::format("integer `{}`", std::get<std::int64_t>(x));
    case 3: return fmt::format("integer `{}`", std::get<std::uint64_t>(x));
    case 4: return fmt::format("floating point `{}`", detail::display_f64(std::get<double>(x)));
    case 5:
      return fmt::format("floating point `{}`",
                         detail::display_f64(static_cast<double>(std::get<float>(x))));
    case 6: return "string " + detail::debug_string(std::get<std::string>(x));
    case 7: return "sequence";
    default: return "map";
  }
}

std::string integer_out_of_range(std::string_view num, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", num, expected);
}

}  // namespace

// ------------------------------------------------------------ Reader

Reader::Reader(std::string_view bytes) : src_(bytes) {}
Reader::Reader(const Value& v) : cur_(&v), text_mode_(false) {}

bool Reader::fail(std::string message) {
  if (error_.empty()) {
    error_ = std::move(message);
    positioned_ = false;
  }
  return false;
}

bool Reader::invalid_type(std::string_view expected) {
  if (text_mode_) return Text::invalid_type(*this, expected);
  return fail(fmt::format("invalid type: {}, expected {}", describe_value(*cur_), expected));
}

Reader::Kind Reader::peek() {
  if (text_mode_) {
    switch (Text::ws(*this)) {
      case 'n': return Kind::null;
      case 't':
      case 'f': return Kind::boolean;
      case '"': return Kind::string;
      case '[': return Kind::array;
      case '{': return Kind::object;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return Kind::number;
      default: return Kind::other;
    }
  }
  switch (cur_->type()) {
    case Type::null: return Kind::null;
    case Type::boolean: return Kind::boolean;
    case Type::number: return Kind::number;
    case Type::string: return Kind::string;
    case Type::array: return Kind::array;
    case Type::object: return Kind::object;
  }
  return Kind::other;
}

bool Reader::read_bool(bool& out) {
  if (text_mode_) {
    const int c = Text::ws(*this);
    if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    if (c == 't') {
      ++pos_;
      out = true;
      return Text::ident(*this, "rue");
    }
    if (c == 'f') {
      ++pos_;
      out = false;
      return Text::ident(*this, "alse");
    }
    return Text::invalid_type(*this, "a boolean");
  }
  if (const bool* b = cur_->if_bool()) {
    out = *b;
    return true;
  }
  return invalid_type("a boolean");
}

bool Reader::read_u64(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  if (text_mode_) {
    if (Text::ws(*this) == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    Number n;
    if (!Text::expect_number(*this, n, expected)) return false;
    switch (n.kind) {
      case NumKind::u64:
        if (n.u > max) return Text::error(*this, integer_out_of_range(fmt::to_string(n.u), expected));
        out = n.u;
        return true;
      case NumKind::i64:
        return Text::error(*this, integer_out_of_range(fmt::to_string(n.i), expected));
      case NumKind::f64: break;
    }
    return Text::error(*this, fmt::format("invalid type: {}, expected {}", Text::describe(n), expected));
  }
  const auto& x = ValueAccess::v(*cur_);
  if (const auto* u = std::get_if<std::uint64_t>(&x)) {
    if (*u > max) return fail(integer_out_of_range(fmt::to_string(*u), expected));
    out = *u;
    return true;
  }
  if (const auto* i = std::get_if<std::int64_t>(&x)) {
    return fail(integer_out_of_range(fmt::to_string(*i), expected));
  }
  return invalid_type(expected);
}

bool Reader::read_i64(std::int64_t& out, std::int64_t min, std::int64_t max,
                      std::string_view expected) {
  std::uint64_t u = 0;
  std::int64_t i = 0;
  bool is_unsigned = false;
  if (text_mode_) {
    if (Text::ws(*this) == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    Number n;
    if (!Text::expect_number(*this, n, expected)) return false;
    if (n.kind == NumKind::f64) {
      return Text::error(*this,
                         fmt::format("invalid type: {}, expected {}", Text::describe(n), expected));
    }
    is_unsigned = n.kind == NumKind::u64;
    u = n.u;
    i = n.i;
  } else {
    const auto& x = ValueAccess::v(*cur_);
    if (const auto* pu = std::get_if<std::uint64_t>(&x)) {
      is_unsigned = true;
      u = *pu;
    } else if (const auto* pi = std::get_if<std::int64_t>(&x)) {
      i = *pi;
    } else {
      return invalid_type(expected);
    }
  }
  bool in_range;
  if (is_unsigned) {
    in_range = u <= static_cast<std::uint64_t>(max);
    i = static_cast<std::int64_t>(u);
  } else {
    in_range = i >= min && i <= max;
  }
  if (!in_range) {
    std::string msg = integer_out_of_range(is_unsigned ? fmt::to_string(u) : fmt::to_string(i),
                                           expected);
    return text_mode_ ? Text::error(*this, msg) : fail(std::move(msg));
  }
  out = i;
  return true;
}

bool Reader::read_f64(double& out) {
  if (text_mode_) {
    if (Text::ws(*this) == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    Number n;
    if (!Text::expect_number(*this, n, "f64")) return false;
    switch (n.kind) {
      case NumKind::u64: out = static_cast<double>(n.u); break;
      case NumKind::i64: out = static_cast<double>(n.i); break;
      case NumKind::f64: out = n.d; break;
    }
    return true;
  }
  const auto& x = ValueAccess::v(*cur_);
  switch (x.index()) {
    case 2: out = static_cast<double>(std::get<std::int64_t>(x)); return true;
    case 3: out = static_cast<double>(std::get<std::uint64_t>(x)); return true;
    case 4: out = std::get<double>(x); break;
    case 5: out = static_cast<double>(std::get<float>(x)); break;
    default: return invalid_type("f64");
  }
  if (!std::isfinite(out)) {
    return fail(fmt::format("invalid value: floating point `{}`, expected f64",
                            detail::display_f64(out)));
  }
  return true;
}

bool Reader::read_f32(float& out) {
  double wide = 0;
  if (text_mode_) {
    if (Text::ws(*this) == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    Number n;
    if (!Text::expect_number(*this, n, "f32")) return false;
    switch (n.kind) {
      case NumKind::u64: out = static_cast<float>(n.u); return true;
      case NumKind::i64: out = static_cast<float>(n.i); return true;
      case NumKind::f64: break;
    }
    // Straight from the digits, so the result is the nearest f32.
    bool overflow = false;
    const std::string_view tok = src_.substr(n.start, n.end - n.start);
    if (token_to_float(tok, out, overflow)) return true;
    if (!overflow) return Text::error(*this, "invalid number");
    return Text::error(*this, fmt::format("invalid value: floating point `{}`, expected f32",
                                          detail::display_f64(n.d)));
  }
  const auto& x = ValueAccess::v(*cur_);
  switch (x.index()) {
    case 2: out = static_cast<float>(std::get<std::int64_t>(x)); return true;
    case 3: out = static_cast<float>(std::get<std::uint64_t>(x)); return true;
    case 4: wide = std::get<double>(x); break;
    case 5:
      out = std::get<float>(x);
      if (std::isfinite(out)) return true;
      wide = static_cast<double>(out);
      break;
    default: return invalid_type("f32");
  }
  if (std::isfinite(wide) && std::isfinite(static_cast<float>(wide))) {
    out = static_cast<float>(wide);
    return true;
  }
  return fail(
      fmt::format("invalid value: floating point `{}`, expected f32", detail::display_f64(wide)));
}

bool Reader::read_string(std::string& out, std::string_view expected) {
  if (text_mode_) {
    const int c = Text::ws(*this);
    if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
    if (c != '"') return Text::invalid_type(*this, expected);
    ++pos_;
    std::string_view s;
    if (!Text::string(*this, scratch_, s)) return false;
    out.assign(s);
    return true;
  }
  if (const std::string* s = cur_->if_string()) {
    out = *s;
    return true;
  }
  return invalid_type(expected);
}

bool Reader::read_null(bool& is_null) {
  if (text_mode_) {
    is_null = Text::ws(*this) == 'n';
    if (!is_null) return true;
    ++pos_;
    return Text::ident(*this, "ull");
  }
  is_null = cur_->is_null();
  return true;
}

bool Reader::read_value(Value& out) {
  if (text_mode_) return Text::any(*this, out);
  out = *cur_;
  return true;
}

bool Reader::skip_value() { return text_mode_ ? Text::skip(*this) : true; }

bool Reader::lookup_name(std::span<const std::string_view> names, std::string_view name,
                         std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  std::string msg = detail::unknown_variant(name, names);
  return text_mode_ ? Text::error(*this, msg) : fail(std::move(msg));
}

bool Reader::read_identifier(std::span<const std::string_view> names, std::size_t& index) {
  if (!text_mode_) {
    if (const std::string* s = cur_->if_string()) return lookup_name(names, *s, index);
    return invalid_type("variant identifier");
  }
  const int c = Text::ws(*this);
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  if (c != '"') return Text::invalid_type(*this, "variant identifier");
  ++pos_;
  std::string_view s;
  return Text::string(*this, scratch_, s) && lookup_name(names, s, index);
}

bool Reader::read_variant(std::span<const std::string_view> names, std::size_t& index) {
  auto lookup = [&](std::string_view name) { return lookup_name(names, name, index); };
  if (!text_mode_) {
    if (const std::string* s = cur_->if_string()) return lookup(*s);
    const Object* obj = cur_->if_object();
    if (!obj) return invalid_type("string or map");
    if (obj->size() != 1) return fail("invalid value: map, expected map with a single key");
    if (!lookup(obj->front().key)) return false;
    if (obj->front().value.is_null()) return true;
    return fail(fmt::format("invalid type: {}, expected unit", describe_value(obj->front().value)));
  }
  int c = Text::ws(*this);
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  if (c == '"') {
    ++pos_;
    std::string_view s;
    return Text::string(*this, scratch_, s) && lookup(s);
  }
  if (c != '{') return Text::peek_error(*this, "expected value");
  if (!Text::enter(*this)) return false;
  c = Text::ws(*this);
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  if (c != '"') return Text::invalid_type(*this, "variant identifier");
  ++pos_;
  std::string_view s;
  if (!Text::string(*this, scratch_, s) || !lookup(s)) return false;
  c = Text::ws(*this);
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing an object");
  if (c != ':') return Text::peek_error(*this, "expected `:`");
  ++pos_;
  c = Text::ws(*this);
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  if (c != 'n') return Text::invalid_type(*this, "unit");
  ++pos_;
  if (!Text::ident(*this, "ull")) return false;
  ++depth_left_;
  c = Text::ws(*this);
  if (c == '}') {
    ++pos_;
    return true;
  }
  if (c == kEof) return Text::error(*this, "EOF while parsing an object");
  return Text::error(*this, "expected value");
}

bool Reader::begin_array(Frame& f, std::string_view expected) {
  if (text_mode_) return Text::begin(*this, f, expected, true, false);
  if (!cur_->if_array()) return invalid_type(expected);
  f.container = cur_;
  f.index = 0;
  f.array_form = true;
  return true;
}

bool Reader::begin_object(Frame& f, std::string_view expected) {
  if (text_mode_) return Text::begin(*this, f, expected, false, true);
  if (!cur_->if_object()) return invalid_type(expected);
  f.container = cur_;
  f.index = 0;
  f.array_form = false;
  return true;
}

bool Reader::begin_record(Frame& f, std::string_view expected) {
  if (text_mode_) return Text::begin(*this, f, expected, true, true);
  if (!cur_->if_array() && !cur_->if_object()) return invalid_type(expected);
  f.container = cur_;
  f.index = 0;
  f.array_form = cur_->if_array() != nullptr;
  return true;
}

bool Reader::next_element(Frame& f, bool& more) {
  if (!text_mode_) {
    const Array& a = *f.container->if_array();
    more = f.index < a.size();
    if (more) cur_ = &a[f.index++];
    return true;
  }
  int c = 0;
  bool comma = false;
  more = false;
  if (!Text::next_item(*this, f, ']', c, comma)) return false;
  if (c == ']') return comma ? Text::peek_error(*this, "trailing comma") : true;
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  more = true;
  return true;
}

bool Reader::next_key(Frame& f, std::string_view& key, bool& more) {
  if (!text_mode_) {
    const Object& o = *f.container->if_object();
    more = f.index < o.size();
    if (more) {
      const Member& m = o[f.index++];
      key = m.key;
      cur_ = &m.value;
    }
    return true;
  }
  int c = 0;
  bool comma = false;
  more = false;
  if (!Text::next_item(*this, f, '}', c, comma)) return false;
  if (c == '}' && !comma) return true;
  if (c == '"') {
    ++pos_;
    if (!Text::string(*this, scratch_, key)) return false;
    more = true;
    return true;
  }
  if (c == '}') return Text::peek_error(*this, "trailing comma");
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing a value");
  return Text::peek_error(*this, "key must be a string");
}

bool Reader::enter_value(Frame&) {
  if (!text_mode_) return true;
  const int c = Text::ws(*this);
  if (c == ':') {
    ++pos_;
    return true;
  }
  if (c == kEof) return Text::peek_error(*this, "EOF while parsing an object");
  return Text::peek_error(*this, "expected `:`");
}

bool Reader::end_array(Frame&, bool ok) { return text_mode_ ? Text::end_array(*this, ok) : ok; }

bool Reader::end_object(Frame&, bool ok) { return text_mode_ ? Text::end_object(*this, ok) : ok; }

bool Reader::end_record(Frame& f, bool ok, std::size_t declared) {
  if (text_mode_) return f.array_form ? Text::end_array(*this, ok) : Text::end_object(*this, ok);
  if (ok && f.array_form) {
    const std::size_t len = f.container->if_array()->size();
    if (len > declared) {
      return fail(fmt::format("invalid length {}, expected fewer elements in array", len));
    }
  }
  return ok;
}

std::optional<Error> Reader::finish(bool ok) {
  if (ok && text_mode_ && Text::ws(*this) != kEof) {
    Text::peek_error(*this, "trailing characters");
    ok = false;
  }
  if (ok) return std::nullopt;
  if (text_mode_) Text::fix_position(*this);
  return Error(std::move(error_));
}

// ------------------------------------------------------------ Writer

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

Value& Writer::slot() {
  if (open_.empty()) return root_;
  return *next_;
}

void Writer::begin_object(Frame& f) {
  f.first = true;
  if (layout_ == Layout::value) {
    Value& v = slot();
    v = Value::object();
    open_.push_back(&v);
    return;
  }
  out_.push_back('{');
  ++depth_;
}

void Writer::key(Frame& f, std::string_view key) {
  last_key_ = key;
  if (layout_ == Layout::value) {
    Object& o = *open_.back()->if_object();
    o.push_back(Member{std::string(key), Value()});
    next_ = &o.back().value;
    return;
  }
  if (!f.first) out_.push_back(',');
  f.first = false;
  if (layout_ == Layout::pretty) newline_indent();
  detail::append_quoted(out_, key);
  out_.push_back(':');
  if (layout_ == Layout::pretty) out_.push_back(' ');
}

void Writer::end_object(Frame& f) {
  if (layout_ == Layout::value) {
    open_.pop_back();
    return;
  }
  --depth_;
  if (!f.first && layout_ == Layout::pretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array(Frame& f) {
  f.first = true;
  if (layout_ == Layout::value) {
    Value& v = slot();
    v = Value::array();
    open_.push_back(&v);
    return;
  }
  out_.push_back('[');
  ++depth_;
}

void Writer::element(Frame& f) {
  if (layout_ == Layout::value) {
    Array& a = *open_.back()->if_array();
    a.emplace_back();
    next_ = &a.back();
    return;
  }
  if (!f.first) out_.push_back(',');
  f.first = false;
  if (layout_ == Layout::pretty) newline_indent();
}

void Writer::end_array(Frame& f) {
  if (layout_ == Layout::value) {
    open_.pop_back();
    return;
  }
  --depth_;
  if (!f.first && layout_ == Layout::pretty) newline_indent();
  out_.push_back(']');
}

void Writer::write_null() {
  if (layout_ == Layout::value) {
    slot() = Value();
  } else {
    out_.append("null");
  }
}

void Writer::write_bool(bool b) {
  if (layout_ == Layout::value) {
    slot() = Value(b);
  } else {
    out_.append(b ? "true" : "false");
  }
}

void Writer::write_u64(std::uint64_t u) {
  if (layout_ == Layout::value) {
    slot() = Value(static_cast<unsigned long long>(u));
    return;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void Writer::write_i64(std::int64_t i) {
  if (layout_ == Layout::value) {
    slot() = Value(static_cast<long long>(i));
    return;
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

bool Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

namespace {
std::string non_finite(std::string_view key) {
  if (key.empty()) return "cannot write a non-finite float (NaN or infinity)";
  return fmt::format("cannot write a non-finite float (NaN or infinity) in field `{}`", key);
}
}  // namespace

bool Writer::write_f32(float f) {
  if (!std::isfinite(f)) return fail(non_finite(last_key_));
  if (layout_ == Layout::value) {
    slot() = Value(f);
  } else {
    detail::append_f32(out_, f);
  }
  return true;
}

bool Writer::write_f64(double d) {
  if (!std::isfinite(d)) return fail(non_finite(last_key_));
  if (layout_ == Layout::value) {
    slot() = Value(d);
  } else {
    detail::append_f64(out_, d);
  }
  return true;
}

void Writer::put_string(std::string_view s) {
  if (layout_ == Layout::value) {
    slot() = Value(s);
  } else {
    detail::append_quoted(out_, s);
  }
}

bool Writer::write_string(std::string_view s) {
  if (!detail::valid_utf8(s)) return fail("string contains invalid UTF-8 characters");
  put_string(s);
  return true;
}

bool Writer::write_path(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!detail::valid_utf8(s)) return fail("path contains invalid UTF-8 characters");
  put_string(s);
  return true;
}

void Writer::write_value(const Value& v) {
  if (layout_ == Layout::value) {
    slot() = v;
    return;
  }
  const auto& x = ValueAccess::v(v);
  switch (x.index()) {
    case 0: write_null(); return;
    case 1: write_bool(std::get<bool>(x)); return;
    case 2: write_i64(std::get<std::int64_t>(x)); return;
    case 3: write_u64(std::get<std::uint64_t>(x)); return;
    case 4:
      if (std::isfinite(std::get<double>(x))) {
        detail::append_f64(out_, std::get<double>(x));
      } else {
        write_null();
      }
      return;
    case 5:
      if (std::isfinite(std::get<float>(x))) {
        detail::append_f32(out_, std::get<float>(x));
      } else {
        write_null();
      }
      return;
    case 6: {
      const std::string& s = std::get<std::string>(x);
      put_string(detail::valid_utf8(s) ? s : detail::repair_utf8(s));
      return;
    }
    case 7: {
      Frame f;
      begin_array(f);
      for (const Value& e : std::get<Array>(x)) {
        element(f);
        write_value(e);
      }
      end_array(f);
      return;
    }
    default: break;
  }
  const Object& o = std::get<Object>(x);
  Frame f;
  begin_object(f);
  if (order_ == KeyOrder::insertion) {
    for (const Member& m : o) {
      key(f, m.key);
      write_value(m.value);
    }
  } else {
    std::vector<const Member*> sorted;
    sorted.reserve(o.size());
    for (const Member& m : o) sorted.push_back(&m);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // A repeated key is written once, with its last value.
      if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
      key(f, sorted[i]->key);
      write_value(sorted[i]->value);
    }
  }
  end_object(f);
}

// ------------------------------------------------------------ detail

namespace detail {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

std::string invalid_length(std::size_t given, std::string_view expecting, std::size_t count) {
  return fmt::format("invalid length {}, expected {} with {} element{}", given, expecting, count,
                     count == 1 ? "" : "s");
}

}  // namespace detail

bool Codec<std::filesystem::path>::read(Reader& in, std::filesystem::path& out) {
  std::string s;
  if (!in.read_string(s, "path string")) return false;
  out = std::move(s);
  return true;
}

}  // namespace kr::core::json
