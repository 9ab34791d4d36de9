// The writers: compact and pretty text, and generic values, from the same
// calls. They refuse what the readers would refuse, so a written file always
// reads back.
#include "kr/core/json/json_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/json_internal.hpp"
#include "json/json_sources.hpp"
#include "kr/core/model/path_text.hpp"

namespace kr::core::json {

// At least doubles the buffer, so many small pieces cost few reallocations. The size of out_ is
// its usable room and len_ the part that is filled, so bytes past len_ must not be read.
void Writer::grow(std::size_t bytes) {
  const std::size_t size = std::max({out_.size() * 2, len_ + bytes, std::size_t{256}});
  // The new bytes are written before they are read: no need to clear them.
  out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
}

// Pieces are written in place right after their room is made, so the text
// is handed to a sink only here, before any room is given out.
void Writer::make_room(std::size_t bytes) {
  // Emptying the buffer first means that, with a sink, it grows only for a piece larger than the
  // whole buffer. Without a sink all text stays here until take_text.
  if (sink_ && len_ > 0) {
    sink_(std::string_view(out_.data(), len_));
    len_ = 0;
  }
  if (out_.size() - len_ < bytes) grow(bytes);
}

// The pointer is good only until room is next asked for, since that may move the buffer or hand
// out its text. len_ is left alone: the caller advances it after writing.
inline char* Writer::room(std::size_t bytes) {
  if (out_.size() - len_ < bytes) make_room(bytes);
  return out_.data() + len_;
}

inline void Writer::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  len_ += s.size();
}

inline void Writer::put(char c) {
  *room(1) = c;
  ++len_;
}

// bytes is a total, not an addition. len_ never exceeds the buffer size, so the subtraction cannot
// wrap, and grow adds len_ back to reach at least bytes.
void Writer::reserve(std::size_t bytes) {
  if (out_.size() < bytes) grow(bytes - len_);
}

// chunk sets the buffer size, not a limit on what the sink receives: a call gets whatever has
// gathered when the next piece does not fit, and may end in the middle of a string.
void Writer::stream_to(Sink sink, std::size_t chunk) {
  sink_ = std::move(sink);
  reserve(chunk);
}

// Must be called after the last write, because make_room hands text over only when more room is
// needed and the tail would otherwise stay in the buffer.
void Writer::finish_stream() {
  if (sink_ && len_ > 0) sink_(std::string_view(out_.data(), len_));
  len_ = 0;
}

std::string Writer::take_text() {
  // Cuts off the unfilled bytes that grow left behind the text.
  out_.resize(len_);
  len_ = 0;
  return std::move(out_);
}

// A line break and the indentation of the current level, at `at`, which
// has room for 1 + 2 * depth_ bytes.
inline char* Writer::put_newline_indent(char* at) const {
  const std::size_t width = static_cast<std::size_t>(depth_) * 2;
  *at = '\n';
  std::memset(at + 1, ' ', width);
  return at + 1 + width;
}

// The closing bracket of an object or array, on a line of its own unless
// it is empty.
void Writer::close(const Frame& f, char bracket) {
  // Enough for a line break, the indentation and the bracket. The callers have lowered depth_
  // already, so the bracket lines up with the line that opened the container.
  char* at = room(2 + static_cast<std::size_t>(depth_) * 2);
  if (!f.first && layout_ == Layout::pretty) at = put_newline_indent(at);
  *at++ = bracket;
  len_ = static_cast<std::size_t>(at - out_.data());
}

void Writer::put_f32(float f) {
  char* at = room(detail::max_number_text);
  len_ = static_cast<std::size_t>(detail::put_f32(at, f) - out_.data());
}

void Writer::put_f64(double d) {
  char* at = room(detail::max_number_text);
  len_ = static_cast<std::size_t>(detail::put_f64(at, d) - out_.data());
}

// Copies runs of plain bytes between escapes. For a"b the first run ends at 1: a is copied, the
// quotation mark is escaped, the next run starts at 2 and reaches the end, and b is copied after
// the loop.
inline void Writer::put_quoted(std::string_view s) {
  std::size_t plain = detail::plain_run(s, 0);
  if (plain == s.size()) {
    // Nothing to escape: the whole string in one copy.
    char* at = room(s.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, s.data(), s.size());
    at[s.size() + 1] = '"';
    len_ += s.size() + 2;
    return;
  }
  put('"');
  std::size_t start = 0;
  while (plain < s.size()) {
    put(s.substr(start, plain - start));
    char escape[6];
    put(detail::escape_of(static_cast<unsigned char>(s[plain]), escape));
    start = plain + 1;
    plain = detail::plain_run(s, start);
  }
  put(s.substr(start));
  put('"');
}

// Where the next value goes in value layout: the root while no container is open, otherwise the
// place that key or element has just added. One of these must therefore come before each value
// inside a container.
Value& Writer::slot() {
  if (open_.empty()) return root_;
  return *next_;
}

void Writer::begin_object(Frame& f) {
  f.first = true;
  if (layout_ == Layout::value) {
    Value& v = slot();
    v = Value::object();
    // The pointer stays valid because a parent gets no new member or element, which could move its
    // storage, until the child is closed and popped.
    open_.push_back(&v);
    return;
  }
  put('{');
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
  const bool pretty = layout_ == Layout::pretty;
  // The comma, line break, indentation and opening quotation mark in one
  // go; then the key and what follows it.
  char* at = room(2 + static_cast<std::size_t>(depth_) * 2 + 1);
  if (!f.first) *at++ = ',';
  f.first = false;
  if (pretty) at = put_newline_indent(at);
  // The length must be up to date before put_quoted, which asks for room itself and may hand the
  // text to the sink.
  len_ = static_cast<std::size_t>(at - out_.data());
  put_quoted(key);
  if (pretty) {
    put(std::string_view(": ", 2));
  } else {
    put(':');
  }
}

void Writer::end_object(Frame& f) {
  if (layout_ == Layout::value) {
    open_.pop_back();
    return;
  }
  --depth_;
  close(f, '}');
}

void Writer::begin_array(Frame& f) {
  f.first = true;
  if (layout_ == Layout::value) {
    Value& v = slot();
    v = Value::array();
    open_.push_back(&v);
    return;
  }
  put('[');
  ++depth_;
}

void Writer::element(Frame& f) {
  if (layout_ == Layout::value) {
    Array& a = *open_.back()->if_array();
    a.emplace_back();
    next_ = &a.back();
    return;
  }
  char* at = room(2 + static_cast<std::size_t>(depth_) * 2);
  if (!f.first) *at++ = ',';
  f.first = false;
  if (layout_ == Layout::pretty) at = put_newline_indent(at);
  len_ = static_cast<std::size_t>(at - out_.data());
}

void Writer::end_array(Frame& f) {
  if (layout_ == Layout::value) {
    open_.pop_back();
    return;
  }
  --depth_;
  close(f, ']');
}

void Writer::write_null() {
  if (layout_ == Layout::value) {
    slot() = Value();
  } else {
    put("null");
  }
}

void Writer::write_bool(bool b) {
  if (layout_ == Layout::value) {
    slot() = Value(b);
  } else {
    put(b ? std::string_view("true") : std::string_view("false"));
  }
}

void Writer::write_u64(std::uint64_t u) {
  if (layout_ == Layout::value) {
    slot() = Value(static_cast<unsigned long long>(u));
    return;
  }
  // 24 bytes hold the longest 64-bit integer, which takes 20 characters, so to_chars cannot run
  // out of space.
  char* at = room(24);
  len_ = static_cast<std::size_t>(std::to_chars(at, at + 24, u).ptr - out_.data());
}

void Writer::write_i64(std::int64_t i) {
  if (layout_ == Layout::value) {
    slot() = Value(static_cast<long long>(i));
    return;
  }
  char* at = room(24);
  len_ = static_cast<std::size_t>(std::to_chars(at, at + 24, i).ptr - out_.data());
}

// Keeps the first error; later ones are usually its consequences.
bool Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

namespace {
// The key is the last one passed to key(), so a bad number in a plain array is reported under the
// name of that array. It is empty when no key has been written.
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
    put_f32(f);
  }
  return true;
}

bool Writer::write_f64(double d) {
  if (!std::isfinite(d)) return fail(non_finite(last_key_));
  if (layout_ == Layout::value) {
    slot() = Value(d);
  } else {
    put_f64(d);
  }
  return true;
}

void Writer::put_string(std::string_view s) {
  if (layout_ == Layout::value) {
    slot() = Value(s);
  } else {
    put_quoted(s);
  }
}

bool Writer::write_string(std::string_view s) {
  if (!detail::valid_utf8(s)) return fail("string contains invalid UTF-8 characters");
  put_string(s);
  return true;
}

bool Writer::write_path(const std::filesystem::path& p) {
  const std::string s = utf8_from_path(p);
  if (!detail::valid_utf8(s)) return fail("path contains invalid UTF-8 characters");
  put_string(s);
  return true;
}

// Writes a parsed or built Value through the same calls as typed data. In value layout it is a
// plain copy: key order, repeated keys, non-finite floats and strings are left as they are, since
// the treatment below applies to text only.
void Writer::write_value(const Value& v) {
  if (layout_ == Layout::value) {
    slot() = v;
    return;
  }
  const auto& x = ValueAccess::v(v);
  switch (x.index()) {
    case 0:
      write_null();
      return;
    case 1:
      write_bool(std::get<bool>(x));
      return;
    case 2:
      write_i64(std::get<std::int64_t>(x));
      return;
    case 3:
      write_u64(std::get<std::uint64_t>(x));
      return;
    case 4:
      // JSON text has no NaN or infinity. A generic value turns them into null here, where
      // write_f64 and write_f32 fail, because this method has no result to report an error with.
      if (std::isfinite(std::get<double>(x))) {
        put_f64(std::get<double>(x));
      } else {
        write_null();
      }
      return;
    case 5:
      if (std::isfinite(std::get<float>(x))) {
        put_f32(std::get<float>(x));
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
    default:
      break;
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
    // The sort must be stable: equal keys keep their insertion order, so the last of a run is the
    // latest. Members b=1, a=2, b=3 become b=1 and b=3 after a=2, and only a=2 and b=3 are
    // written.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      // A repeated key is written once, with its last value.
      if (i + 1 < sorted.size() && sorted[i + 1]->key == sorted[i]->key) continue;
      key(f, sorted[i]->key);
      write_value(sorted[i]->value);
    }
  }
  end_object(f);
}

}  // namespace kr::core::json
