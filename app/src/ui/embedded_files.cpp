/*
 * Looks up the embedded front-end files by exact path and unpacks their Brotli data on request. A
 * caller first finds an entry, then passes it to the decoder, which holds the result to the size
 * recorded in that entry.
 */
#include "kr/app/ui/embedded_files.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "ui/embedded_files_data.hpp"

namespace kr::app {

std::span<const EmbeddedFile> embedded_files() { return {embedded_data::files, embedded_data::file_count}; }

const EmbeddedFile* find_embedded_file(std::string_view path) {
  const auto all = embedded_files();
  const auto it = std::find_if(all.begin(), all.end(), [path](const EmbeddedFile& f) { return f.path == path; });
  // Points into the embedded table itself, so the caller must not free it.
  return it == all.end() ? nullptr : &*it;
}

kr::core::Result<std::string> embedded_file_content(const EmbeddedFile& file) {
  // One more byte than expected: a stream that decodes to more is caught too.
  std::string room(file.size + 1, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t decoded = room.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(room.data()));
  // A stream that is valid but too short still decodes with success, so the length is compared as
  // well. For a size of 10 the buffer has 11 bytes, and 11 decoded bytes fail here.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return kr::core::fail(std::string("the embedded file ") + std::string(file.path) + " is damaged");
  }
  room.resize(decoded);
  return room;
}

std::string_view content_security_policy() { return embedded_data::policy; }

}  // namespace kr::app
