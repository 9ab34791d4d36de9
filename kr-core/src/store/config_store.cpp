#include "kr/core/store/config_store.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/model/library.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::core {

namespace fs = std::filesystem;

namespace {

// Seeing the last reference, the document is ours to change: whoever let go
// of it last is done reading it. The count is read relaxed, so an acquire
// fence orders their reads before our writes. ThreadSanitizer does not model
// fences (GCC refuses them in its builds); it sees the count's own atomics.
void acquire_sole_owner() {
#if !defined(__SANITIZE_THREAD__)
  std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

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
  Result<void> write(const fs::path& temp, const FileFiller& fill) const {
    if (auto r = write_temp_file(temp, fill, access()); !r) return r;
    // Failing to copy the mode costs the old permissions, not the save.
    std::error_code ignored;
    if (perms) fs::permissions(temp, *perms, fs::perm_options::replace, ignored);
    return {};
  }
  Result<void> write(const fs::path& temp, std::string_view bytes) const {
    return write(temp, [bytes](platform::File& file) { return platform::files().write_all(file, bytes); });
  }
};

// The newest earlier config.json that parses becomes ".lastgood". Nothing
// here may stop the save, so every failure is dropped.
// The copy is a second name of the file (it is about to lose its first one
// to the save), which costs no writing; a file system without such links
// gets the bytes written out.
void refresh_last_good(const fs::path& config, const KeptMode& mode, const DocumentReader& parses,
                       CurrentFile current) {
  platform::Files& io = platform::files();
  std::optional<std::string> bytes;
  const auto read = [&] {
    if (auto r = io.read_regular_file(config, config_max_bytes)) bytes = std::move(*r);
    return bytes.has_value();
  };
  if (current == CurrentFile::unknown && (!read() || !parses(*bytes))) return;
  const fs::path last_good = with_suffix(config, ".lastgood");
  const fs::path temp = temp_path_for(last_good);
  if (!io.hard_link(config, temp) && !((bytes || read()) && mode.write(temp, *bytes))) return;
  if (!rename_retrying(temp, last_good)) remove_quietly(temp);
}

// The save of config.json: its new content written into a flushed
// temporary file by `fill`, ".lastgood" refreshed, the temporary file
// renamed into place. An error of `fill` stops it before any other file is
// touched, and is the caller's to tell apart.
StoreResult<void> persist_with(const fs::path& config, const FileFiller& fill, const DocumentReader& parses,
                               CurrentFile current) {
  if (auto r = create_parent(config); !r) return std::unexpected(ConfigStoreError::io(r.error()));
  const KeptMode mode = KeptMode::of(config);
  const fs::path temp = temp_path_for(config);
  if (auto r = mode.write(temp, fill); !r) return std::unexpected(ConfigStoreError::io(r.error()));
  refresh_last_good(config, mode, parses, current);
  if (auto r = rename_retrying(temp, config); !r) {
    remove_quietly(temp);
    return std::unexpected(ConfigStoreError::io(r.error()));
  }
  (void)platform::files().sync_folder(config.parent_path());
  return {};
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
// ever compared within the process, beside the length. Takes the bytes in
// pieces of any size, as they are read or written.
class DocumentDigest {
 public:
  void add(std::string_view bytes) noexcept {
    if (pending_ > 0) {
      const std::size_t n = std::min(bytes.size(), sizeof block_ - pending_);
      std::memcpy(block_ + pending_, bytes.data(), n);
      pending_ += n;
      bytes.remove_prefix(n);
      if (pending_ < sizeof block_) return;
      mix_block(block_);
      pending_ = 0;
    }
    for (; bytes.size() >= sizeof block_; bytes.remove_prefix(sizeof block_)) mix_block(bytes.data());
    if (!bytes.empty()) std::memcpy(block_, bytes.data(), bytes.size());
    pending_ = bytes.size();
  }

  std::uint64_t value() const noexcept {
    std::uint64_t lane[4];
    std::memcpy(lane, lane_, sizeof lane);
    // The last bytes, padded with zeros into whole words (the length is
    // compared apart from the digest).
    for (std::size_t at = 0, i = 0; at < pending_; at += 8, ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, block_ + at, std::min<std::size_t>(pending_ - at, 8));
      lane[i] = (lane[i] ^ word) * odd;
    }
    const auto mix = [](std::uint64_t z) {
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    };
    std::uint64_t digest = 0;
    for (int i = 0; i < 4; ++i) digest = (digest ^ mix(lane[i])) * odd;
    return digest;
  }

 private:
  static constexpr std::uint64_t odd = 0x9E3779B97F4A7C15ull;
  void mix_block(const char* p) noexcept {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t word;
      std::memcpy(&word, p + 8 * i, 8);
      lane_[i] = (lane_[i] ^ word) * odd;
    }
  }
  std::uint64_t lane_[4] = {1, 2, 3, 4};
  char block_[32];
  std::size_t pending_ = 0;
};

std::uint64_t document_digest(std::string_view bytes) noexcept {
  DocumentDigest digest;
  digest.add(bytes);
  return digest.value();
}

// The document this process read from config.json or wrote there last,
// known by its bytes: reading the same bytes again shares it instead of
// parsing them (a large library is tens of megabytes of JSON, and the
// engine reads the document again right after each change it saves). Only
// used with the store's mutex held.
struct KnownDocument {
  fs::path path;
  std::size_t size = 0;
  std::uint64_t digest = 0;
  // Mutable for a transaction that becomes its only holder.
  std::shared_ptr<Config> config;

  bool holds(const fs::path& p, std::string_view bytes) const {
    return config && p == path && bytes.size() == size && document_digest(bytes) == digest;
  }
  void remember(const fs::path& p, std::size_t text_size, std::uint64_t text_digest, std::shared_ptr<Config> doc) {
    path = p;
    size = text_size;
    digest = text_digest;
    config = std::move(doc);
  }
};

KnownDocument& known_document() {
  static KnownDocument& known = *new KnownDocument;  // outlives late savers
  return known;
}

// Whether the file at `path` holds the known document's bytes, read in
// pieces through one small buffer: the common case (nobody else saved since)
// needs no room for the whole file. Any failure answers false; the full read
// that follows deals with it.
bool file_holds_known(const fs::path& path, const KnownDocument& known) {
  if (!known.config || path != known.path) return false;
  platform::Files& io = platform::files();
  std::uint64_t size = 0;
  auto file = io.open_regular_file(path, config_max_bytes, size);
  if (!file || size != known.size) return false;
  constexpr std::size_t piece = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  DocumentDigest digest;
  std::uint64_t total = 0;
  for (;;) {
    auto n = io.read_some(*file, std::span<char>(buffer.get(), piece));
    if (!n) return false;
    if (*n == 0) break;
    total += *n;
    if (total > known.size) return false;
    digest.add(std::string_view(buffer.get(), *n));
  }
  return total == known.size && digest.value() == known.digest;
}

// What a load does with the known document: a plain load shares it; a
// transaction takes it, since the change makes it stale and the save makes
// the changed one known instead.
enum class KnownUse { share, take };

struct CheckedLoad {
  std::shared_ptr<Config> config;
  std::optional<Error> unreadable;
  // The document came from config.json as it is now (so it parses).
  bool from_config = false;
};

CheckedLoad load_config_checked(const fs::path& path, KnownUse use) {
  CheckedLoad out;
  KnownDocument& known = known_document();
  const auto use_known = [&] {
    if (use == KnownUse::take) {
      out.config = std::move(known.config);
    } else {
      out.config = known.config;
    }
  };
  if (file_holds_known(path, known)) {
    use_known();
    out.from_config = true;
    return out;
  }
  DocumentLoad load = load_document(path, [&](std::string_view bytes) {
    // The same bytes, from config.json or its ".lastgood", parse the same.
    if (known.holds(path, bytes)) {
      use_known();
      return true;
    }
    auto parsed = parse_config(bytes);
    if (!parsed) return false;
    out.config = std::make_shared<Config>(std::move(*parsed));
    if (use == KnownUse::share) known.remember(path, bytes.size(), document_digest(bytes), out.config);
    return true;
  });
  if (!out.config) {
    out.config = std::make_shared<Config>(default_config());
    merge_builtin_wallpapers(*out.config);
  }
  out.unreadable = load.unreadable;
  out.from_config = load.from == LoadedFrom::config;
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
                                   CurrentFile current) {
  return persist_with(
      config, [bytes](platform::File& file) { return platform::files().write_all(file, bytes); }, parses, current);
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

Config load_config(const fs::path& config) { return *load_config_checked(config, KnownUse::share).config; }

namespace {

// Whether reading the document's text back would give the document itself:
// parse_config normalises what it reads.
bool normalised(const Config& config) {
  const auto within = [](float v) { return !(v < 0.0f) && !(v > 1.0f); };  // a NaN stays
  if (config.version < 3 || !within(config.settings.volume) || !within(config.settings.taskbar_opacity)) {
    return false;
  }
  const std::vector<WallpaperItem> builtins = builtin_wallpapers();
  return std::all_of(builtins.begin(), builtins.end(),
                     [&](const WallpaperItem& item) { return find_wallpaper(config.wallpapers, item.id) != nullptr; });
}

struct SavedText {
  std::size_t size = 0;
  std::uint64_t digest = 0;
};

// persist_config, the pretty text written straight into the temporary file
// in pieces as it is made and hashed on the way (a large library's text is
// never whole in memory); gives what the store needs to know the text again.
StoreResult<SavedText> persist_streamed(const Config& config, const fs::path& path, CurrentFile current) {
  SavedText text;
  std::optional<Error> refused;
  auto saved = persist_with(
      path,
      [&](platform::File& file) -> Result<void> {
        platform::Files& io = platform::files();
        DocumentDigest digest;
        Result<void> written;
        auto r = json::write_json_pretty(config, [&](std::string_view piece) {
          digest.add(piece);
          text.size += piece.size();
          if (written) written = io.write_all(file, piece);
        });
        if (!r) {
          refused = r.error();
          return r;
        }
        text.digest = digest.value();
        return written;
      },
      parses_as_config, current);
  // A document the writer refuses is the document's fault, whatever else failed.
  if (refused) return std::unexpected(ConfigStoreError::json(std::move(*refused)));
  if (!saved) return std::unexpected(saved.error());
  return text;
}

// Makes the document just saved the known one: `doc` itself when reading
// its text back gives it, otherwise its normalised copy.
void remember_saved(const fs::path& path, const SavedText& text, std::shared_ptr<Config> doc) {
  if (!normalised(*doc)) {
    doc = std::make_shared<Config>(*doc);
    normalize_config(*doc);
  }
  known_document().remember(path, text.size, text.digest, std::move(doc));
}

// The transaction over shared documents. `held`: see update_shared_config_locked.
StoreResult<std::shared_ptr<Config>> transact_shared(const std::function<ConfigChange(Config&)>& change,
                                                     SharedConfig* held) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_store(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  CheckedLoad load = load_config_checked(path, KnownUse::take);
  if (load.unreadable) return std::unexpected(ConfigStoreError::io(std::move(*load.unreadable)));
  std::shared_ptr<Config>& doc = load.config;
  // The caller's document is changed in place only when nobody else reads it.
  const bool handed = held != nullptr && *held == doc;
  if (handed) held->reset();
  if (doc.use_count() > 1) {
    if (handed) *held = doc;
    doc = std::make_shared<Config>(*doc);
  } else {
    acquire_sole_owner();
  }
  const bool in_place = handed && !*held;
  const CurrentFile current = load.from_config ? CurrentFile::parses : CurrentFile::unknown;
  const auto keep_holder_whole = [&] {
    // What the caller held was changed without being saved: it becomes
    // what config.json (untouched by a failed save) holds again.
    if (in_place) *held = load_config_checked(path, KnownUse::share).config;
  };
  if (change(*doc) == ConfigChange::discard) {
    keep_holder_whole();
    return std::move(doc);
  }
  auto text = persist_streamed(*doc, path, current);
  if (!text) {
    keep_holder_whole();
    return std::unexpected(text.error());
  }
  remember_saved(path, *text, doc);
  if (in_place) *held = doc;
  return std::move(doc);
}

}  // namespace

StoreResult<void> persist_config(const Config& config, const fs::path& path) {
  auto text = persist_streamed(config, path, CurrentFile::unknown);
  if (!text) return std::unexpected(text.error());
  remember_saved(path, *text, std::make_shared<Config>(config));
  return {};
}

Config load_config_locked() { return *load_shared_config_locked(); }

SharedConfig load_shared_config_locked() {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  // A load goes on without the file lock rather than fail.
  auto lock = lock_store(path);
  return load_config_checked(path, KnownUse::share).config;
}

StoreResult<void> persist_config_locked(const Config& config) {
  const fs::path path = config_path();
  std::lock_guard guard(config_store_mutex());
  auto lock = lock_store(path);
  if (!lock) return std::unexpected(ConfigStoreError::io(lock.error()));
  return persist_config(config, path);
}

StoreResult<Config> update_config_locked(const std::function<ConfigChange(Config&)>& change) {
  auto saved = transact_shared(change, nullptr);
  if (!saved) return std::unexpected(saved.error());
  // The store keeps the saved document; the caller gets a copy of its own.
  if (saved->use_count() > 1) return Config(**saved);
  return std::move(**saved);
}

StoreResult<SharedConfig> update_shared_config_locked(const std::function<ConfigChange(Config&)>& change,
                                                      SharedConfig& held) {
  auto saved = transact_shared(change, &held);
  if (!saved) return std::unexpected(saved.error());
  return SharedConfig(std::move(*saved));
}

Config& own_config(SharedConfig& doc) {
  {
    std::lock_guard guard(config_store_mutex());
    KnownDocument& known = known_document();
    if (known.config && known.config == doc) known.config.reset();
  }
  if (doc.use_count() > 1) {
    doc = std::make_shared<Config>(*doc);
  } else {
    acquire_sole_owner();
  }
  // Made as a mutable Config, and nobody else holds it now.
  return const_cast<Config&>(*doc);
}

}  // namespace kr::core
