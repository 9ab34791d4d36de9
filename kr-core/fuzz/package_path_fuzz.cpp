// Whatever a package names, a path it is allowed to become stays inside the
// extraction folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kr/core/package/package_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path base = "/extract/base";
  for (bool windows : {false, true}) {
    const auto got = kr::core::safe_package_path(base, name, kr::core::PackagePathRules{windows});
    if (!got) continue;
    const auto relative = got->lexically_relative(base);
    if (relative.empty() || *relative.begin() == ".." || got->lexically_normal() != *got) std::abort();
  }
  (void)kr::core::package_entry_name(std::string(name), "main.bin");
  return 0;
}
