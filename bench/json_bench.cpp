// Reading and pretty-writing a configuration-sized document (5,000 library
// items of mixed kinds) with the record codecs, against nlohmann::json
// parsing and dumping the same bytes in the same run. The counter
// `ratio` is our time over nlohmann's; the goal is at most 2.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/json/json_codec.hpp"

namespace {

// make_library casts 0 to 4 to this type, so the values must stay five in number and run from
// zero.
enum class Kind { video, image, shader, scene, web };

struct Adjustments {
  float playback_rate = 1.0f;
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float hue = 0.0f;
  float blur = 0.0f;
  std::optional<bool> mute_override;
  std::optional<float> volume_override;
};

// Filled by position in make_library, so the order of the members matters.
struct Variant {
  std::filesystem::path path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> codec;
};

// Mixes the member types the codec has to handle: strings, paths, an enum, numbers, optionals,
// lists and a nested record.
struct Item {
  std::string id;
  std::string title;
  std::filesystem::path path;
  Kind kind = Kind::video;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::filesystem::path> thumbnail;
  std::optional<float> fps;
  std::optional<std::string> codec;
  std::vector<std::string> tags;
  std::vector<Variant> variants;
  bool favorite = false;
  bool builtin = false;
  std::uint64_t size_bytes = 0;
  std::string added_at;
  Adjustments adjustments;
};

struct Library {
  std::uint32_t version = 1;
  std::vector<Item> wallpapers;
};

}  // namespace

namespace kr::core::json {

// Ties each enumerator to its JSON spelling. The Describe specialisations must come before the
// first code that reads or writes these types.
template <>
struct Describe<Kind> {
  static constexpr std::array names{enum_name("video", Kind::video), enum_name("image", Kind::image),
                                    enum_name("shader", Kind::shader), enum_name("scene", Kind::scene),
                                    enum_name("web", Kind::web)};
};
// Pairs each JSON key with a member pointer, which is how the codec reaches the fields. The keys
// are camelCase while the members are not, so a renamed member leaves the document unchanged.
template <>
struct Describe<Adjustments> {
  static constexpr std::string_view name = "Adjustments";
  static constexpr auto fields = std::tuple{field("playbackRate", &Adjustments::playback_rate),
                                            field("brightness", &Adjustments::brightness),
                                            field("contrast", &Adjustments::contrast),
                                            field("saturation", &Adjustments::saturation),
                                            field("hue", &Adjustments::hue),
                                            field("blur", &Adjustments::blur),
                                            field("muteOverride", &Adjustments::mute_override),
                                            field("volumeOverride", &Adjustments::volume_override)};
};
template <>
struct Describe<Variant> {
  static constexpr std::string_view name = "Variant";
  static constexpr auto fields = std::tuple{field("path", &Variant::path), field("width", &Variant::width),
                                            field("height", &Variant::height), field("codec", &Variant::codec)};
};
template <>
struct Describe<Item> {
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::tuple{field("id", &Item::id),
                                            field("title", &Item::title),
                                            field("path", &Item::path),
                                            field("kind", &Item::kind),
                                            field("width", &Item::width),
                                            field("height", &Item::height),
                                            field("thumbnail", &Item::thumbnail),
                                            field("fps", &Item::fps),
                                            field("codec", &Item::codec),
                                            field("tags", &Item::tags),
                                            field("variants", &Item::variants),
                                            field("favorite", &Item::favorite),
                                            field("builtin", &Item::builtin),
                                            field("sizeBytes", &Item::size_bytes),
                                            field("addedAt", &Item::added_at),
                                            field("adjustments", &Item::adjustments)};
};
template <>
struct Describe<Library> {
  static constexpr std::string_view name = "Library";
  static constexpr auto fields =
      std::tuple{field("version", &Library::version), field("wallpapers", &Library::wallpapers)};
};

}  // namespace kr::core::json

namespace {

// Derives each item from its index alone, so every call gives the same library. The write
// benchmark relies on this: it builds the records and the text in separate calls, and both must
// hold the same data.
Library make_library() {
  Library lib;
  for (std::uint32_t i = 0; i < 5000; ++i) {
    Item it;
    // Starting at 100000 keeps all ids the same length, from wp-100000 to wp-104999.
    it.id = "wp-" + std::to_string(100000 + i);
    // Every third title holds multi-byte UTF-8 and the others hold quotes that must be escaped, so
    // both string paths are exercised.
    it.title = (i % 3 == 0 ? "海边的日落 " : "Mountain \"lake\" ") + std::to_string(i);
    // Cycles through the kinds: item 7 gives 2, a shader.
    it.kind = static_cast<Kind>(i % 5);
    it.path = "C:/Users/me/Videos/Korvendal/" + it.id + (it.kind == Kind::image ? ".jpg" : ".mp4");
    it.width = 1920 + i % 7;
    it.height = 1080;
    if (i % 2 == 0) it.thumbnail = "C:/Users/me/AppData/Local/Korvendal/thumbs/" + it.id + ".png";
    // One item in five is a video, and only those carry a frame rate, a codec and two variants.
    // The second variant has no codec, so an unset optional appears inside a list as well.
    if (it.kind == Kind::video) {
      it.fps = 29.97f + static_cast<float>(i % 4);
      it.codec = "h264";
      it.variants.push_back({"C:/v/" + it.id + "-4k.mp4", 3840, 2160, "hevc"});
      it.variants.push_back({"C:/v/" + it.id + "-720.mp4", 1280, 720, std::nullopt});
    }
    it.tags = {"nature", "tag" + std::to_string(i % 17)};
    it.favorite = i % 11 == 0;
    it.builtin = i < 12;
    // The ULL suffix makes the product 64 bits wide. The last item, 4999, gives 5,000,004,999,
    // which does not fit in 32 bits.
    it.size_bytes = 1'000'000ULL * (i + 1) + i;
    // Adding 1 to a remainder of 0 to 8 keeps the day a single digit after the literal 0.
    it.added_at = "2026-12-0" + std::to_string(1 + i % 9) + "T10:00:00Z";
    // Runs from -0.5 to 0.49, so negative numbers occur too: item 75 gives 0.25.
    it.adjustments.brightness = static_cast<float>(i % 100) / 100.0f - 0.5f;
    it.adjustments.saturation = 1.0f + static_cast<float>(i % 10) * 0.05f;
    if (i % 4 == 0) it.adjustments.volume_override = 0.65f;
    if (i % 6 == 0) it.adjustments.mute_override = true;
    lib.wallpapers.push_back(std::move(it));
  }
  return lib;
}

const std::string& document() {
  // Built once on first use and shared, so both benchmarks work on the same bytes.
  static const std::string text = *kr::core::to_json_pretty(make_library());
  return text;
}

using Clock = std::chrono::steady_clock;

// Runs both sides one after the other in each iteration, so a slow spell of the machine tends to
// touch both. The benchmark's own time column is therefore the sum of the two; the separate times
// are in the counters.
template <class Ours, class Theirs>
void compare(benchmark::State& state, Ours ours, Theirs theirs) {
  Clock::duration ours_total{}, theirs_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const auto t1 = Clock::now();
    theirs();
    const auto t2 = Clock::now();
    ours_total += t1 - t0;
    theirs_total += t2 - t1;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["kr_ms"] = std::chrono::duration<double, std::milli>(ours_total).count() / n;
  state.counters["nlohmann_ms"] = std::chrono::duration<double, std::milli>(theirs_total).count() / n;
  // Divides the totals, since the iteration count would cancel out: 30 ms against 20 ms gives 1.5.
  state.counters["ratio"] =
      std::chrono::duration<double>(ours_total).count() / std::chrono::duration<double>(theirs_total).count();
  state.counters["bytes"] = static_cast<double>(document().size());
}

void BM_ReadConfigDocument(benchmark::State& state) {
  const std::string& text = document();
  compare(
      state,
      [&] {
        // Ours fills typed records while the other side builds a generic tree. The results are
        // local to each lambda, so freeing them is timed as well.
        auto lib = kr::core::from_json_text<Library>(text);
        // Catches a read that succeeds but loses items, which would look fast.
        if (!lib || lib->wallpapers.size() != 5000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(lib);
      },
      [&] {
        auto j = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(j);
      });
}
BENCHMARK(BM_ReadConfigDocument)->Unit(benchmark::kMillisecond);

void BM_WritePrettyConfigDocument(benchmark::State& state) {
  // Both inputs are built before the timed loop, so only the writing is measured.
  const Library lib = make_library();
  const nlohmann::json j = nlohmann::json::parse(document());
  compare(
      state,
      [&] {
        auto text = kr::core::to_json_pretty(lib);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        auto text = j.dump(2);
        benchmark::DoNotOptimize(text);
      });
}
BENCHMARK(BM_WritePrettyConfigDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
