#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/error.hpp"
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

// Reads a whole file; retries access-denied failures, 5 attempts 15 ms apart.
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
};

// config.json; when it is missing or unreadable, or does not parse (then it is
// set aside with ".bak" appended), the ".lastgood" copy. Writes nothing else.
DocumentLoad load_document(const std::filesystem::path& config, const DocumentReader& read);

// Puts `bytes` in place of config.json through a flushed temporary file;
// first copies the current config.json to ".lastgood" when `parses` accepts it.
StoreResult<void> persist_document(const std::filesystem::path& config, std::string_view bytes,
                                   const DocumentReader& parses);

}  // namespace kr::core
