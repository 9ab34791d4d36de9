#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/platform/process.hpp"

// Lower-resolution H.264 copies of library videos, made by the ffmpeg
// program on the search path and recorded as the entry's variants.
namespace kr::app {

using kr::core::platform::CapturedRun;
using kr::core::platform::OutputLines;

// Starts a program and waits for it, as run_capturing does.
using ProcessRunner = std::function<kr::core::Result<CapturedRun>(
    const std::filesystem::path& program, const std::vector<std::string>& args, const OutputLines& on_line)>;

// The app event the page hears while a copy is made, with the payload
// {"wallpaperId":id,"label":"1080P"|"4K","percent":n}.
inline constexpr std::string_view transcode_progress_event = "kr://transcode-progress";

struct TranscodeProgress {
  std::string wallpaper_id;
  std::string label;
  std::uint32_t percent = 0;
};

// Standard error kept of the encoder for its failure text.
inline constexpr std::size_t kTranscodeErrorBytes = 64 * 1024;

struct TranscodeOptions {
  ProcessRunner run;  // empty: run_capturing with kTranscodeErrorBytes
  // Per cent done, 0 at the start and 100 at the end, each value once and
  // rising; between them only when the source's duration is known.
  std::function<void(std::uint32_t percent)> progress;
};

// The label for a requested height: "4K" from 2160 up, else "1080P".
std::string_view variant_label(std::uint32_t requested_height);

// The encoder's argument vector. The source goes in as an absolute "file:"
// URL with only the file protocol allowed, so that a crafted video cannot
// make the encoder read other files or addresses into the copy.
std::vector<std::string> transcode_arguments(const std::filesystem::path& source, std::uint32_t height,
                                             const std::filesystem::path& output);

// Per cent done from one line of the encoder's progress report, when the
// line tells; `duration_us` 0 when unknown.
std::optional<std::uint32_t> progress_percent(std::string_view line, std::uint64_t duration_us);

// The body of transcode_variant: encodes the entry's video at the height
// clamped to 720..2160 into variants/{id}_{label}.mp4 and records it under
// the store's locks, replacing a variant of the same label; the saved
// configuration. An entry removed meanwhile gets no variant (the file
// stays).
kr::core::Result<kr::core::Config> transcode_variant(std::string_view wallpaper_id, std::uint32_t target_height,
                                                     const TranscodeOptions& options = {});

}  // namespace kr::app

namespace kr::core::json {

template <>
struct Describe<kr::app::TranscodeProgress> {
  using T = kr::app::TranscodeProgress;
  static constexpr std::string_view name = "TranscodeProgress";
  static constexpr auto fields = std::tuple{
      field("wallpaperId", &T::wallpaper_id),
      field("label", &T::label),
      field("percent", &T::percent),
  };
};

}  // namespace kr::core::json
