/*
 * Stores registry-style values in one JSON file: an object of keys, each holding an object of
 * names with text or unsigned 32-bit numbers. get, set and remove all pass a callback to
 * with_store, which locks, reads and checks the file, runs the callback and writes back if
 * something changed. A missing file counts as an empty store. A damaged one is an error, and since
 * reading comes first, it is not overwritten.
 */
#include "kr/core/store/registry.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>

#include "kr/core/json/json.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::core {

namespace fs = std::filesystem;
using json::Value;

namespace {

// A handful of values; anything larger is not a file this store wrote.
constexpr std::uint64_t registry_max_bytes = 4u << 20;

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

// Returns the first match in stored order. The pointer may go stale once members are added to or
// removed from the object.
json::Member* find_member(json::Object& object, std::string_view name) {
  auto it = std::find_if(object.begin(), object.end(), [&](const json::Member& m) { return same_name(m.key, name); });
  return it == object.end() ? nullptr : &*it;
}

Result<json::Object> read_store(const fs::path& file) {
  auto bytes = platform::files().read_regular_file(file, registry_max_bytes);
  if (!bytes) {
    // Nothing has been stored yet, so reads find no value and the first set creates the file.
    if (bytes.error().code == std::errc::no_such_file_or_directory) return json::Object{};
    return std::unexpected(bytes.error());
  }
  auto parsed = json::parse(*bytes);
  const json::Object* keys = parsed ? parsed->if_object() : nullptr;
  // The other methods dereference if_object() and as_u64() unchecked and rely on this test.
  // {"App":{"Size":7}} passes; a value of -1, 1.5 or 4294967296 makes the whole file count as
  // damaged.
  const bool shaped = keys != nullptr && std::all_of(keys->begin(), keys->end(), [](const json::Member& key) {
                        const json::Object* values = key.value.if_object();
                        return values != nullptr && std::all_of(values->begin(), values->end(), [](const auto& v) {
                                 return v.value.if_string() != nullptr ||
                                        (v.value.is_integer() && v.value.as_u64() && *v.value.as_u64() <= 0xFFFFFFFFu);
                               });
                      });
  if (!shaped) return fail("注册表存储文件已损坏: " + utf8_from_path(file));
  return *keys;
}

// Runs `use` on the stored keys under the file lock; writes them back when
// it answers true.
template <class T>
Result<T> with_store(const fs::path& file, const std::function<Result<T>(json::Object&, bool& changed)>& use) {
  // The lock is held until return and so spans the read, the change and the write. Without that,
  // two writers could start from the same content and one update would be lost.
  auto lock = lock_config_file(file);
  if (!lock) return std::unexpected(lock.error());
  auto keys = read_store(file);
  if (!keys) return std::unexpected(keys.error());
  bool changed = false;
  auto result = use(*keys, changed);
  // A failed callback leaves the file as it was, and a plain read does not rewrite it.
  if (!result || !changed) return result;
  if (auto written = write_file_atomic(file, json::write_pretty(Value(std::move(*keys)))); !written) {
    return std::unexpected(written.error());
  }
  return result;
}

}  // namespace

RegistryStore::RegistryStore() : file_(registry_path()) {}
RegistryStore::RegistryStore(fs::path file) : file_(std::move(file)) {}

// A missing key and a missing name both give an empty optional; errors are kept for locking,
// reading and damaged content.
Result<std::optional<RegistryValue>> RegistryStore::get(std::string_view key, std::string_view name) const {
  return with_store<std::optional<RegistryValue>>(
      file_, [&](json::Object& keys, bool&) -> Result<std::optional<RegistryValue>> {
        json::Member* k = find_member(keys, key);
        json::Member* v = k != nullptr ? find_member(*k->value.if_object(), name) : nullptr;
        if (v == nullptr) return std::nullopt;
        if (const std::string* text = v->value.if_string()) return RegistryValue(*text);
        // The narrowing loses nothing, because read_store rejects numbers above 0xFFFFFFFF.
        return RegistryValue(static_cast<std::uint32_t>(*v->value.as_u64()));
      });
}

// An existing entry keeps the spelling it was first stored with, though its value may switch
// between text and number. New keys and names go to the end.
Result<void> RegistryStore::set(std::string_view key, std::string_view name, const RegistryValue& value) const {
  return with_store<void>(file_, [&](json::Object& keys, bool& changed) -> Result<void> {
    json::Member* k = find_member(keys, key);
    if (k == nullptr) k = &keys.emplace_back(json::Member{std::string(key), Value::object()});
    json::Object& values = *k->value.if_object();
    Value data = std::visit([](const auto& d) { return Value(d); }, value);
    if (json::Member* v = find_member(values, name)) {
      v->value = std::move(data);
    } else {
      values.push_back({std::string(name), std::move(data)});
    }
    changed = true;
    return {};
  });
}

// Answers whether the name was there; an absent key or name gives false, not an error.
Result<bool> RegistryStore::remove(std::string_view key, std::string_view name) const {
  return with_store<bool>(file_, [&](json::Object& keys, bool& changed) -> Result<bool> {
    json::Member* k = find_member(keys, key);
    if (k == nullptr) return false;
    json::Object& values = *k->value.if_object();
    const auto before = values.size();
    // Erases all spellings of the name, so a file holding both "Run" and "run" loses both.
    std::erase_if(values, [&](const json::Member& v) { return same_name(v.key, name); });
    const bool removed = values.size() != before;
    changed = removed;
    // A key without names is dropped, even if it was already empty, so the file can be rewritten
    // while the answer is false. The erase destroys the object behind values, which is why removed
    // is worked out beforehand.
    if (values.empty()) {
      std::erase_if(keys, [&](const json::Member& m) { return same_name(m.key, key); });
      changed = true;
    }
    return removed;
  });
}

fs::path registry_path() { return data_dir() / "registry.json"; }

}  // namespace kr::core
