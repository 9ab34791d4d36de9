#pragma once
// Updates: asking the maker's download site for the current release of a
// channel (check_for_update) and fetching one installer of it into a private
// folder, kept only when its SHA-256 equals what a correctly signed update
// manifest says (download_and_verify_update). The program never starts an
// installer: a verified one is only shown in its folder.
//
//   auto found = check_for_update(std::string("beta"));
//   if (found && found->has_update && !found->asset_url.empty()) {
//     auto file = download_and_verify_update({found->asset_url, found->asset_sha256,
//                                              found->asset_name, found->signed_manifest, true},
//                                             [](const DownloadProgress& p) { ... });
//   }
//
// Both run blocking, on a worker thread; every failure is the user-facing text.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/online/http_client.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/update/signed_manifest.hpp"

namespace kr::app {
class Opener;
}

namespace kr::app::online {

// ------------------------------------------------------------ release manifest

// One file of a release as the download site lists it.
struct RemoteAsset {
  std::string name;
  std::string browser_download_url;
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
};

// The release manifest of a channel. A string that is absent or null is
// absent; within each group of alternatives the first one present wins.
struct RemoteRelease {
  std::optional<std::string> tag_name, tag, version;
  std::optional<std::string> body, notes;
  std::optional<std::string> html_url, release_url;
  std::optional<std::string> published_at, published_at_alt;
  std::vector<RemoteAsset> assets;
  std::vector<RemoteAsset> files;  // only when `assets` is empty
  bool draft = false;
  bool prerelease = false;
  std::optional<std::string> signed_manifest;
};

// ------------------------------------------------------------ replies

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  std::string notes;
  std::string published_at;
  std::string release_url;
  std::string asset_url;
  std::string asset_name;
  std::uint64_t asset_size = 0;
  std::string asset_sha256;
  std::string channel;
  bool signature_verified = false;
  // The release's signed manifest as received, only when it verified.
  std::optional<std::string> signed_manifest;
};

struct VerifiedDownload {
  std::string file_path;
  std::string file_name;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool verified = true;
  bool signature_verified = true;
};

// ------------------------------------------------------------ pieces

// The address with "&t={seconds}" appended when it holds a "?", else "?t={seconds}".
std::string with_cache_buster(std::string_view url, std::uint64_t seconds);

// True when a lower-cased file name names a 64-bit x86 build.
bool asset_matches_arch(std::string_view lowered_name);

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};
// "V1.2" is 1.2.0, "1.2.3-beta.4" 1.2.3, "1.x.3" 1.0.3: a piece that is not
// a number counts as 0, and a pre-release or build suffix is ignored.
ReleaseVersion parse_release_version(std::string_view text);

// A portable copy is one whose executable's name holds "portable".
enum class InstallKind : std::uint8_t { installed, portable };
InstallKind install_kind_of(const std::optional<std::filesystem::path>& executable);

// The installer for this installation by the order of preference of its
// kind; nothing when no asset looks like one.
const RemoteAsset* choose_installer_asset(const std::vector<RemoteAsset>& assets, InstallKind kind);

// One GET of a release manifest. Errors are the update check's texts
// ("连不上更新服务器，请检查网络后再试", "检查太频繁，请稍后再试", ...).
kr::core::Result<RemoteRelease> fetch_update_manifest(HttpAgent& agent, const std::string& url);

// ------------------------------------------------------------ the commands

// Where releases come from: settings of the build (host names, with a port
// when not the default one).
struct UpdateSites {
  std::string download_host;
  std::string mirror_host;
  std::string web_site_host;  // the release page
};
const UpdateSites& built_in_update_sites();

// What the commands take from the build and the machine. The program always
// uses the defaults; tests put loopback servers, their own signing key and
// folders in their place.
struct UpdateSetup {
  UpdateSites sites = built_in_update_sites();
  std::function<std::optional<kr::core::Ed25519PublicKey>()> verifying_key = &kr::core::load_update_verifying_key;
  std::filesystem::path temp_folder;                // empty: the system's temporary folder
  std::optional<std::filesystem::path> executable;  // empty: the running program's
};

// check_for_update: `channel` is the command's argument when it is a string
// (else nothing). KORVENDAL_UPDATE_URL replaces the manifest address.
kr::core::Result<UpdateCheckResult> check_for_update(std::optional<std::string_view> channel,
                                                     const UpdateSetup& setup = {});

struct DownloadRequest {
  std::string asset_url;
  std::string expected_sha256;
  std::string asset_name;
  std::optional<std::string> signed_manifest;
  bool launch_after = false;
};

struct DownloadProgress {
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;  // 0 when the server did not say
};
using DownloadProgressFn = std::function<void(const DownloadProgress&)>;

// The folder verified installers are kept in: "KorvendalUpdate" in the
// temporary folder.
kr::core::Result<std::filesystem::path> update_download_folder(const UpdateSetup& setup = {});

// download_and_verify_update without its last step: the verified file, or
// the first check that failed. `progress` hears the bytes received (every
// MiB and at the end) while the body streams.
kr::core::Result<VerifiedDownload> download_and_verify_update(const DownloadRequest& request,
                                                              const DownloadProgressFn& progress = {},
                                                              const UpdateSetup& setup = {});

// The command's last step, on the UI thread once the body has given a
// verified file: with launch_after, it is shown selected in its folder
// (whatever that answers). Only a VerifiedDownload can be shown, and nothing
// is ever run.
void show_verified_download(const VerifiedDownload& download, bool launch_after, Opener* opener);

}  // namespace kr::app::online

template <>
struct kr::core::json::Describe<kr::app::online::RemoteAsset> {
  using T = kr::app::online::RemoteAsset;
  static constexpr std::string_view name = "RemoteAsset";
  static constexpr auto fields = std::tuple{
      field("name", &T::name).required(),
      field("browser_download_url", &T::browser_download_url),
      field("url", &T::url),
      field("size", &T::size),
      field("sha256", &T::sha256),
  };
};

template <>
struct kr::core::json::Describe<kr::app::online::RemoteRelease> {
  using T = kr::app::online::RemoteRelease;
  static constexpr std::string_view name = "RemoteRelease";
  static constexpr auto fields = std::tuple{
      field("tag_name", &T::tag_name),
      field("tag", &T::tag),
      field("version", &T::version),
      field("body", &T::body),
      field("notes", &T::notes),
      field("html_url", &T::html_url),
      field("releaseUrl", &T::release_url),
      field("published_at", &T::published_at),
      field("publishedAt", &T::published_at_alt),
      field("assets", &T::assets),
      field("files", &T::files),
      field("draft", &T::draft),
      field("prerelease", &T::prerelease),
      field("signedManifest", &T::signed_manifest),
  };
};

template <>
struct kr::core::json::Describe<kr::app::online::UpdateCheckResult> {
  using T = kr::app::online::UpdateCheckResult;
  static constexpr std::string_view name = "UpdateCheckResult";
  static constexpr auto fields = std::tuple{
      field("currentVersion", &T::current_version),
      field("latestVersion", &T::latest_version),
      field("hasUpdate", &T::has_update),
      field("notes", &T::notes),
      field("publishedAt", &T::published_at),
      field("releaseUrl", &T::release_url),
      field("assetUrl", &T::asset_url),
      field("assetName", &T::asset_name),
      field("assetSize", &T::asset_size),
      field("assetSha256", &T::asset_sha256),
      field("channel", &T::channel),
      field("signatureVerified", &T::signature_verified),
      field("signedManifest", &T::signed_manifest),
  };
};

template <>
struct kr::core::json::Describe<kr::app::online::VerifiedDownload> {
  using T = kr::app::online::VerifiedDownload;
  static constexpr std::string_view name = "VerifiedDownload";
  static constexpr auto fields = std::tuple{
      field("filePath", &T::file_path),   field("fileName", &T::file_name),
      field("sizeBytes", &T::size_bytes), field("sha256", &T::sha256),
      field("verified", &T::verified),    field("signatureVerified", &T::signature_verified),
  };
};

// The payload of the progress event the page hears while a download runs.
template <>
struct kr::core::json::Describe<kr::app::online::DownloadProgress> {
  using T = kr::app::online::DownloadProgress;
  static constexpr std::string_view name = "DownloadProgress";
  static constexpr auto fields = std::tuple{
      field("bytesDone", &T::bytes_done),
      field("bytesTotal", &T::bytes_total),
  };
};

template <>
struct kr::core::json::Describe<kr::app::online::DownloadRequest> {
  using T = kr::app::online::DownloadRequest;
  static constexpr std::string_view name = "DownloadRequest";
  static constexpr auto fields = std::tuple{
      field("assetUrl", &T::asset_url).required(),       field("expectedSha256", &T::expected_sha256).required(),
      field("assetName", &T::asset_name).required(),     field("signedManifest", &T::signed_manifest),
      field("launchAfter", &T::launch_after).required(),
  };
};
