// The health check on files of the test's own: which bytes the content key
// reads (files that differ only outside the sampled windows share a key),
// the keep rules, the waste of one path named twice, and missing entries.
#include "kr/app/library/library_health.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;

// Checks content_fingerprint, health_sample_offsets and check_library_health against real files in
// a temporary folder. The fixture writes files and builds library entries by hand, so no saved
// configuration is involved. The first two tests pin down which bytes go into a key; the later
// ones feed whole libraries to the check and compare the kept id, the order of ids and the wasted
// bytes. Sizes are written in KiB because the sampling works in windows of 256 KiB.
constexpr std::uint64_t KiB = 1024;

class HealthTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so it is closed at the end of its statement and the bytes are
  // written out before the path is returned. Writing a name again replaces its content, which the
  // size loop relies on for base.bin.
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path p = fs::path(dir.path()) / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Entries made with the default date tie on addition, so a test that names no date leaves the
  // choice to the other keep rules.
  static WallpaperItem entry(std::string id, fs::path path, std::string added_at = "2024-01-01T00:00:00+00:00") {
    WallpaperItem w;
    w.id = id;
    w.title = "title " + id;
    w.path = std::move(path);
    w.kind = WallpaperKind::video;
    w.added_at = std::move(added_at);
    return w;
  }
  std::optional<std::uint64_t> key(const fs::path& p) const { return content_fingerprint(p, fs::file_size(p)); }
  kr::testing::TempDir dir;
};

TEST_F(HealthTest, SampleWindowsAreProvedByBytesOutsideThem) {
  EXPECT_EQ(health_sample_offsets(1024 * KiB), (std::vector<std::uint64_t>{0, 393216, 786432}));
  EXPECT_EQ(health_sample_offsets(768 * KiB), (std::vector<std::uint64_t>{0}));

  // For each size: a byte changed outside every window keeps the key, one
  // changed at the edge of a window changes it.
  const struct {
    std::uint64_t size;
    std::uint64_t outside;  // not read
    std::uint64_t inside;   // the last or first byte of a window
  } cases[] = {
      {700 * KiB, 256 * KiB, 256 * KiB - 1},     // one window: the tail is not read
      {768 * KiB, 767 * KiB, 0},                 // exactly 768 KiB: still one
      {1024 * KiB, 256 * KiB + 10, 393216},      // between the first and the middle window
      {1024 * KiB, 393216 + 256 * KiB, 786432},  // between the middle and the last
      {5000 * KiB, 4000 * KiB, 5000 * KiB - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string base(c.size, '\0');
    // i * 7 alone repeats after 256 bytes, and since the windows start at multiples of 256 they
    // would all hold the same bytes. Adding i / 977 shifts the pattern along the file, so the
    // windows differ.
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<char>(i * 7 + i / 977);
    std::string out = base;
    // XOR with a non-zero value is sure to change the byte, whatever the pattern put there.
    out[c.outside] ^= 0x5a;
    std::string in = base;
    in[c.inside] ^= 0x5a;
    const auto k = key(file("base.bin", base));
    // Two empty results would compare equal, so the key must exist before the comparisons mean
    // anything.
    ASSERT_TRUE(k);
    EXPECT_EQ(key(file("outside.bin", out)), k);
    EXPECT_NE(key(file("inside.bin", in)), k);
  }
  // The size itself is part of the key: a shorter copy of the first window differs.
  EXPECT_NE(key(file("a.bin", std::string(10, 'x'))), key(file("b.bin", std::string(11, 'x'))));
}

TEST_F(HealthTest, ABigFileIsReadAsThreeWindowsOnly) {
  const fs::path big = file("big.bin", std::string(3 * 1024 * KiB, 'q'));
  SampleReads reads;
  ASSERT_TRUE(content_fingerprint(big, fs::file_size(big), &reads));
  EXPECT_LE(reads.calls, 3u);
  // 3 MiB is well above the one-window limit, so three windows of 256 KiB are read: 786432 of
  // 3145728 bytes.
  EXPECT_EQ(reads.bytes, 3 * 256 * KiB);
}

TEST_F(HealthTest, TheKeptEntryFollowsFavouriteThenUseThenAddition) {
  const fs::path a = file("one/clip.mp4", "same bytes");
  const fs::path b = file("two/clip.mp4", "same bytes");
  const auto with = [&](WallpaperItem w, bool favorite, std::optional<std::string> used) {
    w.favorite = favorite;
    w.last_used_at = std::move(used);
    return w;
  };
  const struct {
    const char* what;
    WallpaperItem first, second;
    const char* keep;
  } cases[] = {
      {"the earlier addition", entry("x", a, "2024-02-01T00:00:00+00:00"), entry("y", b, "2024-01-01T00:00:00+00:00"),
       "y"},
      {"a favourite, though added later", entry("x", a, "2024-01-01T00:00:00+00:00"),
       with(entry("y", b, "2024-03-01T00:00:00+00:00"), true, std::nullopt), "y"},
      {"used beats unused", with(entry("x", a, "2024-05-01T00:00:00+00:00"), false, "2024-06-01T00:00:00+00:00"),
       entry("y", b), "x"},
      {"the later use", with(entry("x", a), false, "2024-06-02T00:00:00+00:00"),
       with(entry("y", b), false, "2024-06-01T00:00:00+00:00"), "x"},
      {"all equal: the later one", entry("x", a), entry("y", b), "y"},
  };
  // In the used-beats-unused case, y has the default January date and x was added in May, so
  // addition alone would keep y; the expected x shows that use is weighed first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<WallpaperItem> library = {c.first, c.second};
    const LibraryHealthReport report = check_library_health(library);
    ASSERT_EQ(report.duplicates.size(), 1u);
    EXPECT_EQ(report.duplicates[0].keep_id, c.keep);
    EXPECT_EQ(report.duplicates[0].ids.front(), c.keep);
    EXPECT_EQ(report.duplicates[0].ids.size(), 2u);
    EXPECT_EQ(report.duplicates[0].size, 10u);
    EXPECT_EQ(report.duplicate_bytes, 10u);
  }
}

TEST_F(HealthTest, MissingEntriesGroupsAndWaste) {
  const fs::path a = file("a/v.mp4", std::string(5000, 'v'));
  const fs::path b = file("b/v.mp4", std::string(5000, 'v'));
  const fs::path single = file("s.png", "alone");
  fs::create_directories(fs::path(dir.path()) / "folder.png");
  // The web and built-in entries point at the duplicated clips: were they examined, their ids
  // would turn up in the group below.
  WallpaperItem web = entry("web", a);
  web.kind = WallpaperKind::web;
  WallpaperItem builtin = entry("builtin", b);
  builtin.builtin = true;
  WallpaperItem picture = entry("pic", single);
  picture.kind = WallpaperKind::image;
  const std::vector<WallpaperItem> library = {
      entry("g1", a),
      entry("gone", fs::path(dir.path()) / "deleted.mp4"),
      entry("g2", fs::path(dir.path()) / "a" / "." / "v.mp4"),  // the same file as g1, written otherwise
      entry("folder", fs::path(dir.path()) / "folder.png"),
      entry("g3", b),
      web,
      builtin,
      picture,
  };
  const LibraryHealthReport report = check_library_health(library);
  EXPECT_EQ(report.checked, 6u) << "web and built-in entries are not examined";
  ASSERT_EQ(report.missing.size(), 2u);
  EXPECT_EQ(report.missing[0].id, "gone");
  EXPECT_EQ(report.missing[0].title, "title gone");
  EXPECT_EQ(report.missing[0].path, (fs::path(dir.path()) / "deleted.mp4").string());
  EXPECT_EQ(report.missing[1].id, "folder");
  ASSERT_EQ(report.duplicates.size(), 1u);
  // Dates and use tie for all three, so the last one, g3, is kept and leads; the rest follow in
  // library order.
  EXPECT_EQ(report.duplicates[0].ids, (std::vector<std::string>{"g3", "g1", "g2"}));
  EXPECT_EQ(report.duplicate_bytes, 5000u) << "g1 and g2 name one file: two distinct paths waste one copy";

  // The temporary path sits in the middle of the text, so only the parts before and after it are
  // compared.
  auto json = kr::core::json::to_json_compact(report);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->starts_with(R"({"checked":6,"missing":[{"id":"gone","title":"title gone","path":)")) << *json;
  EXPECT_TRUE(
      json->ends_with(R"("duplicates":[{"size":5000,"keepId":"g3","ids":["g3","g1","g2"]}],"duplicateBytes":5000})"))
      << *json;

  const std::vector<WallpaperItem> twice = {entry("p", a), entry("q", a)};
  const LibraryHealthReport same_path = check_library_health(twice);
  ASSERT_EQ(same_path.duplicates.size(), 1u) << "one path named twice is a group";
  EXPECT_EQ(same_path.duplicate_bytes, 0u) << "but wastes nothing";

  EXPECT_EQ(kr::core::json::to_json_compact(check_library_health({})).value(),
            R"({"checked":0,"missing":[],"duplicates":[],"duplicateBytes":0})");
}

}  // namespace
}  // namespace kr::app
