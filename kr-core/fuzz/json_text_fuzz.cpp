// Fuzzes the JSON text reader: any input must be read or refused cleanly;
// a generic value must survive write -> parse -> write unchanged; the text
// and value readers must agree; a record read must write back to itself.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/support/json_test_records.hpp"

namespace {

namespace json = kr::core::json;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void stable(const json::Value& v, json::KeyOrder order) {
  for (auto write : {&json::write_compact, &json::write_pretty}) {
    const std::string once = write(v, order);
    auto again = json::parse(once);
    check(again.has_value());
    check(write(*again, order) == once);
  }
}

// `exact`: the record holds no generic value, whose objects are written
// with sorted keys, so reading back gives the very same record.
template <class T>
void record(std::string_view text, const json::Value* parsed, bool exact = true) {
  auto from_text = kr::core::from_json_text<T>(text);
  if (parsed) {
    auto from_value = kr::core::from_json_value<T>(*parsed);
    check(from_text.has_value() == from_value.has_value());
  }
  if (!from_text) return;
  auto compact = kr::core::to_json_compact(*from_text);
  check(compact.has_value());
  auto back = kr::core::from_json_text<T>(*compact);
  check(back.has_value());
  check(!exact || *back == *from_text);
  check(kr::core::to_json_compact(*back) == *compact);
  auto pretty = kr::core::to_json_pretty(*back);
  check(pretty.has_value());
  auto again = kr::core::from_json_text<T>(*pretty);
  check(again.has_value() && *again == *back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (v) {
    stable(*v, json::KeyOrder::insertion);
    stable(*v, json::KeyOrder::sorted);
  }
  const json::Value* parsed = v ? &*v : nullptr;
  record<jt::Sample>(text, parsed);
  record<jt::Numbers>(text, parsed);
  record<jt::Bag>(text, parsed, false);
  record<jt::Holder>(text, parsed);
  return 0;
}
