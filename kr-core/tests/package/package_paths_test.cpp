/*
 * Feeds tables of names and paths to the package path helpers and compares each result or error
 * text. The name tests need nothing on disk. The path_within test builds a small folder tree with
 * a link first, because a link can be resolved only where it exists, and deletes that tree at the
 * end.
 */
#include "kr/core/package/package_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kr::core {
namespace {

TEST(SafePackagePath, NamesTable) {
  struct Case {
    const char* name;
    const char* want;  // the relative path under the base, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"media/main.mp4", "media/main.mp4", true},
      {"a/./b.png", "a/b.png", true},
      {"a\\b.png", "a/b.png", true},
      {"a//b.png", "a/b.png", true},
      {"a/b/", "a/b", true},
      {"./x", "x", true},
      {"C:\\x", "壁纸包包含非法绝对路径: C:\\x", false},
      {"c:/x", "壁纸包包含非法绝对路径: c:/x", false},
      {"\\\\server\\share\\x", "壁纸包包含非法绝对路径: \\\\server\\share\\x", false},
      {"//?/C:/x", "壁纸包包含非法绝对路径: //?/C:/x", false},
      {"\\\\?\\C:\\x", "壁纸包包含非法绝对路径: \\\\?\\C:\\x", false},
      {"\\\\.\\COM1", "壁纸包包含非法绝对路径: \\\\.\\COM1", false},
      {"C:x", "壁纸包包含非法路径穿越: C:x", false},
      {"C:", "壁纸包包含非法路径穿越: C:", false},
      {"/x", "壁纸包包含非法路径穿越: /x", false},
      {"\\x", "壁纸包包含非法路径穿越: \\x", false},
      {"../x", "壁纸包包含非法路径穿越: ../x", false},
      {"a/../../x", "壁纸包包含非法路径穿越: a/../../x", false},
      {"a/..", "壁纸包包含非法路径穿越: a/..", false},
      {".", "壁纸包条目路径为空", false},
      {"./.", "壁纸包条目路径为空", false},
      {"", "壁纸包条目路径为空", false},
      // Not a drive: only a letter and a colon at the start make one.
      {"1:x", "1:x", true},
      {"a/C:x", "a/C:x", true},
  };
  for (const auto& c : cases) {
    // False turns the Windows file-name rules off, yet drive and share prefixes are refused all
    // the same. A drive followed by a separator, or two leading separators, gives the
    // absolute-path error. C:x, /x and the rows with .. give the traversal error, even a/.., which
    // would end at the base itself.
    const auto got = safe_package_path("/base", c.name, PackagePathRules{false});
    if (c.ok) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      // Paths compare element by element, so a/b/ must have lost its trailing separator, which
      // would count as an empty last element.
      EXPECT_EQ(*got, std::filesystem::path("/base") / c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " gave " << got->string();
      EXPECT_EQ(got.error().message, c.want) << c.name;
    }
  }
}

TEST(SafePackagePath, WindowsFileNamesRefuseStreamsAndDevices) {
  // The part before the first dot decides, in either letter case: aux.tar.gz counts as AUX, and
  // the ending of "nul. " does not hide NUL.
  for (const char* name : {"a/b:c.png", "NUL", "media/con.mp4", "aux.tar.gz", "COM1", "lpt9.txt", "nul. "}) {
    EXPECT_FALSE(safe_package_path("/base", name, PackagePathRules{true})) << name;
    EXPECT_TRUE(safe_package_path("/base", name, PackagePathRules{false})) << name;
  }
  for (const char* name : {"console.png", "COM0", "LPT10", "nullable/x"}) {
    EXPECT_TRUE(safe_package_path("/base", name, PackagePathRules{true})) << name;
  }
}

TEST(PackageEntryName, Table) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"/v/my clip (1).mp4", "my_clip__1_.mp4"},
      {"/v/雪山.mp4", "__.mp4"},
      {"/v/.hidden.mp4", "main.bin"},
      {"/v/", "main.bin"},
      {"", "main.bin"},
      {"/v/..", "main.bin"},
      {"/v/a-b_c.d.MP4", "a-b_c.d.MP4"},
      {"/v/\xff\xfe.mp4", "main.bin"},
      {"/v/é", "_"},
  };
  // One underscore replaces each disallowed character, not each byte, so 雪山 gives two. An empty,
  // dot-led or non-UTF-8 name gives the fallback, but a name left with only underscores does not.
  for (const auto& c : cases) EXPECT_EQ(package_entry_name(c.source, "main.bin"), c.want) << c.source;
}

TEST(SafeFileId, AllowsLettersDigitsDashAndUnderscoreOnly) {
  for (const char* ok : {"a", "wp-1_X", "0123456789abcdef", "builtin-aurora"}) {
    EXPECT_TRUE(safe_file_id(ok)) << ok;
  }
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "a.b", "a b", "C:x", "\xe4\xb8\xad", "a\n"}) {
    const auto r = safe_file_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("壁纸 ID 含有不允许的字符: ") + bad);
  }
}

TEST(PathWithin, ResolvesDotsAndLinksBeforeComparing) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("kr-within-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // The folder name can repeat between runs, and creating a link that already exists throws, so
  // leftovers go first.
  fs::remove_all(root);
  fs::create_directories(root / "thumbs" / "sub");
  fs::create_directories(root / "thumbsx");
  fs::create_directory_symlink(root / "thumbsx", root / "thumbs" / "out");
  const fs::path thumbs = root / "thumbs";
  const struct {
    fs::path path;
    bool within;
  } cases[] = {
      {thumbs, true},
      {thumbs / "a.png", true},
      {thumbs / "sub" / ".." / "a.png", true},
      {thumbs / "missing" / "a.png", true},
      {thumbs / ".." / "thumbsx" / "a.png", false},
      {root / "thumbsx" / "a.png", false},  // a shared prefix is not a parent
      {thumbs / "out" / "a.png", false},    // through a link that leaves the folder
      {root / "a.png", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(thumbs, c.path), c.within) << c.path;
  // The trailing separator gives the base an empty last element, which must not be compared as a
  // folder name.
  EXPECT_TRUE(path_within(thumbs.string() + "/", thumbs / "a.png")) << "a trailing separator on the base";
  fs::remove_all(root);
}

}  // namespace
}  // namespace kr::core
