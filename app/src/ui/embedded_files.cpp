#include "kr/app/ui/embedded_files.hpp"

#include <algorithm>

#include "ui/embedded_files_data.hpp"

namespace kr::app {

std::span<const EmbeddedFile> embedded_files() {
  return {embedded_data::files, embedded_data::file_count};
}

const EmbeddedFile* find_embedded_file(std::string_view path) {
  const auto all = embedded_files();
  const auto it = std::find_if(all.begin(), all.end(),
                               [path](const EmbeddedFile& f) { return f.path == path; });
  return it == all.end() ? nullptr : &*it;
}

std::string_view content_security_policy() { return embedded_data::policy; }

}  // namespace kr::app
