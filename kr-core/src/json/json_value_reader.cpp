// The value reader: the Reader's source when it reads a parsed Value. Its
// messages are the text parser's without a position; the enclosing record
// of a hand-written reader gives them one.
#include <fmt/format.h>

#include <cmath>

#include "json/json_internal.hpp"
#include "json/json_sources.hpp"

namespace kr::core::json {

// Switches on the position of the alternative held by the variant, so the case numbers must follow
// its order: null, bool, int64, uint64, double, float, string, array, then object as the default.
// Both integer alternatives read the same in a message, and a float is widened so that one
// formatter serves both widths.
std::string Reader::ValueSource::describe(const Value& v) {
  const auto& x = ValueAccess::v(v);
  switch (x.index()) {
    case 0:
      return "null";
    case 1:
      return fmt::format("boolean `{}`", std::get<bool>(x));
    case 2:
      return fmt::format("integer `{}`", std::get<std::int64_t>(x));
    case 3:
      return fmt::format("integer `{}`", std::get<std::uint64_t>(x));
    case 4:
      return fmt::format("floating point `{}`", detail::display_f64(std::get<double>(x)));
    case 5:
      return fmt::format("floating point `{}`", detail::display_f64(static_cast<double>(std::get<float>(x))));
    case 6:
      return "string " + detail::debug_string(std::get<std::string>(x));
    case 7:
      return "sequence";
    default:
      return "map";
  }
}

// Hands back the result of fail, so that a read can report the mismatch and return in one
// statement.
bool Reader::ValueSource::invalid_type(Reader& r, std::string_view expected) {
  return r.fail(fmt::format("invalid type: {}, expected {}", describe(*r.cur_), expected));
}

Reader::Kind Reader::ValueSource::peek(const Reader& r) {
  switch (r.cur_->type()) {
    case Type::null:
      return Kind::null;
    case Type::boolean:
      return Kind::boolean;
    case Type::number:
      return Kind::number;
    case Type::string:
      return Kind::string;
    case Type::array:
      return Kind::array;
    case Type::object:
      return Kind::object;
  }
  // Reached only if type() gives a value outside the cases above; without it control would run off
  // the end of the function.
  return Kind::other;
}

bool Reader::ValueSource::read_bool(Reader& r, bool& out) {
  if (const bool* b = r.cur_->if_bool()) {
    out = *b;
    return true;
  }
  return invalid_type(r, "a boolean");
}

// Accepts only the unsigned alternative, up to and including max: with a max of 255, 255 is read
// and 256 is out of range.
bool Reader::ValueSource::read_u64(Reader& r, std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  const auto& x = ValueAccess::v(*r.cur_);
  if (const auto* u = std::get_if<std::uint64_t>(&x)) {
    if (*u > max) return r.fail(detail::integer_out_of_range(fmt::to_string(*u), expected));
    out = *u;
    return true;
  }
  // A signed alternative is refused whatever its value, but with the range message, since it is
  // still an integer.
  if (const auto* i = std::get_if<std::int64_t>(&x)) {
    return r.fail(detail::integer_out_of_range(fmt::to_string(*i), expected));
  }
  return invalid_type(r, expected);
}

// Sets is_unsigned only in the unsigned case, so the caller must start it at false to know which
// of u and i was filled.
bool Reader::ValueSource::read_integer(Reader& r, std::string_view expected, bool& is_unsigned, std::uint64_t& u,
                                       std::int64_t& i) {
  const auto& x = ValueAccess::v(*r.cur_);
  if (const auto* pu = std::get_if<std::uint64_t>(&x)) {
    is_unsigned = true;
    u = *pu;
    return true;
  }
  if (const auto* pi = std::get_if<std::int64_t>(&x)) {
    i = *pi;
    return true;
  }
  return invalid_type(r, expected);
}

// Integers are accepted too, and those beyond 2^53 in magnitude may be rounded: 9007199254740993
// becomes 9007199254740992.
bool Reader::ValueSource::read_f64(Reader& r, double& out) {
  const auto& x = ValueAccess::v(*r.cur_);
  switch (x.index()) {
    case 2:
      out = static_cast<double>(std::get<std::int64_t>(x));
      return true;
    case 3:
      out = static_cast<double>(std::get<std::uint64_t>(x));
      return true;
    case 4:
      out = std::get<double>(x);
      break;
    case 5:
      out = static_cast<double>(std::get<float>(x));
      break;
    default:
      return invalid_type(r, "f64");
  }
  // The integer cases have returned already, being finite by nature. On failure out holds the NaN
  // or infinity, so a caller may use it only after true.
  if (!std::isfinite(out)) {
    return r.fail(fmt::format("invalid value: floating point `{}`, expected f64", detail::display_f64(out)));
  }
  return true;
}

bool Reader::ValueSource::read_f32(Reader& r, float& out) {
  double wide = 0;
  const auto& x = ValueAccess::v(*r.cur_);
  switch (x.index()) {
    case 2:
      out = static_cast<float>(std::get<std::int64_t>(x));
      return true;
    case 3:
      out = static_cast<float>(std::get<std::uint64_t>(x));
      return true;
    case 4:
      wide = std::get<double>(x);
      break;
    case 5:
      out = std::get<float>(x);
      if (std::isfinite(out)) return true;
      wide = static_cast<double>(out);
      break;
    default:
      return invalid_type(r, "f32");
  }
  // The value must still be finite once narrowed: 1e39 is a valid double but lies beyond the
  // largest float, about 3.4e38, so it fails. The message shows the wide value, not the infinity
  // it would turn into.
  if (std::isfinite(wide) && std::isfinite(static_cast<float>(wide))) {
    out = static_cast<float>(wide);
    return true;
  }
  return r.fail(fmt::format("invalid value: floating point `{}`, expected f32", detail::display_f64(wide)));
}

bool Reader::ValueSource::read_string(Reader& r, std::string& out, std::string_view expected) {
  if (const std::string* s = r.cur_->if_string()) {
    out = *s;
    return true;
  }
  return invalid_type(r, expected);
}

bool Reader::ValueSource::read_identifier(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  if (const std::string* s = r.cur_->if_string()) return r.lookup_name(names, *s, index);
  return invalid_type(r, "variant identifier");
}

// Takes a variant as a bare name or as a map whose single key is the name and whose value is null,
// so "auto" and {"auto": null} select the same entry. For {"auto": 1} the name is looked up first,
// then the integer is reported where unit was expected.
bool Reader::ValueSource::read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  if (const std::string* s = r.cur_->if_string()) return r.lookup_name(names, *s, index);
  const Object* obj = r.cur_->if_object();
  if (!obj) return invalid_type(r, "string or map");
  if (obj->size() != 1) return r.fail("invalid value: map, expected map with a single key");
  if (!r.lookup_name(names, obj->front().key, index)) return false;
  if (obj->front().value.is_null()) return true;
  return r.fail(fmt::format("invalid type: {}, expected unit", describe(obj->front().value)));
}

bool Reader::ValueSource::begin(Reader& r, Frame& f, std::string_view expected, bool array_ok, bool object_ok) {
  const bool is_array = r.cur_->if_array() != nullptr;
  if (!(is_array && array_ok) && !(r.cur_->if_object() && object_ok)) return invalid_type(r, expected);
  // The container is kept in the frame because next_element and next_key move cur_ on to its
  // children.
  f.container = r.cur_;
  f.index = 0;
  f.array_form = is_array;
  return true;
}

bool Reader::ValueSource::next_element(Reader& r, Frame& f, bool& more) {
  const Array& a = *f.container->if_array();
  more = f.index < a.size();
  // cur_ points into the parsed tree, which must stay alive and unchanged while it is read. After
  // the last element it stays where it was.
  if (more) r.cur_ = &a[f.index++];
  return true;
}

bool Reader::ValueSource::next_key(Reader& r, Frame& f, std::string_view& key, bool& more) {
  const Object& o = *f.container->if_object();
  more = f.index < o.size();
  if (more) {
    const Member& m = o[f.index++];
    key = m.key;
    r.cur_ = &m.value;
  }
  return true;
}

// Only surplus elements of a record in array form are refused here: 5 elements for 3 declared
// fields give "invalid length 5". If ok is already false the length is not looked at, so the
// earlier error stands.
bool Reader::ValueSource::end_record(Reader& r, Frame& f, bool ok, std::size_t declared) {
  if (ok && f.array_form) {
    const std::size_t len = f.container->if_array()->size();
    if (len > declared) {
      return r.fail(fmt::format("invalid length {}, expected fewer elements in array", len));
    }
  }
  return ok;
}

}  // namespace kr::core::json
