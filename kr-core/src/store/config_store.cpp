#include "kr/core/store/config_store.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::core {

namespace fs = std::filesystem;

namespace {

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p += path_from_utf8(suffix);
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

// The permissions of the file a save replaces, which its successor takes
// over: a document its owner made private stays private.
struct KeptMode {
  std::optional<fs::perms> perms;

  static KeptMode of(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec || !fs::is_regular_file(status)) return {};
    return {status.permissions() & fs::perms::mask};
  }
  // Created for its owner alone when the old file was, so that no moment
  // exists in which others could read the new one.
  platform::FileAccess access() const {
    const fs::perms others = fs::perms::group_all | fs::perms::others_all;
    return perms && (*perms & others) == fs::perms::none ? platform::FileAccess::owner_only
                                                         : platform::FileAccess::everyone;
  }
  Result<void> write(const fs::path& temp, std::string_view bytes) const {
    if (auto r = write_temp_file(temp, bytes, access()); !r) return r;
    // Failing to copy the mode costs the old permissions, not the save.
    std::error_code ignored;
    if (perms) fs::permissions(temp, *perms, fs::perm_options::replace, ignored);
    return {};
  }
};

// The newest earlier config.json that parses becomes ".lastgood". Nothing
// here may stop the save, so every failure is dropped.
// The copy is a second name of the file (it is about to lose its first one
// to the save), which costs no writing; a file system without such links
// gets the bytes written out.
void refresh_last_good(const fs::path& config, const KeptMode& mode, const DocumentReader& parses,
                       std::optional<std::string_view> current) {
  platform::Files& io = platform::files();
  std::string read;
  if (!current) {
    auto bytes = io.read_regular_file(config, config_max_bytes);
    if (!bytes || !parses(*bytes)) return;
    read = std::move(*bytes);
    current = read;
  }
  const fs::path last_good = with_suffix(config, ".lastgood");
  const fs::path temp = temp_path_for(last_good);
  if (!io.hard_link(config, temp) && !mode.write(temp, *current)) return;
  if (!rename_retrying(temp, last_good)) remove_quietly(temp);
}

// The first time the process holds the locks for a document, the temporary
// files that killed saves left beside it go. The caller holds the mutex.
void clear_dead_saves_once(const fs::path& config) {
  static std::set<fs::path>& cleared = *new std::set<fs::path>;  // outlives late savers
  if (!cleared.insert(config).second) return;
  remove_dead_temp_files(config);
  remove_dead_temp_files(with_suffix(config, ".lastgood"));
}

// lock_config_file, then the once-per-process clean-up it makes safe.
Result<platform::File> lock_store(const fs::path& config) {
  auto lock = lock_config_file(config);
  if (lock) clear_dead_saves_once(config);
  return lock;
}

// A digest of a document's bytes, made at memory speed: four independent
// lanes of 64-bit words, each step (xor, times an odd number) a bijection,
// so that bytes differing in one word never give the same digest. Only
// ever compared within the process, beside the length.
std::uint64_t document_digest(std::string_view bytes) noexcept {
  constexpr std::uint64_t odd = 0x9E3779B97F4A7C15ull;
  const auto mix = [](std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  std::uint64_t lane[4] = {1, 2, 3, 4};
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 32; p += 32, left -= 32) {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      lane[i] = (lane[i] ^ word) * odd;
    }
  }
  // The last bytes, padded with zeros into whole words (the length is
  // compared apart from the digest).
  for (int i = 0; left > 0; ++i) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(left, 8);
    std::memcpy(&word, p, n);
    lane[i] = (lane[i] ^ word) * odd;
    p += n;
    left -= n;
  }
  std::uint64_t digest = 0;
  for (int i = 0; i < 4; ++i) digest = (digest ^ mix(lane[i])) * odd;
  return digest;
}

// The document this process read from config.json or wrote there last,
// known by its bytes: reading the same bytes again copies it instead of
// parsing them (a large library is tens of megabytes of JSON, and the
// engine reads the document again right after each change it saves). Only
// used with the store's mutex held.
struct KnownDocument {
  fs::path path;
  std::size_t size = 0;
  std::uint64_t digest = 0;
  std::optional<Config> config;

  static std::uint64_t digest_of(std::string_view bytes) { return document_digest(bytes); }
  bool holds(const fs::path& p, std::string_view bytes) const {
    return config && p == path && bytes.size() == size && digest_of(bytes) == digest;
  }
  void remember(const fs::path& p, std::string_view bytes, Config document) {
    path = p;
    size = bytes.size();
    digest = digest_of(bytes);
    config = std::move(document);
  }
};

KnownDocument& known_document() {
  static KnownDocument& known = *new KnownDocument;  // outlives late savers
  return known;
}

// What a load does with the known document: a plain load copies it; a
// transaction takes it, since the change makes it stale and the save makes
// the changed one known instead.
enum class KnownUse { copy, take };

struct CheckedLoad {
  Config config;
  std::optional<Error> unreadable;
  // What config.json held when the document came from it (it parses).
  std::optional<std::string> current;
};

CheckedLoad load_config_checked(const fs::path& path, KnownUse use) {
  CheckedLoad out;
  bool found = false;
  KnownDocument& known = known_document();
  DocumentLoad load = load_document(path, [&](std::string_view bytes) {
    // The same bytes, from config.json or its ".lastgood", parse the same.
    if (known.holds(path, bytes)) {
      if (use == KnownUse::take) {
        out.config = std::move(*known.config);
        known.config.reset();
      } else {
        out.config = *known.config;
      }
    } else {
      auto parsed = parse_config(bytes);
      if (!parsed) return false;
      out.config = std::move(*parsed);
      if (use == KnownUse::copy) known.remember(path, bytes, out.config);
    }
    found = true;
    return true;
  });
  if (!found) {
    out.config = default_config();
    merge_builtin_wallpapers(out.config);
  }
  out.unreadable = load.unreadable;
  if (load.from == LoadedFrom::config) out.current = std::move(load.bytes);
  return out;
}

bool parses_as_config(std::string_view bytes) { return read_config_json(bytes).has_value(); }

}  // namespace

std::string config_error_display(const ConfigStoreError& error) {
  return error.kind == ConfigStoreError::Kind::io ? fmt::format("IO error: {}", error.error.message)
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
    auto bytes = io.read_regular_file(path, config_max_bytes);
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
      load.bytes = std::move(*bytes);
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

StoreResult<void> persist_document(const fs::path& config, std::string_view bytes, const DocumentReader& parses,
                                   std::optional<std::string_view> current) {
  if (auto r = create_parent(config); !r) return std::unexpected(ConfigStoreError::io(r.error()));
  const KeptMode mode = KeptMode::of(config);
  const fs::path temp = temp_path_for(config);
  if (auto r = mode.write(temp, bytes); !r) {
    return std::unexpected(ConfigStoreError::io(r.error()));
  }
  refresh_last_good(config, mode, parses, current);
  if (auto r = rename_retrying(temp, config); !r) {
    remove_quietly(temp);
    return std::unexpected(ConfigStoreError::io(r.error()));
  }
  (void)platform::files().sync_folder(config.parent_path());
  return {};
}

void normalize_config(Config& config) {
  config.version = std::max<std::uint32_t>(config.version, 3);
  // std::clamp keeps a NaN as it is.
  config.settings.volume = std::clamp(config.settings.volume, 0.0f, 1.0f);
  config.settings.taskbar_opacity = std::clamp(config.settings.taskbar_opacity, 0.0f, 1.0f);
  merge_builtin_wallpapers(config);
}

Result<Config> parse_config(std::string_view bytes) {
  auto config = read_config_json(bytes);
  if (!config) return config;
  normalize_config(*config);
  return config;
}

std::optional<Config> read_config_file(const fs::path& path) {
  auto bytes = read_file_retrying(path);
  if (!bytes) return std::nullopt;
  auto config = parse_config(*bytes);
  if (!config) return std::nullopt;
  return std::move(*config);
}

Config load_config(const fs::path& config) { return load_config_checked(config, KnownUse::copy).config; }

namespace {

// persist_config, with what config.json holds now when the caller read it
// under the locks; the saved document becomes the known one.
StoreResult<void> persist_known(const Config& config, const fs::path& path, std::optional<std::string_view> current) {
  // Written first, so a document that cannot be written touches no file.
  // Its text is about as long as the one it replaces.
  const std::size_t expected = current ? current->size() : known_document().size;
  auto bytes = json::to_json_pretty(config, expected);
  if (!bytes) return std::unexpected(ConfigStoreError::json(bytes.error()));
  if (auto r = persist_document(path, *bytes, parses_as_config, current); !r) return r;
  // What reading the bytes back would give: the writer and the reader
  // round-trip every field, and the rest is parse_config's normalising.
  Config read_back = config;
  normalize_config(read_back);
  known_document().remember(path, *bytes, std::move(read_back));
  return {};
}

}  // namespace

StoreResult<void> persist_config(const Config& config, const fs::path& path) {
  return persist_known(config, path, std::nullopt);
}

Config load_config_locked() {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  // A load goes on without the file lock rather than fail.
  auto lock = lock_store(path);
  return load_config(path);
}

StoreResult<void> persist_config_locked(const Config& config) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_store(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  return persist_config(config, path);
}

StoreResult<Config> update_config_locked(const std::function<ConfigChange(Config&)>& change) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_store(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  CheckedLoad load = load_config_checked(path, KnownUse::take);
  if (load.unreadable) return std::unexpected(ConfigStoreError::io(std::move(*load.unreadable)));
  if (change(load.config) == ConfigChange::discard) return std::move(load.config);
  if (auto r = persist_known(load.config, path, load.current); !r) return std::unexpected(r.error());
  return std::move(load.config);
}

}  // namespace kr::core
