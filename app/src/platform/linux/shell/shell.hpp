// What the pieces of the GTK/WebKitGTK shell share: the window and shell
// types, GLib owners, and small helpers for JS values.
#pragma once
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kr/app/platform/dialogs.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/app/platform/shell.hpp"

namespace kr::app::linux_shell {

namespace fs = std::filesystem;
using kr::core::Result;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

struct GUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GUnref>;

// Injected at document start into the top frame of the app's own pages only
// (bridge_script.js, built into the program). It captures the message handler
// before any page script runs and keeps the per-process token in its closure:
// frames of other origins can reach the handler too, but without the token
// their messages are refused. Call ids carry a per-page prefix, so a late
// answer to a page that has since reloaded settles nothing.
std::string_view bridge_script_template();

std::string random_token();
// A JS string literal that is valid whatever bytes `text` holds.
std::string js_string(std::string_view text);
std::string json_string_array(const std::vector<std::string>& items);
bool on_app_origin(const char* uri);

// JS values of the page's messages.
GRef<JSCValue> property(JSCValue* object, const char* name);
std::optional<std::string> string_property(JSCValue* object, const char* name);
bool bool_property(JSCValue* object, const char* name);
std::vector<FileFilter> filters_property(JSCValue* options);

class LinuxShell;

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
  // Closing the last window ends the event loop and with it the program.
  void close() {
    if (window_ != nullptr) gtk_window_close(window_);
  }
  Result<void> set_focus() override {
    if (window_ == nullptr) return kr::core::fail("the window is closed");
    // A second start brings no input event; the X server's time lets the
    // window manager accept the request.
    guint32 stamp = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) stamp = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(window_, stamp);
    return {};
  }

  WebKitWebView* view() const { return view_; }
  Result<void> emit(std::string_view event, std::string_view payload_json) override {
    if (view_ == nullptr) return kr::core::fail("the window is closed");
    run_script(fmt::format("window.__KR_BRIDGE_EMIT__ && window.__KR_BRIDGE_EMIT__({}, {});", js_string(event),
                           js_string(payload_json)));
    return {};
  }
  // Answers may arrive long after the call (asynchronous commands): they go
  // only to the app's own page, never to whatever the view shows by then.
  void deliver_reply(const std::string& id, bool ok, const std::string& payload) {
    if (view_ == nullptr || !on_app_origin(webkit_web_view_get_uri(view_))) return;
    run_script(fmt::format("window.__KR_BRIDGE_REPLY__ && window.__KR_BRIDGE_REPLY__({}, {}, {});", js_string(id),
                           ok ? "true" : "false", js_string(payload)));
  }

 private:
  void run_script(std::string_view script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  void page_loaded() {
    if (page_ready_) return;
    page_ready_ = true;
    auto scripts = std::move(pending_scripts_);
    for (const std::string& s : scripts) run_script(s);
  }

  void set_icons(const std::vector<WindowIcon>& icons);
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
  bool page_ready_ = false;
  std::vector<std::string> pending_scripts_;
  // A file drag over the page: the web view still handles it; the page also
  // learns the dropped files' paths.
  bool dragging_ = false;
  bool drop_pending_ = false;
  std::vector<std::string> drag_paths_;
};

class LinuxShell final : public Shell, public std::enable_shared_from_this<LinuxShell> {
 public:
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Opener> opener_facility;
  CommandHandler handler;
  AssetScopeSource scope_source;

  Opener* opener() override { return opener_facility.get(); }

  ShellWindow* window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  Result<void> create(const AppContext& ctx);
  void window_closed() {
    if (--open_windows_ <= 0) gtk_main_quit();
  }

  void allow_files(const std::vector<std::string>& paths) { picked_.insert(picked_.end(), paths.begin(), paths.end()); }

  AssetScope asset_scope() const {
    AssetScope scope = scope_source ? scope_source() : AssetScope{};
    scope.files.insert(scope.files.end(), picked_.begin(), picked_.end());
    return scope;
  }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void serve_app(WebKitURISchemeRequest* request, gpointer self);
  static void serve_asset(WebKitURISchemeRequest* request, gpointer self);
  void register_uri_schemes();
  Result<void> add_script_bridge();

  void handle_message(WebKitWebView* view, JSCValue* message);
  void handle_plugin(const std::string& name, JSCValue* args, const ReplyChannel& reply);
  ReplyChannel reply_channel(const std::string& label, const std::string& name, std::string id);
  // Runs tasks on the UI thread with this shell while it lives; from any thread.
  std::function<void(std::function<void(Shell&)>)> ui_poster();

  std::string csp_;
  AccessList access_;
  std::string token_ = random_token();
  std::map<std::string, std::unique_ptr<LinuxWindow>> windows_;
  int open_windows_ = 0;
  std::vector<fs::path> picked_;  // files the user chose in an open dialog or dropped
  GRef<WebKitWebContext> web_context_;
  GRef<WebKitUserContentManager> content_;
};

}  // namespace kr::app::linux_shell
