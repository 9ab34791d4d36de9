/*
 * Pins down which plugin commands the page of the main window may call. The tests put command
 * names to the list from main_window_access() and compare the verdicts, then check the text of a
 * refusal; no window is opened.
 */
#include "kr/app/ui/access_list.hpp"

#include <gtest/gtest.h>

namespace kr::app {
namespace {

TEST(AccessList, MainWindowMayCallWhatItsPageNeedsAndNothingThatChangesTheWindow) {
  // Permission goes by command, not by plugin: the dialog plugin's message passes while its ask
  // does not, and reading is_fullscreen passes while set_fullscreen does not.
  const AccessList list = main_window_access();
  // [command, allowed]
  const std::pair<const char*, bool> cases[] = {
      {"plugin:dialog|open", true},
      {"plugin:dialog|save", true},
      {"plugin:dialog|message", true},
      {"plugin:dialog|ask", false},
      {"plugin:dialog|confirm", false},
      {"plugin:event|listen", true},
      {"plugin:event|unlisten", true},
      {"plugin:window|close", true},
      {"plugin:window|is_fullscreen", true},
      {"plugin:window|toggle_maximize_from_title_bar", true},
      {"plugin:window|set_size", false},
      {"plugin:window|set_position", false},
      {"plugin:window|hide", false},
      {"plugin:window|set_fullscreen", false},
      {"plugin:window|set_decorations", false},
      {"plugin:window|create", false},
      {"plugin:webview|toggle_devtools", true},
      {"plugin:webview|create_webview", false},
      {"plugin:opener|open_url", true},
      {"plugin:opener|open_path", false},
      {"plugin:fs|read_file", false},
      {"plugin:process|exit", false},
  };
  for (const auto& [command, allowed] : cases) EXPECT_EQ(list.allows(command), allowed) << command;
}

TEST(AccessList, RefusesMalformedNames) {
  const AccessList list = main_window_access();
  // Each name misses the form "plugin:name|command" in one way: no prefix, an empty or absent
  // half, a second bar, capitals, or a stray space. Several are near copies of the allowed
  // "plugin:dialog|open", so a lenient parser would let them through.
  for (const char* command : {"dialog|open", "plugin:dialog", "plugin:dialog|", "plugin:|open", "plugin:dialog|open|x",
                              "plugin:DIALOG|open", "plugin:dialog|open ", " plugin:dialog|open", "get_config", ""}) {
    EXPECT_FALSE(list.allows(command)) << '"' << command << '"';
  }
  // A default-constructed list grants nothing, even a well-formed name that the main window may
  // call.
  EXPECT_FALSE(AccessList{}.allows("plugin:dialog|open"));
}

TEST(AccessList, RefusalNamesTheCommand) {
  EXPECT_EQ(AccessList::refusal("plugin:window|hide"),
            "Command plugin:window|hide not allowed by the window's access list");
}

}  // namespace
}  // namespace kr::app
