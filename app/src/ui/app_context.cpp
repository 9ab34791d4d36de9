#include "kr/app/ui/app_context.hpp"

#include <string>

#include "kr/app/ui/embedded_files.hpp"
#include "kr/core/model/version.hpp"

namespace kr::app {

kr::core::Result<AppContext> build_app_context() {
  AppContext ctx;
  ctx.product_name = "Korvendal";
  ctx.version = std::string(kr::core::program_version);
  ctx.identifier = "com.korvendal.desktop";
  ctx.window = WindowConfig{.label = "main",
                            .title = ctx.product_name,
                            .page = "index.html",
                            .width = 1240,
                            .height = 800,
                            .min_width = 900,
                            .min_height = 620};
  if (find_embedded_file(ctx.window.page) == nullptr) {
    return kr::core::fail("the embedded front end has no " + ctx.window.page);
  }
  ctx.content_security_policy = std::string(content_security_policy());
  return ctx;
}

}  // namespace kr::app
