// The desktop web-view shell on GTK 3 and WebKitGTK: one window per label, the
// embedded front end on the app's own URI scheme, local files on the asset
// scheme, and the command bridge over a script-message handler. This part: the
// window and what it lets the page do.
#include "platform/linux/shell/shell.hpp"

#include "kr/core/model/version.hpp"

namespace kr::app::linux_shell {

namespace {

// Names the program, not the host system: the front end decides its platform
// paths from this text.
constexpr const char* user_agent = "Mozilla/5.0 AppleWebKit/605.1.15 (KHTML, like Gecko) Safari/605.1.15 Korvendal/";

}  // namespace

bool on_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u.starts_with(app_origin) && u.size() > app_origin.size() && u[app_origin.size()] == '/';
}

// Builds the window and the view, connects the signals and only then starts loading, so the
// handlers see the first load from its beginning. The handlers receive this object as a raw
// pointer, so it must not be moved or freed while the widgets live.
LinuxWindow::LinuxWindow(LinuxShell& shell, const AppContext& ctx, WebKitWebContext* web_context,
                         WebKitUserContentManager* content)
    : shell_(shell), label_(ctx.window.label), title_(ctx.window.title) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, ctx.window.title.c_str());
  gtk_window_set_default_size(window_, ctx.window.width, ctx.window.height);
  GdkGeometry hints{};
  hints.min_width = ctx.window.min_width;
  hints.min_height = ctx.window.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_icons(ctx.window_icons);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, (std::string(user_agent) + std::string(kr::core::program_version)).c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Built with g_object_new because the web context and the content manager can be set only at
  // construction.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                       content, "settings", settings, nullptr));
  // The view keeps its own reference to the settings.
  g_object_unref(settings);

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  // The motion and drop handlers return FALSE, so the web view's own drag handling still runs
  // after them.
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  // The container takes over the view's floating reference. From here GTK owns both widgets, and
  // window_ and view_ are plain pointers that on_destroy clears.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string page = fmt::format("{}/{}", app_origin, ctx.window.page);
  webkit_web_view_load_uri(view_, page.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void LinuxWindow::set_icons(const std::vector<WindowIcon>& icons) {
  GList* list = nullptr;
  for (const WindowIcon& icon : icons) {
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), icon.png.data(), icon.png.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      // An icon that cannot be decoded is skipped, and the others are still used.
      continue;
    }
    // The loader owns the pixbuf and is released at the end of this iteration, so the list needs a
    // reference of its own.
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      list = g_list_append(list, g_object_ref(pixbuf));
  }
  if (list == nullptr) return;
  gtk_window_set_icon_list(window_, list);
  // The window holds its own references by now; this frees the list together with the ones taken
  // above.
  g_list_free_full(list, g_object_unref);
}

// The C++ object outlives its widgets. With both pointers null, later calls fail with "the window
// is closed" or do nothing, instead of touching freed widgets. Reporting to the shell comes last,
// as it ends the main loop when no window is left open.
void LinuxWindow::on_destroy(GtkWidget*, gpointer self) {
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
    // Stopping makes WebKit emit load-failed; on_load_failed then suppresses the error page for
    // the foreign address.
    webkit_web_view_stop_loading(view);
    return;
  }
  // Runs the scripts that eval queued before the page was ready. Later loads, such as a reload,
  // find page_ready_ set and run nothing again.
  if (event == WEBKIT_LOAD_FINISHED && own) static_cast<LinuxWindow*>(self)->page_loaded();
}

// TRUE tells WebKit that the failure is handled; FALSE lets its error page appear for the app's
// own addresses. A null address counts as foreign.
gboolean LinuxWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer) {
  // No error page for a foreign address: it would replace the app's page.
  return on_app_origin(uri) ? FALSE : TRUE;
}

// GtkSettings is shared by the whole program, so the theme applies to more than this window.
Result<void> LinuxWindow::set_theme(WindowTheme theme) {
  if (window_ == nullptr) return kr::core::fail("the window is closed");
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return kr::core::fail("no GTK settings");
  if (theme == WindowTheme::System) {
    // Resetting drops the value set by the program, so the desktop's own preference applies again.
    // Setting FALSE would instead force the light variant.
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark, nullptr);
  }
  return {};
}

// TRUE means the decision was made here, FALSE leaves it to WebKit's default. The response case
// must return before the cast below, because a response decision is not a navigation decision.
gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* w = static_cast<LinuxWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Whatever starts a navigation, "main" only ever shows the app's own pages.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Subframes and subresources are not checked here and fall through to the default.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!on_app_origin(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const bool modified = (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  // Button 0 means no mouse button, as with a link followed by keyboard, and 1 is the left button.
  // A middle click, 2, is not counted as a link click here.
  const bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                          webkit_navigation_action_get_mouse_button(action) <= 1;
  // A Ctrl-click on an openable address goes to the opener and the page stays. A plain click in
  // the same window falls through; if its target is foreign, on_load_changed stops it.
  if (link_click && (new_window || modified) && is_openable_url(target)) {
    // The click is used up even without an opener or when opening fails, so it never turns into a
    // navigation.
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
  // Prompts and before-unload questions keep WebKit's own dialogs, as does everything when no
  // dialog facility is set.
  if (!w->shell_.dialogs || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) {
    return FALSE;
  }
  // The answer may come after this handler has returned, so the dialog needs a reference until
  // then. Each callback releases it, and therefore must run exactly once.
  webkit_script_dialog_ref(dialog);
  const std::string text = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
    w->shell_.dialogs->message(w->title_, text, [dialog] {
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  } else {
    w->shell_.dialogs->confirm(w->title_, text, [dialog](bool ok) {
      // The result has to be set before closing, since closing lets the page's confirm() return
      // with it.
      webkit_script_dialog_confirm_set_confirmed(dialog, ok);
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    });
  }
  return TRUE;
}

}  // namespace kr::app::linux_shell
