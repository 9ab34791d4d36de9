#pragma once
// The built front end, carried inside the executable and served to the web
// view from memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::app {

struct EmbeddedFile {
  std::string_view path;                     // relative to the page root: "index.html", "assets/index-1a2b.js"
  std::string_view mime;                     // Content-Type to send with it
  std::span<const std::uint8_t> compressed;  // the content, Brotli-compressed
  std::size_t size = 0;                      // of the content as served
};

// The file's content as served: its compressed bytes decompressed. Fails when
// they do not decode to exactly `size` bytes.
kr::core::Result<std::string> embedded_file_content(const EmbeddedFile& file);

// Every file of the front-end build, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file at exactly `path` (no leading "/"), or nullptr.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The page's content-security policy, to send as the Content-Security-Policy
// header with index.html. script-src admits the page's own inline theme
// script by its SHA-256 hash and no other inline script.
std::string_view content_security_policy();

}  // namespace kr::app
