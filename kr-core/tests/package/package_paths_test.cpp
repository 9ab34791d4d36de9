#include "kr/core/package/package_paths.hpp"

#include <gtest/gtest.h>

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
    const auto got = safe_package_path("/base", c.name, PackagePathRules{false});
    if (c.ok) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, std::filesystem::path("/base") / c.want) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name << " gave " << got->string();
      EXPECT_EQ(got.error().message, c.want) << c.name;
    }
  }
}

TEST(SafePackagePath, WindowsFileNamesRefuseStreamsAndDevices) {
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
  for (const auto& c : cases) EXPECT_EQ(package_entry_name(c.source, "main.bin"), c.want) << c.source;
}

}  // namespace
}  // namespace kr::core
