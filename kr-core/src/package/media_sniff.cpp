/*
 * Works out a media file's codec label, pixel size and, for MP4, duration from its bytes, without
 * decoding a frame. sniff_media reads a 64-byte header and picks a format by signature; PNG, BMP
 * and WebP are answered from that header, while JPEG, MP4 and Matroska read more through the same
 * SniffFile, seeking first because its position has moved. Content that cannot be parsed is no
 * error, it just leaves fields unset, and an unknown signature falls back to the file name's
 * extension.
 */
#include "kr/core/package/media_sniff.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <limits>
#include <string_view>
#include <vector>

#include "kr/core/model/path_text.hpp"

namespace kr::core {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The be and le readers index without a bounds check, so callers test the length first. Bytes 07
// 80 read as 1920 with be16 and as 32775 with le16.
std::uint16_t be16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }
std::uint32_t be32(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint64_t be64(Bytes b, std::size_t at) { return static_cast<std::uint64_t>(be32(b, at)) << 32 | be32(b, at + 4); }
std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t le24(Bytes b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16;
}
std::uint32_t le32(Bytes b, std::size_t at) { return le24(b, at) | static_cast<std::uint32_t>(b[at + 3]) << 24; }
bool has(Bytes b, std::size_t at, std::string_view tag) {
  return at + tag.size() <= b.size() &&
         std::equal(tag.begin(), tag.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; });
}
// BMP stores a negative height for rows running top-down, so 0xFFFFFC18 (-1000) becomes 1000.
// Unsigned subtraction also covers -2147483648, whose signed negation would overflow.
std::uint32_t magnitude(std::uint32_t raw) {
  const auto v = static_cast<std::int32_t>(raw);
  return v < 0 ? 0u - raw : raw;
}

std::string system_error_text() { return std::generic_category().message(errno); }

// The file of one sniff, opened read-only for the length of the call.
class SniffFile {
 public:
  explicit SniffFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {}
  bool is_open() const { return in_.is_open(); }
  // One read of up to `size` bytes from the current position; the count read.
  Result<std::size_t> read(std::uint8_t* out, std::size_t size) {
    errno = 0;
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    if (in_.bad()) return fail(system_error_text());
    const auto got = static_cast<std::size_t>(in_.gcount());
    // Reaching the end sets eofbit and failbit, which would block later reads. A short read is a
    // normal result here, so the state is reset.
    in_.clear();
    return got;
  }
  bool read_exact(std::uint8_t* out, std::size_t size) {
    auto got = read(out, size);
    return got && *got == size;
  }
  Result<void> seek(std::uint64_t offset) {
    in_.clear();
    // Offsets come from box sizes in the file and may exceed the signed stream offset, so this is
    // tested before the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
        !in_.seekg(static_cast<std::streamoff>(offset))) {
      in_.clear();
      return fail(errno != 0 ? system_error_text() : std::string("seek failed"));
    }
    return {};
  }

 private:
  std::ifstream in_;
};

std::optional<std::string> extension_label(const std::filesystem::path& path) {
  const std::string name = utf8_from_path(path.filename());
  const std::size_t dot = name.rfind('.');
  // "clip." has an extension, the empty one; ".hidden" has none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  // Only valid UTF-8 becomes a label.
  for (std::size_t i = 0; i < ext.size();) {
    const auto c = static_cast<unsigned char>(ext[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0x80 fits no pattern, gives 0 and drops the label.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > ext.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(ext[i + k]) & 0xC0) != 0x80) return std::nullopt;
    }
    i += len;
  }
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ext;
}

MediaSniff labelled(const char* label, std::uint32_t width = 0, std::uint32_t height = 0) {
  MediaSniff s;
  s.codec = label;
  s.width = width;
  s.height = height;
  return s;
}

// Walks the marker segments in the first 64 KiB up to a frame header. If the scan data, the end of
// the image or the end of the window comes first, the label is returned without a size.
Result<MediaSniff> sniff_jpeg(SniffFile& file) {
  if (auto r = file.seek(0); !r) return std::unexpected(r.error());
  std::vector<std::uint8_t> window(65536, 0);
  auto got = file.read(window.data(), window.size());
  if (!got) return std::unexpected(got.error());
  const std::size_t n = *got;
  const Bytes b(window.data(), n);
  if (n < 12) return labelled("JPEG");
  std::size_t i = 2;
  while (i + 9 < n) {
    if (b[i] != 0xFF) {
      ++i;
      continue;
    }
    while (i < n && b[i] == 0xFF) ++i;
    if (i >= n) break;
    const std::uint8_t m = b[i];
    if (i + 3 > n || m == 0xD9 || m == 0xDA) break;
    // With i on the marker byte, the length is at i + 1, the precision at i + 3, the height at i +
    // 4 and the width at i + 6.
    if (i + 8 <= n && m >= 0xC0 && m <= 0xC3) return labelled("JPEG", be16(b, i + 6), be16(b, i + 4));
    const std::size_t length = be16(b, i + 1);
    if (length < 2) break;
    // The length counts its own two bytes but not the marker. For FF D8 FF E0 00 10, i is 3 and
    // the length 16, so the next marker starts at 3 + 1 + 16 = 20.
    i += 1 + length;
  }
  return labelled("JPEG");
}

// Steps over top-level boxes by their sizes, reading only headers, until it meets moov, which may
// sit behind a large mdat.
Result<MediaSniff> sniff_mp4(SniffFile& file, const std::filesystem::path& path) {
  MediaSniff sniff;
  std::error_code ec;
  const std::uintmax_t length = std::filesystem::file_size(path, ec);
  if (!ec && length >= 8) {
    std::uint64_t offset = 0;
    std::array<std::uint8_t, 16> header{};
    for (;;) {
      if (auto r = file.seek(offset); !r) return std::unexpected(r.error());
      if (!file.read_exact(header.data(), 8)) break;
      std::uint64_t size = be32(header, 0);
      std::uint64_t header_len = 8;
      // Size 1 announces a 64-bit size in the next 8 bytes, where the previous read stopped; size
      // 0 means the box runs to the end of the file.
      if (size == 1 && offset + 16 <= length) {
        if (!file.read_exact(header.data() + 8, 8)) break;
        size = be64(header, 8);
        header_len = 16;
      } else if (size == 0) {
        size = length - offset;
      }
      // A smaller size could hold the loop at one offset and would make size - header_len wrap
      // below.
      if (size < header_len) break;
      if (has(header, 4, "moov")) {
        // At most 8 MiB of the body is loaded, whatever size the box claims.
        const std::uint64_t body = std::min<std::uint64_t>(size - header_len, 8u << 20);
        std::vector<std::uint8_t> moov(static_cast<std::size_t>(body));
        if (file.read_exact(moov.data(), moov.size())) parse_mp4_boxes(moov, sniff);
        break;
      }
      // Saturates instead of wrapping, so a huge 64-bit size counts as past the end and cannot
      // lead back to an earlier offset.
      const std::uint64_t next = offset > std::numeric_limits<std::uint64_t>::max() - size
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : offset + size;
      if (next > length || length - next < 8) break;
      offset = next;
    }
  }
  if (!sniff.codec) sniff.codec = "MP4";
  return sniff;
}

Result<MediaSniff> sniff_matroska(SniffFile& file) {
  if (auto r = file.seek(0); !r) return std::unexpected(r.error());
  std::vector<std::uint8_t> window(262144, 0);
  auto got = file.read(window.data(), window.size());
  if (!got) return std::unexpected(got.error());
  const std::size_t n = *got;
  const std::string_view text(reinterpret_cast<const char*>(window.data()), n);
  MediaSniff sniff;
  static constexpr std::pair<std::string_view, const char*> kCodecs[] = {
      {"V_MPEGH/ISO/HEVC", "HEVC"}, {"V_MPEG4/ISO/AVC", "H.264"}, {"V_AV1", "AV1"}, {"V_VP9", "VP9"}, {"V_VP8", "VP8"}};
  // Table order decides, not position in the file: if both V_VP9 and V_AV1 occur, the result is
  // AV1.
  for (const auto& [id, label] : kCodecs) {
    if (text.find(id) != std::string_view::npos) {
      sniff.codec = label;
      break;
    }
  }
  const Bytes b(window.data(), n);
  auto value = [&](std::size_t at, std::size_t len) -> std::uint32_t { return len == 1 ? b[at] : be16(b, at); };
  // Searches raw bytes for a width element (0xB0) directly followed by a height element (0xBA),
  // each with a payload of one or two bytes: B0 82 07 80 BA 82 04 38 gives 1920 x 1080. n > 10 is
  // tested first because n - 10 would wrap in a shorter window.
  for (std::size_t j = 0; n > 10 && j < n - 10; ++j) {
    if (b[j] != 0xB0 || (b[j + 1] != 0x81 && b[j + 1] != 0x82)) continue;
    const std::size_t wlen = b[j + 1] == 0x81 ? 1 : 2;
    if (j + wlen + 6 > n) continue;
    const std::uint32_t width = value(j + 2, wlen);
    const std::size_t h = j + 2 + wlen;
    if (b[h] != 0xBA || (b[h + 1] != 0x81 && b[h + 1] != 0x82)) continue;
    const std::size_t hlen = b[h + 1] == 0x81 ? 1 : 2;
    if (h + 2 + hlen > n) continue;
    const std::uint32_t height = value(h + 2, hlen);
    // The same bytes can occur by chance in other data, so an implausible size is passed over and
    // the search goes on.
    if (width >= 160 && width <= 16384 && height >= 120 && height <= 16384) {
      sniff.width = width;
      sniff.height = height;
      break;
    }
  }
  return sniff;
}

}  // namespace

// Reads up to offset 29, which is why sniff_media asks for 30 bytes before calling it. VP8 keeps
// plain 14-bit sizes with scaling bits above them, while VP8L and VP8X store the size minus one.
MediaSniff sniff_webp(std::span<const std::uint8_t, 64> header) {
  const Bytes b(header.data(), header.size());
  MediaSniff s = labelled("WEBP");
  if (has(b, 12, "VP8 ")) {
    s.width = le16(b, 26) & 0x3FFF;
    s.height = le16(b, 28) & 0x3FFF;
  } else if (has(b, 12, "VP8L")) {
    // Two 14-bit fields packed from the low bit up. Bytes 7F C7 0D 01 at offset 21 give 1 + (0x7F
    // | 7 << 8) = 1920 and 1 + (3 | 13 << 2 | 1 << 10) = 1080.
    s.width = 1 + (b[21] | (b[22] & 0x3Fu) << 8);
    s.height = 1 + ((b[22] >> 6) | b[23] << 2 | (b[24] & 0x0Fu) << 10);
  } else if (has(b, 12, "VP8X")) {
    s.width = 1 + le24(b, 24);
    s.height = 1 + le24(b, 27);
  }
  return s;
}

// Collects into sniff across nested boxes, so results from several tracks combine. A box size
// under 8 or past the range ends that level, and values already found stay.
void parse_mp4_boxes(std::span<const std::uint8_t> range, MediaSniff& sniff) {
  std::size_t pos = 0;
  while (range.size() >= 8 && pos + 8 <= range.size()) {
    std::size_t size = be32(range, pos);
    if (size == 0) size = range.size() - pos;
    if (size < 8 || size > range.size() - pos) return;
    const Bytes body = range.subspan(pos + 8, size - 8);
    if (has(range, pos + 4, "trak") || has(range, pos + 4, "mdia") || has(range, pos + 4, "minf") ||
        has(range, pos + 4, "stbl")) {
      parse_mp4_boxes(body, sniff);
    } else if (has(range, pos + 4, "mvhd") && body.size() >= 20) {
      std::uint64_t timescale = 0, duration = 0;
      if (body[0] == 0) {
        timescale = be32(body, 12);
        duration = be32(body, 16);
      } else if (body[0] == 1 && body.size() >= 32) {
        timescale = be32(body, 20);
        duration = be64(body, 24);
      }
      // The timescale is in units per second: 6000 units at 600 give 6000 * 1000 / 600 = 10000 ms.
      // The zero test guards the division and the clamp keeps the product from wrapping.
      if (timescale != 0 && duration != 0) {
        const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        const std::uint64_t product = duration > max / 1000 ? max : duration * 1000;
        sniff.duration_ms = product / timescale;
      }
    } else if (has(range, pos + 4, "stsd") && body.size() >= 16) {
      static constexpr std::pair<std::string_view, const char*> kEntries[] = {
          {"avc1", "H.264"}, {"avc3", "H.264"}, {"hev1", "HEVC"}, {"hvc1", "HEVC"},
          {"av01", "AV1"},   {"vp09", "VP9"},   {"vp08", "VP8"}};
      for (const auto& [tag, label] : kEntries) {
        // Offset 12 is the type of the first sample entry, after version and flags, entry count
        // and entry size. An unlisted type, such as audio, leaves codec alone.
        if (has(body, 12, tag)) sniff.codec = label;
      }
    } else if (has(range, pos + 4, "tkhd") && !body.empty()) {
      // Version 1 has 12 more bytes of times before the size. Both sides are 16.16 fixed point, so
      // be16 takes the whole pixels.
      const std::size_t at = body[0] == 1 ? 88 : 76;
      if (body.size() >= at + 8) {
        const std::uint32_t width = be16(body, at);
        const std::uint32_t height = be16(body, at + 4);
        // Both sides must be larger, so a 0 x 0 audio track does not replace a video size.
        if (width > sniff.width && height > sniff.height) {
          sniff.width = width;
          sniff.height = height;
        }
      }
    }
    pos += size;
  }
}

Result<MediaSniff> sniff_media(const std::filesystem::path& path) {
  errno = 0;
  SniffFile file(path);
  if (!file.is_open()) return fail("无法打开文件: " + system_error_text());
  std::array<std::uint8_t, 64> header{};
  auto got = file.read(header.data(), header.size());
  if (!got) return fail("读取文件头失败: " + got.error().message);
  const std::size_t n = *got;
  const Bytes b(header.data(), n);
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin()))
    return labelled("PNG", be32(b, 16), be32(b, 20));
  if (n >= 26 && has(b, 0, "BM")) return labelled("BMP", magnitude(le32(b, 18)), magnitude(le32(b, 22)));
  if (n >= 30 && has(b, 0, "RIFF") && has(b, 8, "WEBP")) return sniff_webp(header);
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return sniff_jpeg(file);
  if (n >= 12 && has(b, 4, "ftyp")) {
    if (auto r = file.seek(0); !r) return std::unexpected(r.error());
    return sniff_mp4(file, path);
  }
  if (n >= 4 && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3) return sniff_matroska(file);
  // The codec can stay unset here, when the name has no usable extension.
  MediaSniff fallback;
  fallback.codec = extension_label(path);
  return fallback;
}

}  // namespace kr::core
