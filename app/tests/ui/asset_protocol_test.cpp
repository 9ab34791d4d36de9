/*
 * Checks how asset addresses become replies: decoding the address, testing the path against a
 * scope, and choosing status, byte range and headers. The fixture lays out real files inside and
 * outside a scope, and the tests compare the planned reply without sending any bytes. A last test
 * checks which folders and files a library configuration puts into the scope.
 */
#include "kr/app/ui/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "kr/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kr::app::AssetReply;

// Encodes a path as one URL component, slashes included: "/a b" ends as "%2Fa%20b". Bytes outside
// ASCII are escaped one by one, so a UTF-8 letter becomes several escapes.
std::string url_for(const fs::path& p) {
  std::string out(kr::app::asset_url_prefix);
  // The unsigned type matters: a negative char is not a valid argument for isalnum, and it would
  // print as more than two hex digits.
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::map<std::string, std::string> headers(const AssetReply& r) { return {r.headers.begin(), r.headers.end()}; }

// The data folder is in scope as a whole, while "elsewhere" holds one file that is in scope by
// name and one that is not.
class AssetProtocol : public ::testing::Test {
 protected:
  // Declared first because the paths below are built from it during initialisation.
  kr::testing::TempDir tmp;
  fs::path data = fs::path(tmp.path()) / "data";
  fs::path library_file = fs::path(tmp.path()) / "elsewhere" / "我的 视频.mp4";
  fs::path outside = fs::path(tmp.path()) / "elsewhere" / "private.txt";
  fs::path media = data / "media" / "clip.webm";
  kr::app::AssetScope scope;

  void SetUp() override {
    fs::create_directories(data / "media");
    fs::create_directories(library_file.parent_path());
    // The length of 1000 bytes is what the range cases below count with.
    std::ofstream(media, std::ios::binary) << std::string(1000, 'x');
    std::ofstream(library_file, std::ios::binary) << "library";
    std::ofstream(outside) << "private";
    scope = {.folders = {data}, .files = {library_file}};
  }
};

TEST_F(AssetProtocol, DecodesAssetAddresses) {
  EXPECT_EQ(kr::app::asset_path_from_url("asset://localhost/%2Fhome%2Fu%2F%E4%B8%AD.png"), "/home/u/中.png");
  EXPECT_EQ(kr::app::asset_path_from_url("asset://localhost/%2Fa%20b.mp4?x=1#t"), "/a b.mp4");
  EXPECT_EQ(kr::app::asset_path_from_url("asset://localhost/C%3A%5Cv.mp4"), "C:\\v.mp4");
  // In order: no path, a cut-off escape, an escape that is not hex, an encoded zero byte, a
  // foreign host, a foreign scheme.
  for (const char* bad : {"asset://localhost/", "asset://localhost/%2", "asset://localhost/%zz",
                          "asset://localhost/%2Fa%00b", "asset://other/%2Fa", "korvendal://localhost/%2Fa"}) {
    EXPECT_FALSE(kr::app::asset_path_from_url(bad)) << bad;
  }
}

// The verdict depends on where a path really leads, not on how it is spelled: links and ".." are
// judged by their target. A missing file inside the scope gives 404, whereas anything outside it
// gives 403.
TEST_F(AssetProtocol, ServesOnlyFilesInsideTheScope) {
  fs::create_symlink(outside, data / "media" / "escape.txt");
  fs::create_symlink(media, fs::path(tmp.path()) / "elsewhere" / "into-data.webm");
  // Its name begins with the text "data", so a plain string comparison of prefixes would wrongly
  // accept it.
  fs::create_directories(fs::path(tmp.path()) / "data-evil");
  std::ofstream(fs::path(tmp.path()) / "data-evil" / "x.png") << "x";
  const std::pair<fs::path, int> cases[] = {
      {media, 200},
      {library_file, 200},
      {fs::path(tmp.path()) / "elsewhere" / "into-data.webm", 200},  // a link whose target is inside
      {outside, 403},
      {data / "media" / "escape.txt", 403},  // a link leading out
      {data / "media" / ".." / ".." / "elsewhere" / "private.txt", 403},
      {fs::path(tmp.path()) / "data-evil" / "x.png", 403},  // a look-alike prefix
      {data / "media", 403},                                // no listings
      {data / "media" / "missing.mp4", 404},
      {"relative/clip.webm", 403},
  };
  for (const auto& [path, status] : cases) {
    EXPECT_EQ(kr::app::plan_asset_reply(scope, "GET", url_for(path), "").status, status) << path;
  }
}

TEST_F(AssetProtocol, AnswersRangesForMedia) {
  struct Case {
    const char* range;
    int status;
    std::uint64_t offset, length;
    const char* content_range;
  };
  // Ends are inclusive and cut to the file: "bytes=990-5000" stops at 999, which makes 999 - 990 +
  // 1 = 10 bytes. A suffix counts from the end, so "bytes=-10" starts at 1000 - 10 = 990. A start
  // of 1000 lies past the last byte and gives 416, while a header that cannot be used as a single
  // byte range is ignored and the whole file is served.
  const Case cases[] = {
      {"", 200, 0, 1000, nullptr},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=900-", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=990-5000", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-10", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
      {"BYTES=5-5", 206, 5, 1, "bytes 5-5/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=-0", 416, 0, 0, "bytes */1000"},
      {"bytes=50-10", 200, 0, 1000, nullptr},    // invalid: ignored
      {"bytes=0-1,5-6", 200, 0, 1000, nullptr},  // several ranges: the whole file
      {"items=0-1", 200, 0, 1000, nullptr},
      {"bytes=x-", 200, 0, 1000, nullptr},
  };
  for (const Case& c : cases) {
    const AssetReply r = kr::app::plan_asset_reply(scope, "GET", url_for(media), c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.offset, c.offset) << c.range;
    EXPECT_EQ(r.length, c.length) << c.range;
    const auto h = headers(r);
    // An absent header compares as empty text, so the 200 cases also prove that no Content-Range
    // is sent.
    EXPECT_EQ(h.contains("Content-Range") ? h.at("Content-Range") : "", c.content_range ? c.content_range : "")
        << c.range;
    EXPECT_EQ(h.at("Access-Control-Allow-Origin"), "korvendal://localhost");
    if (c.status != 416) {
      EXPECT_EQ(h.at("Content-Type"), "video/webm");
      EXPECT_EQ(h.at("Accept-Ranges"), "bytes");
      EXPECT_EQ(h.at("Content-Length"), std::to_string(c.length));
    }
  }
}

TEST_F(AssetProtocol, SlicesLargeOpenRangesAndAnswersHeadAndOtherMethods) {
  const fs::path big = data / "media" / "big.mp4";
  {
    std::ofstream out(big, std::ios::binary);
    // Seeking past the end and writing one byte gives a file of two slices plus one byte without
    // writing all its content.
    out.seekp(static_cast<std::streamoff>(kr::app::max_range_slice * 2));
    out.put('\0');
  }
  // An open range is cut to one slice, yet the header still states the full size, so a player can
  // ask for the rest.
  const AssetReply open = kr::app::plan_asset_reply(scope, "GET", url_for(big), "bytes=0-");
  EXPECT_EQ(open.status, 206);
  EXPECT_EQ(open.length, kr::app::max_range_slice);
  EXPECT_EQ(headers(open).at("Content-Range"), "bytes 0-" + std::to_string(kr::app::max_range_slice - 1) + "/" +
                                                   std::to_string(kr::app::max_range_slice * 2 + 1));

  const AssetReply head = kr::app::plan_asset_reply(scope, "HEAD", url_for(media), "");
  EXPECT_EQ(head.status, 200);
  // HEAD plans no body bytes but still announces the size that a GET would have.
  EXPECT_EQ(head.length, 0u);
  EXPECT_EQ(headers(head).at("Content-Length"), "1000");
  EXPECT_EQ(kr::app::plan_asset_reply(scope, "POST", url_for(media), "").status, 405);
}

TEST(AssetScopeFor, CoversTheFoldersAndEveryFileTheLibraryNames) {
  kr::core::Config config;
  kr::core::WallpaperItem video;
  video.path = "/videos/a.mp4";
  video.thumbnail = "/thumbs/a.png";
  video.variants.push_back(
      {.label = "1080P", .width = 1920, .height = 1080, .path = "/variants/a-1080.mp4", .codec = {}});
  kr::core::WallpaperItem web;
  // A web wallpaper's path is an address, not a file, and must not appear in the scope.
  web.kind = kr::core::WallpaperKind::web;
  web.path = "https://example.com/";
  kr::core::WallpaperItem scene;
  scene.kind = kr::core::WallpaperKind::scene;
  scene.scene = kr::core::default_scene_config();
  scene.scene->background_image = "/studio/bg.png";
  scene.scene->layers.push_back({.image_path = "/studio/layer.png"});
  // A layer without an image must not add an empty path to the list.
  scene.scene->layers.push_back({});
  config.wallpapers = {video, web, scene};

  const auto s = kr::app::asset_scope_for(config, "/data", "/storage");
  EXPECT_EQ(s.folders, (std::vector<fs::path>{"/data", "/storage"}));
  // The comparison is ordered: items in library order, and for the video its path, thumbnail and
  // then variants.
  EXPECT_EQ(s.files, (std::vector<fs::path>{"/videos/a.mp4", "/thumbs/a.png", "/variants/a-1080.mp4", "/studio/bg.png",
                                            "/studio/layer.png"}));
}

}  // namespace
