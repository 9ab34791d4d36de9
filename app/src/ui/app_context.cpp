/*
 * Gathers the fixed identity, icons, window settings, content security policy and access list of
 * the desktop app into one value, or fails when the start page is not embedded.
 */
#include "kr/app/ui/app_context.hpp"

#include <string>

#include "kr/app/ui/embedded_files.hpp"
#include "kr/core/model/version.hpp"
#include "ui/window_icons_data.hpp"

namespace kr::app {

kr::core::Result<AppContext> build_app_context() {
  AppContext ctx;
  ctx.product_name = "Korvendal";
  ctx.version = std::string(kr::core::program_version);
  ctx.identifier = "com.korvendal.desktop";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.png",  "icons/icon.icns",   "icons/icon.ico"};
  const auto icons = embedded_window_icons();
  ctx.window_icons.assign(icons.begin(), icons.end());
  // The title is copied from product_name, so that has to be set before this point.
  ctx.window = WindowConfig{.label = "main",
                            .title = ctx.product_name,
                            .page = "index.html",
                            .width = 1240,
                            .height = 800,
                            .min_width = 900,
                            .min_height = 620};
  // Checked here so that a build without its front end yields an error naming the page instead of
  // a context whose window has nothing to load.
  if (find_embedded_file(ctx.window.page) == nullptr) {
    return kr::core::fail("the embedded front end has no " + ctx.window.page);
  }
  ctx.content_security_policy = std::string(content_security_policy());
  ctx.access = main_window_access();
  return ctx;
}

}  // namespace kr::app
