#pragma once
// Filled in by the source that scripts/embed_frontend.py generates in the
// build tree from frontend/dist; the policy's text is kept in that script so
// the browser tests can serve the very same header.
#include "kr/app/ui/embedded_files.hpp"

#include <cstddef>

namespace kr::app::embedded_data {
extern const EmbeddedFile files[];
extern const std::size_t file_count;
// the page's content-security policy, which admits index.html's one inline
// script by its SHA-256 hash
extern const std::string_view policy;
}  // namespace kr::app::embedded_data
