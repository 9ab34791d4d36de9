#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kr/core/platform/files.hpp"

namespace kr::core::test {

// Puts itself in place of the process's file layer while it lives. Every
// call goes to the real one unless its hook returns an error; sleeps are only
// recorded. `denied()` is the error the file layer treats as access denied.
class FaultFiles final : public platform::Files {
 public:
  using Hook = std::function<std::optional<Error>(const std::filesystem::path&)>;
  Hook on_create_new, on_write, on_flush, on_link, on_rename, on_read;
  std::vector<std::uint32_t> sleeps;
  int flushes = 0;

  FaultFiles();
  ~FaultFiles() override;
  FaultFiles(const FaultFiles&) = delete;
  FaultFiles& operator=(const FaultFiles&) = delete;

  static Error denied();

  Result<platform::File> create_new(const std::filesystem::path& path, platform::FileAccess access) override;
  Result<platform::File> open_always(const std::filesystem::path& path) override;
  Result<void> write_all(platform::File& file, std::string_view bytes) override;
  Result<void> flush(platform::File& file) override;
  Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) override;
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> sync_folder(const std::filesystem::path& folder) override;
  Result<void> lock_exclusive(platform::File& file) override;
  Result<std::string> read_all(const std::filesystem::path& path) override;
  Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  Result<platform::File> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                           std::uint64_t& size) override;
  Result<std::size_t> read_some(platform::File& file, std::span<char> room) override;
  Result<void> append_whole(const std::filesystem::path& path, std::string_view bytes) override;
  bool is_access_denied(const Error& error) const override;
  void sleep_ms(std::uint32_t milliseconds) override;

 private:
  platform::Files& real_;
  std::filesystem::path last_created_;
};

}  // namespace kr::core::test
