// Storage-folder operations on folders of the test's own: path comparison
// and rebasing, usage counts with links and depth, file and tree moves on
// one volume and across volumes (tmpfs against the work disk), safe names,
// and the built-in packages of a new storage folder.
#include "kr/core/package/storage.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
std::string read(const fs::path& p) { return kr::testing::slurp(p.string()); }

class StorageTest : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir.path()); }
  kr::testing::TempDir dir;
};

TEST_F(StorageTest, PathWithinComparesCanonicalComponentsWithTheirCase) {
  fs::create_directories(root() / "Store" / "media");
  fs::create_directories(root() / "Store1");
  fs::create_directory_symlink(root() / "Store", root() / "via-link");
  const fs::path store = root() / "Store";
  const struct {
    fs::path path;
    fs::path base;
    bool within;
  } cases[] = {
      {store, store, true},
      {store / "media" / "a.mp4", store, true},
      {store / "new" / "deeper" / "a.mp4", store, true},  // below a folder that does not exist yet
      {root() / "via-link" / "media", store, true},       // the same folder through a link
      {store / "media", root() / "via-link", true},
      {root() / "Store1" / "a.mp4", store, false},  // a name that merely starts like the root
      {root() / "store" / "media", store, false},   // other letter case: another folder here
      {store / ".." / "Store1", store, false},
      {store / "a.mp4", "", false},  // an empty root holds nothing
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.base, c.path), c.within) << c.path << " in " << c.base;
  EXPECT_EQ(canonical_components(root() / "via-link" / "x", PathCaseRules{true}).back(), "x");
  EXPECT_EQ(canonical_components(store / "ABC", PathCaseRules{true}).back(), "abc") << "the Windows rule folds case";
  EXPECT_EQ(canonical_components(store / "ABC").back(), "ABC");
}

TEST_F(StorageTest, RebasePathKeepsWhatLiesBelowTheOldRoot) {
  write(root() / "old" / "media" / "Clip.MP4", "x");
  const fs::path old_root = root() / "old";
  const fs::path new_root = root() / "new";
  EXPECT_EQ(rebase_path(old_root / "media" / "Clip.MP4", old_root, new_root), new_root / "media" / "Clip.MP4");
  EXPECT_EQ(rebase_path(old_root / "media" / "." / "gone.png", old_root, new_root), new_root / "media" / "gone.png");
  EXPECT_EQ(rebase_path(old_root, old_root, new_root), new_root);
  EXPECT_EQ(rebase_path(root() / "elsewhere.mp4", old_root, new_root), std::nullopt);
  EXPECT_EQ(rebase_path("", old_root, new_root), std::nullopt);
}

TEST_F(StorageTest, DirUsageCountsSixLevelsBelowAndNoLinks) {
  write(root() / "top.bin", "12345");
  fs::path deep = root();
  for (int level = 1; level <= 7; ++level) {
    deep /= "d" + std::to_string(level);
    write(deep / "f.bin", std::string(static_cast<std::size_t>(level), 'x'));
  }
  write(root() / "outside" / "a.bin", "abc");
  write(root() / "outside" / "b.bin", "defg");
  fs::create_symlink(root() / "top.bin", root() / "link-to-file");
  fs::create_symlink(root() / "missing", root() / "broken-link");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  dir_usage(root() / "d1" / "..", 0, files, bytes);
  // top.bin, d1..d6 (the file in d7 lies seven levels down), outside/a and
  // b; neither link counts.
  EXPECT_EQ(files, 9u);
  EXPECT_EQ(bytes, 5u + (1 + 2 + 3 + 4 + 5 + 6) + 3 + 4);

  // A link to a folder is walked like the folder.
  kr::testing::TempDir other;
  fs::create_directory_symlink(root() / "outside", fs::path(other.path()) / "linked");
  files = bytes = 0;
  dir_usage(other.path(), 0, files, bytes);
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(bytes, 7u);
  files = bytes = 0;
  dir_usage(root() / "no-such-folder", 0, files, bytes);
  EXPECT_EQ(files, 0u);
}

TEST_F(StorageTest, MoveFileNeverReplacesADifferentFile) {
  write(root() / "a" / "clip.mp4", "new content");
  write(root() / "b" / "clip.mp4", "old content");
  write(root() / "b" / "clip_1.mp4", "taken too");
  auto landed = move_file(root() / "a" / "clip.mp4", root() / "b" / "clip.mp4");
  ASSERT_TRUE(landed) << landed.error().message;
  EXPECT_EQ(*landed, root() / "b" / "clip_2.mp4");
  EXPECT_EQ(read(root() / "b" / "clip.mp4"), "old content");
  EXPECT_EQ(read(*landed), "new content");
  EXPECT_FALSE(fs::exists(root() / "a" / "clip.mp4"));

  // The same content already at the target: that file is the moved one.
  write(root() / "a" / "same.png", "pixels");
  write(root() / "b" / "same.png", "pixels");
  landed = move_file(root() / "a" / "same.png", root() / "b" / "same.png");
  ASSERT_TRUE(landed);
  EXPECT_EQ(*landed, root() / "b" / "same.png");
  EXPECT_FALSE(fs::exists(root() / "a" / "same.png"));

  // A target folder that cannot be made.
  write(root() / "blocker", "a file where a folder should be");
  write(root() / "a" / "x.bin", "x");
  landed = move_file(root() / "a" / "x.bin", root() / "blocker" / "x.bin");
  ASSERT_FALSE(landed);
  EXPECT_TRUE(landed.error().message.starts_with("创建目标目录失败: ")) << landed.error().message;
  EXPECT_TRUE(fs::exists(root() / "a" / "x.bin"));
}

// A folder on tmpfs: another volume than the temporary folder's disk.
struct TmpfsDir {
  explicit TmpfsDir(const fs::path& unique) : path(fs::path("/dev/shm") / unique.filename()) {
    fs::create_directories(path);
  }
  ~TmpfsDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST_F(StorageTest, MoveAcrossVolumesCopiesThenDeletesTheSource) {
  TmpfsDir tmpfs(root());
  ASSERT_NE(fs::status(tmpfs.path).type(), fs::file_type::not_found);
  write(root() / "old" / "media" / "a.mp4", std::string(300000, 'a'));
  write(root() / "old" / "thumbs" / "deep" / "t.png", "png");
  write(tmpfs.path / "new" / "media" / "a.mp4", "an unrelated file of the same name");
  auto moved = move_dir_tree(root() / "old", tmpfs.path / "new", 0);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->files, 2u);
  EXPECT_EQ(read(tmpfs.path / "new" / "thumbs" / "deep" / "t.png"), "png");
  EXPECT_EQ(read(tmpfs.path / "new" / "media" / "a.mp4"), "an unrelated file of the same name");
  ASSERT_EQ(moved->renamed.size(), 1u);
  EXPECT_EQ(moved->renamed[0].second, tmpfs.path / "new" / "media" / "a_1.mp4");
  EXPECT_EQ(read(tmpfs.path / "new" / "media" / "a_1.mp4"), std::string(300000, 'a'));
  EXPECT_FALSE(fs::exists(root() / "old" / "media" / "a.mp4"));
  EXPECT_FALSE(fs::exists(root() / "old" / "thumbs")) << "emptied sub-folders are removed";
  EXPECT_TRUE(fs::exists(root() / "old")) << "the top folder stays";
  for (const auto& e : fs::recursive_directory_iterator(tmpfs.path)) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(StorageTest, MoveDirTreeLeavesLinkedFoldersAndDeepContentAlone) {
  write(root() / "elsewhere" / "keep.mp4", "not ours");
  write(root() / "src" / "own.mp4", "ours");
  fs::create_directory_symlink(root() / "elsewhere", root() / "src" / "linked");
  fs::path deep = root() / "src";
  for (int level = 1; level <= 14; ++level) deep /= "l" + std::to_string(level);
  write(deep / "too-deep.bin", "x");
  auto moved = move_dir_tree(root() / "src", root() / "dst", 0);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->files, 1u);
  EXPECT_EQ(read(root() / "elsewhere" / "keep.mp4"), "not ours");
  EXPECT_TRUE(fs::is_symlink(root() / "src" / "linked"));
  EXPECT_TRUE(fs::exists(deep / "too-deep.bin")) << "more than 12 levels down is not moved";

  auto none = move_dir_tree(root() / "no-such", root() / "dst2", 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->files, 0u);
  EXPECT_FALSE(fs::exists(root() / "dst2")) << "a missing source creates nothing";
  auto via_link = move_dir_tree(root() / "src" / "linked", root() / "dst3", 0);
  ASSERT_TRUE(via_link);
  EXPECT_EQ(via_link->files, 0u);
  EXPECT_TRUE(fs::exists(root() / "elsewhere" / "keep.mp4"));
}

// On one volume a folder that nothing can collide with moves in one rename;
// the results must equal those of the walk file by file. A folder moved in
// one rename keeps its own permissions, which tells the two apart.
TEST_F(StorageTest, MoveDirTreeOnOneVolumeMovesWholeFoldersOnlyWhereNothingCollidesOrStays) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& src, const fs::path& dst);
    bool top_whole;  // the top folder moved in one rename
    bool deep_whole;
    std::uint64_t files;
  };
  const Case cases[] = {
      {"target missing", [](const fs::path&, const fs::path&) {}, true, true, 2},
      {"target an empty folder", [](const fs::path&, const fs::path& dst) { fs::create_directories(dst); }, true, true,
       2},
      {"target holds another file of the same name",
       [](const fs::path&, const fs::path& dst) { write(dst / "a.mp4", "someone else's"); }, false, true, 2},
      {"a link to a folder inside",
       [](const fs::path& src, const fs::path&) {
         fs::create_directories(src.parent_path() / "elsewhere");
         fs::create_directory_symlink(src.parent_path() / "elsewhere", src / "deep" / "linked");
       },
       false, false, 2},
  };
  // Permissions no umask gives a new folder.
  constexpr auto marked = fs::perms::owner_all | fs::perms::group_exec;
  int n = 0;
  for (const Case& c : cases) {
    const fs::path base = root() / std::to_string(n++), src = base / "src", dst = base / "dst";
    write(src / "a.mp4", "clip");
    write(src / "deep" / "x" / "b.png", "still");
    fs::permissions(src, marked);
    fs::permissions(src / "deep", marked);
    c.prepare(src, dst);
    auto moved = move_dir_tree(src, dst, 0);
    ASSERT_TRUE(moved) << c.name << ": " << moved.error().message;
    EXPECT_EQ(moved->files, c.files) << c.name;
    EXPECT_EQ(read(dst / "deep" / "x" / "b.png"), "still") << c.name;
    EXPECT_EQ(fs::status(dst).permissions() == marked, c.top_whole) << c.name;
    EXPECT_EQ(fs::status(dst / "deep").permissions() == marked, c.deep_whole) << c.name;
    EXPECT_TRUE(fs::is_directory(src)) << c.name << ": the top folder stays";
    EXPECT_FALSE(fs::exists(src / "a.mp4")) << c.name;
    if (c.top_whole) {
      EXPECT_TRUE(fs::is_empty(src)) << c.name;
      EXPECT_TRUE(moved->renamed.empty()) << c.name;
    }
  }
  // The collision: both files kept, the moved one under a free name.
  EXPECT_EQ(read(root() / "2" / "dst" / "a.mp4"), "someone else's");
  EXPECT_EQ(read(root() / "2" / "dst" / "a_1.mp4"), "clip");
  EXPECT_FALSE(fs::exists(root() / "2" / "src" / "deep")) << "a folder moved whole leaves nothing behind";
  // The link stays where it was, and so does the folder holding it.
  EXPECT_TRUE(fs::is_symlink(root() / "3" / "src" / "deep" / "linked"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "3" / "dst" / "deep" / "linked")));
}

TEST(SanitizeFileName, Table) {
  const std::string seventy_two(72, 'a');
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"  极光 : 夜空  ", "极光 _ 夜空"},
      {"a/b\\c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"tab\there\x7f"
       "c1\xc2\x85"
       "end",
       "tab_here_c1_end"},
      {"....", "fallback"},
      {" \xe3\x80\x80 ", "fallback"},  // only (ideographic) blanks
      {".hidden.", "hidden"},
      {std::string(100, 'b'), std::string(72, 'b')},
      {std::string(71, 'a') + ".x", std::string(71, 'a') + "."},                // the 72nd character is a dot and stays
      {std::string(70, 'a') + "  x", std::string(70, 'a')},                     // a cut that ends in blanks is trimmed
      {std::string(80, 'x').replace(0, 3, "夜"), "夜" + std::string(71, 'x')},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in, "fallback"), c.out) << c.in;
  EXPECT_EQ(sanitize_file_name("", "id/../x"), "id/../x") << "the fallback is returned unchanged";
}

TEST_F(StorageTest, InitStorageDirWritesMissingBuiltinPackagesOnce) {
  std::vector<WallpaperItem> items = builtin_wallpapers();
  WallpaperItem own;
  own.id = "own";
  own.title = "Own";
  own.path = root() / "own.mp4";
  items.push_back(own);
  WallpaperItem hostile;  // a built-in flag from an edited file, an id that is a path
  hostile.id = "../../escape";
  hostile.title = "...";
  hostile.builtin = true;
  items.push_back(hostile);

  const fs::path store = root() / "store";
  auto first = init_storage_dir(items, store);
  ASSERT_TRUE(first) << first.error().message;
  const std::size_t builtins = builtin_wallpapers().size();
  EXPECT_EQ(*first, 2 * builtins) << "a package and a path for each";
  std::size_t packages = 0;
  for (const auto& e : fs::directory_iterator(store / kBuiltinFolderName)) packages += e.path().extension() == ".krp";
  EXPECT_EQ(packages, builtins);
  for (const WallpaperItem& item : items) {
    if (item.builtin && item.id != hostile.id) {
      EXPECT_EQ(item.path.parent_path(), store / kBuiltinFolderName);
    }
  }
  EXPECT_EQ(items.back().path, fs::path()) << "an unsafe id is never a file name";
  EXPECT_EQ(items[builtins].path, root() / "own.mp4");
  for (const char* sub : {"media", "packages", "studio", "exports", "snapshots", "backups", "variants", "thumbs"}) {
    EXPECT_TRUE(fs::is_directory(store / sub)) << sub;
  }

  auto second = init_storage_dir(items, store);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 0u);

  // A removed package is written again; the path was right already.
  fs::remove(items[0].path);
  auto third = init_storage_dir(items, store);
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, 1u);
  EXPECT_TRUE(fs::is_regular_file(items[0].path));

  write(root() / "not-a-folder", "x");
  auto failed = init_storage_dir(items, root() / "not-a-folder");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("初始化壁纸存储目录失败: ")) << failed.error().message;
}

}  // namespace
}  // namespace kr::core
