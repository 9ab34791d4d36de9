#include "support/engine_fakes.hpp"

#include "kr/core/model/version.hpp"
#include "support/log_capture.hpp"

namespace kr::engine::test {

kr::core::WallpaperItem item(std::string id, WallpaperKind kind, std::string path) {
  kr::core::WallpaperItem w;
  w.id = std::move(id);
  w.kind = kind;
  w.path = std::move(path);
  return w;
}

EngineFixture::EngineFixture() {
  LogCapture::instance().clear();
  store.file.wallpapers = {item("a"), item("b"), item("c")};
  state = init_engine_state(std::string(kr::core::program_version), std::string());
  ctx.create_device = [this] { return create_test_device(gpu); };
}

}  // namespace kr::engine::test
