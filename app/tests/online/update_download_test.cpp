#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kr/app/online/updater.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/update/sha256.hpp"
#include "online/update_stand_in.hpp"

namespace kr::app::online {
namespace {

namespace fs = std::filesystem;
using test::UpdateStandIn;

// 512 MiB, that is 512 * 1,048,576 bytes; the largest body the updater accepts.
constexpr std::uint64_t cap = 536'870'912;

std::string read_file(const fs::path& p) { return kr::testing::slurp(p.string()); }

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Sorted because directory order is unspecified. The error code keeps a folder that does not exist
// from throwing, so it gives an empty list just like an empty folder.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The download site with one installer, "Korvendal-1.2.0-x64-setup.exe",
// and a signed manifest of 1.2.0 that lists it with its digest.
class UpdateDownload : public ::testing::Test {
 protected:
  static constexpr std::string_view installer_name = "Korvendal-1.2.0-x64-setup.exe";

  // The text comes to 18,909 bytes: 19 for the prefix and 18,890 digits for 0 to 4999. That is far
  // below the one-mebibyte progress step, so tests about progress steps bring their own larger
  // body.
  void SetUp() override {
    installer = "MZ installer bytes ";
    for (int i = 0; i < 5000; ++i) installer += std::to_string(i);
    site.serve("/downloads/korvendal/" + std::string(installer_name), 200, installer);
  }

  // Puts other.msi with an all-zero digest first, so the updater has to find the entry by name and
  // cannot simply take the first one. The size is that of the installer member at the time of the
  // call: change the member first, then build the manifest. Doubled braces are fmt's escape for
  // literal ones.
  std::string manifest_listing(std::string_view name, std::string_view sha, std::string_view version = "1.2.0") const {
    return UpdateStandIn::signer().envelope(fmt::format(
        R"({{"v":1,"version":"{}","publishedAt":"2025-03-01","assets":[{{"name":"other.msi","size":1,"sha256":"{}"}},)"
        R"({{"name":"{}","size":{},"sha256":"{}"}}]}})",
        version, std::string(64, '0'), name, installer.size(), sha));
  }

  // The parameter changes only asset_name; address and manifest keep installer_name. A test that
  // passes another name and wants to get past the manifest has to sign its own listing. Since the
  // digest is computed here, a request built before the installer member changes still expects the
  // old bytes.
  DownloadRequest request(std::string name = std::string(installer_name)) const {
    DownloadRequest r;
    r.asset_url = site.url("/downloads/korvendal/" + std::string(installer_name));
    r.asset_name = std::move(name);
    r.signed_manifest = manifest_listing(installer_name, kr::core::sha256_hex(installer));
    return r;
  }

  // Not created by the fixture, so a test can tell from its existence whether the updater got as
  // far as touching the disk.
  fs::path folder() const { return fs::path(site.temp_folder()) / "KorvendalUpdate"; }

  kr::core::Result<VerifiedDownload> download(const DownloadRequest& r) {
    return download_and_verify_update(r, {}, site.setup());
  }

  // The placeholder makes an unexpected success show up as a plain string mismatch instead of
  // reading an error that is not there.
  std::string error_of(const DownloadRequest& r) {
    const auto got = download(r);
    return got ? "(downloaded)" : got.error().message;
  }

  // The server counts over the whole test, so after an earlier download compare with a count taken
  // before the step, not with zero.
  std::size_t installer_requests() {
    return site.server().count("/downloads/korvendal/" + std::string(installer_name));
  }

  UpdateStandIn site;
  std::string installer;
};

TEST_F(UpdateDownload, VerifiedInstallerLandsUnderItsNameInAPrivateFolder) {
  std::vector<DownloadProgress> heard;
  const auto got = download_and_verify_update(
      request(), [&](const DownloadProgress& p) { heard.push_back(p); }, site.setup());
  ASSERT_TRUE(got) << got.error().message;
  const fs::path final_path = folder() / installer_name;
  auto text = kr::core::to_json_compact(*got);
  // Compares the whole JSON text, so field order matters too. The path goes through the JSON
  // writer to get its quotes and escapes.
  EXPECT_EQ(*text, fmt::format(R"({{"filePath":{},"fileName":"{}","sizeBytes":{},"sha256":"{}",)"
                               R"("verified":true,"signatureVerified":true}})",
                               kr::core::json::write_compact(final_path.string()), installer_name, installer.size(),
                               kr::core::sha256_hex(installer)));
  EXPECT_EQ(read_file(final_path), installer);
  // Being the only name also proves that the ".downloading" file is gone.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{std::string(installer_name)});
  // Equality, not a mask: one permission bit for group or others would fail it.
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);

  // The request brought its own manifest, so the installer is the one thing fetched.
  const auto requests = site.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "Korvendal/" + std::string(kr::core::program_version));
  EXPECT_FALSE(requests[0].has_header("Accept"));

  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.front().bytes_done, 0u);
  EXPECT_EQ(heard.back().bytes_done, installer.size());
  for (const auto& p : heard) EXPECT_EQ(p.bytes_total, installer.size());

  // A second download of the same name replaces the first.
  installer = "a newer build";
  site.serve("/downloads/korvendal/" + std::string(installer_name), 200, installer);
  // A fresh request is needed here: its manifest carries the digest of the new bytes, while the
  // earlier one would refuse them.
  const auto again = download(request());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(read_file(final_path), "a newer build");
}

TEST_F(UpdateDownload, ProgressIsHeardEveryMebibyteWhileTheBodyStreams) {
  // 3,158,073 bytes: three full steps and a tail of 12,345, so the closing report differs from the
  // one at 3 MiB. Expected are five reports: 0, about 1, 2 and 3 MiB, and the full size.
  installer = std::string((3u << 20) + 12345, 'x');
  site.serve("/downloads/korvendal/" + std::string(installer_name), 200, installer);
  std::vector<DownloadProgress> heard;
  const auto got = download_and_verify_update(
      request(), [&](const DownloadProgress& p) { heard.push_back(p); }, site.setup());
  ASSERT_TRUE(got) << got.error().message;
  std::vector<std::uint64_t> done;
  for (const auto& p : heard) done.push_back(p.bytes_done);
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(done.front(), 0u);
  // Skips the first and last reports, which have exact values. For i = 1 the report must lie from
  // 1,048,576 up to but not including 1,114,112, since a step is noticed only after the read that
  // crosses it.
  for (std::size_t i = 1; i + 1 < done.size(); ++i) {
    EXPECT_GE(done[i], i << 20);
    EXPECT_LT(done[i], (i << 20) + (64u << 10));  // within one read of the step
  }
  EXPECT_EQ(done.back(), installer.size());
}

TEST_F(UpdateDownload, ChecksBeforeAnyRequestRefuseAddressNameAndMissingKey) {
  const std::string host = site.host();
  // The address must match the official host as a whole: one more character after it, or the host
  // placed before an "@", where it is mere user information, points elsewhere. Names are judged
  // after cleaning: the one made of Chinese characters and a space ends up empty, and "
  // .setup.exe" loses its space and starts with a dot. The row with both a bad address and a bad
  // name pins which error wins.
  const struct {
    const char* what;
    std::string url;
    std::string name;
    bool key;
    std::string error;
  } cases[] = {
      {"plain http", "http://" + host + "/downloads/korvendal/a.exe", "a.exe", true,
       "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"another host", "https://127.0.0.2:" + std::to_string(site.server().port()) + "/a.exe", "a.exe", true,
       "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"official host in upper case", "HTTPS://" + host + "/a.exe", "a.exe", true,
       "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"host as a prefix of another", "https://" + host + "0/a.exe", "a.exe", true,
       "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"host as user name", "https://" + host + "@evil.test/a.exe", "a.exe", true,
       "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"address checked before the name", "ftp://x/", "..", true, "仅允许从官方 HTTPS 镜像下载并校验安装包"},
      {"parent folder", "https://" + host + "/a.exe", "../setup.exe", true, "安装包文件名无效"},
      {"only dropped characters", "https://" + host + "/a.exe", "安装 程序", true, "安装包文件名无效"},
      {"empty name", "https://" + host + "/a.exe", "", true, "安装包文件名无效"},
      {"hidden name", "https://" + host + "/a.exe", " .setup.exe", true, "安装包文件名无效"},
      {"no key in the build", "https://" + host + "/a.exe", "a.exe", false,
       "软件未内置官方验签公钥，已拒绝运行未验签安装包"},
  };
  for (const auto& c : cases) {
    DownloadRequest r = request(c.name);
    r.asset_url = c.url;
    r.signed_manifest.reset();  // would be fetched, were the checks passed
    // A copy for each row, so taking the key away does not carry over to the next.
    UpdateSetup setup = site.setup();
    if (!c.key) setup.verifying_key = [] { return std::optional<kr::core::Ed25519PublicKey>(); };
    const auto got = download_and_verify_update(r, {}, setup);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().message, c.error) << c.what;
  }
  // Neither the network nor the disk was touched, not even to create the folder.
  EXPECT_EQ(site.server().requests().size(), 0u);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(UpdateDownload, NamesAreCleanedAndMatchedCleaned) {
  // "Korvendal Setup/1.2.0:x64.exe" keeps "KorvendalSetup1.2.0x64.exe"; the
  // signed manifest has to list the cleaned name.
  const std::string cleaned = "KorvendalSetup1.2.0x64.exe";
  // The address still ends in installer_name, so the file name below can come only from the
  // cleaned asset_name.
  DownloadRequest r = request("Korvendal Setup/1.2.0:x64.exe");
  r.signed_manifest = manifest_listing(cleaned, kr::core::sha256_hex(installer));
  const auto got = download(r);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->file_name, cleaned);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{cleaned});

  // Backslashes and both UTF-8 bytes of "Ü" are dropped. The result gets as far as the manifest
  // lookup, so two dots inside a name are no reason for refusal; the error quotes the cleaned
  // name.
  r.asset_name = "sub\\..\\Über-setup.exe";
  EXPECT_EQ(error_of(r), "已签名的更新清单中未包含安装包 sub..ber-setup.exe");
}

TEST_F(UpdateDownload, SignedManifestDecidesNameAndDigest) {
  const std::string good = kr::core::sha256_hex(installer);
  std::string upper = good;
  // Takes unsigned char because std::toupper is undefined for negative values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The tests rely on this version being above 1.0.9 and no higher than 1.2.0. Beyond that, the
  // fixture's default manifest would itself count as a downgrade and the successful downloads
  // would be refused.
  const std::string current(kr::core::program_version);
  // Digests are compared without regard to case or surrounding spaces, but asset names must match
  // in case. A malformed digest is fatal in the manifest, yet ignored when it comes from the
  // caller: "abc" downloads, while 64 times "e" is well formed and stops the download. An equal
  // version passes, even with a leading "v"; only a lower one is refused.
  const struct {
    const char* what;
    std::string manifest;
    std::string expected;
    std::string error;  // empty: downloads
  } cases[] = {
      {"listed, digest in upper case with spaces", manifest_listing(installer_name, " " + upper + "  "), "", ""},
      {"caller's digest in upper case", manifest_listing(installer_name, good), "  " + upper + " ", ""},
      {"caller's digest of another length is ignored", manifest_listing(installer_name, good), "abc", ""},
      {"same release again", manifest_listing(installer_name, good, "v" + current), "", ""},
      {"not listed", manifest_listing("Korvendal-1.2.0-x64-portable.exe", good), "",
       "已签名的更新清单中未包含安装包 Korvendal-1.2.0-x64-setup.exe"},
      {"listed in another case", manifest_listing("korvendal-1.2.0-x64-setup.exe", good), "",
       "已签名的更新清单中未包含安装包 Korvendal-1.2.0-x64-setup.exe"},
      {"digest of 63 digits", manifest_listing(installer_name, good.substr(1)), "",
       "更新清单中的 SHA-256 摘要格式无效"},
      {"caller expects another file", manifest_listing(installer_name, good), std::string(64, 'e'),
       "安装包期望摘要与 Ed25519 官方签名清单不一致，已中止下载"},
      {"older release", manifest_listing(installer_name, good, "1.0.9"), "",
       "已签名的更新清单版本 1.0.9 低于当前版本 " + current + "，已拒绝降级安装"},
      {"tampered", manifest_listing(installer_name, good).insert(30, "A"), "",
       "更新清单 Ed25519 签名验证未通过，安装包可能已被篡改"},
      {"not an envelope", "KORVENDAL_UPDATE1.x", "", "更新清单签名格式无效"},
  };
  for (const auto& c : cases) {
    DownloadRequest r = request();
    r.signed_manifest = c.manifest;
    r.expected_sha256 = c.expected;
    // Rows that succeed raise the count, so a refusal is measured against the count just before
    // it.
    const auto before = installer_requests();
    const auto got = download(r);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
      EXPECT_EQ(installer_requests(), before) << c.what << ": nothing fetched";
    }
  }
}

TEST_F(UpdateDownload, WithoutAManifestTheOfficialStableOneIsFetched) {
  const std::string good = kr::core::sha256_hex(installer);
  DownloadRequest r = request();
  // Blank text must count as no manifest at all; the reset further down covers the absent one.
  r.signed_manifest = "  \n";
  site.serve_json("/downloads/korvendal/latest.json",
                  fmt::format(R"({{"tag":"1.2.0","signedManifest":{}}})",
                              kr::core::json::write_compact(manifest_listing(installer_name, good))));
  // A decoy without a signed manifest: if the updater read it, the download would be refused
  // instead of succeeding.
  site.serve_json("/downloads/korvendal/beta.json", R"({"tag":"9.0.0"})");
  ASSERT_TRUE(download(r));
  const auto requests = site.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].target.starts_with("/downloads/korvendal/latest.json?t=")) << requests[0].target;

  // The environment's address is for the check only.
  setenv("KORVENDAL_UPDATE_URL", site.url("/downloads/korvendal/beta.json").c_str(), 1);
  r.signed_manifest.reset();
  // EXPECT rather than ASSERT, so the variable is unset even on failure and does not leak into
  // later tests of the same process.
  EXPECT_TRUE(download(r));
  unsetenv("KORVENDAL_UPDATE_URL");

  const struct {
    const char* what;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"no signature", 200, R"({"tag":"1.2.0"})", "官方更新清单缺少 Ed25519 数字签名，已拒绝执行未签名安装包"},
      {"blank signature", 200, R"({"signedManifest":" "})",
       "官方更新清单缺少 Ed25519 数字签名，已拒绝执行未签名安装包"},
      {"refused", 429, "{}", "检查太频繁，请稍后再试"},
      {"unreadable", 200, "\"x\"", "更新信息格式异常"},
  };
  // The request still has no manifest after the reset, so each row goes back to latest.json and
  // meets the reply just served.
  for (const auto& c : cases) {
    site.serve("/downloads/korvendal/latest.json", c.status, c.body);
    EXPECT_EQ(error_of(r), c.error) << c.what;
  }
}

TEST_F(UpdateDownload, BadBodiesNeverGetTheFinalName) {
  const fs::path final_path = folder() / installer_name;
  const fs::path partial = folder() / (std::string(installer_name) + ".downloading");
  // A good download first, so the failures below have a finished file that they must leave alone.
  ASSERT_TRUE(download(request()));
  const std::string kept = read_file(final_path);

  // Tampered: same length, one byte changed; the partial goes, the kept file stays.
  std::string tampered = installer;
  // Flips the lowest bit of one byte. With the length unchanged, only the digest can tell the
  // bodies apart.
  tampered[100] ^= 1;
  site.serve("/downloads/korvendal/" + std::string(installer_name), 200, tampered);
  const std::string want = kr::core::sha256_hex(installer);
  const std::string got = kr::core::sha256_hex(tampered);
  EXPECT_EQ(error_of(request()),
            fmt::format("安装包 SHA-256 完整性校验未通过！已自动删除损坏文件（期望 {}…，实际 {}…）", want.substr(0, 12),
                        got.substr(0, 12)));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(read_file(final_path), kept);

  // An error status: nothing written.
  site.serve("/downloads/korvendal/" + std::string(installer_name), 404, "gone");
  EXPECT_EQ(error_of(request()), "下载安装包失败：HTTP status 404");
  EXPECT_FALSE(fs::exists(partial));

  // Cut off after half of what the reply announced: the partial stays for next time.
  site.route("/downloads/korvendal/" + std::string(installer_name),
             [this](const httplib::Request&, httplib::Response& res) {
               // Announces 18,909 bytes but sends 9,454: the first call writes half, and the next,
               // at offset 9,454, returns false.
               res.set_content_provider(installer.size(), "application/octet-stream",
                                        [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= installer.size() / 2) return false;  // drops the connection
                                          sink.write(installer.data() + offset, installer.size() / 2);
                                          return true;
                                        });
             });
  const std::string cut = error_of(request());
  EXPECT_TRUE(cut.starts_with("下载流中断：")) << cut;
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_EQ(read_file(final_path), kept);

  // Nobody answering.
  DownloadRequest r = request();
  UpdateSetup setup = site.setup();
  // The official host has to move together with the address; otherwise the address check would
  // refuse the request before any connection was tried.
  setup.sites.download_host = "127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
  r.asset_url = "https://" + setup.sites.download_host + "/a.exe";
  r.asset_name = std::string(installer_name);
  const auto down = download_and_verify_update(r, {}, setup);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("下载安装包失败：")) << down.error().message;
}

TEST_F(UpdateDownload, RedirectedBodiesAreVerifiedAllTheSame) {
  site.serve("/cdn/good.bin", 200, installer);
  site.serve("/cdn/bad.bin", 200, installer + "!");
  const struct {
    const char* target;
    bool ok;
  } cases[] = {{"/cdn/good.bin", true}, {"/cdn/bad.bin", false}};
  for (const auto& c : cases) {
    // Capturing the row by reference works because the download runs within the same iteration,
    // and the next one replaces the route.
    site.route("/downloads/korvendal/" + std::string(installer_name),
               [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(site.url(c.target), 302); });
    const auto got = download(request());
    EXPECT_EQ(got.has_value(), c.ok) << c.target;
    EXPECT_EQ(site.server().count(c.target), 1u);
  }
}

TEST_F(UpdateDownload, LinksPlantedInTheFolderAreNeverFollowed) {
  kr::testing::TempDir elsewhere;
  const fs::path victim = fs::path(elsewhere.path()) / "victim.txt";
  write_file(victim, "keep me");
  // Creates the folder ahead of the updater, so it meets an existing one with links at both names
  // it is going to write.
  fs::create_directories(folder());
  fs::create_symlink(victim, folder() / (std::string(installer_name) + ".downloading"));
  fs::create_symlink(victim, folder() / installer_name);

  const auto got = download(request());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(read_file(victim), "keep me");
  // Checked separately because read_file follows links and could not tell a link from a regular
  // file.
  EXPECT_FALSE(fs::is_symlink(folder() / installer_name));
  EXPECT_EQ(read_file(folder() / installer_name), installer);
}

TEST_F(UpdateDownload, FolderThatIsALinkIsRefused) {
  kr::testing::TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), folder());
  const std::string error = error_of(request());
  EXPECT_TRUE(error.starts_with("创建更新临时目录失败：")) << error;
  EXPECT_TRUE(names_in(elsewhere.path()).empty());
  // The manifest came with the request, so the folder is refused before the installer is asked
  // for.
  EXPECT_EQ(installer_requests(), 0u);
}

// A body of exactly the limit passes; one byte more stops the transfer at
// that byte and leaves nothing behind. Streamed, never held in memory.
TEST_F(UpdateDownload, FiveHundredTwelveMebibytesAndNotOneByteMore) {
  // SHA-256 of 536,870,912 zero bytes.
  const std::string zeros_digest = "9acca8e8c22201155389f65abbf6bc9723edc7384ead80503839f49dcc56d767";
  // The accepted size runs first and its file is removed afterwards, otherwise the empty-folder
  // check of the second round would find it.
  for (const std::uint64_t size : {cap, cap + 1}) {
    site.route(
        "/downloads/korvendal/" + std::string(installer_name), [size](const httplib::Request&, httplib::Response& res) {
          res.set_content_provider(
              size, "application/octet-stream", [size](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                static const std::string zeros(256u << 10, '\0');
                // The limit takes 2,048 full pieces of 256 KiB; for one byte more, the minimum
                // cuts the last piece to a single byte.
                return sink.write(zeros.data(), std::min<std::size_t>(zeros.size(), size - offset));
              });
        });
    DownloadRequest r = request();
    // The listed size is still that of the small fixture installer, so success at the limit rests
    // on the digest. In the second round the digest could not match either, but the expected error
    // is the one about size.
    r.signed_manifest = manifest_listing(installer_name, zeros_digest);
    const auto got = download(r);
    if (size == cap) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->size_bytes, cap);
      EXPECT_EQ(fs::file_size(folder() / installer_name), cap);
      fs::remove(folder() / installer_name);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, "安装包体积异常超过限制，已中止下载");
      EXPECT_TRUE(names_in(folder()).empty());
    }
  }
}

// Notes the path before failing, so a test can see both that it was called and that the failure
// had no effect.
class RecordingOpener final : public Opener {
 public:
  kr::core::Result<void> open_url(std::string_view) override { return kr::core::fail("not used"); }
  kr::core::Result<void> show_in_folder(const fs::path& file) override {
    shown.push_back(file);
    return kr::core::fail("no file manager");
  }
  std::vector<fs::path> shown;
};

TEST(UpdateDownloadShown, OnlyAskedForAndNeverMoreThanShown) {
  VerifiedDownload d;
  d.file_path = "/tmp/KorvendalUpdate/K-setup.exe";
  RecordingOpener opener;
  show_verified_download(d, false, &opener);
  EXPECT_TRUE(opener.shown.empty());
  show_verified_download(d, true, &opener);  // its failure is ignored
  EXPECT_EQ(opener.shown, std::vector<fs::path>{d.file_path});
  // No opener at all must be tolerated; the check is that this call returns.
  show_verified_download(d, true, nullptr);
}

}  // namespace
}  // namespace kr::app::online
