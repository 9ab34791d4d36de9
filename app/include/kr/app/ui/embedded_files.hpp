#pragma once
// The built front end, carried inside the executable and served to the web
// view from memory.
#include <cstdint>
#include <span>
#include <string_view>

namespace kr::app {

struct EmbeddedFile {
  std::string_view path;  // relative to the page root: "index.html", "assets/index-1a2b.js"
  std::string_view mime;  // Content-Type to send with it
  std::span<const std::uint8_t> bytes;  // the content exactly as served
};

// Every file of the front-end build, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file at exactly `path` (no leading "/"), or nullptr.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The page's content-security policy, to send as the Content-Security-Policy
// header with index.html. script-src admits the page's own inline theme
// script by its SHA-256 hash and no other inline script.
std::string_view content_security_policy();

}  // namespace kr::app
