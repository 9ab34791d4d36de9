// Whatever an item's JSON holds, a record that reads writes back (both
// layouts) and reads again as the same record, through both readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr/core/model/library.hpp"

namespace {

void require_same(const kr::core::WallpaperItem& item, const kr::core::Result<std::string>& text) {
  if (!text) std::abort();
  const auto back = kr::core::from_json_text<kr::core::WallpaperItem>(*text);
  if (!back || !(*back == item)) std::abort();
  const auto parsed = kr::core::json::parse(*text);
  if (!parsed) std::abort();
  const auto via_value = kr::core::from_json_value<kr::core::WallpaperItem>(*parsed);
  if (!via_value || !(*via_value == item)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto item = kr::core::from_json_text<kr::core::WallpaperItem>(text);
  if (!item) return 0;
  require_same(*item, kr::core::to_json_pretty(*item));
  require_same(*item, kr::core::to_json_compact(*item));
  return 0;
}
