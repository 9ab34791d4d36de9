// The wallpaper's accent colour: which source wins, the scene blend and its
// rounding, and the 32 x 18 sample of a picture (through a stand-in decoder
// that paints one colour per file, and through the real image library).
#include "kr/engine/lighting/accent.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>

#include "kr/core/model/color.hpp"
#include "kr/testing/run_program.hpp"
#include "support/picture_files.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;

// Paints the whole requested sample in one colour (B, G, R, A) and notes the
// sizes it was asked for.
class OneColourDecoder final : public ImageDecoder {
 public:
  // The list is borrowed, not owned: it belongs to the fixture and must outlive the decoder. It is
  // shared by all decoders of a test, so requests add up over the cases.
  OneColourDecoder(std::array<std::uint8_t, 4> bgra, std::vector<PixelSize>* asked) : bgra_(bgra), asked_(asked) {}
  PixelSize size() const override { return {1920, 1080}; }
  kr::core::Result<RgbaImage> fit(PixelSize) override { return kr::core::fail("not used"); }
  kr::core::Result<BgraImage> scale_region(PixelRect crop, PixelSize out) override {
    // Compared with the size reported above, so a crop that leaves out an edge is noticed even
    // though one colour would hide it in the result.
    EXPECT_EQ(crop, (PixelRect{0, 0, 1920, 1080})) << "the whole picture is sampled";
    asked_->push_back(out);
    BgraImage img{out.width, out.height, {}};
    for (std::uint32_t i = 0; i < out.width * out.height; ++i)
      img.pixels.insert(img.pixels.end(), bgra_.begin(), bgra_.end());
    return img;
  }

 private:
  std::array<std::uint8_t, 4> bgra_;
  std::vector<PixelSize>* asked_;
};

class AccentSources : public ::testing::Test {
 protected:
  // Files that exist; the stand-in decoder knows their colours (a file it
  // does not know fails to decode).
  fs::path file(const std::string& name) {
    const fs::path p = fs::path(dir_.path()) / name;
    // The contents do not matter to the fake decoder; the file is there because the code under
    // test tells existing files from missing ones.
    std::ofstream(p) << "x";
    return p;
  }
  ImageOpener opener() {
    return [this](const fs::path& p) -> kr::core::Result<std::unique_ptr<ImageDecoder>> {
      // Looks up the file name without its folder. "broken.png" exists on disk but has no entry
      // here, which makes it the undecodable picture.
      const auto it = colours_.find(p.filename().string());
      if (it == colours_.end()) return kr::core::fail("undecodable");
      return std::make_unique<OneColourDecoder>(it->second, &asked_);
    };
  }

  kr::testing::TempDir dir_;
  std::map<std::string, std::array<std::uint8_t, 4>> colours_{
      {"red.png", {0x20, 0x10, 0xc0, 255}},    // #c01020
      {"green.jpg", {0x30, 0xa0, 0x20, 255}},  // #20a030
      {"clear.png", {0x30, 0xa0, 0x20, 0}},    // no opaque pixel
  };
  std::vector<PixelSize> asked_;
};

TEST_F(AccentSources, FirstSourceThatYieldsAColourWins) {
  // "moved.png" is only a path and is not created, so it plays the file that has gone since the
  // item was saved.
  const fs::path red = file("red.png"), green = file("green.jpg"), clear = file("clear.png"),
                 broken = file("broken.png"), gone = fs::path(dir_.path()) / "moved.png";
  const auto shader = [](std::string a, std::string b) {
    kr::core::ShaderConfig s;
    s.color_a = std::move(a);
    s.color_b = std::move(b);
    return s;
  };
  const auto scene = [](std::string a, std::string b, std::string particles) {
    kr::core::SceneConfig s;
    s.background_color_a = std::move(a);
    s.background_color_b = std::move(b);
    s.particles.color = std::move(particles);
    return s;
  };
  // An empty {} in a row means an empty path, no thumbnail or no config, depending on its
  // position.
  struct Case {
    const char* what;
    WallpaperKind kind;
    fs::path path;
    std::optional<fs::path> thumbnail;
    std::optional<kr::core::ShaderConfig> shader;
    std::optional<kr::core::SceneConfig> scene;
    std::string want;
  };
  // #1e293b is the answer when no source yields a colour. The scene results fit a quarter of A,
  // half of B and a quarter of the particles: for #ff0000, #0000ff and #00ff00 that is 63.75,
  // 63.75 and 127.5, rounded to 64, 64 and 128, or #404080. With unreadable particles B takes
  // their share: 0.75 * 128 = 96, or #606060. The video rows pass a decodable file as the path to
  // prove that the thumbnail alone counts.
  const Case cases[] = {
      {"image's own file", WallpaperKind::image, red, green, {}, {}, "#c01020"},
      {"image moved: thumbnail", WallpaperKind::image, gone, green, {}, {}, "#20a030"},
      {"image undecodable: thumbnail", WallpaperKind::image, broken, green, {}, {}, "#20a030"},
      {"image all transparent: thumbnail", WallpaperKind::image, clear, green, {}, {}, "#20a030"},
      {"image moved, no thumbnail", WallpaperKind::image, gone, {}, {}, {}, "#1e293b"},
      {"a folder is not a file", WallpaperKind::image, dir_.path(), {}, {}, {}, "#1e293b"},
      {"video: thumbnail", WallpaperKind::video, red, green, {}, {}, "#20a030"},
      {"video without thumbnail", WallpaperKind::video, red, {}, {}, {}, "#1e293b"},
      {"web without thumbnail", WallpaperKind::web, "https://example.test/", {}, {}, {}, "#1e293b"},
      {"shader: thumbnail first", WallpaperKind::shader, {}, red, shader("#000000", "#000000"), {}, "#c01020"},
      {"shader colorA kept as written", WallpaperKind::shader, {}, {}, shader("ABCDEF", "#000000"), {}, "abcdef"},
      {"shader colorA blanks kept", WallpaperKind::shader, {}, gone, shader(" #AbC123 ", "x"), {}, " #abc123 "},
      {"shader colorB when colorA bad", WallpaperKind::shader, {}, {}, shader("nope", "#FF0000"), {}, "#ff0000"},
      {"shader both bad", WallpaperKind::shader, {}, {}, shader("nope", "#12345"), {}, "#1e293b"},
      {"shader kind without config",
       WallpaperKind::shader,
       {},
       {},
       {},
       scene("#000000", "#ffffff", "#ffffff"),
       "#1e293b"},
      {"scene blend", WallpaperKind::scene, {}, {}, {}, scene("#000000", "#ffffff", "#ffffff"), "#bfbfbf"},
      {"scene blend, halves away from zero",
       WallpaperKind::scene,
       {},
       {},
       {},
       scene("#ff0000", "#0000ff", "#00ff00"),
       "#404080"},
      {"scene bad particles: B twice",
       WallpaperKind::scene,
       {},
       {},
       {},
       scene("#000000", "#808080", "glow"),
       "#606060"},
      {"scene bad A: B as written", WallpaperKind::scene, {}, {}, {}, scene("bad", "##ABCDEF", "#ffffff"), "##abcdef"},
      {"scene bad B: A alone never used",
       WallpaperKind::scene,
       {},
       {},
       {},
       scene("#ffffff", "bad", "#ffffff"),
       "#1e293b"},
      {"scene: thumbnail first",
       WallpaperKind::scene,
       {},
       green,
       {},
       scene("#000000", "#ffffff", "#ffffff"),
       "#20a030"},
  };
  for (const auto& c : cases) {
    // A new item for each case, so that no config or thumbnail carries over.
    WallpaperItem item;
    item.kind = c.kind;
    item.path = c.path;
    item.thumbnail = c.thumbnail;
    item.shader = c.shader;
    item.scene = c.scene;
    EXPECT_EQ(wallpaper_accent_hex(item, opener()), c.want) << c.what;
  }
  for (const auto& size : asked_) EXPECT_EQ(size, (PixelSize{32, 18})) << "always a 32 x 18 sample";
  // Without this the loop above would also pass if nothing had been sampled.
  EXPECT_FALSE(asked_.empty());
}

TEST(DominantColorOfImage, ReadsRealPicturesAndRefusesTheRest) {
  kr::testing::TempDir dir;
  const fs::path root(dir.path());
  // Three quarters a saturated blue, a quarter near-white: the blue wins.
  std::vector<test::Rgba> px;
  // Columns 0 to 119 of 160 are blue, three quarters of each row. The border between the colours
  // is upright, so shrinking blends them just around one column of the sample.
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x)
      px.push_back(x < 120 ? test::Rgba{0x22, 0x55, 0xcc, 255} : test::Rgba{250, 250, 250, 255});
  const fs::path png = test::write_picture(root / "blue.png", 160, 90, px);
  // No opener is passed, so this goes through the real image library.
  const auto colour = dominant_color_of_image(png);
  ASSERT_TRUE(colour.has_value());
  const auto rgb = kr::core::parse_hex_color(*colour);
  ASSERT_TRUE(rgb.has_value()) << *colour;
  // Shrinking and picking the colour may move a channel slightly, so each may differ by up to 8.
  // An average over the whole picture would put red near 88 instead of 34 and fail.
  EXPECT_NEAR(rgb->r, 0x22, 8) << *colour;
  EXPECT_NEAR(rgb->g, 0x55, 8) << *colour;
  EXPECT_NEAR(rgb->b, 0xcc, 8) << *colour;

  const fs::path clear =
      test::write_picture(root / "clear.png", 64, 36, std::vector<test::Rgba>(64 * 36, test::Rgba{200, 10, 10, 3}));
  std::ofstream(root / "junk.png") << "not a picture";
  // Opening the stream for writing is enough to create the file with no bytes in it.
  std::ofstream(root / "empty.jpg");
  // The pixels are a strong red with alpha 3, so a result here would mean that nearly invisible
  // pixels were counted.
  EXPECT_EQ(dominant_color_of_image(clear), std::nullopt) << "nearly transparent everywhere";
  EXPECT_EQ(dominant_color_of_image(root / "junk.png"), std::nullopt);
  EXPECT_EQ(dominant_color_of_image(root / "empty.jpg"), std::nullopt);
  EXPECT_EQ(dominant_color_of_image(root / "missing.png"), std::nullopt);
  EXPECT_EQ(dominant_color_of_image(root), std::nullopt) << "a folder";
}

// Both kinds of message go into one list, which lets a test check their order as well as their
// contents.
class RecordingBroadcast final : public SettingBroadcast {
 public:
  void colorization_color_changed(std::uint32_t colorization, std::chrono::milliseconds timeout) override {
    // The width of 10 includes the 0x prefix, so eight hex digits are written and leading zeros
    // are kept.
    sent.push_back(fmt::format("colorization {:#010x} {}", colorization, timeout.count()));
  }
  void setting_changed(std::string_view area, std::chrono::milliseconds timeout) override {
    sent.push_back(fmt::format("setting {} {}", area, timeout.count()));
  }
  std::vector<std::string> sent;
};

TEST(WindowsAccent, ValuesKeepTheirByteOrders) {
  struct Case {
    const char* accent;
    std::uint32_t accent_color, colorization;
  };
  // The same colour is stored in two orders. For #1e293b the accent value is FF, then blue 3B,
  // green 29 and red 1E, while the colorization value is C4, then red, green and blue. A
  // three-digit colour has its digits doubled. Each channel falls back by itself: in "zz0000" red
  // alone becomes 1E and the zeros stay.
  const Case cases[] = {
      {"#1e293b", 0xFF3B291E, 0xC41E293B}, {"#ff0000", 0xFF0000FF, 0xC4FF0000}, {"#0000ff", 0xFFFF0000, 0xC40000FF},
      {"#abc", 0xFFCCBBAA, 0xC4AABBCC},    {"zz0000", 0xFF00001E, 0xC41E0000},  {"garbage", 0xFF3B291E, 0xC41E293B},
  };
  for (const auto& c : cases) {
    const WindowsAccentValues v = windows_accent_values(c.accent);
    EXPECT_EQ(v.accent_color, c.accent_color) << c.accent;
    EXPECT_EQ(v.colorization_color, c.colorization) << c.accent;
  }
}

TEST(WindowsAccent, WritesTheThreeValuesThenBroadcasts) {
  kr::testing::TempDir dir;
  // The store is kept in a JSON file in the temporary folder, so the test leaves the machine's own
  // registry alone.
  const kr::core::RegistryStore registry(fs::path(dir.path()) / "registry.json");
  RecordingBroadcast broadcast;
  ASSERT_TRUE(apply_windows_accent_color("#1e293b", registry, broadcast));
  // Gives nothing when the read fails, the value is absent or it has another type, so the
  // comparisons below also check that a 32-bit number was stored.
  const auto dword = [&](std::string_view name) -> std::optional<std::uint32_t> {
    auto v = registry.get(kr::core::registry_dwm_key, name);
    if (!v || !*v) return std::nullopt;
    const auto* d = std::get_if<std::uint32_t>(&**v);
    return d ? std::optional(*d) : std::nullopt;
  };
  EXPECT_EQ(dword("AccentColor"), 0xFF3B291Eu);
  EXPECT_EQ(dword("ColorizationColor"), 0xC41E293Bu);
  EXPECT_EQ(dword("ColorizationAfterglow"), 0xC41E293Bu);
  // Comparing the whole list fixes the order and the 150 ms timeouts, and rules out further
  // messages.
  EXPECT_EQ(broadcast.sent, (std::vector<std::string>{"colorization 0xc41e293b 150", "setting ImmersiveColorSet 150"}));
}

TEST(WindowsAccent, AKeyThatCannotBeOpenedWritesAndTellsNothing) {
  kr::testing::TempDir dir;
  const fs::path file = fs::path(dir.path()) / "registry.json";
  // Broken JSON stands for a key that cannot be opened. The temporary stream closes at once, so
  // the text is on disk before the store reads it.
  std::ofstream(file) << "{ not json";
  RecordingBroadcast broadcast;
  const auto applied = apply_windows_accent_color("#ff0000", kr::core::RegistryStore(file), broadcast);
  ASSERT_FALSE(applied);
  // Only the start is compared, because the reason that follows comes from the store.
  EXPECT_TRUE(applied.error().message.starts_with("打开 Windows DWM 注册表项失败: ")) << applied.error().message;
  // A broadcast would tell other windows to reload a colour that was not written.
  EXPECT_TRUE(broadcast.sent.empty());
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json") << "the store is left as it was";
}

}  // namespace
}  // namespace kr::engine
