#include "kr/app/platform/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace kr::app {

namespace {

class GioOpener final : public Opener {
 public:
  kr::core::Result<void> open_url(std::string_view url) override {
    if (!is_openable_url(url)) return kr::core::fail("not allowed to open " + std::string(url));
    GError* error = nullptr;
    const std::string text(url);
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "cannot open " + text;
      g_clear_error(&error);
      return kr::core::fail(std::move(message));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace kr::app
