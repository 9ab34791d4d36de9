/*
 * Sets the lock screen picture by keeping a private copy in the program's data folder and pointing
 * GNOME's screensaver setting at it. The caller first opens the picture, then hands the open file
 * back to be copied, so the bytes come from the file that was opened even if its path changes in
 * between. The copy is written under a temporary name and renamed into place before older copies
 * are removed and the setting is changed. A desktop without the setting still gets the copy, and
 * the call succeeds.
 */
#include "kr/app/platform/lock_screen.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kr/core/model/path_text.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* screensaver_schema = "org.gnome.desktop.screensaver";

// Sets picture-uri where the schema is installed; a desktop without it has
// no such setting, which is not an error.
kr::core::Result<void> point_screensaver_at(const fs::path& image) {
  // Looked up first because g_settings_new ends the program when the schema is not installed, and
  // setting an unknown key is a programming error to GLib.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return {};
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, screensaver_schema, TRUE);
  if (schema == nullptr) return {};
  const bool has_key = g_settings_schema_has_key(schema, "picture-uri");
  g_settings_schema_unref(schema);
  if (!has_key) return {};
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(image.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "not an absolute path";
    g_clear_error(&error);
    return kr::core::fail(std::move(message));
  }
  GSettings* settings = g_settings_new(screensaver_schema);
  const bool set = g_settings_set_string(settings, "picture-uri", uri);
  // GSettings queues its writes; this waits until they have been handed over.
  g_settings_sync();
  g_object_unref(settings);
  g_free(uri);
  if (!set) return kr::core::fail("the screensaver's picture-uri is not writable");
  return {};
}

// Copies from the current position to the end in pieces of up to 65536 bytes; a read of 0 bytes is
// the end. The first read or write error stops it, leaving a partial target for the caller to
// remove.
kr::core::Result<void> copy_rest(kr::core::platform::File& from, kr::core::platform::File& to) {
  kr::core::platform::Files& io = kr::core::platform::files();
  std::vector<char> room(64 * 1024);
  for (;;) {
    auto got = io.read_some(from, room);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return {};
    if (auto written = io.write_all(to, std::string_view(room.data(), *got)); !written) return written;
  }
}

class StandInLockScreen final : public LockScreen {
 public:
  kr::core::Result<LockScreenImage> open_image(const fs::path& image) override {
    std::uint64_t size = 0;
    // The largest possible limit means no picture is refused for its size.
    auto file = kr::core::platform::files().open_regular_file(image, std::numeric_limits<std::uint64_t>::max(), size);
    if (!file) return std::unexpected(file.error());
    return LockScreenImage{image, std::move(*file)};
  }

  kr::core::Result<void> set_image(LockScreenImage image) override {
    const fs::path folder = kr::core::data_dir() / "desktop-shell";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return kr::core::fail(ec);
    // The extension is kept from the source: sea.png becomes lock-screen.png. The same extension
    // therefore replaces the earlier copy in the rename.
    const fs::path copy =
        folder / kr::core::path_from_utf8("lock-screen" + kr::core::utf8_from_path(image.path.extension()));
    const fs::path temp = kr::core::temp_path_for(copy);
    auto placed =
        kr::core::write_temp_file(temp, [&image](kr::core::platform::File& out) { return copy_rest(image.file, out); });
    if (placed) placed = kr::core::rename_retrying(temp, copy);
    if (!placed) {
      // Reached after a failed write or a failed rename; either may leave the temporary file
      // behind.
      fs::remove(temp, ec);
      return placed;  // the earlier picture stays the lock screen's
    }
    // One picture at a time: a copy under another extension goes once the
    // new one is in place.
    std::vector<fs::path> earlier;
    // Names are collected first and removed afterwards, so the folder does not change while it is
    // being listed. A copy that cannot be removed does not fail the call.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.path().stem() == "lock-screen" && entry.path() != copy) earlier.push_back(entry.path());
    }
    for (const fs::path& p : earlier) fs::remove(p, ec);
    return point_screensaver_at(copy);
  }
};

}  // namespace

std::unique_ptr<LockScreen> make_lock_screen() { return std::make_unique<StandInLockScreen>(); }

}  // namespace kr::app
