/*
 * Opens links in the user's default program and shows files in the file manager, through GIO. A
 * link has to pass is_openable_url before it is launched. A file is first offered to the file
 * manager over the session bus, which can select it; if that fails, its folder is opened by the
 * default handler instead. GLib errors are turned into results by one helper.
 */
#include "kr/app/platform/opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace kr::app {

namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Takes the error by reference so that it is null again afterwards, as GLib requires before the
// variable is passed to another call. The fallback is used when GLib set no error.
kr::core::Result<void> fail_with(GError*& error, std::string fallback) {
  std::string message = error != nullptr ? error->message : std::move(fallback);
  g_clear_error(&error);
  return kr::core::fail(std::move(message));
}

kr::core::Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return fail_with(error, "cannot open " + uri);
  }
  return {};
}

// The file manager's own interface selects the file in its folder.
kr::core::Result<void> show_items(const std::string& file_uri) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return fail_with(error, "no session bus");
  const gchar* uris[] = {file_uri.c_str(), nullptr};
  // The call takes over the floating GVariant, so only the reply is released. The "^as" part reads
  // a null-terminated string array, hence the null in uris. It blocks for at most 5000 ms.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply == nullptr) return fail_with(error, "ShowItems failed");
  g_variant_unref(reply);
  return {};
}

class GioOpener final : public Opener {
 public:
  kr::core::Result<void> open_url(std::string_view url) override {
    if (!is_openable_url(url)) return kr::core::fail("not allowed to open " + std::string(url));
    return launch_default(std::string(url));
  }

  kr::core::Result<void> show_in_folder(const std::filesystem::path& file) override {
    GError* error = nullptr;
    GText file_uri(g_filename_to_uri(file.c_str(), nullptr, &error));
    if (!file_uri) return fail_with(error, "not an absolute path: " + file.string());
    if (show_items(file_uri.get())) return {};
    // Without that interface: the folder alone, which opens in a file manager.
    GText folder_uri(g_filename_to_uri(file.parent_path().c_str(), nullptr, &error));
    if (!folder_uri) return fail_with(error, "not an absolute path: " + file.string());
    return launch_default(folder_uri.get());
  }
};

}  // namespace

std::unique_ptr<Opener> make_opener() { return std::make_unique<GioOpener>(); }

}  // namespace kr::app
