#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kr/app/online/updater.hpp"
#include "kr/core/model/version.hpp"
#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/release_signer.hpp"
#include "online/update_stand_in.hpp"

namespace kr::app::online {
namespace {

using test::UpdateStandIn;

// Checks the pure helpers without a server: the query suffix, the architecture match and the
// version parser.
TEST(UpdatePieces, CacheBusterArchAndVersions) {
  // The separator depends on whether the URL already has a query: "?" starts one and "&" extends
  // it. A value of 0 is still written.
  EXPECT_EQ(with_cache_buster("https://h/a.json", 17), "https://h/a.json?t=17");
  EXPECT_EQ(with_cache_buster("https://h/a.json?x=1", 0), "https://h/a.json?x=1&t=0");

  for (const char* name : {"k-amd64-setup.exe", "k_x86_64.msi", "k-x64-portable.exe"}) {
    EXPECT_TRUE(asset_matches_arch(name)) << name;
  }
  // "x86" alone and "arm64" must not pass for 64-bit x86, although "x86_64" above does.
  for (const char* name : {"k-setup.exe", "k-x86-setup.exe", "k-arm64.msi", "K-X64-setup.exe"}) {
    EXPECT_FALSE(asset_matches_arch(name)) << name;  // the caller lower-cases first
  }

  // The parser trims, drops leading v or V letters, cuts at the first "-" or "+", and reads up to
  // three dotted parts. " vV2.0.1-rc.1 " thus gives 2, 0, 1. A part that is missing or not a
  // number counts as 0 without spoiling the others: "1.x.3" is 1, 0, 3. "-1.2.3" is cut at its
  // first character and gives zeros. 18446744073709551616 is one past the 64-bit limit, so it
  // becomes 0 while the 1 after it is kept.
  const struct {
    const char* text;
    ReleaseVersion want;
  } versions[] = {
      {"V1.2", {1, 2, 0}},
      {"1.2.3-beta.4", {1, 2, 3}},
      {"1.x.3", {1, 0, 3}},
      {" vV2.0.1-rc.1 ", {2, 0, 1}},
      {"1.2.3+build.7", {1, 2, 3}},
      {"1. 2 .3.4", {1, 2, 3}},
      {"", {0, 0, 0}},
      {"1..3", {1, 0, 3}},
      {"-1.2.3", {0, 0, 0}},
      {"18446744073709551616.1", {0, 1, 0}},
      {"18446744073709551615", {18446744073709551615u, 0, 0}},
  };
  for (const auto& v : versions) {
    const ReleaseVersion got = parse_release_version(v.text);
    EXPECT_EQ(got, v.want) << v.text << " gave " << got.major << "." << got.minor << "." << got.patch;
  }
  // Both pairs turn on comparing parts as numbers: 1.1.10 lies between 1.1.9 and 1.2.0.
  EXPECT_LT(parse_release_version("1.1.10"), parse_release_version("1.2.0"));
  EXPECT_LT(parse_release_version("1.1.9"), parse_release_version("1.1.10"));  // not text order
}

// The install kind is read from the file name, ignoring case. A folder called "portable" does not
// count, and an unknown path is treated as installed.
TEST(UpdatePieces, InstallerChoiceFollowsTheInstallKind) {
  EXPECT_EQ(install_kind_of(std::filesystem::path("/opt/k/Korvendal-Portable.exe")), InstallKind::portable);
  EXPECT_EQ(install_kind_of(std::filesystem::path("/opt/portable/korvendal")), InstallKind::installed);
  EXPECT_EQ(install_kind_of(std::nullopt), InstallKind::installed);

  // The choice rests on names, so the other fields stay blank.
  const auto assets_of = [](std::vector<std::string> names) {
    std::vector<RemoteAsset> out;
    for (auto& n : names) out.push_back(RemoteAsset{std::move(n), "", "", 0, ""});
    return out;
  };
  // An architecture match outranks the kind of package: "app-x64-portable.exe" beats
  // "App-Setup.EXE" even for an installed copy. At the same rank setup comes before msi, and msi
  // before portable for an installed copy. Equal candidates go to the first listed, as with the
  // two amd64 setups. Names are compared without regard to case but returned as written, and a
  // ".ZIP" ending rules a file out even if "SETUP.EXE" comes before it.
  const struct {
    std::vector<std::string> names;
    InstallKind kind;
    const char* want;  // nullptr: none
  } cases[] = {
      // Rule 3 of an installed copy (portable with architecture) beats rule 4 (setup without).
      {{"App-Setup.EXE", "app-x64-portable.exe"}, InstallKind::installed, "app-x64-portable.exe"},
      {{"App-Setup.EXE", "app-x64-portable.exe"}, InstallKind::portable, "app-x64-portable.exe"},
      {{"a-x64.msi", "a-x64-setup.exe"}, InstallKind::installed, "a-x64-setup.exe"},
      {{"a-x64.msi", "a-x64-setup.exe"}, InstallKind::portable, "a-x64-setup.exe"},
      {{"a.msi", "a-setup.exe"}, InstallKind::installed, "a-setup.exe"},
      {{"a.msi", "a-portable.exe"}, InstallKind::installed, "a.msi"},
      {{"notes.txt", "tool.exe", "b.exe"}, InstallKind::installed, "tool.exe"},
      {{"a-amd64-setup.exe", "b-amd64-setup.exe"}, InstallKind::installed, "a-amd64-setup.exe"},
      {{"SETUP.EXE.ZIP", "Über-X64-SETUP.EXE"}, InstallKind::installed, "Über-X64-SETUP.EXE"},
      {{"readme.md", "a.zip"}, InstallKind::installed, nullptr},
      {{}, InstallKind::portable, nullptr},
  };
  for (const auto& c : cases) {
    // The result points into this vector, so the vector has to outlive the checks.
    const auto assets = assets_of(c.names);
    const RemoteAsset* got = choose_installer_asset(assets, c.kind);
    if (c.want == nullptr) {
      // gtest evaluates the streamed text only when the check fails, so got->name is not read
      // while `got` is null.
      EXPECT_EQ(got, nullptr) << got->name;
    } else {
      ASSERT_NE(got, nullptr) << c.want;
      EXPECT_EQ(got->name, c.want);
    }
  }
}

// A release of 1.2.0 with the two installers a release carries.
class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("KORVENDAL_UPDATE_URL"); }
  void TearDown() override { unsetenv("KORVENDAL_UPDATE_URL"); }

  // Fills all 64 digits with one character, so a result shows at a glance which source its digest
  // came from.
  static std::string digest(char c) { return std::string(64, c); }

  // The signed size of 9 differs from the 7340032 that release() lists. The matching cases are
  // confirmed all the same, so this check compares version and name, not size.
  std::string signed_for(std::string_view version, std::string_view asset_name, std::string_view sha) const {
    return stand_in.signer().envelope(fmt::format(
        R"({{"v":1,"version":"{}","publishedAt":"2025-03-01","assets":[{{"name":"{}","size":9,"sha256":"{}"}}]}})",
        version, asset_name, sha));
  }

  // One character of the payload changed after signing.
  static std::string tampered(std::string envelope) {
    char& c = envelope[envelope.find('.') + 10];
    // Swapping to "B" when the character is already "A" guarantees a real change.
    c = c == 'A' ? 'B' : 'A';
    return envelope;
  }

  // Lists the portable file first, so picking the setup file takes a choice and not just the first
  // entry. The padded and upper-case values show which fields get cleaned. `extra` is spliced in
  // behind the assets array, so it must begin with a comma.
  std::string release(std::string_view extra = "") const {
    return fmt::format(
        R"({{"tag_name":"v1.2.0","body":"  Faster.\n","published_at":" 2025-03-01T08:00:00Z","html_url":"https://example.org/r/1.2.0",)"
        R"("assets":[{{"name":"Korvendal-1.2.0-x64-portable.exe","browser_download_url":"https://dl/p.exe","size":5,"sha256":"{}"}},)"
        R"({{"name":"Korvendal-1.2.0-x64-setup.exe","url":"  https://dl/s.exe ","size":7340032,"sha256":" {} "}}]{}}})",
        digest('a'), std::string(64, 'B'), extra);
  }

  kr::core::Result<UpdateCheckResult> check(std::optional<std::string_view> channel = std::nullopt) {
    return check_for_update(channel, stand_in.setup());
  }

  UpdateStandIn stand_in;
};

// The full path with a fitting envelope. "V1.2.0" in the signature matches the tag "v1.2.0", and
// the signed digest, trimmed and lower-cased to c's, replaces the release's b's. Notes are
// trimmed, but the space before the publication time is kept. The expected "hasUpdate":true holds
// as long as program_version is older than 1.2.0.
TEST_F(UpdateCheck, NewReleaseWithItsSignedManifest) {
  const std::string envelope = signed_for("V1.2.0", "Korvendal-1.2.0-x64-setup.exe", "  " + digest('C') + " ");
  stand_in.serve_json("/downloads/korvendal/latest.json",
                      release(fmt::format(R"(,"signedManifest":{})", kr::core::json::write_compact(envelope))));
  auto got = check();
  ASSERT_TRUE(got) << got.error().message;
  auto text = kr::core::to_json_compact(*got);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, fmt::format(R"({{"currentVersion":"{}","latestVersion":"1.2.0","hasUpdate":true,)"
                               R"("notes":"Faster.","publishedAt":" 2025-03-01T08:00:00Z",)"
                               R"("releaseUrl":"https://example.org/r/1.2.0","assetUrl":"https://dl/s.exe",)"
                               R"("assetName":"Korvendal-1.2.0-x64-setup.exe","assetSize":7340032,)"
                               R"("assetSha256":"{}","channel":"stable","signatureVerified":true,)"
                               R"("signedManifest":{}}})",
                               kr::core::program_version, digest('c'), kr::core::json::write_compact(envelope)));

  // A single request shows that the mirror is not asked when the site answers.
  const auto requests = stand_in.server().requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.header("User-Agent"), "Korvendal/" + std::string(kr::core::program_version));
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  EXPECT_TRUE(r.target.starts_with("/downloads/korvendal/latest.json?t=")) << r.target;
  // Skips the two characters of "t=" to reach the number. The bound suits a Unix time in seconds;
  // a constant or a small counter would fail it.
  EXPECT_GT(std::stoull(r.target.substr(r.target.find("t=") + 2)), 1'700'000'000u);
}

// An envelope that does not fit is no error: the check still succeeds, but reports the release as
// unverified, leaves the envelope out and keeps the release's own digest. The envelopes carry d's
// and the release b's, so the digest reveals which one was used. The version, the exact spelling
// of the name and a full 64-digit digest must all hold.
TEST_F(UpdateCheck, SignatureIsConfirmedOnlyForThisVersionAndInstaller) {
  const std::string setup_name = "Korvendal-1.2.0-x64-setup.exe";
  const struct {
    const char* what;
    std::string envelope;
    bool with_key;
    bool verified;
  } cases[] = {
      {"matching", signed_for("1.2.0", setup_name, digest('d')), true, true},
      {"other version", signed_for("1.2.1", setup_name, digest('d')), true, false},
      {"installer not listed", signed_for("1.2.0", "Korvendal-1.2.0-x64-portable.exe", digest('d')), true, false},
      {"name listed in another case", signed_for("1.2.0", "korvendal-1.2.0-x64-setup.exe", digest('d')), true, false},
      {"digest of 63 digits", signed_for("1.2.0", setup_name, std::string(63, 'd')), true, false},
      {"tampered", tampered(signed_for("1.2.0", setup_name, digest('d'))), true, false},
      {"no key in the build", signed_for("1.2.0", setup_name, digest('d')), false, false},
      {"blank", " \n ", true, false},
  };
  for (const auto& c : cases) {
    UpdateStandIn server;
    server.serve_json("/downloads/korvendal/latest.json",
                      release(fmt::format(R"(,"signedManifest":{})", kr::core::json::write_compact(c.envelope))));
    UpdateSetup setup = server.setup();
    // Stands for a build without a verifying key: a valid envelope then stays unconfirmed.
    if (!c.with_key) setup.verifying_key = [] { return std::optional<kr::core::Ed25519PublicKey>(); };
    const auto got = check_for_update(std::nullopt, setup);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->signature_verified, c.verified) << c.what;
    EXPECT_EQ(got->signed_manifest.has_value(), c.verified) << c.what;
    EXPECT_EQ(got->asset_sha256, c.verified ? digest('d') : digest('b')) << c.what;
  }
}

// "notes.txt" is not an installer, so no asset is chosen and there is none to find in the
// envelope. The matching version is then enough, although the envelope lists a file the release
// does not have.
TEST_F(UpdateCheck, SignedManifestWithoutAnyInstallerConfirmsTheVersionAlone) {
  stand_in.serve_json("/downloads/korvendal/latest.json",
                      fmt::format(R"({{"version":"1.2.0","assets":[{{"name":"notes.txt"}}],"signedManifest":{}}})",
                                  kr::core::json::write_compact(signed_for("1.2.0", "x-setup.exe", digest('1')))));
  const auto got = check();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->signature_verified);
  EXPECT_EQ(got->asset_name, "");
  EXPECT_EQ(got->asset_url, "");
  EXPECT_EQ(got->asset_sha256, "");
}

// Null passes over a key, but an empty string counts as present: an empty tag_name gives an empty
// latest version and no update, although "tag" says 9.0.0. Lists differ, as an empty "assets" lets
// "files" take over. A release page that is not https gives way to the default page.
TEST_F(UpdateCheck, ReleaseFieldsTakeTheirFirstPresentKey) {
  const std::string current(kr::core::program_version);  // the latest version when none is newer
  const struct {
    const char* what;
    std::string manifest;
    std::string latest;
    bool has_update;
    std::string release_url;  // empty: the default page
    std::string asset_url;
  } cases[] = {
      {"empty tag_name wins over tag", R"({"tag_name":"","tag":"V9.0.0"})", "", false, "", ""},
      {"null tag_name is absent", R"({"tag_name":null,"tag":"V9.0.0"})", "9.0.0", true, "", ""},
      {"version with a suffix", R"({"version":"V2.0.1-rc.1"})", "2.0.1-rc.1", true, "", ""},
      {"no version at all", R"({"notes":"x"})", current, false, "", ""},
      {"older release", R"({"tag":"1.0.9"})", "1.0.9", false, "", ""},
      {"http release page", R"({"html_url":"http://example.org/r"})", current, false, "", ""},
      {"second-choice page", R"({"releaseUrl":"https://example.org/r2"})", current, false, "https://example.org/r2",
       ""},
      {"files when assets is empty",
       R"({"assets":[],"files":[{"name":"  K-x64-setup.exe","browser_download_url":" ","url":""}]})", current, false,
       "", "https://{download}/downloads/korvendal/K-x64-setup.exe"},
      {"assets win over files",
       R"({"assets":[{"name":"a-setup.exe","url":"https://u/a"}],"files":[{"name":"b-x64-setup.exe"}]})", current,
       false, "", "https://u/a"},
  };
  for (const auto& c : cases) {
    UpdateStandIn server;
    server.serve_json("/downloads/korvendal/latest.json", c.manifest);
    const auto got = check_for_update(std::nullopt, server.setup());
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->latest_version, c.latest) << c.what;
    EXPECT_EQ(got->has_update, c.has_update) << c.what;
    EXPECT_EQ(got->release_url, c.release_url.empty()
                                    ? "https://" + server.setup().sites.web_site_host + "/korvendal.html#download"
                                    : c.release_url)
        << c.what;
    std::string want_asset = c.asset_url;
    if (const auto at = want_asset.find("{download}"); at != std::string::npos) {
      want_asset.replace(at, 10, server.setup().sites.download_host);
    }
    EXPECT_EQ(got->asset_url, want_asset) << c.what;
  }
}

// Channel names are trimmed and compared without case, and whatever is not beta means stable. On
// stable a pre-release is passed over and the running version is reported as the latest.
TEST_F(UpdateCheck, ChannelsDraftsAndPreReleases) {
  stand_in.serve_json("/downloads/korvendal/latest.json", R"({"tag_name":"1.3.0","prerelease":true})");
  stand_in.serve_json("/downloads/korvendal/beta.json", R"({"tag_name":"1.4.0-beta.1","prerelease":true})");
  const struct {
    std::optional<std::string_view> channel;
    const char* reply_channel;
    std::string_view latest;
  } cases[] = {
      {std::nullopt, "stable", kr::core::program_version},  // a pre-release is not offered on the stable channel
      {"", "stable", kr::core::program_version},
      {"beta1", "stable", kr::core::program_version},
      {" BETA \t", "beta", "1.4.0-beta.1"},
      {"Beta", "beta", "1.4.0-beta.1"},
  };
  for (const auto& c : cases) {
    const auto got = check(c.channel);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->channel, c.reply_channel);
    EXPECT_EQ(got->latest_version, c.latest);
  }
  // Three rows resolve to stable and two to beta, so each check fetched its channel's manifest
  // once.
  EXPECT_EQ(stand_in.server().count("/downloads/korvendal/latest.json"), 3u);
  EXPECT_EQ(stand_in.server().count("/downloads/korvendal/beta.json"), 2u);

  // A draft is held back even on beta. None of it reaches the reply: notes and asset fields are
  // empty, and the latest version equals the current one.
  UpdateStandIn drafts;
  drafts.serve_json("/downloads/korvendal/beta.json",
                    R"({"tag_name":"9.0.0","draft":true,"body":"n","assets":[{"name":"a-x64-setup.exe"}]})");
  const auto got = check_for_update(std::string_view("beta"), drafts.setup());
  ASSERT_TRUE(got) << got.error().message;
  auto text = kr::core::to_json_compact(*got);
  EXPECT_EQ(*text, fmt::format(R"({{"currentVersion":"{0}","latestVersion":"{0}","hasUpdate":false,)"
                               R"("notes":"","publishedAt":"","releaseUrl":"https://{1}/korvendal.html#download",)"
                               R"("assetUrl":"","assetName":"","assetSize":0,"assetSha256":"","channel":"beta",)"
                               R"("signatureVerified":false}})",
                               kr::core::program_version, drafts.setup().sites.web_site_host));
}

// Three kinds of failure have their own texts: a bad status, a body that cannot be read and a
// document that does not fit. The status is judged first, so a 404 with a usable manifest still
// fails. Null is refused for a list, a flag or an asset's digest, although a null tag_name merely
// counts as absent. Unknown keys are ignored and leading byte-order marks skipped.
TEST_F(UpdateCheck, ServerAndDocumentFailures) {
  // 11534336 spaces, above the limit of 10485760 named in the error. Between braces they would
  // otherwise be a valid empty object.
  const std::string big(11u << 20, ' ');
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"forbidden", 403, "{}", "检查太频繁，请稍后再试"},
      {"too many", 429, "{}", "检查太频繁，请稍后再试"},
      {"server error", 500, "{}", "更新服务器返回错误（500）"},
      {"not found", 404, R"({"tag":"2.0.0"})", "更新服务器返回错误（404）"},
      {"11 MiB body", 200, "{" + big + "}", "读取更新信息失败：response body is larger than 10485760 bytes"},
      {"not UTF-8", 200, "{\"notes\":\"\xff\"}", "读取更新信息失败：response body is not valid UTF-8"},
      {"byte-order marks", 200, "\xEF\xBB\xBF\xEF\xBB\xBF{\"tag\":\"1.5.0\"}", ""},
      {"duplicate key", 200, R"({"tag":"1.5.0","tag":"1.6.0"})", "更新信息格式异常"},
      {"null list", 200, R"({"assets":null})", "更新信息格式异常"},
      {"null flag", 200, R"({"draft":null})", "更新信息格式异常"},
      {"asset without name", 200, R"({"assets":[{"url":"https://x"}]})", "更新信息格式异常"},
      {"asset key null", 200, R"({"assets":[{"name":"a","sha256":null}]})", "更新信息格式异常"},
      {"negative size", 200, R"({"assets":[{"name":"a","size":-1}]})", "更新信息格式异常"},
      {"text after the document", 200, R"({"tag":"1.5.0"} x)", "更新信息格式异常"},
      {"empty body", 200, "", "更新信息格式异常"},
      {"unknown keys", 200, R"({"tag":"1.5.0","extra":{"deep":[1,2]}})", ""},
  };
  for (const auto& c : cases) {
    UpdateStandIn server;
    server.serve("/downloads/korvendal/latest.json", c.status, c.body);
    // A mirror that answers well would hide the first fetch's failure.
    UpdateSetup setup = server.setup();
    // With the mirror failing as well, the first fetch's error is the one reported.
    setup.sites.mirror_host = "127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
    const auto got = check_for_update(std::nullopt, setup);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

// A dead site, a server error and a 429 all lead to the mirror. It is asked for latest.json even
// when the beta channel was requested, as the second row shows.
TEST_F(UpdateCheck, MirrorServesTheStableManifestWhenTheSiteFails) {
  UpdateStandIn mirror;
  mirror.serve_json("/downloads/korvendal/latest.json", R"({"tag":"1.7.0"})");
  const struct {
    const char* what;
    int site_status;  // 0: nothing listens
    std::optional<std::string_view> channel;
  } cases[] = {{"site down", 0, std::nullopt}, {"site error", 503, "beta"}, {"site refuses", 429, std::nullopt}};
  for (const auto& c : cases) {
    UpdateStandIn site;
    UpdateSetup setup = site.setup();
    if (c.site_status == 0) {
      setup.sites.download_host = "127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
    } else {
      site.serve("/downloads/korvendal/beta.json", c.site_status, "{}");
      site.serve("/downloads/korvendal/latest.json", c.site_status, "{}");
    }
    setup.sites.mirror_host = mirror.setup().sites.download_host;
    // One mirror serves all the rows and its log keeps growing, so each row measures the increase.
    const auto before = mirror.server().requests().size();
    const auto got = check_for_update(c.channel, setup);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->latest_version, "1.7.0") << c.what;
    const auto requests = mirror.server().requests();
    ASSERT_EQ(requests.size(), before + 1) << c.what;
    const std::string target = requests.back().target;
    EXPECT_TRUE(target.starts_with("/downloads/korvendal/latest.json?t=")) << target;
    // A site that was not listening has no request to compare.
    if (c.site_status != 0) {
      const auto site_target = site.server().requests().at(0).target;
      EXPECT_EQ(site_target.substr(site_target.find("?t=")), target.substr(target.find("?t=")))
          << "one cache-buster value for both";
    }
  }

  // Both failing: the first fetch's error.
  UpdateStandIn site;
  // The two fail with different statuses so that the message shows whose error came back. The
  // count below proves that the mirror was tried.
  site.serve("/downloads/korvendal/latest.json", 500, "{}");
  UpdateStandIn broken_mirror;
  broken_mirror.serve("/downloads/korvendal/latest.json", 429, "{}");
  UpdateSetup setup = site.setup();
  setup.sites.mirror_host = broken_mirror.setup().sites.download_host;
  const auto got = check_for_update(std::nullopt, setup);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "更新服务器返回错误（500）");
  EXPECT_EQ(broken_mirror.server().count("/downloads/korvendal/latest.json"), 1u);

  // With no server reached at all, the text speaks of the connection and not of a status.
  setup.sites.download_host = "127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port());
  setup.sites.mirror_host = setup.sites.download_host;
  EXPECT_EQ(check_for_update(std::nullopt, setup).error().message, "连不上更新服务器，请检查网络后再试");
}

// Three checks share one setup: a working address in the variable, a blank one and an unreachable
// one. Site, mirror and custom feed carry different versions, so the result tells which of them
// answered.
TEST_F(UpdateCheck, EnvironmentAddressIsUsedAsGivenWithoutMirror) {
  UpdateStandIn custom;
  custom.serve_json("/custom/feed.json", R"({"tag":"3.0.0"})");
  UpdateStandIn mirror;
  mirror.serve_json("/downloads/korvendal/latest.json", R"({"tag":"1.7.0"})");
  UpdateSetup setup = stand_in.setup();
  setup.sites.mirror_host = mirror.setup().sites.download_host;
  stand_in.serve_json("/downloads/korvendal/latest.json", R"({"tag":"1.5.0"})");

  // The spaces and the line break are trimmed. The target then arrives exactly as written, with no
  // cache buster added and nothing changed for the beta channel.
  setenv("KORVENDAL_UPDATE_URL", ("  " + custom.server().url("/custom/feed.json?k=v") + "\n").c_str(), 1);
  auto got = check_for_update(std::string_view("beta"), setup);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->latest_version, "3.0.0");
  EXPECT_EQ(custom.server().requests().at(0).target, "/custom/feed.json?k=v");

  // A blank value counts as unset, so the regular site answers with 1.5.0.
  setenv("KORVENDAL_UPDATE_URL", " \t ", 1);
  got = check_for_update(std::nullopt, setup);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->latest_version, "1.5.0");

  setenv("KORVENDAL_UPDATE_URL",
         ("https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()) + "/x.json").c_str(), 1);
  got = check_for_update(std::nullopt, setup);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "连不上更新服务器，请检查网络后再试");
  // The count covers all three checks, so the mirror did not step in when the custom address
  // failed either.
  EXPECT_EQ(mirror.server().requests().size(), 0u);
}

}  // namespace
}  // namespace kr::app::online
