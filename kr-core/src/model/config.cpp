/*
 * Reads and writes the whole configuration as JSON through its field description, and looks up a
 * field's position in that description.
 */
#include "kr/core/model/config.hpp"

#include <tuple>

namespace kr::core {

Config default_config() { return Config{}; }

Result<Config> read_config_json(std::string_view bytes) { return from_json_text<Config>(bytes); }

Result<Config> config_from_value(const json::Value& value) { return from_json_value<Config>(value); }

Result<std::string> write_config_json(const Config& config) { return to_json_compact(config); }

bool write_config_field(json::Writer& w, json::Writer::Frame& object, const Config& config) {
  w.key(object, "config");
  return json::Codec<Config>::write(w, config);
}

// Both branches of the fold advance i, so it follows the field position; the first match is kept,
// and an unknown key gives an empty result.
std::optional<std::size_t> config_field_index(std::string_view key) {
  return std::apply(
      [key](const auto&... f) {
        std::optional<std::size_t> found;
        std::size_t i = 0;
        ((f.key == key && !found ? (found = i, ++i) : ++i), ...);
        return found;
      },
      json::Describe<Config>::fields);
}

}  // namespace kr::core
