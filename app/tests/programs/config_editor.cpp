// A second writer of config.json for the configuration-command tests:
//   kr_config_editor add ID     puts a library entry ID first
// through the config store's transaction, as the engine process would.
#include <cstdio>
#include <string>

#include "kr/core/store/config_store.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "add") return 2;
  auto saved = kr::core::update_config_locked([&](kr::core::Config& c) {
    kr::core::WallpaperItem item;
    item.id = argv[2];
    item.title = "from another process";
    c.wallpapers.insert(c.wallpapers.begin(), item);
  });
  if (!saved) {
    std::fprintf(stderr, "%s\n", kr::core::config_error_display(saved.error()).c_str());
    return 1;
  }
  return 0;
}
