#include "kr/core/store/config_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/json/json_codec.hpp"

namespace kr::core {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p += suffix;
  return p;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Result<void> create_parent(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec);
  return {};
}

// The newest earlier config.json that parses becomes ".lastgood". Nothing
// here may stop the save, so every failure is dropped.
void refresh_last_good(const fs::path& config, const DocumentReader& parses) {
  std::error_code ec;
  if (!fs::exists(config, ec) || fs::is_directory(config, ec)) return;
  auto bytes = platform::files().read_all(config);
  if (!bytes || !parses(*bytes)) return;
  const fs::path last_good = with_suffix(config, ".lastgood");
  const fs::path temp = temp_path_for(last_good);
  if (!write_temp_file(temp, *bytes)) return;
  if (!rename_retrying(temp, last_good)) remove_quietly(temp);
}

struct CheckedLoad {
  Config config;
  std::optional<Error> unreadable;
};

CheckedLoad load_config_checked(const fs::path& path) {
  CheckedLoad out;
  bool found = false;
  const DocumentLoad load = load_document(path, [&](std::string_view bytes) {
    auto parsed = parse_config(bytes);
    if (!parsed) return false;
    out.config = std::move(*parsed);
    found = true;
    return true;
  });
  if (!found) {
    out.config = default_config();
    merge_builtin_wallpapers(out.config);
  }
  out.unreadable = load.unreadable;
  return out;
}

bool parses_as_config(std::string_view bytes) { return read_config_json(bytes).has_value(); }

}  // namespace

std::string config_error_display(const ConfigStoreError& error) {
  return error.kind == ConfigStoreError::Kind::io
             ? fmt::format("IO error: {}", error.error.message)
             : fmt::format("JSON serialization error: {}", error.error.message);
}

fs::path config_path() { return data_dir() / "config.json"; }

std::mutex& config_store_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<platform::File> lock_config_file(const fs::path& config) {
  if (auto r = create_parent(config); !r) return std::unexpected(r.error());
  platform::Files& io = platform::files();
  auto file = io.open_always(with_suffix(config, ".lock"));
  if (!file) return file;
  if (auto r = io.lock_exclusive(*file); !r) return std::unexpected(r.error());
  return file;
}

Result<std::string> read_file_retrying(const fs::path& path) {
  platform::Files& io = platform::files();
  constexpr int attempts = 5;
  for (int attempt = 1;; ++attempt) {
    auto bytes = io.read_all(path);
    if (bytes || attempt == attempts || !io.is_access_denied(bytes.error())) return bytes;
    io.sleep_ms(15);
  }
}

DocumentLoad load_document(const fs::path& config, const DocumentReader& read) {
  DocumentLoad load;
  std::error_code ec;
  const fs::file_status status = fs::status(config, ec);
  const bool missing = status.type() == fs::file_type::not_found;
  if (ec && !missing) load.unreadable = Error::from_code(ec);
  if (!ec && !missing) {
    auto bytes = read_file_retrying(config);
    if (!bytes) {
      load.unreadable = bytes.error();
    } else if (read(*bytes)) {
      load.from = LoadedFrom::config;
      return load;
    } else {
      // Set aside for whoever wants to recover it; the next save replaces it.
      std::error_code ignored;
      fs::rename(config, with_suffix(config, ".bak"), ignored);
    }
  }
  if (auto bytes = read_file_retrying(with_suffix(config, ".lastgood")); bytes && read(*bytes)) {
    load.from = LoadedFrom::last_good;
  }
  return load;
}

StoreResult<void> persist_document(const fs::path& config, std::string_view bytes,
                                   const DocumentReader& parses) {
  if (auto r = create_parent(config); !r) return std::unexpected(ConfigStoreError::io(r.error()));
  const fs::path temp = temp_path_for(config);
  if (auto r = write_temp_file(temp, bytes); !r) {
    return std::unexpected(ConfigStoreError::io(r.error()));
  }
  refresh_last_good(config, parses);
  if (auto r = rename_retrying(temp, config); !r) {
    remove_quietly(temp);
    return std::unexpected(ConfigStoreError::io(r.error()));
  }
  (void)platform::files().sync_folder(config.parent_path());
  return {};
}

Result<Config> parse_config(std::string_view bytes) {
  auto config = read_config_json(bytes);
  if (!config) return config;
  config->version = std::max<std::uint32_t>(config->version, 3);
  // std::clamp keeps a NaN as it is.
  config->settings.volume = std::clamp(config->settings.volume, 0.0f, 1.0f);
  config->settings.taskbar_opacity = std::clamp(config->settings.taskbar_opacity, 0.0f, 1.0f);
  merge_builtin_wallpapers(*config);
  return config;
}

std::optional<Config> read_config_file(const fs::path& path) {
  auto bytes = read_file_retrying(path);
  if (!bytes) return std::nullopt;
  auto config = parse_config(*bytes);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Config load_config(const fs::path& config) { return load_config_checked(config).config; }

StoreResult<void> persist_config(const Config& config, const fs::path& path) {
  // Written first, so a document that cannot be written touches no file.
  auto bytes = json::to_json_pretty(config);
  if (!bytes) return std::unexpected(ConfigStoreError::json(bytes.error()));
  return persist_document(path, *bytes, parses_as_config);
}

Config load_config_locked() {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  // A load goes on without the file lock rather than fail.
  auto lock = lock_config_file(path);
  return load_config(path);
}

StoreResult<void> persist_config_locked(const Config& config) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_config_file(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  return persist_config(config, path);
}

StoreResult<Config> update_config_locked(const std::function<ConfigChange(Config&)>& change) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_config_file(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  CheckedLoad load = load_config_checked(path);
  if (load.unreadable) return std::unexpected(ConfigStoreError::io(std::move(*load.unreadable)));
  if (change(load.config) == ConfigChange::discard) return std::move(load.config);
  if (auto r = persist_config(load.config, path); !r) return std::unexpected(r.error());
  return std::move(load.config);
}

}  // namespace kr::core
