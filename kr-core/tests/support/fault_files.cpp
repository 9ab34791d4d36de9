/*
 * Asks the hook for an operation, where there is one, with the path concerned; an error from it is
 * returned at once and the real layer is not called. Writes and flushes receive an open File
 * rather than a path, so their hooks are given the path of the latest create_new that its hook let
 * through. The reading calls that take a path share on_read.
 */
#include "support/fault_files.hpp"

namespace kr::core::test {

namespace fs = std::filesystem;

namespace {
// Calling an empty std::function throws, so a hook that was not set has to count as no error.
std::optional<Error> ask(const FaultFiles::Hook& hook, const fs::path& path) {
  return hook ? hook(path) : std::nullopt;
}
}  // namespace

// real_ is bound to the native layer before this object is installed, so forwarded calls do not
// come back here.
FaultFiles::FaultFiles() : real_(platform::native_files()) { platform::use_files(this); }
FaultFiles::~FaultFiles() { platform::use_files(nullptr); }

Error FaultFiles::denied() { return Error::from_code(std::make_error_code(std::errc::permission_denied)); }

Result<platform::File> FaultFiles::create_new(const fs::path& path, platform::FileAccess access) {
  if (auto e = ask(on_create_new, path)) return std::unexpected(*e);
  // Set before the real call, so it changes even if that call fails. After creating "a" and then
  // "b", a write to the File of "a" is asked about as "b".
  last_created_ = path;
  return real_.create_new(path, access);
}

Result<platform::File> FaultFiles::open_always(const fs::path& path) { return real_.open_always(path); }

Result<void> FaultFiles::write_all(platform::File& file, std::string_view bytes) {
  if (auto e = ask(on_write, last_created_)) return std::unexpected(*e);
  return real_.write_all(file, bytes);
}

Result<void> FaultFiles::flush(platform::File& file) {
  // Counted before the hook is asked, so a flush made to fail counts too.
  ++flushes;
  if (auto e = ask(on_flush, last_created_)) return std::unexpected(*e);
  return real_.flush(file);
}

Result<void> FaultFiles::hard_link(const fs::path& existing, const fs::path& link) {
  if (auto e = ask(on_link, link)) return std::unexpected(*e);
  return real_.hard_link(existing, link);
}

Result<void> FaultFiles::rename_replacing(const fs::path& from, const fs::path& to) {
  // The hook sees the target name, not the source, just as on_link sees the new link.
  if (auto e = ask(on_rename, to)) return std::unexpected(*e);
  return real_.rename_replacing(from, to);
}

Result<void> FaultFiles::sync_folder(const fs::path& folder) { return real_.sync_folder(folder); }
Result<void> FaultFiles::lock_exclusive(platform::File& file) { return real_.lock_exclusive(file); }

Result<std::string> FaultFiles::read_all(const fs::path& path) {
  if (auto e = ask(on_read, path)) return std::unexpected(*e);
  return real_.read_all(path);
}

Result<std::string> FaultFiles::read_regular_file(const fs::path& path, std::uint64_t max_bytes) {
  if (auto e = ask(on_read, path)) return std::unexpected(*e);
  return real_.read_regular_file(path, max_bytes);
}

Result<platform::File> FaultFiles::open_regular_file(const fs::path& path, std::uint64_t max_bytes,
                                                     std::uint64_t& size) {
  if (auto e = ask(on_read, path)) return std::unexpected(*e);
  return real_.open_regular_file(path, max_bytes, size);
}

Result<std::size_t> FaultFiles::read_some(platform::File& file, std::span<char> room) {
  return real_.read_some(file, room);
}

Result<void> FaultFiles::append_whole(const fs::path& path, std::string_view bytes) {
  return real_.append_whole(path, bytes);
}

bool FaultFiles::is_access_denied(const Error& error) const { return real_.is_access_denied(error); }

// Returns at once, so code that pauses between retries runs without delay and its pauses can be
// read in order from sleeps.
void FaultFiles::sleep_ms(std::uint32_t milliseconds) { sleeps.push_back(milliseconds); }

}  // namespace kr::core::test
