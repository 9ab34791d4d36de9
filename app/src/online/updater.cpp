/*
 * Checks for a newer release and downloads its installer, accepting the file when its SHA-256
 * matches a digest from a signed manifest. A check reads a JSON manifest, picks an installer for
 * this kind of install and reports whether the signature confirms the choice. A download does not
 * rely on that report: it verifies a manifest again, refuses older versions, streams the body into
 * a partial file while hashing it, and renames the file after the digest matches. UpdateSetup
 * supplies the hosts, the key and the folders to both paths.
 */
#include "kr/app/online/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "kr/app/commands/as_task.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/platform/private_folder.hpp"
#include "kr/core/update/sha256.hpp"
#include "update_sites.inc"

namespace kr::app::online {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view stable_manifest_path = "/downloads/korvendal/latest.json";
constexpr std::string_view beta_manifest_path = "/downloads/korvendal/beta.json";
constexpr std::string_view download_folder_path = "/downloads/korvendal";
constexpr std::string_view release_page_path = "/korvendal.html#download";
// The limit itself is still accepted; one byte more stops the download.
constexpr std::uint64_t max_installer_bytes = 536'870'912;  // 512 MiB
// The least number of new bytes between two progress reports while data arrives, 1 MiB.
constexpr std::uint64_t progress_step = 1u << 20;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes A to Z and nothing else, so the result does not depend on the locale. That is enough for
// hex digests and the channel name.
std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

std::string_view trim(std::string_view s) { return kr::core::trim_white_space(s); }

// Trimmed, then every leading "v" and "V" dropped.
std::string_view bare_version(std::string_view s) {
  // Trimming comes first so that a "v" behind white space is still found: " v1.4.0" becomes
  // "1.4.0".
  s = trim(s);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

// Returns a reference to one of its arguments, so both must outlive the result. When neither holds
// a value the result is the empty b, which is why calls can be nested to try three fields in turn.
const std::optional<std::string>& first_present(const std::optional<std::string>& a,
                                                const std::optional<std::string>& b) {
  return a ? a : b;
}

std::string user_agent() { return "Korvendal/" + std::string(kr::core::program_version); }

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives 0; casting the negative count to unsigned would give a huge
  // number.
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string https_url(std::string_view host, std::string_view path) { return fmt::format("https://{}{}", host, path); }

std::string default_release_page(const UpdateSites& sites) { return https_url(sites.web_site_host, release_page_path); }

// The manifest address the environment gives, when it gives a usable one.
std::optional<std::string> update_url_from_environment() {
  const char* value = std::getenv("KORVENDAL_UPDATE_URL");
  // An unset, non-UTF-8 or blank variable counts as not given, and the built-in addresses are used
  // instead.
  if (value == nullptr || !kr::core::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

AgentProfile check_profile() {
  AgentProfile p;
  p.connect_timeout = 8s;
  p.read_timeout = 15s;
  // Bounds the whole exchange, so a server that trickles bytes cannot hold up the check.
  p.total_timeout = 15s;
  p.max_redirects = 5;
  p.user_agent = user_agent();
  return p;
}

AgentProfile download_profile() {
  AgentProfile p;
  p.connect_timeout = 12s;
  // Generous, because an installer is large and the connection may stall. No total limit is set
  // here, unlike in the check.
  p.read_timeout = 300s;
  p.max_redirects = 5;
  p.user_agent = user_agent();
  return p;
}

// Reports the running version as the latest one, for a release that this channel must not be
// offered.
UpdateCheckResult no_update_result(std::string channel, const UpdateSites& sites) {
  UpdateCheckResult r;
  r.current_version = std::string(kr::core::program_version);
  r.latest_version = r.current_version;
  r.release_url = default_release_page(sites);
  r.channel = std::move(channel);
  return r;
}

// True when the signed manifest confirms this release: its own version and,
// when an installer was chosen, a 64-digit digest for exactly that name
// (which then replaces the release's digest).
bool confirm_by_signed_manifest(UpdateCheckResult& r, const UpdateSetup& setup) {
  if (!r.signed_manifest || kr::core::is_blank(*r.signed_manifest)) return false;
  const auto key = setup.verifying_key();
  if (!key) return false;
  const auto manifest = kr::core::verify_signed_update_manifest(*r.signed_manifest, *key);
  if (!manifest) return false;
  // Compared as text, not as numbers: "v1.2.0" confirms "1.2.0", but "1.2" does not. This ties the
  // signature to the release described by the unsigned fields around it.
  if (bare_version(manifest->version) != r.latest_version) return false;
  // Without a chosen installer there is no digest to confirm, so the matching version is enough.
  if (r.asset_name.empty()) return true;
  for (const auto& asset : manifest->assets) {
    if (asset.name != r.asset_name) continue;
    const std::string_view digest = trim(asset.sha256);
    // The first asset with the matching name decides; a malformed digest there ends the search
    // with false.
    if (digest.size() != 64) return false;
    r.asset_sha256 = ascii_lowered(digest);
    return true;
  }
  return false;
}

// Drops characters instead of replacing them, so path separators cannot survive: "../a b.exe"
// becomes "..ab.exe", which download_body then refuses for its leading dot.
std::string clean_file_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool keep =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (keep) out.push_back(c);
  }
  return out;
}

bool on_official_host(std::string_view url, const UpdateSites& sites) {
  for (const std::string& host : {sites.download_host, sites.mirror_host}) {
    // The slash after the host is part of the test; without it, a longer host name that merely
    // begins with an official one would match.
    if (url.starts_with(fmt::format("https://{}/", host))) return true;
  }
  return false;
}

// Receives the installer's body: counts it, caps it, writes it to the
// partial file and feeds the digest, one piece at a time.
class InstallerSink {
 public:
  // The callbacks capture this, so the object must stay where it was built. The folder and the
  // progress function are held by reference and must outlive it.
  InstallerSink(kr::core::platform::PrivateFolder& folder, std::string partial_name, const DownloadProgressFn& progress)
      : folder_(folder), partial_name_(std::move(partial_name)), progress_(progress) {
    sink_.on_start = [this](std::uint16_t status, const Headers& headers) { return start(status, headers); };
    sink_.on_data = [this](std::string_view bytes) { return take(bytes); };
  }

  BodySink& sink() { return sink_; }
  bool started() const { return started_; }
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t count() const { return count_; }

  // Also for a reply whose body never arrived (the client starts nothing then).
  bool start(std::uint16_t status, const Headers& headers) {
    started_ = true;
    // Returning false stops the transfer before a file is created, so an error page is not saved
    // as an installer.
    if (status >= 400) return stop(fmt::format("下载安装包失败：HTTP status {}", status));
    if (const auto length = find_header(headers, "Content-Length")) {
      // Used as the total for progress and for nothing else; the size cap counts the bytes that
      // really arrive. Text that is not a number gives 0, the same as a missing header.
      total_ = std::strtoull(std::string(*length).c_str(), nullptr, 10);
    }
    auto file = folder_.create_fresh_file(partial_name_);
    if (!file) return stop("创建临时安装包失败：" + file.error().message);
    file_ = std::move(*file);
    // A first report with a count of 0, so the listener learns the total before data arrives.
    report();
    return true;
  }

  // Closes the partial file; its digest, or the write error.
  Result<std::string> finish() {
    // Closed before the digest is handed out, because a write error may surface only at this
    // point.
    if (auto closed = file_.close(); !closed) return fail("写入安装包失败：" + closed.error().message);
    // Reports the last stretch, shorter than one step, so the listener sees the final count.
    if (count_ != reported_) report();
    return digest_.finish_hex();
  }

 private:
  bool take(std::string_view bytes) {
    // Counted before writing, so the piece that crosses the cap never reaches the disk.
    count_ += bytes.size();
    if (count_ > max_installer_bytes) {
      (void)file_.close();
      (void)folder_.remove(partial_name_);
      return stop("安装包体积异常超过限制，已中止下载");
    }
    if (auto written = kr::core::platform::files().write_all(file_, bytes); !written) {
      return stop("写入安装包失败：" + written.error().message);
    }
    // Hashes the very bytes just written, in order of arrival, which spares reading the file back
    // afterwards.
    digest_.update(bytes);
    // With pieces of 64 KiB this reports after every 16th piece, when 1,048,576 bytes have
    // gathered.
    if (count_ - reported_ >= progress_step) report();
    return true;
  }

  void report() {
    reported_ = count_;
    if (progress_) progress_({count_, total_});
  }

  // Records the reason and returns false, so that callbacks can end the transfer with one return
  // statement. download_body reads the reason through error().
  bool stop(std::string message) {
    error_ = std::move(message);
    return false;
  }

  kr::core::platform::PrivateFolder& folder_;
  std::string partial_name_;
  const DownloadProgressFn& progress_;
  BodySink sink_;
  kr::core::platform::File file_;
  kr::core::Sha256 digest_;
  bool started_ = false;
  std::optional<std::string> error_;
  std::uint64_t count_ = 0;
  std::uint64_t total_ = 0;
  // The count at the last report; the distance from it to count_ decides when the next one is due.
  std::uint64_t reported_ = 0;
};

// Runs the cheap refusals first, then the signature, version and digest checks, and touches the
// download folder after those have passed. The numbered notes inside mark this order, which must
// hold: the signed digest has to be known before the body is fetched.
Result<VerifiedDownload> download_body(const DownloadRequest& request, const DownloadProgressFn& progress,
                                       const UpdateSetup& setup) {
  // 1-3: nothing is fetched from an address, under a name or without a key
  // that is not ours.
  if (!on_official_host(request.asset_url, setup.sites)) {
    return fail("仅允许从官方 HTTPS 镜像下载并校验安装包");
  }
  // From here on the cleaned name is used for the manifest lookup, the partial file and the final
  // file, so all three agree.
  const std::string name = clean_file_name(request.asset_name);
  // The leading-dot test also turns away "." and "..", which would name a folder.
  if (name.empty() || name.front() == '.') return fail("安装包文件名无效");
  const auto key = setup.verifying_key();
  if (!key) return fail("软件未内置官方验签公钥，已拒绝运行未验签安装包");

  HttpAgent agent(download_profile());

  // 5-6: the signed manifest, given or the official stable one.
  std::string envelope;
  // A manifest handed in by the caller goes through the same signature check below as a fetched
  // one.
  if (request.signed_manifest && !kr::core::is_blank(*request.signed_manifest)) {
    envelope = *request.signed_manifest;
  } else {
    const std::string url =
        with_cache_buster(https_url(setup.sites.download_host, stable_manifest_path), unix_seconds_now());
    auto release = fetch_update_manifest(agent, url);
    if (!release) return std::unexpected(release.error());
    if (!release->signed_manifest || kr::core::is_blank(*release->signed_manifest)) {
      return fail("官方更新清单缺少 Ed25519 数字签名，已拒绝执行未签名安装包");
    }
    envelope = *release->signed_manifest;
  }
  auto manifest = kr::core::verify_signed_update_manifest(envelope, *key);
  if (!manifest) return std::unexpected(manifest.error());
  // A correctly signed manifest of an older release would let anyone who
  // kept one take the program back to a version with known faults.
  if (parse_release_version(manifest->version) < parse_release_version(kr::core::program_version)) {
    return fail(fmt::format("已签名的更新清单版本 {} 低于当前版本 {}，已拒绝降级安装",
                            std::string(trim(manifest->version)), kr::core::program_version));
  }

  // 7-9: the file must be listed, with a well-formed digest that the
  // caller's expectation (when it gives one) agrees with.
  const auto listed = std::find_if(manifest->assets.begin(), manifest->assets.end(),
                                   [&](const kr::core::SignedUpdateAsset& a) { return a.name == name; });
  if (listed == manifest->assets.end()) return fail("已签名的更新清单中未包含安装包 " + name);
  const std::string signed_digest = ascii_lowered(trim(listed->sha256));
  if (signed_digest.size() != 64) return fail("更新清单中的 SHA-256 摘要格式无效");
  const std::string_view expected = trim(request.expected_sha256);
  // An expectation of another length is ignored rather than refused; the signed digest is what the
  // file is measured against in either case.
  if (expected.size() == 64 && ascii_lowered(expected) != signed_digest) {
    return fail("安装包期望摘要与 Ed25519 官方签名清单不一致，已中止下载");
  }

  // 10-13: the folder, one GET, the body streamed into the partial file.
  auto folder_path = update_download_folder(setup);
  if (!folder_path) return fail("创建更新临时目录失败：" + folder_path.error().message);
  auto folder = kr::core::platform::PrivateFolder::open(*folder_path);
  if (!folder) return fail("创建更新临时目录失败：" + folder.error().message);
  // The file carries this name until its digest has matched, so an interrupted download cannot be
  // taken for a finished installer.
  const std::string partial = fmt::format("{}.downloading", name);
  InstallerSink body(*folder, partial, progress);
  HttpRequest get;
  get.url = request.asset_url;
  get.headers = {{"Accept", ""}};  // an empty value keeps the client's default one off the request
  auto reply = agent.send(get, body.sink());
  if (!reply) return fail("下载安装包失败：" + reply.error().message);
  // Runs the status check for a reply without a body, so that a 404 is reported as such.
  if (!body.started()) body.start(reply->status, reply->headers);
  // Tested before the body state, so that the sink's own reason is reported when it was the sink
  // that ended the transfer.
  if (body.error()) return fail(*body.error());
  if (reply->body_state != BodyState::complete) return fail("下载流中断：" + reply->body_error);

  // 14-15: only a file whose digest matched gets the final name.
  auto digest = body.finish();
  if (!digest) return std::unexpected(digest.error());
  if (*digest != signed_digest) {
    (void)folder->remove(partial);
    return fail(fmt::format("安装包 SHA-256 完整性校验未通过！已自动删除损坏文件（期望 {}…，实际 {}…）",
                            signed_digest.substr(0, 12), digest->substr(0, 12)));
  }
  (void)folder->remove(name);
  // An older file of the same name was removed just above, so it cannot block the rename. Its
  // removal may fail harmlessly when there was none.
  if (auto renamed = folder->rename(partial, name); !renamed) {
    return fail("保存已校验安装包失败：" + renamed.error().message);
  }

  VerifiedDownload out;
  out.file_path = kr::core::utf8_from_path(*folder_path / kr::core::path_from_utf8(name));
  out.file_name = name;
  out.size_bytes = body.count();
  out.sha256 = std::move(*digest);
  return out;
}

}  // namespace

// Makes the address differ from second to second so that caches do not answer with an old
// manifest. An address with a query gets "&t=100", one without gets "?t=100".
std::string with_cache_buster(std::string_view url, std::uint64_t seconds) {
  return fmt::format("{}{}t={}", url, url.find('?') == std::string_view::npos ? '?' : '&', seconds);
}

// Expects a lower-case name. "x86_64" needs its own entry because it does not contain "x64".
bool asset_matches_arch(std::string_view lowered_name) {
  for (std::string_view arch : {"amd64", "x86_64", "x64"}) {
    if (lowered_name.find(arch) != std::string_view::npos) return true;
  }
  return false;
}

// Never fails: a part that is missing, malformed or too large counts as 0. "v1.2.3-beta" gives 1,
// 2, 3; "2" gives 2, 0, 0; "1.x.4" gives 1, 0, 4. A fourth part is ignored.
ReleaseVersion parse_release_version(std::string_view text) {
  text = bare_version(text);
  // Everything from the first "-" or "+" is cut, so pre-release and build suffixes play no part in
  // comparisons.
  text = text.substr(0, text.find_first_of("-+"));
  std::array<std::uint64_t, 3> parts{};
  for (std::uint64_t& part : parts) {
    const std::size_t dot = text.find('.');
    std::string_view piece = trim(text.substr(0, dot));
    // An empty rest after the last dot-free piece; the loop leaves below with the remaining parts
    // still 0.
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t n = 0;
    bool ok = !piece.empty();
    for (char c : piece) {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // The digit test guards d, which is meaningless for other characters. The division asks
      // whether n * 10 + d would still fit before it is computed, so the sum cannot wrap.
      if (c < '0' || c > '9' || n > (UINT64_MAX - d) / 10) {
        ok = false;
        break;
      }
      n = n * 10 + d;
    }
    part = ok ? n : 0;
    if (dot == std::string_view::npos) break;
  }
  return {parts[0], parts[1], parts[2]};
}

// Decided by the file name alone: one containing "portable", in either case, marks a portable
// copy. An unknown path counts as installed.
InstallKind install_kind_of(const std::optional<fs::path>& executable) {
  if (!executable) return InstallKind::installed;
  const std::string name = ascii_lowered(kr::core::utf8_from_path(executable->filename()));
  return name.find("portable") != std::string::npos ? InstallKind::portable : InstallKind::installed;
}

// Returns a pointer into the given vector, valid while that vector lives unchanged, or null when
// no rule fits.
const RemoteAsset* choose_installer_asset(const std::vector<RemoteAsset>& assets, InstallKind kind) {
  struct Rule {
    std::string_view suffix;
    bool arch;
  };
  static constexpr std::array<Rule, 6> portable_rules{{{"-portable.exe", true},
                                                       {"-setup.exe", true},
                                                       {".msi", true},
                                                       {"-portable.exe", false},
                                                       {"-setup.exe", false},
                                                       {".exe", false}}};
  static constexpr std::array<Rule, 6> installed_rules{{{"-setup.exe", true},
                                                        {".msi", true},
                                                        {"-portable.exe", true},
                                                        {"-setup.exe", false},
                                                        {".msi", false},
                                                        {".exe", false}}};
  std::vector<std::string> lowered;
  lowered.reserve(assets.size());
  for (const auto& a : assets) lowered.push_back(kr::core::to_lower_unicode(a.name));
  // Rules form the outer loop, so rule order outranks list order. For an installed copy,
  // "app-setup.exe" and "app-x64.msi" give the .msi: its rule, with a named architecture, comes
  // before the one for a plain setup file.
  for (const Rule& rule : kind == InstallKind::portable ? portable_rules : installed_rules) {
    for (std::size_t i = 0; i < assets.size(); ++i) {
      if (lowered[i].ends_with(rule.suffix) && (!rule.arch || asset_matches_arch(lowered[i]))) {
        return &assets[i];
      }
    }
  }
  return nullptr;
}

// Maps transport, status, size, encoding and parse failures to separate messages for the user. It
// checks no signature; a caller that needs trust must verify signed_manifest.
Result<RemoteRelease> fetch_update_manifest(HttpAgent& agent, const std::string& url) {
  HttpRequest get;
  get.url = url;
  get.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  auto reply = agent.send(get);
  if (!reply) return fail("连不上更新服务器，请检查网络后再试");
  // Has to precede the general test below, which would also catch these two statuses.
  if (reply->status == 403 || reply->status == 429) return fail("检查太频繁，请稍后再试");
  if (reply->status >= 400) return fail(fmt::format("更新服务器返回错误（{}）", reply->status));
  switch (reply->body_state) {
    case BodyState::complete:
      break;
    case BodyState::too_large:
      return fail(fmt::format("读取更新信息失败：response body is larger than {} bytes", default_body_cap));
    case BodyState::broken:
      return fail("读取更新信息失败：" + reply->body_error);
  }
  std::string_view text = reply->body;
  // Tested before the byte order marks are stripped and the text is parsed, since JSON is expected
  // in UTF-8.
  if (!kr::core::is_valid_utf8(text)) return fail("读取更新信息失败：response body is not valid UTF-8");
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto release = kr::core::from_json_text<RemoteRelease>(text);
  if (!release) return fail("更新信息格式异常");
  return std::move(*release);
}

const UpdateSites& built_in_update_sites() {
  static const UpdateSites sites{std::string(built_in_download_host), std::string(built_in_mirror_host),
                                 std::string(built_in_web_site_host)};
  return sites;
}

// Fetches the manifest, filters out releases the channel must not see, then fills the result field
// by field and confirms it last. An error is returned when no manifest could be read; an
// unconfirmed signature is not an error but leaves signature_verified false.
Result<UpdateCheckResult> check_for_update(std::optional<std::string_view> channel_arg, const UpdateSetup& setup) {
  return as_task("检查更新线程异常: ", [&]() -> Result<UpdateCheckResult> {
    // A missing or unrecognised channel means stable.
    const bool beta = channel_arg && ascii_lowered(trim(*channel_arg)) == "beta";
    std::string channel = beta ? "beta" : "stable";
    const UpdateSites& sites = setup.sites;

    HttpAgent agent(check_profile());
    Result<RemoteRelease> release;
    if (auto from_env = update_url_from_environment()) {
      // An address from the environment is used alone, without cache buster or mirror.
      release = fetch_update_manifest(agent, *from_env);
    } else {
      const std::uint64_t seconds = unix_seconds_now();
      release = fetch_update_manifest(
          agent,
          with_cache_buster(https_url(sites.download_host, beta ? beta_manifest_path : stable_manifest_path), seconds));
      if (!release) {
        // The mirror is asked for the stable manifest even on the beta channel. If it fails too,
        // the error of the first attempt is the one reported.
        auto mirrored = fetch_update_manifest(
            agent, with_cache_buster(https_url(sites.mirror_host, stable_manifest_path), seconds));
        if (mirrored) release = std::move(mirrored);
      }
    }
    if (!release) return std::unexpected(release.error());
    // Drafts are hidden from both channels, pre-releases from stable.
    if (release->draft || (release->prerelease && !beta)) return no_update_result(std::move(channel), sites);

    const std::vector<RemoteAsset>& assets = release->assets.empty() ? release->files : release->assets;
    const auto executable = setup.executable ? setup.executable : kr::core::platform::executable_path();
    const RemoteAsset* installer = choose_installer_asset(assets, install_kind_of(executable));

    UpdateCheckResult r;
    r.current_version = std::string(kr::core::program_version);
    // tag_name wins over tag, and tag over version. With none of them the current version stands
    // in, so no update is reported.
    const auto& version = first_present(first_present(release->tag_name, release->tag), release->version);
    r.latest_version = std::string(bare_version(version ? *version : r.current_version));
    // Strictly greater, so an equal or older release is not offered.
    r.has_update = parse_release_version(r.latest_version) > parse_release_version(r.current_version);
    const auto& notes = first_present(release->body, release->notes);
    r.notes = notes ? std::string(trim(*notes)) : std::string();
    const auto& published = first_present(release->published_at, release->published_at_alt);
    r.published_at = published ? *published : std::string();
    const auto& page = first_present(release->html_url, release->release_url);
    // An address that is not https is replaced by the default page.
    r.release_url = page && page->starts_with("https://") ? *page : default_release_page(sites);
    if (installer != nullptr) {
      r.asset_name = installer->name;
      const std::string_view trimmed_name = trim(installer->name);
      // The browser address comes first, then the plain one; failing both, an address is built on
      // the download host from the file name.
      if (const auto browser = trim(installer->browser_download_url); !browser.empty()) {
        r.asset_url = std::string(browser);
      } else if (const auto plain = trim(installer->url); !plain.empty()) {
        r.asset_url = std::string(plain);
      } else if (!trimmed_name.empty()) {
        r.asset_url = https_url(sites.download_host, fmt::format("{}/{}", download_folder_path, trimmed_name));
      }
      r.asset_sha256 = kr::core::to_lower_unicode(trim(installer->sha256));
      r.asset_size = installer->size;
    }
    r.channel = std::move(channel);
    r.signed_manifest = release->signed_manifest;
    // Must follow the version and asset fields, which it compares with the manifest. On success it
    // also overwrites asset_sha256 with the signed digest.
    r.signature_verified = confirm_by_signed_manifest(r, setup);
    // An unconfirmed manifest is dropped, so a download started from this result fetches the
    // official one instead.
    if (!r.signature_verified) r.signed_manifest.reset();
    return r;
  });
}

// Computes the path without creating the folder. A temp folder from the setup takes precedence
// over the system's.
Result<fs::path> update_download_folder(const UpdateSetup& setup) {
  fs::path temp = setup.temp_folder;
  if (temp.empty()) {
    std::error_code ec;
    temp = fs::temp_directory_path(ec);
    if (ec) return kr::core::fail(ec);
  }
  return temp / "KorvendalUpdate";
}

Result<VerifiedDownload> download_and_verify_update(const DownloadRequest& request, const DownloadProgressFn& progress,
                                                    const UpdateSetup& setup) {
  return as_task("更新下载线程异常: ", [&] { return download_body(request, progress, setup); });
}

// Does nothing unless launch_after is set and an opener is given. The opener's outcome is dropped,
// so failing to show the file does not undo a finished download.
void show_verified_download(const VerifiedDownload& download, bool launch_after, Opener* opener) {
  if (!launch_after || opener == nullptr) return;
  (void)opener->show_in_folder(kr::core::path_from_utf8(download.file_path));
}

}  // namespace kr::app::online
