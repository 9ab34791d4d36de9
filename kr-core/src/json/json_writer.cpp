// The writers: compact and pretty text, and generic values, from the same
// calls. They refuse what the readers would refuse, so a written file always
// reads back.
#include "kr/core/json/json_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/json_internal.hpp"
#include "json/json_sources.hpp"
#include "kr/core/model/path_text.hpp"

namespace kr::core::json {

void Writer::newline_indent() {
  // One append of a line break and the indentation, for all but the deepest.
  static constexpr std::string_view line_breaks =
      "\n                                                                "
      "                                                                ";
  static_assert(line_breaks.find_first_not_of(' ', 1) == std::string_view::npos);
  const std::size_t width = static_cast<std::size_t>(depth_) * 2;
  if (width < line_breaks.size()) {
    out_.append(line_breaks.data(), width + 1);
  } else {
    out_.push_back('\n');
    out_.append(width, ' ');
  }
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
  const std::string s = utf8_from_path(p);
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
