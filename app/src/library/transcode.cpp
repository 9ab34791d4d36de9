/*
 * Produces a smaller or larger H.264 copy of a local video wallpaper with ffmpeg and registers it
 * as a variant of that item. The source is looked up in a config loaded at the start; the encoder
 * then runs, and its output is added to the config that a second, locked update hands in. Progress
 * lines from the encoder are turned into percentages against the source's length and passed on
 * only when they rise. The process runner can be replaced through the options.
 */
#include "kr/app/library/transcode.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/package/media_sniff.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/image/thumbnail.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::Error;
using kr::core::Result;

namespace {

// Keeps the output height between 720 and 2160: 480 becomes 720, 1440 stays and 4320 becomes 2160.
std::uint32_t clamp_height(std::uint32_t requested) { return std::clamp<std::uint32_t>(requested, 720, 2160); }

// The source's length in microseconds, 0 when no reader can tell.
std::uint64_t duration_us(const fs::path& source) {
  // The platform's video reader is asked first and the file sniffer only if it gives no duration.
  // Both report milliseconds, so 90500 ms becomes 90500000.
  if (auto facts = kr::engine::native_media_facilities().read_video(source, std::nullopt);
      facts && facts->duration_ms) {
    return *facts->duration_ms * 1000;
  }
  if (auto sniff = kr::core::sniff_media(source); sniff && sniff->duration_ms) return *sniff->duration_ms * 1000;
  return 0;
}

// The default ProcessRunner. Captured error output is limited by kTranscodeErrorBytes, since it
// ends up in a message to the user.
Result<CapturedRun> run_encoder(const fs::path& program, const std::vector<std::string>& args,
                                const OutputLines& on_line) {
  return kr::core::platform::run_capturing(program, args, on_line, kTranscodeErrorBytes);
}

}  // namespace

// Only two labels exist, and the label is part of both the file name and the variant's identity.
// Requests for 720 and 1080 therefore share one slot, and the later one replaces the earlier.
std::string_view variant_label(std::uint32_t requested_height) { return requested_height >= 2160 ? "4K" : "1080P"; }

// The source is made absolute and given a "file:" prefix, so a name with a colon or a leading dash
// is not read as a protocol or an option. Together with the protocol whitelist this keeps ffmpeg
// on local files.
std::vector<std::string> transcode_arguments(const fs::path& source, std::uint32_t height, const fs::path& output) {
  // "-progress pipe:1" writes the key=value lines that progress_percent reads, and "-loglevel
  // error" keeps the error stream down to real errors. "-y" overwrites an earlier output without
  // asking. A scale width of -2 keeps the aspect ratio and rounds to an even number, which yuv420p
  // needs. "+faststart" puts the index at the front of the file.
  return {"-y",
          "-loglevel",
          "error",
          "-progress",
          "pipe:1",
          "-protocol_whitelist",
          "file",
          "-i",
          "file:" + kr::core::utf8_from_path(fs::absolute(source)),
          "-vf",
          fmt::format("scale=-2:{}:flags=lanczos", height),
          "-c:v",
          "libx264",
          "-preset",
          "medium",
          "-crf",
          "18",
          "-pix_fmt",
          "yuv420p",
          "-movflags",
          "+faststart",
          "-c:a",
          "aac",
          kr::core::utf8_from_path(output)};
}

// Reads one progress line and returns nullopt for lines that say nothing about progress. With a
// length of 20000000, "out_time_us=5000000" gives 5000000 * 100 / 20000000 = 25.
std::optional<std::uint32_t> progress_percent(std::string_view line, std::uint64_t duration_us) {
  if (line == "progress=end") return 100;
  constexpr std::string_view key = "out_time_us=";
  // An unknown length is 0 and would divide by zero. Such a run reports no steps between the start
  // and the end.
  if (!line.starts_with(key) || duration_us == 0) return std::nullopt;
  std::uint64_t done = 0;
  const std::string_view value = line.substr(key.size());
  // ffmpeg can print "N/A" here before it has a time; that and negative values do not parse as
  // unsigned and are skipped.
  if (std::from_chars(value.data(), value.data() + value.size(), done).ec != std::errc{}) return std::nullopt;
  // 100 only when the encoder says it has finished.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(done * 100 / duration_us, 99));
}

// Encodes first and touches the config last, so a failed run leaves the stored variants as they
// were. The call blocks until the encoder ends. Only a video whose path is a regular file is
// accepted.
Result<Config> transcode_variant(std::string_view wallpaper_id, std::uint32_t target_height,
                                 const TranscodeOptions& options) {
  (void)kr::core::ensure_data_dirs();
  const Config config = kr::core::load_config_locked();
  const fs::path storage = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(storage);
  const kr::core::WallpaperItem* item = kr::core::find_wallpaper(config.wallpapers, wallpaper_id);
  if (item == nullptr) return kr::core::fail("找不到壁纸条目");
  std::error_code ec;
  if (item->kind != kr::core::WallpaperKind::video || !fs::is_regular_file(item->path, ec)) {
    return kr::core::fail("仅支持对本地视频壁纸生成分辨率优化版本");
  }
  // The id becomes a file name: only safe ids do.
  auto safe_id = kr::core::safe_file_id(item->id);
  if (!safe_id) return std::unexpected(std::move(safe_id.error()));
  const std::string id(*safe_id);
  const fs::path source = item->path;

  const std::uint32_t height = clamp_height(target_height);
  const std::string label(variant_label(target_height));
  // The same id and label give the same name, such as "abc_4K.mp4", so a repeated run overwrites
  // its earlier file.
  const fs::path output = storage / "variants" / fmt::format("{}_{}.mp4", id, label);

  const std::uint64_t length = duration_us(source);
  std::optional<std::uint32_t> reported;
  // Passes on strictly rising values only. Encoder lines arrive far more often than the percentage
  // changes, and repeats are dropped here.
  const auto report = [&](std::uint32_t percent) {
    if (!options.progress || (reported && percent <= *reported)) return;
    reported = percent;
    options.progress(percent);
  };
  report(0);
  const ProcessRunner& run = options.run ? options.run : ProcessRunner(run_encoder);
  auto ran = run("ffmpeg", transcode_arguments(source, height, output), [&](std::string_view line) {
    if (auto p = progress_percent(line, length)) report(*p);
  });
  // No result means the program could not be run, which is told as ffmpeg missing. An encoder that
  // ran and failed is told apart by its exit code on the next line.
  if (!ran) return kr::core::fail("未检测到本机 ffmpeg，请先安装 FFmpeg 后再使用分辨率优化");
  // The encoder's output may hold bytes that are not UTF-8, for example from file names, so it is
  // made valid before it joins the message.
  if (ran->exit_code != 0) return kr::core::fail("视频优化转码失败: " + kr::core::to_valid_utf8(ran->err));

  kr::core::MediaVariant variant;
  variant.label = label;
  variant.path = output;
  variant.codec = "H.264";
  // A 16:9 guess for when the output cannot be sniffed: 1080 gives 1920 and 2160 gives 3840.
  // Measured dimensions replace both values below, which matters for sources of another shape.
  variant.width = 16 * height / 9;
  variant.height = height;
  if (auto sniff = kr::core::sniff_media(output); sniff && sniff->width > 0 && sniff->height > 0) {
    variant.width = sniff->width;
    variant.height = sniff->height;
  }

  // Finds the item again by id in the config handed to the callback. The one loaded at the start
  // may be outdated after a long encode, and saving it would undo changes made meanwhile.
  auto saved = kr::core::update_config_locked([&](Config& fresh) {
    for (kr::core::WallpaperItem& w : fresh.wallpapers) {
      if (w.id != id) continue;
      // Removes an older entry with this label first, so that an item holds at most one variant
      // per label after the push.
      std::erase_if(w.variants, [&](const kr::core::MediaVariant& v) { return v.label == label; });
      w.variants.push_back(variant);
      return kr::core::ConfigChange::save;
    }
    return kr::core::ConfigChange::save;
  });
  if (!saved) return kr::core::fail(kr::core::config_error_display(saved.error()));
  // Does nothing if "progress=end" has already reported 100. It covers runners that never sent
  // that line.
  report(100);
  return std::move(*saved);
}

}  // namespace kr::app
