#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"
#include "kr/engine/video/decoder_caps.hpp"

// The small diagnostics and shell commands: ffmpeg, system load, video
// decoders, crash reports, showing files and opening links.
namespace kr::app {

struct CrashLogEntry {
  std::string file_name;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string preview;  // the first 8 lines; empty when the file is not UTF-8 text
};

using DecoderRegistryMaker = std::function<std::unique_ptr<kr::engine::DecoderRegistry>()>;

// The decoder probe, on a thread of its own. A probe that fails answers no
// decoder and writes a crash report of the process's role.
std::vector<kr::engine::DecoderCap> decoder_caps(const DecoderRegistryMaker& make_registry);

// The crash reports (extension exactly "log") of `dir`, names descending.
std::vector<CrashLogEntry> list_crash_logs(const std::filesystem::path& dir);
// Deletes them; how many went.
std::uint32_t clear_crash_logs(const std::filesystem::path& dir);

// Whether "ffmpeg -version" ran and ended with code 0 within a few seconds.
bool check_ffmpeg();

// http, https and mailto addresses go to the system's handler; the store's
// product-page links have no store to go to here and do nothing; anything
// else is refused. Error: "无法打开链接: {}".
kr::core::Result<void> open_external_url(std::string_view url, Opener& opener);

// check_ffmpeg, system_stats, decoder_caps, install_gnome_extension,
// list_crash_logs, clear_crash_logs, reveal_in_folder, get_wallpaper_surface
// and open_external_url.
void register_diagnostics_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app

template <>
struct kr::core::json::Describe<kr::app::CrashLogEntry> {
  static constexpr std::string_view name = "CrashLogEntry";
  static constexpr auto fields = std::tuple{
      field("fileName", &kr::app::CrashLogEntry::file_name),
      field("path", &kr::app::CrashLogEntry::path),
      field("sizeBytes", &kr::app::CrashLogEntry::size_bytes),
      field("preview", &kr::app::CrashLogEntry::preview),
  };
};
