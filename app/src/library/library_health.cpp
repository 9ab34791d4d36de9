/*
 * Checks the videos and images of a library for missing files and for files that seem to be the
 * same, and adds up the bytes the extra copies take. Entries are grouped by file size and a hash
 * of samples, so an equal key is a strong hint and no proof. A caller that needs certainty has to
 * compare the bytes.
 */
#include "kr/app/library/library_health.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <utility>

#include <limits>
#include "kr/core/package/storage.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// FNV-1a: XOR first, then multiply, wrapping at 64 bits. The cast keeps bytes above 127 from being
// sign-extended into the upper bits.
void fnv1a(std::uint64_t& hash, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= kFnvPrime;
  }
}

// Strictly better to keep: a favourite, then a later use, then an earlier
// addition.
bool better_to_keep(const WallpaperItem& a, const WallpaperItem& b) {
  if (a.favorite != b.favorite) return a.favorite;
  if (a.last_used_at.has_value() != b.last_used_at.has_value()) return a.last_used_at.has_value();
  if (a.last_used_at && *a.last_used_at != *b.last_used_at) return *a.last_used_at > *b.last_used_at;
  return a.added_at < b.added_at;
}

// size × copies, saturating, added to the total, saturating.
void add_waste(std::uint64_t& total, std::uint64_t size, std::uint64_t copies) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The division finds an overflow before the product could wrap, and the test for zero copies
  // keeps it from dividing by zero.
  const std::uint64_t waste = copies != 0 && size > max / copies ? max : size * copies;
  total = total > max - waste ? max : total + waste;
}

// The path as the wasted-bytes count compares it: component by component,
// repeated separators and "." steps after the first component dropped,
// letters as they are (".." stays: a link may stand before it).
fs::path comparable(const fs::path& p) {
  // For example "./a/./b/" becomes "./a/b": the first "." stays, the later one and the empty part
  // after the last slash go.
  fs::path out;
  bool first = true;
  for (const fs::path& part : p) {
    if (!first && (part.empty() || part == ".")) continue;
    out /= part;
    first = false;
  }
  return out;
}

}  // namespace

std::vector<std::uint64_t> health_sample_offsets(std::uint64_t size) {
  if (size <= 3 * kHealthSampleBytes) return {0};
  // Start, middle and end. With a sample length S and a size of 10 S the offsets are 0, 4.5 S and
  // 9 S. Above 3 S the samples cannot overlap and no subtraction goes below zero.
  return {0, size / 2 - kHealthSampleBytes / 2, size - kHealthSampleBytes};
}

std::optional<std::uint64_t> content_fingerprint(const fs::path& path, std::uint64_t size, SampleReads* reads) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::uint64_t hash = kFnvOffset;
  // The size goes in first, lowest byte first, so the result does not depend on the byte order of
  // the host.
  for (int byte = 0; byte < 8; ++byte) {
    const char b = static_cast<char>(size >> (8 * byte));
    fnv1a(hash, &b, 1);
  }
  std::vector<char> buffer(kHealthSampleBytes);
  for (std::uint64_t offset : health_sample_offsets(size)) {
    // A read that reached the end leaves the stream in a failed state, in which the next seek
    // would fail.
    in.clear();
    if (!in.seekg(static_cast<std::streamoff>(offset))) return std::nullopt;
    std::size_t got = 0;
    while (got < buffer.size()) {
      in.read(buffer.data() + got, static_cast<std::streamsize>(buffer.size() - got));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (reads) {
        ++reads->calls;
        reads->bytes += n;
      }
      if (in.bad()) return std::nullopt;
      got += n;
      if (n == 0 || in.eof()) break;
    }
    fnv1a(hash, buffer.data(), got);
  }
  return hash;
}

LibraryHealthReport check_library_health(std::span<const WallpaperItem> library, SampleReads* reads) {
  LibraryHealthReport report;
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // size, fingerprint
  std::map<Key, std::vector<const WallpaperItem*>> groups;
  // The map sorts by key; this list keeps the order in which keys first appeared, so the report
  // follows the library.
  std::vector<Key> order;
  for (const WallpaperItem& item : library) {
    if (item.builtin || (item.kind != WallpaperKind::video && item.kind != WallpaperKind::image)) continue;
    ++report.checked;
    std::error_code ec;
    const fs::file_status status = fs::status(item.path, ec);
    if (ec || !fs::is_regular_file(status)) {
      report.missing.push_back({item.id, item.title, kr::core::path_display_text(item.path)});
      continue;
    }
    const std::uint64_t size = fs::file_size(item.path, ec);
    // A file that exists but cannot be measured or read counts as checked and appears in neither
    // list.
    if (ec) continue;
    const std::optional<std::uint64_t> fingerprint = content_fingerprint(item.path, size, reads);
    if (!fingerprint) continue;
    auto& members = groups[{size, *fingerprint}];
    if (members.empty()) order.push_back({size, *fingerprint});
    members.push_back(&item);
  }
  for (const Key& key : order) {
    const std::vector<const WallpaperItem*>& members = groups[key];
    if (members.size() < 2) continue;
    const WallpaperItem* keep = members.front();
    for (std::size_t i = 1; i < members.size(); ++i) {
      // The current choice stays only when it is strictly better, so in a full tie the later entry
      // is kept.
      if (!better_to_keep(*keep, *members[i])) keep = members[i];
    }
    DuplicateGroup group{key.first, keep->id, {keep->id}};
    std::vector<fs::path> paths;
    for (const WallpaperItem* m : members) {
      if (m->id != keep->id) group.ids.push_back(m->id);
      paths.push_back(comparable(m->path));
    }
    std::sort(paths.begin(), paths.end());
    // Entries that share one file waste nothing: paths x, x and y of 10 bytes each give two
    // distinct paths and 10 wasted bytes. std::unique needs the sorted order.
    const auto distinct = static_cast<std::uint64_t>(std::unique(paths.begin(), paths.end()) - paths.begin());
    add_waste(report.duplicate_bytes, key.first, distinct - 1);
    report.duplicates.push_back(std::move(group));
  }
  return report;
}

}  // namespace kr::app
