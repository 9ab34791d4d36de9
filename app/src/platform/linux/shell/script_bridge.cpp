// The command bridge: the page's messages arrive through a script-message
// handler, carry the per-process token, and are answered through
// window.__KR_BRIDGE_REPLY__ on the UI thread.
#include "platform/linux/shell/shell.hpp"

#include <sys/random.h>

namespace kr::app::linux_shell {

// Connects the page's JavaScript to native commands and carries the answers back.
// add_script_bridge writes the shell's token into a script injected at document start; a message
// then passes through on_script_message to handle_message, which checks the page's origin and the
// token before it reads the command. Names starting with "plugin:" go on to handle_plugin, other
// names to the shell's handler, and both answer through a ReplyChannel. An answer may come late
// and from another thread, so it moves to the main context and looks up the shell and window again
// there. The property helpers check JS types strictly, so a malformed message yields absent values
// instead of converted ones.
std::string random_token() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// A JS string literal that is valid whatever bytes `text` holds.
std::string js_string(std::string_view text) {
  // The length is passed because a string_view need not end in a null byte. Invalid bytes become
  // U+FFFD, and the JSON writer then adds the quotes and escapes, so the result can be spliced
  // into a script as one argument.
  GString valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return kr::core::json::write_compact(kr::core::json::Value(std::string(valid.get())));
}

// Accepts null and non-object values, so lookups can be chained without checks in between. A
// missing property comes back as a JS undefined value, not as null, which is why callers still
// test the type.
GRef<JSCValue> property(JSCValue* object, const char* name) {
  if (object == nullptr || !jsc_value_is_object(object)) return nullptr;
  return GRef<JSCValue>(jsc_value_object_get_property(object, name));
}

// Does not convert: a property holding the number 5 gives nullopt, not "5".
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto v = property(object, name);
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  GString s(jsc_value_to_string(v.get()));
  return std::string(s.get());
}

bool bool_property(JSCValue* object, const char* name) {
  auto v = property(object, name);
  return v && jsc_value_is_boolean(v.get()) && jsc_value_to_boolean(v.get());
}

// Skips elements that are not strings, so ["png", 3, "jpg"] gives two entries. Null or a non-array
// gives an empty list.
std::vector<std::string> string_list(JSCValue* array) {
  std::vector<std::string> out;
  if (array == nullptr || !jsc_value_is_array(array)) return out;
  auto length = property(array, "length");
  const int n = length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i < n; ++i) {
    GRef<JSCValue> item(jsc_value_object_get_property_at_index(array, static_cast<guint>(i)));
    if (item && jsc_value_is_string(item.get())) {
      GString s(jsc_value_to_string(item.get()));
      out.emplace_back(s.get());
    }
  }
  return out;
}

// Keeps one filter per array element, even a malformed one: without a string "name" the name is
// empty, and without an "extensions" array the list is empty.
std::vector<FileFilter> filters_property(JSCValue* options) {
  std::vector<FileFilter> filters;
  auto list = property(options, "filters");
  if (!list || !jsc_value_is_array(list.get())) return filters;
  auto length = property(list.get(), "length");
  const int n = length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i < n; ++i) {
    GRef<JSCValue> f(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
    auto ext = property(f.get(), "extensions");
    filters.push_back(FileFilter{string_property(f.get(), "name").value_or(""), string_list(ext.get())});
  }
  return filters;
}

std::string json_string_array(const std::vector<std::string>& items) {
  kr::core::json::Value list = kr::core::json::Value::array();
  for (const std::string& item : items) list.push_back(item);
  return kr::core::json::write_compact(list);
}

Result<void> LinuxShell::add_script_bridge() {
  content_.reset(webkit_user_content_manager_new());
  // Connected before the handler is registered, so that no message can arrive while nobody
  // listens. The detail after "::" must match the name registered below.
  g_signal_connect(content_.get(), "script-message-received::kr", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), "kr")) {
    return kr::core::fail("cannot register the command bridge");
  }
  std::string script(bridge_script_template());
  // The 7 is the length of "@TOKEN@". Just the first occurrence is replaced, so the template has
  // to hold the token in a single place.
  script.replace(script.find("@TOKEN@"), 7, token_);
  // The slash before the wildcard ends the host part, so a longer host that merely begins with the
  // same text does not match.
  const std::string allow = fmt::format("{}/*", app_origin);
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  // The content manager holds its own reference to the script after the call above.
  webkit_user_script_unref(user_script);
  return {};
}

// Takes the first entry of windows_ as the sender, so a window must be in the map before a page
// can send messages. Once that window is destroyed its view() is null and handle_message returns
// early.
void LinuxShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  auto& main = shell->windows_.begin()->second;
  shell->handle_message(main->view(), webkit_javascript_result_get_js_value(result));
}

// The callback holds the shell weakly and the window by label, so an unanswered command keeps
// neither alive.
ReplyChannel LinuxShell::reply_channel(const std::string& label, const std::string& name, std::string id) {
  std::weak_ptr<LinuxShell> weak = weak_from_this();
  return ReplyChannel(name, [weak, label, id = std::move(id)](bool ok, std::string payload) {
    struct Answer {
      std::weak_ptr<LinuxShell> shell;
      std::string label, id, payload;
      bool ok;
    };
    // Ownership passes through the C callback as a raw pointer; the unique_ptr at the top of the
    // callback takes it back and frees it on each path.
    auto* answer = new Answer{weak, label, id, std::move(payload), ok};
    // Answers may come from worker threads; the page is touched on the UI thread only.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Answer> a(static_cast<Answer*>(data));
          if (auto shell = a->shell.lock()) {
            // The window is looked up only now, on the main context; a label that is no longer
            // known drops the answer.
            if (auto* w = static_cast<LinuxWindow*>(shell->window(a->label)))
              w->deliver_reply(a->id, a->ok, a->payload);
          }
          return G_SOURCE_REMOVE;
        },
        answer);
  });
}

// The returned function may outlive the shell: a task whose shell is gone is freed without being
// run. When called on the thread that already runs the main loop, g_main_context_invoke runs the
// task at once instead of queueing it.
std::function<void(std::function<void(Shell&)>)> LinuxShell::ui_poster() {
  std::weak_ptr<LinuxShell> weak = weak_from_this();
  return [weak](std::function<void(Shell&)> task) {
    auto* job = new std::pair<std::weak_ptr<LinuxShell>, std::function<void(Shell&)>>(weak, std::move(task));
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<std::pair<std::weak_ptr<LinuxShell>, std::function<void(Shell&)>>> j(
              static_cast<std::pair<std::weak_ptr<LinuxShell>, std::function<void(Shell&)>>*>(data));
          if (auto shell = j->first.lock()) j->second(*shell);
          return G_SOURCE_REMOVE;
        },
        job);
  };
}

void LinuxShell::handle_message(WebKitWebView* view, JSCValue* message) {
  // Only the app's own page in "main" may call; other frames lack the token.
  if (view == nullptr || !on_app_origin(webkit_web_view_get_uri(view))) return;
  // An absent or non-string token is nullopt, which compares unequal to any string, so it is
  // refused too. The refusal is silent, as no reply channel exists yet.
  if (string_property(message, "token") != token_) return;
  const auto id = string_property(message, "id");
  const auto name = string_property(message, "cmd");
  if (!id || !name) return;
  const std::string label = windows_.begin()->first;
  ReplyChannel reply = reply_channel(label, *name, *id);
  auto args = property(message, "args");
  if (name->starts_with("plugin:")) {
    // The access list is consulted for "plugin:" names; other names are left to the handler.
    if (!access_.allows(*name)) return reply.reject(AccessList::refusal(*name));
    handle_plugin(*name, args.get(), reply);
    return;
  }
  kr::core::json::Value arguments = kr::core::json::Value::object();
  // Binary arguments are not turned into JSON: the handler then gets an empty object with the
  // bytes flag set.
  const bool bytes = args && (jsc_value_is_array_buffer(args.get()) || jsc_value_is_typed_array(args.get()));
  if (args && !bytes && jsc_value_is_object(args.get())) {
    GString text(jsc_value_to_json(args.get(), 0));
    auto parsed = kr::core::json::parse(text ? text.get() : "{}");
    if (!parsed) return reply.reject(parsed.error().message);
    arguments = std::move(*parsed);
  }
  CommandCall call{*name, std::move(arguments), reply, window(label), this, bytes, ui_poster()};
  // A false result means the handler does not know the command. The answered() test avoids a
  // second answer if it replied before returning false.
  if (!handler || !handler(call)) {
    if (!call.reply.answered()) call.reply.reject(fmt::format("Command {} not found", *name));
  }
}

void LinuxShell::handle_plugin(const std::string& name, JSCValue* args, const ReplyChannel& reply) {
  if (name == "plugin:window|close") {
    // Answered before closing, because a destroyed window has no view and deliver_reply would drop
    // the answer.
    reply.resolve("null");
    windows_.begin()->second->close();
    return;
  }
  if (!dialogs) return reply.reject(fmt::format("Command {} not found", name));
  const std::string title = string_property(args, "title").value_or("");
  if (name == "plugin:dialog|open") {
    OpenDialogOptions options{title, bool_property(args, "directory"), bool_property(args, "multiple"),
                              filters_property(args), string_property(args, "defaultPath")};
    // Copied out first, since options is moved into the call below while the callback still needs
    // the flag.
    const bool multiple = options.multiple;
    std::weak_ptr<LinuxShell> weak = weak_from_this();
    return dialogs->open(std::move(options), [weak, reply, multiple](std::optional<std::vector<std::string>> paths) {
      if (!paths || paths->empty()) return reply.resolve("null");
      // What the user picked may be shown before it joins the library.
      if (auto shell = weak.lock()) shell->allow_files(*paths);
      // The shape follows the request, not the number of files: one pick gives ["/a.png"] with
      // multiple set and "/a.png" without it.
      reply.resolve(multiple ? json_string_array(*paths) : js_string(paths->front()));
    });
  }
  if (name == "plugin:dialog|save") {
    SaveDialogOptions options{title, filters_property(args), string_property(args, "defaultPath")};
    // Unlike the open dialog, the chosen path is not passed to allow_files, so saving does not
    // widen what the asset scheme may show.
    return dialogs->save(std::move(options),
                         [reply](std::optional<std::string> path) { reply.resolve(path ? js_string(*path) : "null"); });
  }
  // Reached by a name that the access list admits but no branch above handles.
  reply.reject(fmt::format("Command {} not found", name));
}

}  // namespace kr::app::linux_shell
