/*
 * Supplies the default schedule and translates rule triggers to and from JSON, where a tag member
 * names the kind of trigger and the remaining members are its fields. Reading buffers the whole
 * value, finds the tag, and passes what is left to the reader of the chosen variant. Writing goes
 * the other way and puts the tag first. Errors travel through the reader's fail call and a false
 * return.
 */
#include "kr/core/model/schedule_model.hpp"

#include <array>
#include <string_view>

namespace kr::core {

ScheduleConfig default_schedule() { return ScheduleConfig{}; }

}  // namespace kr::core

namespace kr::core::json {

namespace {

// The tag strings in the order of the variant's alternatives.
enum class TriggerType : std::uint8_t { exactDate, annualDate, monthlyDay, weekdays };

constexpr std::string_view kTagKey = "triggerType";
constexpr std::string_view kExpecting = "internally tagged enum RuleTrigger";

}  // namespace

template <>
struct Describe<TriggerType> {
  // Writing picks the tag from this table by the variant's index, so the entries must stay in the
  // order of the alternatives; swapping two would save rules under the wrong tag.
  static constexpr std::array names{
      enum_name("exactDate", TriggerType::exactDate),
      enum_name("annualDate", TriggerType::annualDate),
      enum_name("monthlyDay", TriggerType::monthlyDay),
      enum_name("weekdays", TriggerType::weekdays),
  };
};

namespace {

// The tag must be a JSON string naming one of the four variants; the
// one-key-object form of other enumerations is not a tag.
bool read_tag(Reader& in, const Value& v, TriggerType& out) {
  // A temporary reader over the tag value words the type error, and its message is then reported
  // as a failure of the outer reader.
  if (!v.if_string()) {
    Reader sub = Reader::value(v);
    sub.invalid_type("variant identifier");
    return in.fail(sub.finish(false)->message);
  }
  return read_from_value(in, v, out);
}

template <class V>
bool read_variant_fields(Reader& in, const Value& fields, RuleTrigger& out) {
  // Filled as a local first, so a failed read leaves out untouched.
  V v;
  if (!read_from_value(in, fields, v)) return false;
  out.value = std::move(v);
  return true;
}

bool read_chosen(Reader& in, TriggerType type, const Value& fields, RuleTrigger& out) {
  if (type == TriggerType::exactDate) return read_variant_fields<RuleTrigger::ExactDate>(in, fields, out);
  if (type == TriggerType::annualDate) return read_variant_fields<RuleTrigger::AnnualDate>(in, fields, out);
  if (type == TriggerType::monthlyDay) return read_variant_fields<RuleTrigger::MonthlyDay>(in, fields, out);
  // Weekdays is the only type left; a new enumerator needs its own test above, or it would be read
  // as weekdays.
  return read_variant_fields<RuleTrigger::Weekdays>(in, fields, out);
}

// Separates the tag from the other members, wherever it stands. Repeated or unknown members are
// kept in held, so the variant's own reader decides about them.
bool read_object_form(Reader& in, const Object& members, RuleTrigger& out) {
  std::optional<TriggerType> type;
  Object held;
  for (const Member& m : members) {
    if (m.key != kTagKey) {
      held.push_back(m);
      continue;
    }
    if (type) return in.fail(detail::duplicate_field(kTagKey));
    TriggerType t{};
    if (!read_tag(in, m.value, t)) return false;
    type = t;
  }
  if (!type) return in.fail(detail::missing_field(kTagKey));
  return read_chosen(in, *type, Value(std::move(held)), out);
}

// In the array form the tag comes first and the fields follow by position: ["annualDate", 12, 25]
// passes [12, 25] to the AnnualDate reader.
bool read_array_form(Reader& in, const Array& elements, RuleTrigger& out) {
  if (elements.empty()) return in.fail(detail::missing_field(kTagKey));
  TriggerType type{};
  if (!read_tag(in, elements.front(), type)) return false;
  return read_chosen(in, type, Value(Array(elements.begin() + 1, elements.end())), out);
}

template <class F>
void write_number_field(Writer& w, Writer::Frame& f, std::string_view key, F v) {
  w.key(f, key);
  Codec<F>::write(w, v);
}

}  // namespace

bool Codec<RuleTrigger>::read(Reader& in, RuleTrigger& out) {
  const Reader::Kind kind = in.peek();
  if (kind != Reader::Kind::object && kind != Reader::Kind::array) return in.invalid_type(kExpecting);
  // The variant is known only once the tag is seen, which may come last:
  // hold the whole value first, keeping repeated keys so they are refused.
  Value whole;
  if (!in.read_value(whole)) return false;
  if (const Object* o = whole.if_object()) return read_object_form(in, *o, out);
  // The peek above lets through objects and arrays alone, so a value that is not an object has an
  // array to dereference.
  return read_array_form(in, *whole.if_array(), out);
}

bool Codec<RuleTrigger>::write(Writer& w, const RuleTrigger& v) {
  Writer::Frame f;
  w.begin_object(f);
  w.key(f, kTagKey);
  // Depends on the variant holding a value, since its index goes straight into the table.
  w.write_string(Codec<TriggerType>::names[v.value.index()]);
  if (const auto* d = std::get_if<RuleTrigger::ExactDate>(&v.value)) {
    write_number_field(w, f, "year", d->year);
    write_number_field(w, f, "month", d->month);
    write_number_field(w, f, "day", d->day);
  } else if (const auto* a = std::get_if<RuleTrigger::AnnualDate>(&v.value)) {
    write_number_field(w, f, "month", a->month);
    write_number_field(w, f, "day", a->day);
  } else if (const auto* m = std::get_if<RuleTrigger::MonthlyDay>(&v.value)) {
    write_number_field(w, f, "day", m->day);
  } else if (const auto* wd = std::get_if<RuleTrigger::Weekdays>(&v.value)) {
    w.key(f, "days");
    Codec<std::vector<std::uint8_t>>::write(w, wd->days);
  }
  w.end_object(f);
  return true;
}

}  // namespace kr::core::json
