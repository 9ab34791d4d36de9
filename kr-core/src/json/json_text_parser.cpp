// The text parser: the Reader's source when it reads JSON text. It reads
// straight from the bytes, without building a tree, and places every fault
// at the line and column where it is noticed.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "json/json_internal.hpp"
#include "json/json_sources.hpp"

namespace kr::core::json {

namespace {

// Lies outside 0..255, the range peek_byte and ws return after casting to unsigned char, so a 0xFF
// byte in the text is not mistaken for the end.
constexpr int kEof = -1;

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
    // Leading zeros do not count: "007" has one integer digit, so the count gives the power of ten
    // of the first significant digit.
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
      // Clamped at every step so that a very long exponent cannot overflow; the clamped value
      // still decides the sign of the result for any token of realistic length.
      exp = std::min<long long>(exp * 10 + (tok[p] - '0'), 1'000'000'000LL);
    }
    if (neg) exp = -exp;
  }
  // With only zero digits the value is zero whatever the exponent, so it is reported as an
  // underflow.
  if (!nonzero) return -1;
  // Power of ten of the first nonzero digit. "123e400" gives 3 - 1 + 400 = 402, an overflow;
  // "0.001e-400" has two leading fraction zeros and gives -3 - 400 = -403, an underflow.
  const long long mag = int_digits > 0 ? int_digits - 1 + exp : -(leading_frac_zeros + 1) + exp;
  return mag >= 0 ? 1 : -1;
}

// Converts a scanned number token to the nearest F. A value too small for F succeeds as zero; one
// too large fails with `overflow` set, which lets the caller tell it from any other failure.
template <class F>
bool token_to_float(std::string_view tok, F& out, bool& overflow) {
  overflow = false;
  const char* b = tok.data();
  const char* e = b + tok.size();
  auto r = std::from_chars(b, e, out);
  // from_chars reports overflow and underflow with the same code and leaves `out` unchanged, so
  // the token's magnitude has to tell them apart.
  if (r.ec == std::errc::result_out_of_range) {
    if (token_magnitude(tok) >= 0) {
      overflow = true;
      return false;
    }
    // The sign survives underflow: "-1e-400" becomes -0.0.
    out = tok.front() == '-' ? -F(0) : F(0);
    return true;
  }
  return r.ec == std::errc{};
}

}  // namespace

// Neither skips whitespace nor moves the position, which is what scanning inside a token needs.
int Reader::TextSource::peek_byte(const Reader& r) {
  return r.pos_ < r.src_.size() ? static_cast<unsigned char>(r.src_[r.pos_]) : kEof;
}

// Skips whitespace and returns the byte after it without consuming it. Callers choose a branch on
// the result and advance pos_ themselves.
int Reader::TextSource::ws(Reader& r) {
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

bool Reader::TextSource::error_at(Reader& r, std::string_view msg, std::size_t at) {
  // The first error wins: a later fault noticed while unwinding must not replace it. The result is
  // false on every path, so callers can write `return error_at(...)`.
  if (!r.error_.empty()) return false;
  r.error_ = detail::with_position(msg, r.src_, at);
  r.positioned_ = true;
  return false;
}

bool Reader::TextSource::error(Reader& r, std::string_view msg) { return error_at(r, msg, r.pos_); }

// The fault is the byte about to be read.
bool Reader::TextSource::peek_error(Reader& r, std::string_view msg) {
  // Counts the unread byte as read, so that a fault is placed alike whether it was peeked or
  // consumed: for a bad byte at offset 4, this passes 5, and so does error() once that byte is
  // eaten. The min keeps the offset within the text at EOF.
  return error_at(r, msg, std::min(r.src_.size(), r.pos_ + 1));
}

// Matches the rest of a literal whose first letter the caller has consumed. It does not look past
// the literal: in "nullx" the x is left for whatever reads next to refuse.
bool Reader::TextSource::ident(Reader& r, const char* rest) {
  for (; *rest; ++rest) {
    if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a value");
    if (r.src_[r.pos_++] != *rest) return error(r, "expected ident");
  }
  return true;
}

bool Reader::TextSource::enter(Reader& r) {
  // The counter is lowered before the test, so a starting value of N allows N - 1 open containers.
  // Each successful enter is paired with an increment when the container is closed, in end_array,
  // end_object, skip_value or read_variant.
  if (--r.depth_left_ == 0) return peek_error(r, "recursion limit exceeded");
  ++r.pos_;
  return true;
}

// ---- numbers

bool Reader::TextSource::digit(int c) { return c >= '0' && c <= '9'; }

// After an optional '-' was eaten. Mirrors the usual strict JSON grammar
// and records where each fault is noticed.
bool Reader::TextSource::scan_number(Reader& r, bool positive, Number& n, bool check_range) {
  const std::size_t n_src = r.src_.size();
  // A skipped number cut off by the end of the text is an invalid number;
  // one being read is a value cut short.
  const char* cut_short = check_range ? "EOF while parsing a value" : "invalid number";
  if (r.pos_ >= n_src) return error(r, cut_short);
  const char first = r.src_[r.pos_++];
  std::uint64_t sig = 0;
  bool overflowed = false;
  if (first == '0') {
    // A leading zero must stand alone: "0" and "0.5" go on, "01" is refused at the 1.
    if (digit(peek_byte(r))) return peek_error(r, "invalid number");
  } else if (first >= '1' && first <= '9') {
    sig = static_cast<std::uint64_t>(first - '0');
    while (digit(peek_byte(r))) {
      const auto d = static_cast<std::uint64_t>(r.src_[r.pos_] - '0');
      // Tests before multiplying, as the product itself could wrap. With sig 1844674407370955161,
      // a next digit of 5 gives exactly UINT64_MAX and passes, while 6 sets the flag. The
      // remaining digits are still consumed to find the end of the token.
      if (!overflowed && (sig > (UINT64_MAX - d) / 10)) overflowed = true;
      if (!overflowed) sig = sig * 10 + d;
      ++r.pos_;
    }
  } else {
    return error(r, "invalid number");
  }
  // An integer too large for 64 bits is not an error; it is converted from its text as a float
  // further down.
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
      // At least one digit must follow the point, so "1." and "1.e5" both fail, with different
      // messages when the text is cut short.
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
    // The byte is consumed before it is tested, hence error() rather than peek_error().
    if (!digit(static_cast<unsigned char>(r.src_[r.pos_++]))) return error(r, "invalid number");
    std::int64_t exp = r.src_[r.pos_ - 1] - '0';
    while (digit(peek_byte(r))) {
      ++r.pos_;
      exp = exp * 10 + (r.src_[r.pos_ - 1] - '0');
      // Stopping here keeps `exp` far from the limit of int64. What is left is a negative
      // exponent, a zero significand or a skipped number; the remaining digits are eaten without
      // being added up.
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
  // Must be set before the conversion below, which cuts the token out of the source by start and
  // end.
  n.end = r.pos_;
  if (!is_float) {
    if (positive) {
      n.kind = NumKind::u64;
      n.u = sig;
    } else if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      n.kind = NumKind::i64;
      // Negates in unsigned arithmetic, where wrapping is defined: for 5, 0 - 5 wraps to 2^64 - 5,
      // which converts to -5. Negating as signed would overflow for 2^63.
      n.i = static_cast<std::int64_t>(0 - sig);
    } else {
      // -0 reads as a float, as does anything below i64's range.
      n.kind = NumKind::f64;
      n.d = -static_cast<double>(sig);
    }
    return true;
  }
  n.kind = NumKind::f64;
  // A skipped float is checked for grammar only, so n.d keeps its default and must not be used.
  if (!check_range) return true;
  bool overflow = false;
  if (!token_to_float(r.src_.substr(n.start, n.end - n.start), n.d, overflow)) {
    return error(r, "number out of range");
  }
  return true;
}

bool Reader::TextSource::significand_is_zero(const Reader& r, const Number& n) {
  // Runs from the token's start to the exponent letter and not to n.end, because scan_number calls
  // this before n.end is set. The sign and the point are passed over.
  for (std::size_t p = n.start; p < r.src_.size(); ++p) {
    const char c = r.src_[p];
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

// The next value is a number (first byte '-' or a digit).
bool Reader::TextSource::number(Reader& r, Number& n, bool check_range) {
  // Taken before the minus sign is consumed, so the token text later given to from_chars includes
  // the sign.
  n.start = r.pos_;
  bool positive = true;
  // Reads without a bounds check: callers must already have seen a '-' or a digit here.
  if (r.src_[r.pos_] == '-') {
    positive = false;
    ++r.pos_;
  }
  return scan_number(r, positive, n, check_range);
}

// ---- strings

bool Reader::TextSource::hex4(Reader& r, std::uint32_t& out) {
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
      // Moves past all four bytes whichever of them was bad, so the reported column does not
      // depend on the position of the bad digit.
      r.pos_ += 4;
      return error(r, "invalid escape");
    }
    v = v * 16 + d;
  }
  r.pos_ += 4;
  out = v;
  return true;
}

bool Reader::TextSource::escape(Reader& r, std::string& buf) {
  if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a string");
  const char c = r.src_[r.pos_++];
  switch (c) {
    case '"':
      buf.push_back('"');
      return true;
    case '\\':
      buf.push_back('\\');
      return true;
    case '/':
      buf.push_back('/');
      return true;
    case 'b':
      buf.push_back('\b');
      return true;
    case 'f':
      buf.push_back('\f');
      return true;
    case 'n':
      buf.push_back('\n');
      return true;
    case 'r':
      buf.push_back('\r');
      return true;
    case 't':
      buf.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return error(r, "invalid escape");
  }
  std::uint32_t n = 0;
  if (!hex4(r, n)) return false;
  // This range is valid only as the second half of a pair, so it cannot come first.
  if (n >= 0xDC00 && n <= 0xDFFF) return error(r, "lone leading surrogate in hex escape");
  if (n >= 0xD800 && n <= 0xDBFF) {
    for (const char want : {'\\', 'u'}) {
      if (r.pos_ >= r.src_.size()) return error(r, "EOF while parsing a string");
      if (r.src_[r.pos_++] != want) return error(r, "unexpected end of hex escape");
    }
    std::uint32_t n2 = 0;
    if (!hex4(r, n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return error(r, "lone leading surrogate in hex escape");
    // Each half carries ten bits. For D83D DE00: 0x3D << 10 is 0xF400, with 0x200 it is 0xF600,
    // and adding 0x10000 gives U+1F600.
    n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
  }
  detail::append_utf8(buf, n);
  return true;
}

// After the opening quote. The result views the source when the string has
// no escapes, else `buf`.
bool Reader::TextSource::string(Reader& r, std::string& buf, std::string_view& out) {
  const std::size_t n = r.src_.size();
  const char* s = r.src_.data();
  // Start of the run of plain bytes not yet copied to `buf`; it moves only after an escape.
  std::size_t start = r.pos_;
  bool copied = false;
  for (;;) {
    std::size_t p = r.pos_;
    while (p < n) {
      const auto c = static_cast<unsigned char>(s[p]);
      // The byte is compared as unsigned, so those from 0x80 up are not taken for control
      // characters. Their UTF-8 validity is checked once, over the finished string.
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
        // The result now points into `buf`, which most callers pass as r.scratch_: the next string
        // with an escape overwrites it, so the result must be used or copied before then.
        out = buf;
      } else {
        out = raw;
      }
      if (!detail::valid_utf8(out)) return error(r, "invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        // Cleared at the first escape only; a string without escapes leaves the buffer alone and
        // costs no copy.
        buf.clear();
        copied = true;
      }
      buf.append(s + start, p - start);
      ++r.pos_;
      if (!escape(r, buf)) return false;
      // The next run begins behind the escape, whose decoded form is already in `buf`.
      start = r.pos_;
      continue;
    }
    ++r.pos_;
    return error(r, "control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---- what was found, for type errors

// Consumes a scalar to describe it (containers stay unread).
bool Reader::TextSource::describe_next(Reader& r, std::string& found) {
  // Does not skip whitespace, so callers run ws first and have ruled out EOF there.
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
    case '[':
      found = "sequence";
      return true;
    case '{':
      found = "map";
      return true;
    default:
      break;
  }
  if (c == '-' || digit(c)) {
    Number num;
    // A malformed value reports its own syntax error, and the type error is then not raised.
    if (!number(r, num)) return false;
    found = describe(num);
    return true;
  }
  return peek_error(r, "expected value");
}

std::string Reader::TextSource::describe(const Number& n) {
  switch (n.kind) {
    case NumKind::u64:
      return fmt::format("integer `{}`", n.u);
    case NumKind::i64:
      return fmt::format("integer `{}`", n.i);
    case NumKind::f64:
      break;
  }
  return fmt::format("floating point `{}`", detail::display_f64(n.d));
}

bool Reader::TextSource::invalid_type(Reader& r, std::string_view expected) {
  std::string found;
  if (!describe_next(r, found)) return false;
  // Scalars have been consumed by now, so the error falls behind them; for an array or object it
  // falls in front of the unread opener.
  return error(r, fmt::format("invalid type: {}, expected {}", found, expected));
}

// Reads the next value, which must start with a number; the caller has
// ruled out EOF.
bool Reader::TextSource::expect_number(Reader& r, Number& n, std::string_view expected) {
  const int c = peek_byte(r);
  if (c != '-' && !digit(c)) return invalid_type(r, expected);
  return number(r, n);
}

// ---- generic values and skipping

bool Reader::TextSource::read_value(Reader& r, Value& out) {
  const int c = ws(r);
  switch (c) {
    case kEof:
      return peek_error(r, "EOF while parsing a value");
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
      // Refers to the array inside `out`, so elements are parsed in place. On failure `out` keeps
      // what was read so far, and callers must go by the return value.
      Array& arr = *out.if_array();
      Frame f;
      bool ok = true;
      for (;;) {
        bool more = false;
        // Leaves the loop both on failure and at the end of the list; `ok` carries the difference
        // to end_array, which has to run in either case to give back the depth level.
        if (!(ok = r.next_element(f, more)) || !more) break;
        arr.emplace_back();
        if (!(ok = read_value(r, arr.back()))) break;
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
        // The key is copied before the value is read, because it may view the scratch buffer that
        // strings inside the value reuse. Members are appended in text order, with no check here
        // for a repeated key.
        obj.push_back(Member{std::string(key), Value()});
        if (!(ok = r.enter_value(f)) || !(ok = read_value(r, obj.back().value))) break;
      }
      return r.end_object(f, ok);
    }
    default:
      break;
  }
  if (c == '-' || digit(c)) {
    Number n;
    if (!number(r, n)) return false;
    switch (n.kind) {
      case NumKind::u64:
        out = Value(static_cast<unsigned long long>(n.u));
        break;
      case NumKind::i64:
        out = Value(static_cast<long long>(n.i));
        break;
      case NumKind::f64:
        out = Value(n.d);
        break;
    }
    return true;
  }
  return peek_error(r, "expected value");
}

bool Reader::TextSource::skip_value(Reader& r) {
  const int c = ws(r);
  switch (c) {
    case kEof:
      return peek_error(r, "EOF while parsing a value");
    case 'n':
      ++r.pos_;
      return ident(r, "ull");
    case 't':
      ++r.pos_;
      return ident(r, "rue");
    case 'f':
      ++r.pos_;
      return ident(r, "alse");
    case '"': {
      ++r.pos_;
      std::string_view s;
      return string(r, r.scratch_, s);
    }
    case '[':
    case '{': {
      const char close = c == '[' ? ']' : '}';
      const char* eof = c == '[' ? "EOF while parsing a list" : "EOF while parsing an object";
      // Nested containers are skipped by recursion, so the depth limit also bounds the stack used
      // for values nobody reads.
      if (!enter(r)) return false;
      int k = ws(r);
      if (k == kEof) return peek_error(r, eof);
      // An empty container never enters the loop, which is why a closer right after the opener is
      // accepted while one after a comma is not.
      while (k != close) {
        if (c == '{' && !skip_key(r)) return false;
        if (!skip_value(r)) return false;
        k = ws(r);
        if (k == ',') {
          ++r.pos_;
          k = ws(r);
          // A comma before the closer: the next value or key is missing.
          if (k == close) return peek_error(r, c == '[' ? "expected value" : "key must be a string");
          // If the text ended after the comma, the next round reports it through skip_key or
          // skip_value.
          continue;
        }
        if (k == kEof) return peek_error(r, eof);
        if (k != close) return peek_error(r, c == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      }
      ++r.pos_;
      // Gives back the level taken by enter.
      ++r.depth_left_;
      return true;
    }
    default:
      break;
  }
  if (c == '-' || digit(c)) {
    Number n;
    return number(r, n, false);
  }
  return peek_error(r, "expected value");
}

// Before an element or member: `c` is the next byte, after the comma
// that must separate it from the previous one (`comma` tells).
bool Reader::TextSource::next_item(Reader& r, Frame& f, char close, int& c, bool& comma) {
  const bool list = close == ']';
  c = ws(r);
  comma = false;
  // The closer is left unread; end_array or end_object consumes it.
  if (c == close) return true;
  // A comma before the first item is not taken as a separator. For "[,1]" it is handed back in `c`
  // as if it started an item, and reading that item then fails.
  if (c == ',' && !f.first) {
    ++r.pos_;
    c = ws(r);
    comma = true;
    // Here `c` may be the closer or EOF; next_element and next_key judge that with the help of
    // `comma`.
    return true;
  }
  if (c == kEof) return peek_error(r, list ? "EOF while parsing a list" : "EOF while parsing an object");
  if (!f.first) return peek_error(r, list ? "expected `,` or `]`" : "expected `,` or `}`");
  f.first = false;
  return true;
}

// A member's key and colon inside a skipped object.
bool Reader::TextSource::skip_key(Reader& r) {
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

bool Reader::TextSource::begin(Reader& r, Frame& f, std::string_view expected, bool array_ok, bool object_ok) {
  const int c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  if ((c == '[' && array_ok) || (c == '{' && object_ok)) {
    if (!enter(r)) return false;
    f.first = true;
    // Records which opener was found, as a caller may allow both.
    f.array_form = c == '[';
    return true;
  }
  return invalid_type(r, expected);
}

// A pending error without a position gets the current one.
bool Reader::TextSource::fix_position(Reader& r) {
  // Covers errors recorded as a bare message. One already placed keeps its position, so enclosing
  // containers can call this again while unwinding without moving it.
  if (!r.positioned_ && !r.error_.empty()) {
    r.error_ = detail::with_position(r.error_, r.src_, r.pos_);
    r.positioned_ = true;
  }
  return false;
}

bool Reader::TextSource::end_array(Reader& r, bool ok) {
  // Undoes enter on success and failure alike, so it must run exactly once for each container that
  // was entered.
  ++r.depth_left_;
  const int c = ws(r);
  if (!ok) {
    // After a failure, stepping over the closer or comma only affects where a still unplaced error
    // is put.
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
    // Elements are left over when the caller stopped early: reading two from "[1,2,3]" stops at
    // the second comma and gives "trailing characters", whereas "[1,2,]" gives "trailing comma".
    if (ws(r) == ']') return peek_error(r, "trailing comma");
    return peek_error(r, "trailing characters");
  }
  if (c == kEof) return peek_error(r, "EOF while parsing a list");
  return peek_error(r, "trailing characters");
}

bool Reader::TextSource::end_object(Reader& r, bool ok) {
  ++r.depth_left_;
  const int c = ws(r);
  if (!ok) {
    if (c == '}') ++r.pos_;
    return fix_position(r);
  }
  // next_key leaves the closer unread, so a member loop that ran to its end arrives here with '}'.
  if (c == '}') {
    ++r.pos_;
    return true;
  }
  if (c == ',') return peek_error(r, "trailing comma");
  if (c == kEof) return peek_error(r, "EOF while parsing an object");
  return peek_error(r, "trailing characters");
}

// ---- the Reader's operations on text

Reader::Kind Reader::TextSource::peek(Reader& r) {
  // Judges by the first byte only and consumes nothing but whitespace. A kind is therefore no
  // promise that the value is well formed, and the end of the text counts as `other`.
  switch (ws(r)) {
    case 'n':
      return Kind::null;
    case 't':
    case 'f':
      return Kind::boolean;
    case '"':
      return Kind::string;
    case '[':
      return Kind::array;
    case '{':
      return Kind::object;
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
    case '9':
      return Kind::number;
    default:
      return Kind::other;
  }
}

bool Reader::TextSource::read_bool(Reader& r, bool& out) {
  const int c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  if (c == 't') {
    ++r.pos_;
    // Set before the rest of the word is checked, so `out` has meaning only when the call returns
    // true.
    out = true;
    return ident(r, "rue");
  }
  if (c == 'f') {
    ++r.pos_;
    out = false;
    return ident(r, "alse");
  }
  return invalid_type(r, "a boolean");
}

bool Reader::TextSource::read_u64(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  if (ws(r) == kEof) return peek_error(r, "EOF while parsing a value");
  Number n;
  if (!expect_number(r, n, expected)) return false;
  switch (n.kind) {
    case NumKind::u64:
      // With a `max` of 255, 300 is a well-formed integer outside the range and gets the "invalid
      // value" message, while 3.0 gets "invalid type" below.
      if (n.u > max) return error(r, detail::integer_out_of_range(fmt::to_string(n.u), expected));
      out = n.u;
      return true;
    // scan_number uses this kind only for values below zero, so none of them can fit; -0 arrives
    // as f64 instead.
    case NumKind::i64:
      return error(r, detail::integer_out_of_range(fmt::to_string(n.i), expected));
    case NumKind::f64:
      break;
  }
  return error(r, fmt::format("invalid type: {}, expected {}", describe(n), expected));
}

bool Reader::TextSource::read_integer(Reader& r, std::string_view expected, bool& is_unsigned, std::uint64_t& u,
                                      std::int64_t& i) {
  if (ws(r) == kEof) return peek_error(r, "EOF while parsing a value");
  Number n;
  if (!expect_number(r, n, expected)) return false;
  if (n.kind == NumKind::f64) {
    return error(r, fmt::format("invalid type: {}, expected {}", describe(n), expected));
  }
  // Tells the caller which of `u` and `i` holds the value; the other is still the zero from
  // Number's defaults.
  is_unsigned = n.kind == NumKind::u64;
  u = n.u;
  i = n.i;
  return true;
}

bool Reader::TextSource::read_f64(Reader& r, double& out) {
  if (ws(r) == kEof) return peek_error(r, "EOF while parsing a value");
  Number n;
  if (!expect_number(r, n, "f64")) return false;
  switch (n.kind) {
    case NumKind::u64:
      out = static_cast<double>(n.u);
      break;
    case NumKind::i64:
      out = static_cast<double>(n.i);
      break;
    case NumKind::f64:
      out = n.d;
      break;
  }
  return true;
}

bool Reader::TextSource::read_f32(Reader& r, float& out) {
  if (ws(r) == kEof) return peek_error(r, "EOF while parsing a value");
  Number n;
  if (!expect_number(r, n, "f32")) return false;
  switch (n.kind) {
    case NumKind::u64:
      out = static_cast<float>(n.u);
      return true;
    case NumKind::i64:
      out = static_cast<float>(n.i);
      return true;
    case NumKind::f64:
      break;
  }
  // Straight from the digits, so the result is the nearest f32.
  bool overflow = false;
  const std::string_view tok = r.src_.substr(n.start, n.end - n.start);
  // Going through n.d would round twice. The token can also fit a double yet not a float: 1e39
  // passes number() but overflows here and is refused below.
  if (token_to_float(tok, out, overflow)) return true;
  if (!overflow) return error(r, "invalid number");
  return error(r, fmt::format("invalid value: floating point `{}`, expected f32", detail::display_f64(n.d)));
}

bool Reader::TextSource::read_string(Reader& r, std::string& out, std::string_view expected) {
  const int c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  if (c != '"') return invalid_type(r, expected);
  ++r.pos_;
  std::string_view s;
  if (!string(r, r.scratch_, s)) return false;
  // Copies, since `s` may view the scratch buffer.
  out.assign(s);
  return true;
}

bool Reader::TextSource::read_null(Reader& r, bool& is_null) {
  is_null = ws(r) == 'n';
  // Anything but an 'n', the end of the text included, stays unread and is no error here; the
  // caller goes on to read it as a value.
  if (!is_null) return true;
  ++r.pos_;
  return ident(r, "ull");
}

bool Reader::TextSource::read_identifier(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  const int c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  if (c != '"') return invalid_type(r, "variant identifier");
  ++r.pos_;
  std::string_view s;
  // The name is looked up only after the string parsed cleanly.
  return string(r, r.scratch_, s) && r.lookup_name(names, s, index);
}

bool Reader::TextSource::read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  // Two spellings are accepted: the bare name, or an object with the name as its single key and
  // null as its value, such as {"name": null}.
  if (c == '"') {
    ++r.pos_;
    std::string_view s;
    return string(r, r.scratch_, s) && r.lookup_name(names, s, index);
  }
  if (c != '{') return peek_error(r, "expected value");
  if (!enter(r)) return false;
  c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  if (c != '"') return invalid_type(r, "variant identifier");
  ++r.pos_;
  std::string_view s;
  if (!string(r, r.scratch_, s) || !r.lookup_name(names, s, index)) return false;
  c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing an object");
  if (c != ':') return peek_error(r, "expected `:`");
  ++r.pos_;
  c = ws(r);
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  // invalid_type describes whatever stands in place of null, so a payload is reported as the wrong
  // type.
  if (c != 'n') return invalid_type(r, "unit");
  ++r.pos_;
  if (!ident(r, "ull")) return false;
  ++r.depth_left_;
  c = ws(r);
  if (c == '}') {
    ++r.pos_;
    return true;
  }
  // Uses error(), which places the fault at the current byte and not one past it as peek_error
  // would.
  if (c == kEof) return error(r, "EOF while parsing an object");
  return error(r, "expected value");
}

bool Reader::TextSource::next_element(Reader& r, Frame& f, bool& more) {
  int c = 0;
  bool comma = false;
  more = false;
  if (!next_item(r, f, ']', c, comma)) return false;
  if (c == ']') return comma ? peek_error(r, "trailing comma") : true;
  // Reached only after a comma, since next_item reports an end of text in the other cases itself.
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  more = true;
  return true;
}

bool Reader::TextSource::next_key(Reader& r, Frame& f, std::string_view& key, bool& more) {
  int c = 0;
  bool comma = false;
  more = false;
  if (!next_item(r, f, '}', c, comma)) return false;
  if (c == '}' && !comma) return true;
  if (c == '"') {
    ++r.pos_;
    // `key` views the source or the scratch buffer, so it lasts only until the next string is
    // read. The colon is still unread, and enter_value must follow.
    if (!string(r, r.scratch_, key)) return false;
    more = true;
    return true;
  }
  if (c == '}') return peek_error(r, "trailing comma");
  if (c == kEof) return peek_error(r, "EOF while parsing a value");
  return peek_error(r, "key must be a string");
}

bool Reader::TextSource::enter_value(Reader& r) {
  const int c = ws(r);
  if (c == ':') {
    ++r.pos_;
    return true;
  }
  if (c == kEof) return peek_error(r, "EOF while parsing an object");
  return peek_error(r, "expected `:`");
}

bool Reader::TextSource::finish(Reader& r, bool ok) {
  // Only whitespace may follow the top-level value. This is checked on success only, as after a
  // failure the rest of the text was never parsed.
  if (ok && ws(r) != kEof) {
    peek_error(r, "trailing characters");
    ok = false;
  }
  // The last chance to place an error that no enclosing container has placed, such as one from a
  // top-level scalar.
  if (!ok) fix_position(r);
  return ok;
}

}  // namespace kr::core::json
