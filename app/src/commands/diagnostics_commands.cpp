/*
 * Answers the diagnostic commands: system load, video decoders, ffmpeg, crash reports, and opening
 * links and folders. Listing and clearing crash reports share one directory walk, so both agree on
 * which file names count as reports. The decoder probe runs on a thread of its own and turns its
 * failures into an empty list. The registered handlers mainly pass arguments on and turn the
 * results into JSON text.
 */
#include "kr/app/commands/diagnostics_commands.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kr/app/entry/crash_report.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/platform/process.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/core/store/crash_files.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/engine/video/decoder_caps.hpp"

namespace kr::app {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::fail;
using kr::core::Result;

namespace {

// Crash reports are a few KiB; a larger file is not read for its preview.
constexpr std::uint64_t preview_max_bytes = 16u << 20;
// ffmpeg -version answers at once; a hung one must not hold the window.
constexpr std::chrono::seconds ffmpeg_timeout{10};

// Returns at most the first eight lines, without the eighth line break. A file that cannot be read
// within the size limit or is not valid UTF-8 gives an empty preview, so the report is still
// listed.
std::string preview_of(const fs::path& file) {
  auto bytes = kr::core::platform::files().read_regular_file(file, preview_max_bytes);
  if (!bytes || !kr::core::is_valid_utf8(*bytes)) return {};
  std::size_t end = 0;
  // Each round finds the next line break, starting just after the previous one. For "a", break,
  // "b" the first round finds position 1 and the second finds none, which ends the loop, and the
  // whole text is returned. A text with eight or more breaks is cut at the eighth.
  for (int piece = 0; piece < 8 && end != std::string::npos; ++piece) {
    end = bytes->find('\n', piece == 0 ? 0 : end + 1);
  }
  return end == std::string::npos ? std::move(*bytes) : bytes->substr(0, end);
}

// The text of the exception being handled.
std::string exception_text() {
  // Throws the current exception again to learn its type. This works only inside a catch block;
  // with no exception being handled, the bare throw would end the program.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Visits the entries whose names pass is_log_file_name. A folder that cannot be opened is treated
// as having no reports, and an error midway ends the walk quietly with what was visited so far.
template <class F>
void for_each_report(const fs::path& dir, F&& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (kr::core::is_log_file_name(kr::core::utf8_from_path(it->path().filename()))) visit(*it);
  }
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && kr::core::ascii_lower(url.substr(0, scheme.size())) == scheme;
}

template <class T>
CommandReply record_reply(const T& value) {
  auto text = json::to_json_compact(value);
  if (!text) return fail(text.error().message);
  return std::move(*text);
}

}  // namespace

// Probes on a separate thread and waits for it. There are two layers of catching because an
// exception cannot cross from one thread to another: the inner one handles the probe, the outer
// one a thread that could not be created.
std::vector<kr::engine::DecoderCap> decoder_caps(const DecoderRegistryMaker& make_registry) {
  std::vector<kr::engine::DecoderCap> caps;
  try {
    // Capturing by reference works because the thread is joined before either object goes out of
    // scope.
    std::thread probe([&caps, &make_registry] {
      // An exception that left the thread's function would terminate the whole program, so
      // everything is caught here.
      try {
        caps = kr::engine::probe_decoder_caps(*make_registry());
      } catch (...) {
        // The page shows no decoder rather than losing the window; the
        // failure still leaves its crash report.
        caps.clear();
        char thread[32];
        kr::core::platform::current_thread_name(thread, sizeof thread);
        report_caught_failure(fmt::format("decoder probe ended abnormally: {}", exception_text()).c_str(), thread);
      }
    });
    // The join also makes the thread's writes to caps visible here, so no lock is needed.
    probe.join();
  } catch (const std::system_error&) {
    return {};  // no thread to probe on
  }
  return caps;
}

std::vector<CrashLogEntry> list_crash_logs(const fs::path& dir) {
  std::vector<CrashLogEntry> entries;
  for_each_report(dir, [&](const fs::directory_entry& e) {
    std::error_code ec;
    const auto size = e.file_size(ec);
    // A file whose size cannot be read, for example because it has just been deleted, is left out
    // of the list.
    if (ec) return;
    // File names on disk need not be valid UTF-8, but the reply is JSON text, so name and path are
    // both converted.
    entries.push_back({kr::core::to_valid_utf8(kr::core::utf8_from_path(e.path().filename())),
                       kr::core::to_valid_utf8(kr::core::utf8_from_path(e.path())), size, preview_of(e.path())});
  });
  // Descending by file name, because a directory walk has no defined order.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.file_name > b.file_name; });
  return entries;
}

std::uint32_t clear_crash_logs(const fs::path& dir) {
  // Paths are collected before anything is deleted, since it is unspecified whether a directory
  // iterator notices files removed during its walk.
  std::vector<fs::path> reports;
  for_each_report(dir, [&](const fs::directory_entry& e) { reports.push_back(e.path()); });
  std::uint32_t removed = 0;
  for (const fs::path& p : reports) {
    std::error_code ec;
    // Counts only files that were really deleted; one that is already gone or cannot be removed
    // does not add to the number.
    if (fs::remove(p, ec)) ++removed;
  }
  return removed;
}

// True only if the run gives a result and that result is 0. A run that ends in an error counts as
// having no ffmpeg.
bool check_ffmpeg() {
  auto ran = kr::core::platform::run_and_wait("ffmpeg", {"-version"}, ffmpeg_timeout);
  return ran && *ran == 0;
}

Result<void> open_external_url(std::string_view url, Opener& opener) {
  if (has_scheme(url, "ms-windows-store:")) return {};
  if (!has_scheme(url, "http://") && !has_scheme(url, "https://") && !has_scheme(url, "mailto:")) {
    return fail("无法打开链接: 只能打开 http、https 或 mailto 链接");
  }
  if (auto opened = opener.open_url(url); !opened) return fail(fmt::format("无法打开链接: {}", opened.error().message));
  return {};
}

void register_diagnostics_commands(CommandTable& table, const CommandServices& s) {
  table.add({"check_ffmpeg", CommandMode::sync, {}, [](CommandContext&) -> CommandReply {
               // The reply is JSON text, so the bare words are complete answers.
               return check_ffmpeg() ? "true" : "false";
             }});
  table.add({"system_stats", CommandMode::sync, {}, [](CommandContext&) -> CommandReply {
               const auto load = kr::engine::system_load();
               json::Value stats = json::Value::object();
               stats["cpuPercent"] = load.cpu_percent;
               stats["memPercent"] = load.memory_percent;
               return json::write_compact(stats, json::KeyOrder::insertion);
             }});
  table.add({"decoder_caps", CommandMode::sync, {}, [](CommandContext&) {
               // Passes the maker, not a finished registry, so the registry is also created on the
               // probe thread, where a failure is caught.
               return record_reply(decoder_caps(kr::engine::make_decoder_registry));
             }});
  table.add({"install_gnome_extension", CommandMode::sync, {}, [](CommandContext&) -> CommandReply {
               return fail("仅 Linux GNOME 桌面需要安装扩展");
             }});
  table.add({"list_crash_logs", CommandMode::sync, {}, [](CommandContext&) {
               return record_reply(list_crash_logs(kr::core::crashes_dir()));
             }});
  table.add({"clear_crash_logs", CommandMode::sync, {}, [](CommandContext&) -> CommandReply {
               return std::to_string(clear_crash_logs(kr::core::crashes_dir()));
             }});
  table.add({"reveal_in_folder", CommandMode::sync, {text_arg("path")}, [s](CommandContext& c) -> CommandReply {
               // The file manager decides what to show; a relative path means
               // nothing to it, so it is taken from the program's folder.
               const fs::path path = fs::absolute(kr::core::path_from_utf8(c.args.get<std::string>("path")));
               // The handler reports an error only if the request to show the folder fails.
               if (auto shown = s.opener->show_in_folder(path); !shown) {
                 return fail(fmt::format("无法打开文件夹: {}", shown.error().message));
               }
               return reply_null();
             }});
  table.add({"get_wallpaper_surface", CommandMode::sync, {text_arg("monitorId")}, [](CommandContext&) {
               return reply_null();
             }});
  table.add({"open_external_url", CommandMode::sync, {text_arg("url")}, [s](CommandContext& c) -> CommandReply {
               if (auto opened = open_external_url(c.args.get<std::string>("url"), *s.opener); !opened) {
                 return fail(opened.error().message);
               }
               return reply_null();
             }});
}

}  // namespace kr::app
