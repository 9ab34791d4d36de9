/*
 * Writes packages from items built on temporary files, inspects them with the unzip program, and
 * extracts them again to compare fields and file contents. Refusals are driven in two ways: by
 * archives that a Python script generates, and by ForgedArchive, which feeds made-up sizes and
 * bytes to the extraction through the PackageArchive interface. The refusal tests check the disk
 * as well as the error, since a failed extraction must leave the packages folder empty.
 */
#include "kr/core/package/package.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kr/testing/run_program.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so callers assert the write or extraction
// before comparing contents.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream is destroyed at the end of its statement, which flushes and closes the file
// before the caller uses it.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
// Returns standard output only and drops the exit status; a command that cannot start gives an
// empty string. The text goes through the shell, so paths placed in it must not need quoting.
std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    pclose(f);
  }
  return out;
}

class PackageTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return fs::path(dir_.path()) / rel; }
  // Counts folders as well as files, so 0 means that not even an empty folder was left behind. A
  // missing folder also gives 0, because the error code makes the iterator start at its end.
  std::size_t files_under(const fs::path& p) const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(p, ec); it != fs::recursive_directory_iterator(); ++it) ++n;
    return n;
  }
  // Builds an item with every kind of packed file. The first variant and the first layer name
  // files that do not exist, so the survivors sit at index 1 and show how gaps are handled. The
  // title holds a quote and non-ASCII text to exercise the manifest's escaping, and favorite is
  // set so that the import can be seen to clear it.
  WallpaperItem rich_video() {
    write_file(at("src/my clip (1).mp4"), "video bytes");
    write_file(at("src/thumb.jpg"), "\xff\xd8\xff jpeg");
    write_file(at("src/v1080.mp4"), "variant b");
    write_file(at("src/bg.png"), "bg");
    write_file(at("src/layer.png"), "layer");
    WallpaperItem item;
    item.id = "id-1";
    item.title = "雪山 \"night\"";
    item.path = at("src/my clip (1).mp4").string();
    item.kind = WallpaperKind::video;
    item.width = 1920;
    item.height = 1080;
    item.duration_ms = 12000;
    item.codec = "H.264";
    item.fps = 29.97f;
    item.added_at = "2026-01-01T00:00:00+00:00";
    item.thumbnail = at("src/thumb.jpg").string();
    item.tags = {"a", "b"};
    item.favorite = true;
    item.variants = {MediaVariant{"720P", 1280, 720, at("src/missing.mp4").string(), std::nullopt},
                     MediaVariant{"1080P", 1920, 1080, at("src/v1080.mp4").string(), std::string("HEVC")}};
    SceneConfig scene;
    scene.background_image = at("src/bg.png").string();
    scene.layers.resize(2);
    scene.layers[0].image_path = at("src/gone.png").string();
    scene.layers[1].image_path = at("src/layer.png").string();
    item.scene = scene;
    return item;
  }
  kr::testing::TempDir dir_;
};

TEST_F(PackageTest, WriterLaysOutEntriesWithFixedOptions) {
  const WallpaperItem item = rich_video();
  // Neither out nor nested exists yet, so the writer has to create the parent folders.
  const fs::path out = at("out/nested/a.krp");
  ASSERT_TRUE(write_krp_package(item, out));
  const std::string listing = command_output("unzip -Z " + out.string());
  std::istringstream lines(listing);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("-", 0) != 0) continue;  // only entry lines start with the mode
    // The listing must show fixed values: mode 644, Unix as the host, normal deflate, and
    // 1980-01-01, the earliest date a zip entry can hold. A real file time or mode here would
    // break the byte-for-byte comparison at the end.
    EXPECT_NE(line.find("-rw-r--r--"), std::string::npos) << line;
    EXPECT_NE(line.find(" unx "), std::string::npos) << line;
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    EXPECT_NE(line.find(" 80-Jan-01 00:00 "), std::string::npos) << line;
    // Taking the text after the last space works because entry names hold no spaces: "my clip
    // (1).mp4" is packed as my_clip__1_.mp4.
    names.push_back(line.substr(line.rfind(' ') + 1));
  }
  // The numbers are positions in the item's lists, not a count of packed files: entry 0 is missing
  // on disk, so the second variant stays 1_ and the second layer stays layer_1_.
  const std::vector<std::string> want = {"media/my_clip__1_.mp4",    "preview.png",
                                         "variants/1_v1080.mp4",     "assets/bg_bg.png",
                                         "assets/layer_1_layer.png", "manifest.json"};
  EXPECT_EQ(names, want) << listing;
  // The preview is packed byte for byte, whatever its format.
  EXPECT_EQ(command_output("unzip -p " + out.string() + " preview.png"), "\xff\xd8\xff jpeg");

  // The same item written again gives the same bytes.
  const fs::path again = at("out/b.krp");
  ASSERT_TRUE(write_krp_package(item, again));
  EXPECT_EQ(read_file(out), read_file(again));
}

TEST_F(PackageTest, ManifestText) {
  WallpaperItem item;
  item.title = "Aurora";
  item.kind = WallpaperKind::shader;
  item.width = 1920;
  item.height = 1080;
  item.shader = ShaderConfig{};
  const fs::path out = at("shader.krp");
  ASSERT_TRUE(write_krp_package(item, out));
  EXPECT_EQ(command_output("unzip -Z1 " + out.string()), "manifest.json\n");
  const std::string manifest = command_output("unzip -p " + out.string() + " manifest.json");
  // Only the text before the shader key is compared, which fixes key order and indentation and
  // shows that unset fields such as the codec are left out.
  EXPECT_EQ(manifest.substr(0, manifest.find("\"shader\":")),
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"title\": \"Aurora\",\n"
            "  \"kind\": \"shader\",\n"
            "  \"width\": 1920,\n"
            "  \"height\": 1080,\n"
            "  \"tags\": [],\n"
            "  \"variants\": [],\n"
            "  ");
  EXPECT_EQ(manifest.back(), '}');
}

TEST_F(PackageTest, ExportThenImportGivesTheEntryBack) {
  const WallpaperItem item = rich_video();
  const fs::path krp = at("a.krp");
  ASSERT_TRUE(write_krp_package(item, krp));
  auto got = extract_krp_package(krp, at("lib/packages"), at("lib/thumbs"));
  ASSERT_TRUE(got) << got.error().message;
  const fs::path root = at("lib/packages") / got->id;
  // The exported id, id-1, has four characters, so a length of 36 shows that the import assigns
  // its own.
  EXPECT_EQ(got->id.size(), 36u);
  EXPECT_EQ(got->title, item.title);
  EXPECT_EQ(got->path, (root / "media/my_clip__1_.mp4").string());
  EXPECT_EQ(read_file(got->path), "video bytes");
  // The preview leaves the package folder for the thumbnail folder, named after the new id, and
  // ends in .png even though its bytes came from a .jpg.
  EXPECT_EQ(got->thumbnail, (at("lib/thumbs") / (got->id + ".png")).string());
  EXPECT_EQ(read_file(*got->thumbnail), "\xff\xd8\xff jpeg");
  ASSERT_EQ(got->variants.size(), 1u);
  EXPECT_EQ(got->variants[0].label, "1080P");
  EXPECT_EQ(got->variants[0].codec, std::optional<std::string>("HEVC"));
  EXPECT_EQ(got->variants[0].path, (root / "variants/1_v1080.mp4").string());
  ASSERT_TRUE(got->scene);
  EXPECT_EQ(got->scene->background_image, (root / "assets/bg_bg.png").string());
  // The layer whose image was missing comes back without one.
  EXPECT_FALSE(got->scene->layers[0].image_path);
  EXPECT_EQ(got->scene->layers[1].image_path, (root / "assets/layer_1_layer.png").string());
  EXPECT_EQ(got->duration_ms, item.duration_ms);
  EXPECT_EQ(got->fps, item.fps);
  EXPECT_EQ(got->tags, item.tags);
  // The item was exported as a favorite; that mark is not carried over to the imported entry.
  EXPECT_FALSE(got->favorite);
  EXPECT_EQ(got->adjustments, WallpaperAdjustments{});
  EXPECT_FALSE(got->added_at.empty());
}

TEST_F(PackageTest, SceneImagesMissingOnDiskArePackedWithoutAPath) {
  WallpaperItem item;
  item.title = "scene";
  item.kind = WallpaperKind::scene;
  item.width = 1;
  item.height = 1;
  SceneConfig scene;
  scene.background_image = at("src/gone-bg.png").string();
  scene.layers.resize(1);
  scene.layers[0].image_path = at("src/gone-layer.png").string();
  item.scene = scene;
  const fs::path krp = at("scene.krp");
  ASSERT_TRUE(write_krp_package(item, krp));
  EXPECT_EQ(command_output("unzip -Z1 " + krp.string()), "manifest.json\n");
  const std::string manifest = command_output("unzip -p " + krp.string() + " manifest.json");
  // This machine's paths would make every reader refuse the package: the
  // images are left unset (the keys are not written).
  EXPECT_EQ(manifest.find(dir_.path()), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("\"backgroundImage\""), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find("\"imagePath\""), std::string::npos) << manifest;
  // Extraction succeeds only because the keys are absent: an absolute image path in the manifest
  // is refused, as the abs_scene_image case shows.
  auto got = extract_krp_package(krp, at("lib/packages"), at("lib/thumbs"));
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_TRUE(got->scene);
  EXPECT_FALSE(got->scene->background_image);
  EXPECT_FALSE(got->scene->layers[0].image_path);
}

TEST_F(PackageTest, FailedWriteKeepsAnOlderPackage) {
  WallpaperItem item = rich_video();
  const fs::path out = at("keep.krp");
  ASSERT_TRUE(write_krp_package(item, out));
  const std::string before = read_file(out);
  item.path = at("src").string();     // a folder is not packed: fine
  // On Linux this file exists and opens, but reading from its start fails because address 0 is not
  // mapped. The error therefore comes in the middle of packing, whereas a missing file would
  // simply be skipped.
  item.thumbnail = "/proc/self/mem";  // a file that cannot be read through
  const auto result = write_krp_package(item, out);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("打包文件失败 (preview.png): ", 0), 0u) << result.error().message;
  // Equal bytes mean that the target was not truncated or partly overwritten before the failure.
  EXPECT_EQ(read_file(out), before);
}

TEST_F(PackageTest, HostileCorpusIsRefusedAndLeavesNothing) {
  const fs::path corpus = at("corpus");
  // The archives are generated at run time, so python3 must be on the search path. KR_SOURCE_DIR
  // is a string literal joined to its neighbours by the compiler.
  ASSERT_EQ(std::system(("python3 " KR_SOURCE_DIR "/kr-core/tests/tools/krp_corpus.py " + corpus.string()).c_str()), 0);
  struct Case {
    const char* name;
    std::string error;  // a prefix of the message
  };
  const std::vector<Case> cases = {
      {"entries201", "壁纸包包含文件数过多（201 > 上限 200），已拒绝导入"},
      {"dotdot", "壁纸包包含非法路径穿越: ../x"},
      {"dotdot_nested", "壁纸包包含非法路径穿越: a/../../x"},
      {"drive_abs", "壁纸包包含非法绝对路径: C:\\x"},
      {"drive_rel", "壁纸包包含非法路径穿越: C:x"},
      {"unc", "壁纸包包含非法绝对路径: \\\\server\\share\\x"},
      {"root", "壁纸包包含非法路径穿越: /x"},
      {"verbatim", "壁纸包包含非法绝对路径: //?/C:/x"},
      {"backslash_root", "壁纸包包含非法路径穿越: \\x.png"},
      {"dot_entry", "壁纸包条目路径为空"},
      {"nested_manifest", "壁纸包缺少 manifest.json"},
      {"empty", "壁纸包缺少 manifest.json"},
      {"manifest_folder", "壁纸包缺少 manifest.json"},
      // The file reader's own text: the manifest never reached the parser.
      {"manifest_not_utf8", "stream is not valid UTF-8 text"},
      {"bad_manifest", "解析壁纸包清单失败: missing field `kind`"},
      {"too_new", "壁纸包版本过高，请更新软件后导入"},
      {"dup_key", "解析壁纸包清单失败: duplicate field `formatVersion`"},
      {"bad_kind", "解析壁纸包清单失败: unknown variant `gif`"},
      {"abs_scene_image", "壁纸包包含非法绝对路径: C:\\Users\\a\\bg.png"},
      {"crc", "CRC error"},
      {"encrypted", "Encryption method not supported"},
      {"not_zip", "壁纸包格式无效: "},
      {"longer_than_declared", "壁纸包已损坏：条目 big.bin 的数据超过其声明的大小，已拒绝导入"},
  };
  for (const auto& c : cases) {
    // Each case gets its own packages folder, so leftovers are blamed on the right archive, while
    // the thumbnail folder is shared and its total is checked after the loop.
    const fs::path packages = at("lib-" + std::string(c.name) + "/packages");
    auto got = extract_krp_package(corpus / (std::string(c.name) + ".krp"), packages, at("lib/thumbs"));
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message.rfind(c.error, 0), 0u) << c.name << ": " << got.error().message;
    EXPECT_EQ(files_under(packages), 0u) << c.name;
  }
  // A copied preview stays behind when a later check fails.
  EXPECT_EQ(files_under(at("lib/thumbs")), 1u);
  EXPECT_FALSE(fs::exists(at("x")));

  // entries200 sits exactly on the entry limit that entries201 exceeds by one.
  for (const char* ok : {"entries200", "dir_dotdot"}) {
    auto got = extract_krp_package(corpus / (std::string(ok) + ".krp"), at("ok/packages"), at("ok/thumbs"));
    EXPECT_TRUE(got) << ok << ": " << got.error().message;
  }
  // A link entry becomes a plain file holding the link's text.
  auto link = extract_krp_package(corpus / "symlink.krp", at("ok/packages"), at("ok/thumbs"));
  ASSERT_TRUE(link) << link.error().message;
  // is_symlink looks at the path itself without following it. Had a real link been made, the read
  // below would return the contents of the system file instead of its name.
  EXPECT_FALSE(fs::is_symlink(link->path));
  EXPECT_EQ(read_file(link->path), "/etc/passwd");
}

TEST_F(PackageTest, InflationPastTheFileLimitIsStopped) {
  const fs::path corpus = at("corpus");
  ASSERT_EQ(std::system(
                ("python3 " KR_SOURCE_DIR "/kr-core/tests/tools/krp_corpus.py " + corpus.string() + " --bomb").c_str()),
            0);
  auto got = extract_krp_package(corpus / "bomb.krp", at("lib/packages"), at("lib/thumbs"));
  ASSERT_FALSE(got);
  // Its headers declare 1000 bytes: it is stopped there, long before the limit.
  EXPECT_EQ(got.error().message, "壁纸包已损坏：条目 big.bin 的数据超过其声明的大小，已拒绝导入");
  EXPECT_EQ(files_under(at("lib/packages")), 0u);
}

// Entries whose declared sizes and contents are made up, so that the limits
// can be tried without gigabytes of data.
class ForgedArchive final : public PackageArchive {
 public:
  // The declared size and the bytes delivered are independent: {"a.bin", 512 * mib, 0, "a"} claims
  // 512 MiB but streams one byte.
  struct Entry {
    std::string name;
    std::uint64_t declared;
    std::uint64_t actual;  // bytes the stream gives
    std::string content;   // used when actual is 0
  };
  explicit ForgedArchive(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  std::uint64_t entry_count() const override { return entries_.size(); }
  Result<PackageEntryInfo> entry(std::uint64_t i) override {
    return PackageEntryInfo{entries_[i].name, entries_[i].declared};
  }
  // The flag is set before any byte is read and is never cleared, so one opened entry is enough
  // for opened() to report it.
  Result<std::unique_ptr<PackageEntryStream>> open_entry(std::uint64_t i) override {
    opened_ = true;
    return std::unique_ptr<PackageEntryStream>(std::make_unique<Stream>(entries_[i]));
  }
  bool opened() const { return opened_; }

 private:
  // Holds a reference into entries_, so the archive must outlive its streams and the vector must
  // not change while one is in use.
  struct Stream final : PackageEntryStream {
    explicit Stream(const Entry& e) : entry(e) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
      if (entry.actual == 0) {
        // pos never passes the content's size, so the subtraction cannot wrap; at the end n is 0,
        // which signals the end of the stream.
        const std::size_t n = std::min(out.size(), entry.content.size() - pos);
        std::copy_n(entry.content.data() + pos, n, out.data());
        pos += n;
        return n;
      }
      // A sparse-looking stream: counts bytes without the test writing them
      // all (the extraction still does).
      const std::uint64_t n = std::min<std::uint64_t>(out.size(), entry.actual - pos);
      std::fill_n(out.data(), n, 0);
      pos += n;
      return static_cast<std::size_t>(n);
    }
    const Entry& entry;
    std::uint64_t pos = 0;
  };
  std::vector<Entry> entries_;
  bool opened_ = false;
};

// Lacks tags, variants and a media path, and the accepted cases below show that extraction takes
// it in this form, format version 0 included.
const std::string kManifest = R"({"formatVersion": 0, "title": "t", "kind": "image", "width": 1, "height": 1})";

TEST_F(PackageTest, DeclaredSizesAreCheckedBeforeAnythingIsRead) {
  struct Case {
    std::vector<ForgedArchive::Entry> entries;
    std::string error;  // empty: accepted
  };
  const std::uint64_t mib = 1ull << 20;
  const std::uint64_t m = kManifest.size();
  // The limits are inclusive: 512 MiB for one entry and 1 GiB for all. In the second row 512 MiB +
  // (512 MiB - m) + m is exactly 1 GiB and passes; the third row adds one byte and is refused.
  const std::vector<Case> cases = {
      {{{"a.bin", 512 * mib + 1, 1, ""}}, "壁纸包条目 a.bin 超过单文件大小上限"},
      {{{"a.bin", 512 * mib, 0, "a"}, {"b.bin", 512 * mib - m, 0, "b"}, {"manifest.json", m, 0, kManifest}}, ""},
      {{{"a.bin", 512 * mib, 0, "a"}, {"b.bin", 512 * mib - m + 1, 0, "b"}, {"manifest.json", m, 0, kManifest}},
       "壁纸包解压总大小超过安全上限，已拒绝导入"},
      {{{"x/", 1ull << 40, 0, ""}, {"manifest.json", m, 0, kManifest}}, ""},  // directories are skipped
  };
  for (const auto& c : cases) {
    ForgedArchive archive(c.entries);
    auto got = extract_krp_package(archive, at("lib/packages"), at("lib/thumbs"));
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      // No entry may have been opened, which proves that the refusal came from the declared sizes
      // alone.
      EXPECT_FALSE(archive.opened());
    }
  }
}

TEST_F(PackageTest, BytesPastTheDeclaredSizeAreNeverWritten) {
  const std::uint64_t mib = 1ull << 20;
  struct Case {
    const char* what;
    std::vector<ForgedArchive::Entry> entries;
    std::string error;  // empty: accepted
  };
  // In the first row extraction stops at a.bin, so the manifest's declared size of 0 never
  // matters. The other two rows stream the same 4 bytes and differ only in the declared size, 3 or
  // 4.
  const std::vector<Case> cases = {
      // Declared small, each inflates to 400 MiB: without the declared size
      // as the bound, the third would only be stopped at 1 GiB in all.
      {"understated in every entry",
       {{"a.bin", 1, 400 * mib, ""},
        {"b.bin", 1, 400 * mib, ""},
        {"c.bin", 1, 400 * mib, ""},
        {"manifest.json", 0, 0, kManifest}},
       "壁纸包已损坏：条目 a.bin 的数据超过其声明的大小，已拒绝导入"},
      {"one byte more than declared",
       {{"manifest.json", kManifest.size(), 0, kManifest}, {"media/a.bin", 3, 4, ""}},
       "壁纸包已损坏：条目 media/a.bin 的数据超过其声明的大小，已拒绝导入"},
      {"exactly as declared", {{"manifest.json", kManifest.size(), 0, kManifest}, {"media/a.bin", 4, 4, ""}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ForgedArchive archive(c.entries);
    auto got = extract_krp_package(archive, at("lib/packages"), at("lib/thumbs"));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(fs::file_size(at("lib/packages") / got->id / "media" / "a.bin"), 4u);
      // An accepted package stays on disk, so it is removed to keep the empty-folder check valid
      // for a refused case after it.
      fs::remove_all(at("lib/packages"));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      // In the second row the manifest precedes the bad entry, so whatever was extracted before
      // the failure has to be gone too.
      EXPECT_EQ(files_under(at("lib/packages")), 0u);
    }
  }
}

}  // namespace
}  // namespace kr::core
