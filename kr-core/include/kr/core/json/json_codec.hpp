#pragma once
// The JSON form of model records, described once per type.
//
// A record or enumeration is described by specialising Describe<T>; that one
// description drives all four codecs:
//
//   from_json_text<T>(bytes)   -> Result<T>            text reader ("... at line {} column {}")
//   from_json_value<T>(value)  -> Result<T>            value reader (same messages, no position)
//   to_json_pretty<T>(record)  -> Result<std::string>  files: 2 spaces per level, ": "
//   to_json_compact<T>(record) -> Result<std::string>  replies: no whitespace
//   to_json_value<T>(record)   -> Result<Value>        the record as a generic value
//
// Example:
//
//   struct Adjust { float playback_rate = 1.0f; std::optional<bool> mute; Trigger trigger; };
//   enum class Fit { cover, contain, stretch };
//
//   template <> struct kr::core::json::Describe<Adjust> {
//     static constexpr std::string_view name = "Adjust";      // "struct Adjust" in messages
//     static constexpr auto fields = std::tuple{
//         field("playbackRate", &Adjust::playback_rate),      // missing: the member's initialiser
//         field("mute", &Adjust::mute),                       // std::optional: null/absent, left out on write
//         field("trigger", &Adjust::trigger).required(),      // missing: "missing field `trigger`"
//     };                                 // .null_when_empty(): an empty optional written as null
//   };
//   template <> struct kr::core::json::Describe<Fit> {
//     static constexpr std::array names{
//         enum_name("cover", Fit::cover),
//         enum_alias("fill", Fit::cover),                     // read only; listed in messages
//         enum_name("contain", Fit::contain),
//         enum_name("stretch", Fit::stretch),
//     };
//   };
//
//   Result<Adjust> a = from_json_text<Adjust>(R"({"playbackRate": 1.5, "trigger": ...})");
//
// Field types: bool, every integer width, float, double, std::string,
// std::filesystem::path ("path string" in messages), std::vector<X>,
// std::optional<X>, std::map<std::string, X>, Value (any JSON; its objects
// are written with sorted keys), described records and enumerations.
// Records are read as an object (keys in any order, unknown keys skipped,
// repeats refused) or positionally as an array; missing keys keep the
// record's default member initialisers (a present nested record starts from
// its own defaults). null is accepted only by std::optional, which the
// writers leave out when empty.
//
// The writers fail, writing nothing, on what the readers would refuse: a
// NaN or infinity ("cannot write a non-finite float (NaN or infinity) in
// field `{}`"), a string or path that is not UTF-8 ("string contains invalid
// UTF-8 characters", "path contains invalid UTF-8 characters"). Readers
// refuse numbers beyond a float field's finite range ("invalid value:
// floating point `1e39`, expected f32").
//
// Escape hatches:
// - a whole type: specialise Codec<T> with
//     static bool read(Reader&, T&);  static bool write(Writer&, const T&);
//   returning false after recording an error. Readers use the Reader's
//   primitives (json_reader.hpp: peek, read_string, begin_record/next_key/enter_value/
//   end_record, read_variant, ...) or read the whole value with
//   Reader::read_value and decode parts of it with read_from_value<X>.
//   Errors of their own (Reader::fail, unpositioned) get the position of the
//   container being closed next: fail before end_object/end_array to place
//   them just after it, after it to place them at the enclosing record's
//   end (as a record's own "missing field" is placed). A tagged record reads
//   its tag with read_identifier and holds the other members as Values
//   (tests/support/json_test_records.hpp shows one). Writers use the
//   Writer's begin_object/key/end_object (json_writer.hpp) and Codec<X>::write.
// - one field: field("x", &R::x).with<MyFieldCodec>() with the same two
//   functions for the member's type.
//
// Why a hand-written tokenizer: the messages must name exactly what was found
// and where ("invalid type: string \"x\", expected u32 at line 3 column 14"),
// objects must refuse repeated keys, enumerations need the one-key-object
// form, and records read straight from the bytes without building a tree.
// No packaged JSON library does all of that.

#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kr/core/json/json.hpp"
#include "kr/core/json/json_reader.hpp"
#include "kr/core/json/json_writer.hpp"
#include "kr/core/model/error.hpp"

namespace kr::core::json {

template <class T>
struct Describe;  // specialised per record and enumeration

template <class T>
struct Codec;  // the reader and writer of one type; specialise for hand-written ones

// ---------------------------------------------------------------- descriptions

template <class C, class M, class FieldCodec = Codec<M>>
struct Field {
  using Class = C;
  using MemberType = M;
  using CodecType = FieldCodec;
  std::string_view key;
  M C::*member;
  bool is_required = false;
  bool null_if_empty = false;

  // Missing: "missing field `{key}`" instead of the default.
  constexpr Field required() const {
    Field f = *this;
    f.is_required = true;
    return f;
  }
  // An empty std::optional is written as null instead of being left out
  // (status replies that always carry the key).
  constexpr Field null_when_empty() const {
    Field f = *this;
    f.null_if_empty = true;
    return f;
  }
  template <class OtherCodec>
  constexpr Field<C, M, OtherCodec> with() const {
    return {key, member, is_required, null_if_empty};
  }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member, false, false};
}

template <class E>
struct EnumName {
  std::string_view name;
  E value;
  bool alias = false;
};

// A canonical name: read, and written for `value`.
template <class E>
constexpr EnumName<E> enum_name(std::string_view name, E value) {
  return {name, value, false};
}
// Another name that reads as `value`; never written.
template <class E>
constexpr EnumName<E> enum_alias(std::string_view name, E value) {
  return {name, value, true};
}

// ---------------------------------------------------------------- codecs

namespace detail {

template <class T>
concept DescribedRecord = requires { Describe<T>::fields; };
template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { Describe<T>::names; };

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// "struct Name"; `Describe<T>::expecting` replaces it when given.
template <class T>
const std::string& record_expecting() {
  static const std::string text = [] {
    if constexpr (requires { Describe<T>::expecting; }) {
      return std::string(Describe<T>::expecting);
    } else {
      return "struct " + std::string(Describe<T>::name);
    }
  }();
  return text;
}

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t given, std::string_view expecting, std::size_t count);

}  // namespace detail

template <>
struct Codec<bool> {
  static bool read(Reader& in, bool& out) { return in.read_bool(out); }
  static bool write(Writer& w, bool v) {
    w.write_bool(v);
    return true;
  }
};

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> {
  static bool read(Reader& in, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t v = 0;
      if (!in.read_i64(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::integer_name<T>()))
        return false;
      out = static_cast<T>(v);
    } else {
      std::uint64_t v = 0;
      if (!in.read_u64(v, std::numeric_limits<T>::max(), detail::integer_name<T>())) return false;
      out = static_cast<T>(v);
    }
    return true;
  }
  static bool write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>) {
      w.write_i64(v);
    } else {
      w.write_u64(v);
    }
    return true;
  }
};

template <>
struct Codec<float> {
  static bool read(Reader& in, float& out) { return in.read_f32(out); }
  static bool write(Writer& w, float v) { return w.write_f32(v); }
};

template <>
struct Codec<double> {
  static bool read(Reader& in, double& out) { return in.read_f64(out); }
  static bool write(Writer& w, double v) { return w.write_f64(v); }
};

template <>
struct Codec<std::string> {
  static bool read(Reader& in, std::string& out) { return in.read_string(out, "a string"); }
  static bool write(Writer& w, const std::string& v) { return w.write_string(v); }
};

template <>
struct Codec<std::filesystem::path> {
  static bool read(Reader& in, std::filesystem::path& out);
  static bool write(Writer& w, const std::filesystem::path& v) { return w.write_path(v); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& in, Value& out) { return in.read_value(out); }
  static bool write(Writer& w, const Value& v) {
    w.write_value(v);
    return true;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& in, std::optional<T>& out) {
    bool is_null = false;
    if (!in.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::read(in, *out);
  }
  static bool write(Writer& w, const std::optional<T>& v) {
    if (!v) {
      w.write_null();
      return true;
    }
    return Codec<T>::write(w, *v);
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static bool read(Reader& in, std::vector<T, A>& out) {
    out.clear();
    Reader::Frame f;
    if (!in.begin_array(f, "a sequence")) return false;
    bool ok = true;
    for (;;) {
      bool more = false;
      if (!(ok = in.next_element(f, more)) || !more) break;
      out.emplace_back();
      if (!(ok = Codec<T>::read(in, out.back()))) break;
    }
    return in.end_array(f, ok);
  }
  static bool write(Writer& w, const std::vector<T, A>& v) {
    Writer::Frame f;
    w.begin_array(f);
    for (const auto& e : v) {
      w.element(f);
      if (!Codec<T>::write(w, e)) return false;
    }
    w.end_array(f);
    return true;
  }
};

template <class T, class Cmp, class A>
struct Codec<std::map<std::string, T, Cmp, A>> {
  static bool read(Reader& in, std::map<std::string, T, Cmp, A>& out) {
    out.clear();
    Reader::Frame f;
    if (!in.begin_object(f, "a map")) return false;
    bool ok = true;
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!(ok = in.next_key(f, key, more)) || !more) break;
      T& slot = out[std::string(key)];
      slot = T{};
      if (!(ok = in.enter_value(f)) || !(ok = Codec<T>::read(in, slot))) break;
    }
    return in.end_object(f, ok);
  }
  static bool write(Writer& w, const std::map<std::string, T, Cmp, A>& v) {
    Writer::Frame f;
    w.begin_object(f);
    for (const auto& [k, e] : v) {
      w.key(f, k);
      if (!Codec<T>::write(w, e)) return false;
    }
    w.end_object(f);
    return true;
  }
};

template <detail::DescribedEnum E>
struct Codec<E> {
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<E>::names)>>;
  static constexpr std::array<std::string_view, count> names = [] {
    std::array<std::string_view, count> n{};
    for (std::size_t i = 0; i < count; ++i) n[i] = Describe<E>::names[i].name;
    return n;
  }();

  static bool read(Reader& in, E& out) {
    std::size_t i = 0;
    if (!in.read_variant(names, i)) return false;
    out = Describe<E>::names[i].value;
    return true;
  }
  static bool write(Writer& w, E v) {
    for (const auto& n : Describe<E>::names) {
      if (!n.alias && n.value == v) {
        return w.write_string(n.name);
      }
    }
    return w.fail("invalid value: enumeration value without a name");
  }
};

template <detail::DescribedRecord T>
struct Codec<T> {
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Describe<T>::fields)>>;
  static_assert(count > 0, "a described record needs at least one field");

  static bool read(Reader& in, T& out) {
    out = T{};
    Reader::Frame f;
    if (!in.begin_record(f, detail::record_expecting<T>())) return false;
    const bool ok = f.array_form ? read_positional(in, f, out) : read_keyed(in, f, out);
    return in.end_record(f, ok, count);
  }

  static bool write(Writer& w, const T& v) {
    Writer::Frame f;
    w.begin_object(f);
    const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (write_field<I>(w, f, v) && ...);
    }(std::make_index_sequence<count>{});
    if (!ok) return false;
    w.end_object(f);
    return true;
  }

 private:
  template <std::size_t I>
  using FieldAt = std::remove_cvref_t<decltype(std::get<I>(Describe<T>::fields))>;

  template <std::size_t I>
  static bool read_field(Reader& in, T& out) {
    constexpr auto& fd = std::get<I>(Describe<T>::fields);
    return FieldAt<I>::CodecType::read(in, out.*(fd.member));
  }

  template <std::size_t I>
  static bool write_field(Writer& w, Writer::Frame& f, const T& v) {
    constexpr auto& fd = std::get<I>(Describe<T>::fields);
    const auto& m = v.*(fd.member);
    if constexpr (requires { m.has_value(); }) {
      if (!m.has_value() && !fd.null_if_empty) return true;
    }
    w.key(f, fd.key);
    return FieldAt<I>::CodecType::write(w, m);
  }

  static constexpr std::array<std::string_view, count> keys = [] {
    std::array<std::string_view, count> k{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((k[I] = std::get<I>(Describe<T>::fields).key), ...);
    }(std::make_index_sequence<count>{});
    return k;
  }();
  static constexpr std::array<bool, count> required = [] {
    std::array<bool, count> r{};
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((r[I] = std::get<I>(Describe<T>::fields).is_required), ...);
    }(std::make_index_sequence<count>{});
    return r;
  }();

  static bool read_index(std::size_t i, Reader& in, T& out) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool ok = false;
      (void)((i == I ? (ok = read_field<I>(in, out), true) : false) || ...);
      return ok;
    }(std::make_index_sequence<count>{});
  }

  static bool read_keyed(Reader& in, Reader::Frame& f, T& out) {
    std::bitset<count> seen;
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!in.next_key(f, key, more)) return false;
      if (!more) break;
      std::size_t i = 0;
      while (i < count && keys[i] != key) ++i;
      if (i == count) {
        if (!in.enter_value(f) || !in.skip_value()) return false;
        continue;
      }
      if (seen[i]) return in.fail(detail::duplicate_field(key));
      seen[i] = true;
      if (!in.enter_value(f) || !read_index(i, in, out)) return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (required[i] && !seen[i]) return in.fail(detail::missing_field(keys[i]));
    }
    return true;
  }

  static bool read_positional(Reader& in, Reader::Frame& f, T& out) {
    for (std::size_t i = 0; i < count; ++i) {
      bool more = false;
      if (!in.next_element(f, more)) return false;
      if (!more) {
        for (std::size_t j = i; j < count; ++j) {
          if (required[j]) return in.fail(detail::invalid_length(i, detail::record_expecting<T>(), count));
        }
        return true;
      }
      if (!read_index(i, in, out)) return false;
    }
    return true;
  }
};

// Decodes `v` as T inside a hand-written reader; an error is recorded on
// `in` without a position, so the enclosing record gives it one.
template <class T>
bool read_from_value(Reader& in, const Value& v, T& out) {
  Reader sub = Reader::value(v);
  if (Codec<T>::read(sub, out)) return true;
  return in.fail(sub.finish(false)->message);
}

// ---------------------------------------------------------------- entry points

template <class T>
Result<T> from_json_text(std::string_view text) {
  Reader in = Reader::text(text);
  T out{};
  const bool ok = Codec<T>::read(in, out);
  if (auto err = in.finish(ok)) return std::unexpected(std::move(*err));
  return out;
}

template <class T>
Result<T> from_json_value(const Value& v) {
  Reader in = Reader::value(v);
  T out{};
  const bool ok = Codec<T>::read(in, out);
  if (auto err = in.finish(ok)) return std::unexpected(std::move(*err));
  return out;
}

namespace detail {
template <class T>
Result<std::string> write_text(const T& v, Writer::Layout layout, std::size_t expected_size) {
  Writer w(layout);
  // A little beyond the guess, so that a document that grew a little is
  // not copied into twice the room at its end.
  if (expected_size > 0) w.reserve(expected_size + expected_size / 16 + 4096);
  if (!Codec<T>::write(w, v)) return fail(w.error());
  return w.take_text();
}
}  // namespace detail

// `expected_size`, when known (the size of the document's last text, say),
// saves the copies a growing text makes.
template <class T>
Result<std::string> to_json_pretty(const T& v, std::size_t expected_size = 0) {
  return detail::write_text(v, Writer::Layout::pretty, expected_size);
}

// The pretty text of `v` handed to `sink` in pieces of about `chunk` bytes
// as it is written, for a document that goes straight into a file. Fails as
// to_json_pretty does; the pieces handed over until then are the start of
// the text.
template <class T>
Result<void> write_json_pretty(const T& v, const Writer::Sink& sink, std::size_t chunk = std::size_t{1} << 20) {
  Writer w(Writer::Layout::pretty);
  w.stream_to(sink, chunk);
  if (!Codec<T>::write(w, v)) return fail(w.error());
  w.finish_stream();
  return {};
}

template <class T>
Result<std::string> to_json_compact(const T& v, std::size_t expected_size = 0) {
  return detail::write_text(v, Writer::Layout::compact, expected_size);
}

template <class T>
Result<Value> to_json_value(const T& v) {
  Writer w(Writer::Layout::value);
  if (!Codec<T>::write(w, v)) return fail(w.error());
  return w.take_value();
}

}  // namespace kr::core::json

namespace kr::core {
using json::from_json_text;
using json::from_json_value;
using json::to_json_compact;
using json::to_json_pretty;
using json::to_json_value;
using json::write_json_pretty;
}  // namespace kr::core
