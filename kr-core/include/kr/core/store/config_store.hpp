#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::core {

// The error of a save or a transaction; a load never fails.
struct ConfigStoreError {
  enum class Kind { io, json };
  Kind kind = Kind::io;
  Error error;

  static ConfigStoreError io(Error e) { return {Kind::io, std::move(e)}; }
  static ConfigStoreError json(Error e) { return {Kind::json, std::move(e)}; }
};

template <class T>
using StoreResult = std::expected<T, ConfigStoreError>;

// "IO error: {}" or "JSON serialization error: {}".
std::string config_error_display(const ConfigStoreError& error);

// The data folder's config.json; creates nothing.
std::filesystem::path config_path();

// Serialises every load, save and transaction of the process; taken before
// the file lock and released after it.
std::mutex& config_store_mutex();

// Creates the folder, opens `config` + ".lock" (created when missing) and
// waits for an exclusive lock on it. Closing the returned file releases it.
Result<platform::File> lock_config_file(const std::filesystem::path& config);

// The largest config.json or ".lastgood" read: several times a library of
// 100,000 items (about 55 MB), so that a link to an endless device or a
// runaway file cannot take the process's memory.
inline constexpr std::uint64_t config_max_bytes = 256ull << 20;

// Reads a whole regular file of at most `config_max_bytes` (a FIFO or device
// is refused, never waited on); retries access-denied failures, 5 attempts
// 15 ms apart.
Result<std::string> read_file_retrying(const std::filesystem::path& path);

// The file protocol of config.json and its companions, whatever the document
// type: the document's reader and writer plug in as callbacks on bytes.

// Takes stored bytes: true when they parse, after keeping the document.
using DocumentReader = std::function<bool(std::string_view bytes)>;

enum class LoadedFrom { config, last_good, nothing };

struct DocumentLoad {
  LoadedFrom from = LoadedFrom::nothing;
  // Set when config.json exists but could not be read: a save made from this
  // load would replace a document nobody has seen.
  std::optional<Error> unreadable;
  // The bytes read from config.json when the document came from it.
  std::string bytes;
};

// config.json; when it is missing or unreadable, or does not parse (then it is
// set aside with ".bak" appended), the ".lastgood" copy. Writes nothing else.
DocumentLoad load_document(const std::filesystem::path& config, const DocumentReader& read);

// What a saver knows of config.json as it is now.
enum class CurrentFile {
  unknown,
  // The caller read it under the locks and it parsed: it becomes
  // ".lastgood" without being read and parsed again.
  parses,
};

// Puts `bytes` in place of config.json through a flushed temporary file;
// first copies the current config.json to ".lastgood" when `parses` accepts it.
// Both take over the permissions config.json had.
StoreResult<void> persist_document(const std::filesystem::path& config, std::string_view bytes,
                                   const DocumentReader& parses, CurrentFile current = CurrentFile::unknown);

// The document: the text reader, then `normalize_config`.
Result<Config> parse_config(std::string_view bytes);

// Version at least 3, volume and taskbar opacity within 0..1, the built-in
// wallpapers merged in.
void normalize_config(Config& config);

// read_file_retrying and parse_config; nothing on any failure.
std::optional<Config> read_config_file(const std::filesystem::path& path);

// The document at `config` with every fallback (".lastgood", then the
// defaults with the built-in wallpapers); never fails. The caller holds the
// store's mutex and the file lock.
Config load_config(const std::filesystem::path& config);

// Saves the whole document in the pretty layout; the caller holds the locks.
StoreResult<void> persist_config(const Config& config, const std::filesystem::path& path);

// load_config under the mutex and, when it can be taken, the file lock.
Config load_config_locked();

// A document that the store and a caller who keeps it for long (the engine)
// share read-only: a library of 100,000 items takes tens of milliseconds
// to copy and to free. Made as std::make_shared<Config>, so that the one
// holder left may change it in place (own_config).
using SharedConfig = std::shared_ptr<const Config>;

// load_config_locked, sharing the document the store keeps instead of
// copying it.
SharedConfig load_shared_config_locked();

// persist_config under both locks; a lock that cannot be taken is an I/O
// error and nothing is written. The first locked load, save or transaction
// of a process also removes the temporary files that saves killed in other
// processes left beside config.json.
StoreResult<void> persist_config_locked(const Config& config);

enum class ConfigChange { save, discard };

// The read-modify-write transaction: both locks, load, `change`, save. A
// change that answers `discard` saves nothing. A config.json that exists but
// cannot be read fails the transaction with its I/O error instead of being
// replaced by a document made from the fallbacks. Returns the document as
// the change left it.
StoreResult<Config> update_config_locked(const std::function<ConfigChange(Config&)>& change);

// The transaction for a caller that keeps the current document shared.
// When `held` is the document the store keeps and nobody else holds it, the
// change is made on it in place rather than on a copy: `held` then ends as
// the saved document, or as it was when the save fails. Any other `held` is
// left alone. Returns the saved document, shared with the store.
StoreResult<SharedConfig> update_shared_config_locked(const std::function<ConfigChange(Config&)>& change,
                                                      SharedConfig& held);

// `doc` as a document of the caller's own, for a change kept in memory
// only: the store stops keeping it, and it is copied only when others still
// hold it.
Config& own_config(SharedConfig& doc);

// The same for a change that always saves.
template <class F>
  requires std::is_void_v<std::invoke_result_t<F&, Config&>>
StoreResult<Config> update_config_locked(F&& change) {
  return update_config_locked(std::function<ConfigChange(Config&)>([&change](Config& c) {
    change(c);
    return ConfigChange::save;
  }));
}

}  // namespace kr::core
