#include "kr/app/embedded_files.hpp"

#include <algorithm>
#include <string>

#include "embedded_files_data.hpp"

namespace kr::app {

namespace {

// The web view's asset protocol: its own scheme and its http and https local
// origins. The shell converts local paths into addresses of this protocol.
constexpr std::string_view asset_sources =
    "asset: http://asset.localhost https://asset.localhost";
// The command bridge's IPC scheme and its local origins.
constexpr std::string_view ipc_sources = "ipc: http://ipc.localhost https://ipc.localhost";
// The maker's web site (images of the online catalog) and its service API.
constexpr std::string_view maker_site = "https://korvendal.com";
constexpr std::string_view maker_api = "https://api.korvendal.com";

std::string build_policy() {
  std::string p;
  auto directive = [&p](std::string_view name, std::initializer_list<std::string_view> sources) {
    if (!p.empty()) p += "; ";
    p += name;
    for (std::string_view s : sources) {
      p += ' ';
      p += s;
    }
  };
  const std::string script_hash =
      "'sha256-" + std::string(embedded_data::inline_script_sha256) + "'";
  directive("default-src", {"'self'"});
  // The hash alone admits the theme script; 'unsafe-inline' would let any
  // injected inline script run in browsers that ignore hashes.
  directive("script-src", {"'self'", script_hash});
  directive("style-src", {"'self'", "'unsafe-inline'"});
  directive("img-src", {"'self'", "data:", "blob:", asset_sources, maker_site});
  directive("font-src", {"'self'", "data:"});
  directive("media-src", {"'self'", "blob:", asset_sources});
  // Web-page wallpapers are shown in frames and may live on any address.
  directive("frame-src", {"'self'", "blob:", asset_sources, "https:", "http:"});
  directive("connect-src",
            {"'self'", ipc_sources, "blob:", asset_sources, maker_site, maker_api});
  directive("object-src", {"'none'"});
  directive("base-uri", {"'self'"});
  directive("form-action", {"'none'"});
  return p;
}

}  // namespace

std::span<const EmbeddedFile> embedded_files() {
  return {embedded_data::files, embedded_data::file_count};
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
  const auto all = embedded_files();
  const auto it = std::find_if(all.begin(), all.end(),
                               [path](const EmbeddedFile& f) { return f.path == path; });
  return it == all.end() ? nullptr : &*it;
}

std::string_view content_security_policy() {
  static const std::string policy = build_policy();
  return policy;
}

}  // namespace kr::app
