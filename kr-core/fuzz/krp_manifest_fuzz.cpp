// Any manifest text either fails with a message or reads into a manifest
// that writes back and reads again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr/core/package/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = kr::core::read_krp_manifest(text);
  if (!manifest) return 0;
  auto written = kr::core::write_krp_manifest(*manifest);
  if (!written) return 0;  // a non-finite number cannot be written back
  auto again = kr::core::read_krp_manifest(*written);
  if (!again || !(*again == *manifest)) std::abort();
  return 0;
}
