#pragma once
// Filled in by the source that scripts/embed_frontend.py generates in the
// build tree from frontend/dist.
#include "kr/app/embedded_files.hpp"

#include <cstddef>

namespace kr::app::embedded_data {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
// base64 SHA-256 of the text of index.html's one inline script
extern const std::string_view inline_script_sha256;
}  // namespace kr::app::embedded_data
