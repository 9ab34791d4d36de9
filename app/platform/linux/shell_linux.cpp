// The desktop web-view shell on GTK 3 and WebKitGTK: one window per label, the
// embedded front end on the app's own URI scheme, local files on the asset
// scheme, and the command bridge over a script-message handler.
#include "kr/app/platform/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "bridge_script.hpp"
#include "kr/app/embedded_files.hpp"
#include "kr/app/platform/dialogs.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/app/platform/single_instance.hpp"
#include "kr/core/data_dirs.hpp"
#include "kr/core/platform/known_folders.hpp"
#include "kr/core/version.hpp"

namespace kr::app {

namespace {

namespace fs = std::filesystem;
using kr::core::Result;

// Names the program, not the host system: the front end decides its platform
// paths from this text.
constexpr const char* user_agent =
    "Mozilla/5.0 AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15 Korvendal/";

struct GFree {
  // Lets unique_ptr release strings that GLib allocated, which must go back through g_free and not
  // delete. The alias GString below hides GLib's own type of that name inside this namespace.
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

// Drops one reference when the pointer goes out of scope, so wrap only objects this code owns a
// reference to. Borrowed ones, such as the message value passed to handle_message, stay raw
// pointers.
struct GUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

// Makes the 32-digit hex text that the bridge script and handle_message share. getrandom may
// return fewer bytes than asked for, so the loop continues at `bytes + got`.
std::string random_token() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  // Two digits per byte keep the length fixed: 0x0a gives "0a", not "a".
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Reads the arguments from the kernel because run() is not given argc and argv. They are separated
// by NUL bytes, so spaces and empty arguments survive: "a", NUL, NUL, "b", NUL gives "a", "" and
// "b". The program's name comes first.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// A JS string literal that is valid whatever bytes `text` holds.
std::string js_string(std::string_view text) {
  // JSON text must be valid UTF-8, but file names on Linux may hold any bytes; invalid ones are
  // replaced first, so such a name reaches the page altered.
  GString valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return kr::core::json::write_compact(kr::core::json::Value(std::string(valid.get())));
}

constexpr std::string_view drag_drop_event = "kr://drag-drop";

bool on_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.starts_with(app_origin) && u.size() > app_origin.size() && u[app_origin.size()] == '/';
}

class LinuxShell;

// Wraps one GTK window and its web view. The object outlives both: on_destroy clears the two
// pointers while LinuxShell keeps the entry in its map, so each method must test its pointer
// before use. GTK callbacks hold its raw address, so it must not be moved.
class LinuxWindow final : public ShellWindow {
 public:
  LinuxWindow(LinuxShell& shell, const AppContext& ctx, WebKitWebContext* web_context,
              WebKitUserContentManager* content);

  std::string_view label() const override { return label_; }
  Result<void> set_theme(WindowTheme theme) override;
  Result<void> set_fullscreen(bool on) override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    on ? gtk_window_fullscreen(window_) : gtk_window_unfullscreen(window_);
    return {};
  }
  Result<void> set_always_on_top(bool on) override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    gtk_window_set_keep_above(window_, on);
    return {};
  }
  // Scripts given before the first page has finished loading are queued and run later in the same
  // order. This matters for the setup hook, which runs before gtk_main and so before a load can
  // finish.
  Result<void> eval(std::string_view script) override {
    if (view_ == nullptr) return kr::core::fail("the window is closed");
    if (!page_ready_) {
      pending_scripts_.emplace_back(script);
      return {};
    }
    run_script(script);
    return {};
  }
  Result<void> unminimize() override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    gtk_window_deiconify(window_);
    return {};
  }
  Result<void> show() override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Result<void> set_focus() override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    // A second start brings no input event; the X server's time lets the
    // window manager accept the request.
    guint32 stamp = GDK_CURRENT_TIME;
    // There is no GdkWindow until the widget is realized, and on Wayland it is not an X11 one. In
    // both cases the stamp stays GDK_CURRENT_TIME.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window_, stamp);
    return {};
  }

  WebKitWebView* view() const { return view_; }
  // Hands an app event to the page's listeners.
  void emit(std::string_view event, const std::string& payload_json) {
    // Events are not queued as eval's scripts are: the `&&` in the script turns the call into
    // nothing while the page has no such function. The payload is quoted again, so {"a":1} reaches
    // the page as a string holding that JSON.
    if (view_ == nullptr) return;
    run_script(fmt::format("window.__KR_BRIDGE_EMIT__ && window.__KR_BRIDGE_EMIT__({}, {});", js_string(event),
                           js_string(payload_json)));
  }
  // Must run on the UI thread; reply_channel arranges that. `id` is the one the page sent with its
  // call, and an answer that arrives after the window has closed is dropped.
  void deliver_reply(const std::string& id, bool ok, const std::string& payload) {
    if (view_ == nullptr) return;
    run_script(fmt::format("window.__KR_BRIDGE_REPLY__ && window.__KR_BRIDGE_REPLY__({}, {}, {});",
                           js_string(id), ok ? "true" : "false", js_string(payload)));
  }

 private:
  // Passes the length, so `script` need not end in NUL. There is no callback, so the script's
  // result and its errors are discarded.
  void run_script(std::string_view script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  // Only the first finished load releases the queue. The flag is set and the list moved out before
  // the scripts run, so later calls to eval go straight to the page and no script runs twice.
  void page_loaded() {
    if (page_ready_) return;
    page_ready_ = true;
    auto scripts = std::move(pending_scripts_);
    for (const std::string& s : scripts) run_script(s);
  }

  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self);
  void drag_event(const char* type, const std::vector<std::string>& paths);
  void end_drag(bool dropped);

  LinuxShell& shell_;
  std::string label_;
  std::string title_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Never goes back to false: after a reload, eval runs scripts at once even if the new page is
  // still loading.
  bool page_ready_ = false;
  std::vector<std::string> pending_scripts_;
  // A file drag over the page: the web view still handles it; the page also
  // learns the dropped files' paths.
  bool dragging_ = false;
  // Set between GTK's drop signal and the end of the drag. It tells the idle callback of
  // on_drag_leave that this was a drop, and whichever of the timer and on_drag_data comes first
  // ends the drag and clears it.
  bool drop_pending_ = false;
  // May be filled while the drag is still moving, before the drop; kept until end_drag.
  std::vector<std::string> drag_paths_;
};

// Owns the web context, the message bridge and the windows, and answers the page's requests. It
// must be held by a shared_ptr: reply and dialog callbacks keep only a weak_ptr from
// weak_from_this, which would be empty otherwise, and their answers would be lost.
class LinuxShell final : public Shell, public std::enable_shared_from_this<LinuxShell> {
 public:
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Opener> opener_facility;
  CommandHandler handler;
  AssetScopeSource scope_source;

  Opener* opener() override { return opener_facility.get(); }

  // A closed window is still found here, since entries are not erased; its methods then report
  // that it is closed.
  ShellWindow* window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  Result<void> create(const AppContext& ctx);
  // Runs once for each destroyed window. When the last one goes, gtk_main returns and run() ends
  // with exit code 0.
  void window_closed() {
    if (--open_windows_ <= 0) gtk_main_quit();
  }

  // The list only grows, so a picked or dropped file stays servable until the process ends, even
  // if it never joins the library.
  void allow_files(const std::vector<std::string>& paths) { picked_.insert(picked_.end(), paths.begin(), paths.end()); }

  // Built anew for each asset request, so changes in the library and newly picked files count from
  // the next request on. Without a source only the picked files are in scope.
  AssetScope asset_scope() const {
    AssetScope scope = scope_source ? scope_source() : AssetScope{};
    scope.files.insert(scope.files.end(), picked_.begin(), picked_.end());
    return scope;
  }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);

  void handle_message(WebKitWebView* view, JSCValue* message);
  void handle_plugin(const std::string& name, JSCValue* args, const ReplyChannel& reply);
  ReplyChannel reply_channel(const std::string& label, const std::string& name, std::string id);

  std::string csp_;
  // One per shell, fixed for its lifetime. create() writes it into the bridge script, and
  // handle_message ignores messages that do not carry it.
  std::string token_ = random_token();
  std::map<std::string, std::unique_ptr<LinuxWindow>> windows_;
  int open_windows_ = 0;
  std::vector<fs::path> picked_;  // files the user chose in an open dialog or dropped
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_;
};

// ---- JS values -------------------------------------------------------------

GRef<JSCValue> property(JSCValue* object, const char* name) {
  // Accepts null so that lookups can be chained without a test at each step. A property the object
  // lacks comes back as a JS undefined value, not as null, so callers must still check the type.
  if (object == nullptr || !jsc_value_is_object(object)) return nullptr;
  return GRef<JSCValue>(jsc_value_object_get_property(object, name));
}

// Does not convert: a number or null in place of the string counts as missing.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  auto v = property(object, name);
  if (!v || !jsc_value_is_string(v.get())) return std::nullopt;
  GString s(jsc_value_to_string(v.get()));
  return std::string(s.get());
}

// Only a real `true` counts; a missing value or a truthy one such as "yes" gives false.
bool bool_property(JSCValue* object, const char* name) {
  auto v = property(object, name);
  return v && jsc_value_is_boolean(v.get()) && jsc_value_to_boolean(v.get());
}

// Skips items that are not strings, so ["a", 1, "b"] gives "a" and "b". Anything but an array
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

std::vector<FileFilter> filters_property(JSCValue* options) {
  std::vector<FileFilter> filters;
  auto list = property(options, "filters");
  if (!list || !jsc_value_is_array(list.get())) return filters;
  auto length = property(list.get(), "length");
  const int n = length && jsc_value_is_number(length.get()) ? jsc_value_to_int32(length.get()) : 0;
  for (int i = 0; i < n; ++i) {
    GRef<JSCValue> f(jsc_value_object_get_property_at_index(list.get(), static_cast<guint>(i)));
    auto ext = property(f.get(), "extensions");
    // An item that is not an object still adds a filter, with an empty name and no extensions,
    // because the lookups above accept any value.
    filters.push_back(FileFilter{string_property(f.get(), "name").value_or(""), string_list(ext.get())});
  }
  return filters;
}

// Goes through the JSON writer so that quotes and backslashes in file names are escaped; the
// result is placed into other JSON as it stands. An empty list gives "[]".
std::string json_string_array(const std::vector<std::string>& items) {
  kr::core::json::Value list = kr::core::json::Value::array();
  for (const std::string& item : items) list.push_back(item);
  return kr::core::json::write_compact(list);
}

// ---- window ------------------------------------------------------------------

LinuxWindow::LinuxWindow(LinuxShell& shell, const AppContext& ctx, WebKitWebContext* web_context,
                         WebKitUserContentManager* content)
    : shell_(shell), label_(ctx.window.label), title_(ctx.window.title) {
  // GTK must be initialised by now; run() does so before create(). The window's size from the
  // context is only its starting size, while the hints below set the smallest size the user can
  // drag it to.
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, ctx.window.title.c_str());
  gtk_window_set_default_size(window_, ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  WebKitSettings* settings = webkit_settings_new();
  // The constant ends in "Korvendal/", so the version appended here completes the product name.
  webkit_settings_set_user_agent(settings, (std::string(user_agent) + std::string(kr::core::program_version)).c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The context and the content manager can be set only while the view is being constructed, so it
  // is made with g_object_new. The view takes its own reference to the settings, and the one held
  // here is dropped next.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  g_object_unref(settings);

  // The handlers are connected before the page starts to load, so no load or policy event of the
  // first page is missed.
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string page = fmt::format("{}/{}", app_origin, ctx.window.page);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void LinuxWindow::on_destroy(GtkWidget*, gpointer self) {
  // The view is a child of the window and is destroyed with it, so both pointers are cleared
  // together. This comes before window_closed, so whatever still runs afterwards, such as a late
  // reply, finds a closed window and not a dangling pointer.
  auto* w = static_cast<LinuxWindow*>(self);
  w->window_ = nullptr;
  w->view_ = nullptr;
  w->shell_.window_closed();
}

void LinuxWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  const bool own = on_app_origin(webkit_web_view_get_uri(view));
  // "main" never leaves the app's origin: a foreign load is stopped before
  // anything of it arrives, and the current page stays.
  if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && !own) {
    webkit_web_view_stop_loading(view);
    return;
  }
  // Queued scripts wait for the end of a load of the app's own page; the end of any other load
  // does not release them.
  if (event == WEBKIT_LOAD_FINISHED && own) static_cast<LinuxWindow*>(self)->page_loaded();
}

// TRUE tells WebKit that the failure is handled, which suppresses its error page. A failure on the
// app's own origin returns FALSE and shows it.
gboolean LinuxWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  // No error page for a foreign address: it would replace the app's page.
  return on_app_origin(uri) ? FALSE : TRUE;
}

// GTK's settings object belongs to the whole process, so the choice also reaches other GTK windows
// the program opens, not just this one.
Result<void> LinuxWindow::set_theme(WindowTheme theme) {
  if (window_ == nullptr) return kr::core::fail("the window is closed");
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return kr::core::fail("no GTK settings");
  if (theme == WindowTheme::System) {
    // Resetting drops the program's own value, so the property follows the desktop's setting
    // again. Writing FALSE would force the light variant instead.
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark, nullptr);
  }
  return {};
}

// TRUE means the decision was made here, FALSE leaves it to WebKit, which then goes ahead.
// Navigations are judged before they start, and responses once the server's answer is known.
gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Whatever starts a navigation, "main" only ever shows the app's own pages.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the page itself is judged here. Images, media and frames come through with other
    // origins, the asset scheme among them.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!on_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  // The two remaining decision types, navigation and new window, share this class, so the cast
  // holds for both.
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // Button 0 means no mouse button, as when Enter follows a link, and 1 is the left one. A middle
  // click reports 2 and so does not open the browser.
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) <= 1;
  // Ctrl or Shift with a click, or a link that asks for a new window, goes to the system's opener
  // and leaves the page alone. A plain click on a foreign link passes this function and is stopped
  // in on_load_changed.
  if (link_click && (new_window || modified) && is_openable_url(target)) {
    // The result is dropped: if the opener fails or there is none, the click simply does nothing.
    if (Opener* o = w->shell_.opener()) (void)o->open_url(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // No second window, and no local files outside the asset protocol.
  if (new_window || target.starts_with("file:")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean LinuxWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompts and leave-page questions, and every dialog when no facility was added, fall back to
  // WebKit's own.
  if (!w->shell_.dialogs || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
    return FALSE;
  }
  // The dialog is answered after this handler has returned, so a reference keeps it alive until
  // then. Each callback below must run once, to close the dialog and release that reference; until
  // it is closed, the page's script stays blocked.
  webkit_script_dialog_ref(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    w->shell_.dialogs->message(w->title_, text, [dialog] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  } else {
    w->shell_.dialogs->confirm(w->title_, text, [dialog](bool ok) {
      // The answer must be set before the dialog is closed, because closing hands the result to
      // the waiting script.
      webkit_script_dialog_confirm_set_confirmed(dialog, ok);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }
  return TRUE;
}

void LinuxWindow::drag_event(const char* type, const std::vector<std::string>& paths) {
  // Gives, for example, {"type":"over","paths":[]}. `type` is inserted without escaping, so it
  // must be a plain word.
  emit(drag_drop_event, fmt::format(R"({{"type":"{}","paths":{}}})", type, json_string_array(paths)));
}

gboolean LinuxWindow::on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  // GTK 3 has no signal for entering, so the first motion of a drag stands for it. That motion
  // sends both "enter" and "over"; later ones send "over" alone. FALSE lets the web view's own
  // drag handling run as well.
  if (!w->dragging_) {
    w->dragging_ = true;
    w->drag_paths_.clear();
    w->drag_event("enter", {});
  }
  w->drag_event("over", {});
  return FALSE;
}

void LinuxWindow::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  // GTK leaves just before it drops; whether this was a drop is known only
  // once the same turn of the loop is over.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<LinuxWindow*>(data);
        // If the drop signal came right after the leave, `drop_pending_` is set by now and the
        // drop path ends the drag. Otherwise the pointer really left the page, which is told
        // "leave".
        if (win->dragging_ && !win->drop_pending_) win->end_drag(false);
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean LinuxWindow::on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  w->drop_pending_ = true;
  // The paths may still be on their way from the drag source.
  g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        auto* win = static_cast<LinuxWindow*>(data);
        // Ends the drop with whatever has arrived after 200 ms. If on_drag_data was faster, the
        // flag is already cleared and nothing happens; if no file came, as with dragged text, the
        // page gets "drop" with an empty list.
        if (win->drop_pending_) win->end_drag(true);
        return G_SOURCE_REMOVE;
      },
      self);
  return FALSE;
}

void LinuxWindow::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                               gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  // Null when the dragged data holds no addresses, for example plain text.
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u != nullptr; ++u) {
    if (GString path{g_filename_from_uri(*u, nullptr, nullptr)}) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  if (!paths.empty()) w->drag_paths_ = std::move(paths);
  // Data can come before the drop, while the web view inspects the drag. It is then only stored,
  // and the timer of on_drag_drop reports it. Data that comes after the drop ends the drag at
  // once.
  if (w->drop_pending_ && !w->drag_paths_.empty()) w->end_drag(true);
}

// The files are allowed before the page hears of them, since it may request them as soon as the
// event arrives. Clearing both flags afterwards turns a still pending timer or idle callback into
// a no-op.
void LinuxWindow::end_drag(bool dropped) {
  if (dropped) {
    // Dropped files may be shown before they join the library.
    shell_.allow_files(drag_paths_);
    drag_event("drop", drag_paths_);
  } else {
    drag_event("leave", {});
  }
  dragging_ = false;
  drop_pending_ = false;
  drag_paths_.clear();
}

// ---- shell -------------------------------------------------------------------

Result<void> LinuxShell::create(const AppContext& ctx) {
  // Kept for serve_app, which sends it with the page.
  csp_ = ctx.content_security_policy;
  // Web-view storage goes below the user's local data folder, or beside the program's data folder
  // when that is unknown, in a folder named by the identifier.
  const fs::path base =
      kr::core::platform::local_app_data_dir().value_or(kr::core::data_dir().parent_path()) / ctx.identifier;
  GRef<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (base / "webview").c_str(), "base-cache-directory", (base / "webview-cache").c_str(),
      nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  if (!web_context_) return kr::core::fail("cannot create the web context");

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Both schemes are set up before the window exists, because its constructor starts the first
  // load. Marked secure, they are not treated as insecure content, and CORS support lets the page
  // fetch from the asset scheme, which is another origin to it.
  for (const std::string_view scheme : {app_scheme, asset_scheme}) {
    const std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(app_scheme).c_str(), serve_app, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), std::string(asset_scheme).c_str(), serve_asset, this,
                                         nullptr);

  content_.reset(webkit_user_content_manager_new());
  // The part after "::" must equal the handler name registered below, or no message arrives.
  // Connecting first leaves no gap in which one could be missed.
  g_signal_connect(content_.get(), "script-message-received::kr", G_CALLBACK(on_script_message), this);
  if (!webkit_user_content_manager_register_script_message_handler(content_.get(), "kr")) {
    return kr::core::fail("cannot register the command bridge");
  }
  std::string script(linux_shell::bridge_script_template);
  // The mark has 7 characters, hence the count. The template must contain it: otherwise find
  // returns npos and replace throws std::out_of_range.
  script.replace(script.find("@TOKEN@"), 7, token_);
  const std::string allow = fmt::format("{}/*", app_origin);
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // The script carries the token, so it goes only into the top frame and only on the app's origin.
  // It runs at document start, before the page's own scripts, so they find the bridge in place.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  webkit_user_script_unref(user_script);

  // Comes last because the constructor begins loading the page, which needs the schemes, the
  // message handler and the bridge script.
  auto window = std::make_unique<LinuxWindow>(*this, ctx, web_context_.get(), content_.get());
  ++open_windows_;
  windows_.emplace(ctx.window.label, std::move(window));
  return {};
}

void LinuxShell::serve_app(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view file = path != nullptr ? path : "";
  while (file.starts_with('/')) file.remove_prefix(1);
  // find_embedded_file wants paths without a leading slash, so "/assets/x.js" is looked up as
  // "assets/x.js", and "/" alone means the start page.
  if (file.empty()) file = "index.html";
  // An address with another host on the same scheme gets a 404 even if its path exists.
  const EmbeddedFile* found = on_app_origin(uri) ? find_embedded_file(file) : nullptr;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  WebKitURISchemeResponse* response = nullptr;
  if (found == nullptr) {
    GInputStream* empty = g_memory_input_stream_new();
    response = webkit_uri_scheme_response_new(empty, 0);
    g_object_unref(empty);
    webkit_uri_scheme_response_set_status(response, 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  } else {
    // The bytes live in the executable for the whole run.
    GInputStream* body = g_memory_input_stream_new_from_data(found->bytes.data(),
                                                             static_cast<gssize>(found->bytes.size()), nullptr);
    response = webkit_uri_scheme_response_new(body, static_cast<gint64>(found->bytes.size()));
    g_object_unref(body);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(found->mime).c_str());
    // The policy governs a document and what it loads, so it goes with the page and not with the
    // scripts or images.
    if (file == "index.html") soup_message_headers_append(headers, "Content-Security-Policy", shell->csp_.c_str());
  }
  // The response takes over `headers`, so they are not released here; the response itself is still
  // owned and is released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void LinuxShell::serve_asset(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  // plan_asset_reply makes every decision about access, status and range; the rest only fetches
  // the bytes it names. The scope is collected for this request alone.
  AssetReply plan = plan_asset_reply(shell->asset_scope(), method != nullptr ? method : "GET", uri != nullptr ? uri : "",
                                     range != nullptr ? range : "");

  GInputStream* body = nullptr;
  gint64 body_length = 0;
  // Refusals name no file and skip to the empty body, as does a reply of length 0.
  if (!plan.file.empty() && plan.length > 0) {
    GRef<GFile> file(g_file_new_for_path(plan.file.c_str()));
    GFileInputStream* stream = g_file_read(file.get(), nullptr, nullptr);
    if (stream != nullptr && plan.status == 206) {
      // A slice is read whole: the web view reads a response stream to its end.
      GBytes* bytes = nullptr;
      // With offset 100 and length 50 this reads bytes 100 to 149. Slices are limited by
      // max_range_slice, 8 MiB, so holding one in memory is acceptable; a whole file is streamed
      // below instead.
      if (g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(plan.offset), G_SEEK_SET, nullptr, nullptr)) {
        bytes = g_input_stream_read_bytes(G_INPUT_STREAM(stream), plan.length, nullptr, nullptr);
      }
      g_object_unref(stream);
      stream = nullptr;
      // A short read, for instance because the file shrank after planning, is discarded: the
      // planned headers would announce more bytes than the body has.
      if (bytes != nullptr && g_bytes_get_size(bytes) == plan.length) {
        body = g_memory_input_stream_new_from_bytes(bytes);
        body_length = static_cast<gint64>(plan.length);
      }
      if (bytes != nullptr) g_bytes_unref(bytes);
    } else if (stream != nullptr) {
      body = G_INPUT_STREAM(stream);
      body_length = static_cast<gint64>(plan.length);
    }
    if (body == nullptr) {
      // The file could not be opened or read after all. The planned headers describe its type and
      // size and must not go out with the 404.
      plan.status = 404;
      plan.headers.clear();
    }
  }
  if (body == nullptr) body = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, body_length);
  g_object_unref(body);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(plan.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : plan.headers) {
    // WebKit keeps the content type apart from the headers, so it is set on the response as well
    // as in the list.
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void LinuxShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* shell = static_cast<LinuxShell*>(self);
  // The signal does not name the view it came from, so the message is credited to the first window
  // in the map. create() has filled the map before the loop can deliver one.
  auto& main = shell->windows_.begin()->second;
  shell->handle_message(main->view(), webkit_javascript_result_get_js_value(result));
}

ReplyChannel LinuxShell::reply_channel(const std::string& label, const std::string& name, std::string id) {
  // A weak pointer, so that a command still running does not keep the shell alive after the UI has
  // ended.
  std::weak_ptr<LinuxShell> weak = weak_from_this();
  return ReplyChannel(name, [weak, label, id = std::move(id)](bool ok, std::string payload) {
    struct Answer {
      std::weak_ptr<LinuxShell> shell;
      std::string label, id, payload;
      bool ok;
    };
    // The callback takes a plain pointer, so ownership passes through it: the lambda below puts
    // the answer into a unique_ptr at once, which frees it on every path.
    auto* answer = new Answer{weak, label, id, std::move(payload), ok};
    // Answers may come from worker threads; the page is touched on the UI thread only.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          std::unique_ptr<Answer> a(static_cast<Answer*>(data));
          // The shell or the window may be gone by the time a worker answers; the reply is then
          // dropped. The cast holds because the map contains only LinuxWindow objects.
          if (auto shell = a->shell.lock()) {
            if (auto* w = static_cast<LinuxWindow*>(shell->window(a->label))) w->deliver_reply(a->id, a->ok, a->payload);
          }
          return G_SOURCE_REMOVE;
        },
        answer);
  });
}

void LinuxShell::handle_message(WebKitWebView* view, JSCValue* message) {
  // Only the app's own page in "main" may call; other frames lack the token.
  if (view == nullptr || !on_app_origin(webkit_web_view_get_uri(view))) return;
  // A missing token compares unequal as well. Such messages get no answer at all, and neither do
  // those without an id or a command name.
  if (string_property(message, "token") != token_) return;
  const auto id = string_property(message, "id");
  const auto name = string_property(message, "cmd");
  if (!id || !name) return;
  const std::string label = windows_.begin()->first;
  ReplyChannel reply = reply_channel(label, *name, *id);
  auto args = property(message, "args");
  // Names with this prefix are the shell's own operations and never reach the app's command
  // handler.
  if (name->starts_with("plugin:")) {
    handle_plugin(*name, args.get(), reply);
    return;
  }
  // Handlers get an object in any case: missing arguments, or ones that are not an object, become
  // {}. A value JavaScript cannot turn into JSON is treated the same way.
  kr::core::json::Value arguments = kr::core::json::Value::object();
  if (args && jsc_value_is_object(args.get())) {
    GString text(jsc_value_to_json(args.get(), 0));
    auto parsed = kr::core::json::parse(text ? text.get() : "{}");
    if (!parsed) return reply.reject(parsed.error().message);
    arguments = std::move(*parsed);
  }
  CommandCall call{*name, std::move(arguments), reply, window(label), this};
  // The handler returns false for a name it does not know. The `answered` test keeps a handler
  // that replied and still returned false from being answered a second time.
  if (!handler || !handler(call)) {
    if (!call.reply.answered()) call.reply.reject(fmt::format("Command {} not found", *name));
  }
}

void LinuxShell::handle_plugin(const std::string& name, JSCValue* args, const ReplyChannel& reply) {
  if (!dialogs) return reply.reject(fmt::format("Command {} not found", name));
  const std::string title = string_property(args, "title").value_or("");
  if (name == "plugin:dialog|open") {
    OpenDialogOptions options{title, bool_property(args, "directory"), bool_property(args, "multiple"),
                              filters_property(args), string_property(args, "defaultPath")};
    // Copied out first, because the options are moved into the call below.
    const bool multiple = options.multiple;
    std::weak_ptr<LinuxShell> weak = weak_from_this();
    return dialogs->open(std::move(options), [weak, reply, multiple](std::optional<std::vector<std::string>> paths) {
      // Cancelling is not an error: the page's call resolves with null.
      if (!paths || paths->empty()) return reply.resolve("null");
      // What the user picked may be shown before it joins the library.
      if (auto shell = weak.lock()) shell->allow_files(*paths);
      // The form follows the request and not the number of files: with `multiple`, one file still
      // gives ["/a.png"], without it the plain string "/a.png".
      reply.resolve(multiple ? json_string_array(*paths) : js_string(paths->front()));
    });
  }
  // Unlike opened files, the chosen path is not added to the asset scope.
  if (name == "plugin:dialog|save") {
    SaveDialogOptions options{title, filters_property(args), string_property(args, "defaultPath")};
    return dialogs->save(std::move(options), [reply](std::optional<std::string> path) {
      reply.resolve(path ? js_string(*path) : "null");
    });
  }
  reply.reject(fmt::format("Command {} not found", name));
}

// ---- builder -----------------------------------------------------------------

class LinuxShellBuilder final : public ShellBuilder {
 public:
  void add_dialogs(std::unique_ptr<Dialogs> dialogs) override { shell_->dialogs = std::move(dialogs); }
  void add_opener(std::unique_ptr<Opener> opener) override { shell_->opener_facility = std::move(opener); }
  void add_single_instance(std::unique_ptr<SingleInstance> guard, SecondInstanceFn on_second_start) override {
    guard_ = std::move(guard);
    on_second_start_ = std::move(on_second_start);
  }
  void set_setup(SetupFn setup) override { setup_ = std::move(setup); }
  void set_invoke_handler(CommandHandler handler) override { shell_->handler = std::move(handler); }
  void set_asset_scope(AssetScopeSource scope) override { shell_->scope_source = std::move(scope); }

  Result<int> run(const AppContext& context) override {
    // The guard is asked before GTK starts, so a second start ends without opening the display or
    // a window. The running instance gets this process's arguments and folder, which lets it
    // resolve relative paths.
    if (guard_) {
      // With an error code a deleted working folder gives an empty text and no exception.
      std::error_code ec;
      const std::string cwd = fs::current_path(ec).string();
      std::weak_ptr<LinuxShell> weak = shell_;
      auto held = guard_->acquire(context.identifier, own_arguments(), cwd,
                                  [weak, cb = on_second_start_](const std::vector<std::string>& args,
                                                                const std::string& dir) {
                                    // A later start that arrives after the shell is gone is
                                    // ignored.
                                    if (auto shell = weak.lock(); shell && cb) cb(*shell, args, dir);
                                  });
      if (held && !*held) return 0;  // the running instance took over
      // A failing guard does not stop the program: it reports the error and starts as if it were
      // the first instance.
      if (!held) std::fprintf(stderr, "Korvendal: single-instance guard: %s\n", held.error().message.c_str());
    }
    if (!gtk_init_check(nullptr, nullptr)) return kr::core::fail("cannot open the display");
    // The order matters from here: the window needs GTK, the setup hook needs the window, and the
    // loop must come last because it blocks until the last window closes.
    if (auto made = shell_->create(context); !made) return std::unexpected(made.error());
    if (setup_) setup_(*shell_);
    gtk_main();
    return 0;
  }

 private:
  // Created by make_shared because the shell hands out weak pointers to itself. Every add and set
  // call fills this object, so they must come before run().
  std::shared_ptr<LinuxShell> shell_ = std::make_shared<LinuxShell>();
  // Kept as a member so that the guard lasts as long as the builder, through the whole event loop,
  // and not just for the call to acquire.
  std::unique_ptr<SingleInstance> guard_;
  SecondInstanceFn on_second_start_;
  SetupFn setup_;
};

}  // namespace

std::unique_ptr<ShellBuilder> make_shell_builder() { return std::make_unique<LinuxShellBuilder>(); }

}  // namespace kr::app
