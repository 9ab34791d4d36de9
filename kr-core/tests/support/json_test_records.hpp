/*
 * Gives the codecs small plain structs to work on and ties each one to JSON. Most records have a
 * Describe table pairing key strings with member pointers, and the enums have tables of names, so
 * reading and writing walk the same table. Tagged goes another way: its own Codec picks out the
 * tag, keeps the other members in a generic Value, and decodes that through DayFields or
 * WeekFields once the tag is known. The jt types must come before the specializations, which take
 * their member pointers.
 */
#pragma once
// Small records that exercise every kind of field the JSON codecs know.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/json/json_codec.hpp"

namespace jt {

// The JSON spellings come from the names table in Describe<Style>, not from these identifiers.
enum class Style { system, transparent, acrylic, blur, solid };

struct Inner {
  bool enabled = true;
  std::uint8_t level = 3;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Only `id` is marked required in the Describe table. The other scalars carry non-zero defaults,
// so a value left alone can be told from one read as zero.
struct Sample {
  std::string id;
  bool enabled = true;
  std::uint8_t level = 3;
  float ratio = 0.65f;
  std::optional<std::string> note;
  std::vector<std::uint32_t> ids;
  Style style = Style::system;
  Inner inner;
  std::filesystem::path path;
  std::optional<Style> fit;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// One member for each integer width and sign, plus both floating types, so limits such as 255 for
// u8 and -128 for i8 can be tried one at a time.
struct Numbers {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  float f32 = 0;
  double f64 = 0;
  friend bool operator==(const Numbers&, const Numbers&) = default;
};

// A required key after defaulted ones, for the positional form.
struct Rule {
  std::string id;
  std::string name;
  bool on = true;
  Inner inner;
  std::uint32_t count = 0;
  friend bool operator==(const Rule&, const Rule&) = default;
};

struct Bag {
  // A std::map iterates in key order, whatever order the keys were inserted in.
  std::map<std::string, std::uint8_t> levels;
  kr::core::json::Value extra;
  std::vector<Inner> inners;
  std::vector<std::optional<float>> maybe;
  friend bool operator==(const Bag&, const Bag&) = default;
};

// A record whose kind is named by a tag key beside its own keys, read by a
// hand-written codec on top of the generic value.
enum class TagKind { day, week };
// `kind` decides which of the other two members counts. The writer emits only that one, so a value
// of kind day with a filled `days` would not come back equal.
struct Tagged {
  TagKind kind = TagKind::day;
  std::uint8_t day = 0;
  std::vector<std::uint8_t> days;
  friend bool operator==(const Tagged&, const Tagged&) = default;
};
// Decode target for the keys left over once the tag says day; the result is copied into Tagged.
struct DayFields {
  std::uint8_t day = 0;
};
struct WeekFields {
  std::vector<std::uint8_t> days;
};
// "#rrggbb" held as a number, through a codec of its own for one field.
struct Swatch {
  std::string name;
  std::uint32_t rgb = 0;
  friend bool operator==(const Swatch&, const Swatch&) = default;
};
// Converts between the number and its text form: "#0a141e" is read as 0x0a141e, which is 660510.
struct HexColor {
  static bool read(kr::core::json::Reader& in, std::uint32_t& out) {
    std::string s;
    if (!in.read_string(s, "a colour")) return false;
    // Seven characters are the hash sign and six digits; the hash is cut off before the conversion
    // in base 16.
    if (s.size() != 7 || s[0] != '#') return in.fail("invalid value: colour `" + s + "`");
    out = static_cast<std::uint32_t>(std::stoul(s.substr(1), nullptr, 16));
    return true;
  }
  static bool write(kr::core::json::Writer& w, std::uint32_t v) {
    // Room for the hash, six digits and the closing zero, which fits values up to 0xffffff.
    // Padding keeps small ones at full length: 255 becomes "#0000ff".
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(v));
    w.write_string(buf);
    return true;
  }
};

// Places a Tagged inside a described record, so the hand-written codec also runs as a field of
// another type.
struct Holder {
  std::string name;
  Tagged when;
  friend bool operator==(const Holder&, const Holder&) = default;
};

}  // namespace jt

namespace kr::core::json {

template <>
struct Describe<jt::Style> {
  // Two spellings lead to acrylic: its own name and "blurDark", which is entered as an alias.
  static constexpr std::array names{
      enum_name("system", jt::Style::system),   enum_name("transparent", jt::Style::transparent),
      enum_name("acrylic", jt::Style::acrylic), enum_alias("blurDark", jt::Style::acrylic),
      enum_name("blur", jt::Style::blur),       enum_name("solid", jt::Style::solid),
  };
};

template <>
struct Describe<jt::Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("enabled", &jt::Inner::enabled), field("level", &jt::Inner::level)};
};

template <>
struct Describe<jt::Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::tuple{
      field("id", &jt::Sample::id).required(), field("enabled", &jt::Sample::enabled),
      field("level", &jt::Sample::level),      field("ratio", &jt::Sample::ratio),
      field("note", &jt::Sample::note),        field("ids", &jt::Sample::ids),
      field("style", &jt::Sample::style),      field("inner", &jt::Sample::inner),
      field("path", &jt::Sample::path),        field("fit", &jt::Sample::fit),
  };
};

template <>
struct Describe<jt::Numbers> {
  static constexpr std::string_view name = "Numbers";
  static constexpr auto fields = std::tuple{
      field("u8", &jt::Numbers::u8),   field("u16", &jt::Numbers::u16), field("u32", &jt::Numbers::u32),
      field("u64", &jt::Numbers::u64), field("i8", &jt::Numbers::i8),   field("i16", &jt::Numbers::i16),
      field("i32", &jt::Numbers::i32), field("i64", &jt::Numbers::i64), field("f32", &jt::Numbers::f32),
      field("f64", &jt::Numbers::f64),
  };
};

template <>
struct Describe<jt::Rule> {
  static constexpr std::string_view name = "Rule";
  // `inner` is required although the struct gives it a default and three fields without that mark
  // stand before it.
  static constexpr auto fields = std::tuple{
      field("id", &jt::Rule::id),       field("name", &jt::Rule::name),
      field("on", &jt::Rule::on),       field("inner", &jt::Rule::inner).required(),
      field("count", &jt::Rule::count),
  };
};

template <>
struct Describe<jt::Bag> {
  static constexpr std::string_view name = "Bag";
  static constexpr auto fields = std::tuple{field("levels", &jt::Bag::levels), field("extra", &jt::Bag::extra),
                                            field("inners", &jt::Bag::inners), field("maybe", &jt::Bag::maybe)};
};

template <>
struct Describe<jt::TagKind> {
  // The order must match Codec<jt::Tagged>::tags, because read uses the index found there to pick
  // an entry here: day is 0, week is 1.
  static constexpr std::array names{enum_name("day", jt::TagKind::day), enum_name("week", jt::TagKind::week)};
};

template <>
struct Describe<jt::DayFields> {
  static constexpr std::string_view name = "Day";
  static constexpr std::string_view expecting = "struct variant Tagged::Day";
  static constexpr auto fields = std::tuple{field("day", &jt::DayFields::day).required()};
};

template <>
struct Describe<jt::WeekFields> {
  static constexpr std::string_view name = "Week";
  static constexpr std::string_view expecting = "struct variant Tagged::Week";
  // `days` is not marked required, unlike `day` in the other variant.
  static constexpr auto fields = std::tuple{field("days", &jt::WeekFields::days)};
};

// The tag may stand anywhere among the keys: it is read where it stands,
// the other members are held until the record ends and then decoded as the
// tag's variant.
template <>
struct Codec<jt::Tagged> {
  // read_identifier reports its match as an index into this array.
  static constexpr std::array<std::string_view, 2> tags{"day", "week"};

  // Works in two passes, since the tag may come last. In {"days":[1,2],"kind":"week"} the list is
  // first stored in `rest`, then the tag becomes 1, and only then is `rest` decoded as WeekFields.
  static bool read(Reader& in, jt::Tagged& out) {
    Reader::Frame f;
    if (!in.begin_record(f, "internally tagged enum Tagged")) return false;
    // Means nothing until have_tag is set, because 0 is also the index of day.
    std::size_t tag = 0;
    bool have_tag = false;
    // Takes the same form as the input, so the variant's reader sees keys for an object and
    // positions for an array.
    Value rest = f.array_form ? Value::array() : Value::object();
    const bool ok = f.array_form ? read_elements(in, f, tag, have_tag, rest) : read_members(in, f, tag, have_tag, rest);
    // Placed just after this record, as the record's own errors are.
    if (ok && !have_tag) in.fail("missing field `kind`");
    if (!(f.array_form ? in.end_array(f, ok && have_tag) : in.end_object(f, ok && have_tag))) {
      return false;
    }
    // Errors of the variant's keys are placed at the enclosing record.
    out = jt::Tagged{};
    // `out` was just reset, so the member of the other kind keeps its default and nothing from an
    // earlier read remains.
    out.kind = Describe<jt::TagKind>::names[tag].value;
    if (out.kind == jt::TagKind::day) {
      jt::DayFields d;
      if (!read_from_value(in, rest, d)) return false;
      out.day = d.day;
    } else {
      jt::WeekFields w;
      if (!read_from_value(in, rest, w)) return false;
      out.days = std::move(w.days);
    }
    return true;
  }

  // Returns true at the end of the object even when no tag was seen; the caller checks have_tag.
  static bool read_members(Reader& in, Reader::Frame& f, std::size_t& tag, bool& have_tag, Value& rest) {
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!in.next_key(f, key, more)) return false;
      if (!more) return true;
      if (key == "kind") {
        // Only a repeated tag is caught here. Other repeated keys all go into `rest` and are left
        // to the variant's reader.
        if (have_tag) return in.fail("duplicate field `kind`");
        if (!in.enter_value(f) || !in.read_identifier(tags, tag)) return false;
        have_tag = true;
        continue;
      }
      // The key is a view, so it is copied into a string of its own. The member is added first and
      // its value is then read in place.
      rest.if_object()->push_back(Member{std::string(key), Value()});
      if (!in.enter_value(f) || !in.read_value(rest.if_object()->back().value)) return false;
    }
  }

  // In the array form the tag has to be the first element: ["week",[1,2]] gives tag 1 and leaves
  // [[1,2]] in `rest`. An empty array returns true without a tag, which read reports as a missing
  // field.
  static bool read_elements(Reader& in, Reader::Frame& f, std::size_t& tag, bool& have_tag, Value& rest) {
    bool more = false;
    if (!in.next_element(f, more)) return false;
    if (!more) return true;
    if (!in.read_identifier(tags, tag)) return false;
    have_tag = true;
    for (;;) {
      if (!in.next_element(f, more)) return false;
      if (!more) return true;
      rest.push_back(Value());
      if (!in.read_value(rest.if_array()->back())) return false;
    }
  }

  // Puts the tag first and then the one member that belongs to it, as in
  // {"kind":"week","days":[1,2]}.
  static bool write(Writer& w, const jt::Tagged& v) {
    Writer::Frame f;
    w.begin_object(f);
    w.key(f, "kind");
    Codec<jt::TagKind>::write(w, v.kind);
    if (v.kind == jt::TagKind::day) {
      w.key(f, "day");
      Codec<std::uint8_t>::write(w, v.day);
    } else {
      w.key(f, "days");
      Codec<std::vector<std::uint8_t>>::write(w, v.days);
    }
    w.end_object(f);
    return true;
  }
};

template <>
struct Describe<jt::Swatch> {
  static constexpr std::string_view name = "Swatch";
  // `with` swaps the codec for this field alone; other std::uint32_t fields stay numbers.
  static constexpr auto fields =
      std::tuple{field("name", &jt::Swatch::name), field("rgb", &jt::Swatch::rgb).with<jt::HexColor>()};
};

template <>
struct Describe<jt::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields =
      std::tuple{field("name", &jt::Holder::name), field("when", &jt::Holder::when).required()};
};

}  // namespace kr::core::json
