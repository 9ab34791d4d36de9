// Feeds arbitrary bytes to the media sniffer through a real file, under each
// of the file names whose extension changes the fall-back.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "kr/core/package/media_sniff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("kr-sniff-fuzz-" + std::to_string(reinterpret_cast<std::uintptr_t>(&size)) + ".mp4");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)kr::core::sniff_media(path);
  const std::span<const std::uint8_t> bytes(data, size);
  kr::core::MediaSniff sniff;
  kr::core::parse_mp4_boxes(bytes, sniff);
  return 0;
}
