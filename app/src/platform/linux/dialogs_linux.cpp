/*
 * Shows GTK message boxes and file choosers without blocking: each call builds a dialog, shows it
 * and returns, and the answer comes later through a callback. That callback travels through GTK's
 * untyped user data in a heap-allocated Pending, which the response handler takes back and frees.
 * Message and confirm share one path, open and save another, and both attach to the window found
 * at the moment of the call. The answers arrive from the GTK main loop, so it has to be running.
 */
#include "kr/app/platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <utility>

namespace kr::app {

namespace {

// The program has one window; dialogs are modal to it when it is shown.
GtkWindow* parent_window() {
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  // Skips hidden windows, popups and dialogs, so a second dialog is not attached to the first.
  // With no match the result is null, which GTK takes as no parent.
  for (GList* l = tops; l != nullptr && found == nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL &&
        !GTK_IS_DIALOG(w)) {
      found = w;
    }
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(tops);
  return found;
}

// Carries a C++ callable through a gpointer. It is allocated when the signal is connected and
// deleted by the handler of the one response the dialog gives.
template <class Fn>
struct Pending {
  Fn done;
};

void show_message(GtkMessageType type, GtkButtonsType buttons, const std::string& title, const std::string& text,
                  std::function<void(bool)> done) {
  // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new Pending<std::function<void(bool)>>{std::move(done)};
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        // Takes ownership at once, so the callback is freed however the handler ends. The dialog
        // is destroyed before done runs, so a callback that opens another dialog does not find
        // this one still on screen.
        std::unique_ptr<Pending<std::function<void(bool)>>> p(static_cast<Pending<std::function<void(bool)>>*>(data));
        gtk_widget_destroy(GTK_WIDGET(d));
        // Cancel, Escape and closing the window give other response codes and so count as false.
        p->done(response == GTK_RESPONSE_OK);
      }),
      pending);
  gtk_widget_show(dialog);
}

// The chooser takes ownership of each filter, so none is released here. An extension is given
// without its dot; "*" stands for every file.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Patterns are case-sensitive here; the extensions are not.
      std::string pattern = "*.";
      // Each letter becomes a two-character set and anything else is kept: "mp4" gives
      // "*.[mM][pP]4", which matches both clip.mp4 and CLIP.MP4.
      for (const char c : ext) {
        const char lo = g_ascii_tolower(c);
        const char up = g_ascii_toupper(c);
        if (lo == up) {
          pattern.push_back(c);
        } else {
          pattern += '[';
          pattern += lo;
          pattern += up;
          pattern += ']';
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A folder is opened as it is. For saving, any other path is split: "/home/u/a.png" opens /home/u,
// if that exists, and puts a.png in the name field, so the file need not exist yet. For opening,
// the file itself is selected. No path leaves GTK's own choice.
void set_default_path(GtkFileChooser* chooser, const std::optional<std::string>& path, bool saving) {
  if (!path || path->empty()) return;
  if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
  } else if (saving) {
    gchar* dir = g_path_get_dirname(path->c_str());
    gchar* base = g_path_get_basename(path->c_str());
    if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    gtk_file_chooser_set_filename(chooser, path->c_str());
  }
}

using ChooserDone = std::function<void(GtkFileChooser*, bool accepted)>;

// Takes over the caller's reference to native, which has to outlive this call because the dialog
// is answered later.
void run_chooser(GtkFileChooserNative* native, ChooserDone done) {
  auto* pending = new Pending<ChooserDone>{std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending<ChooserDone>> p(static_cast<Pending<ChooserDone>*>(data));
                     p->done(GTK_FILE_CHOOSER(d), response == GTK_RESPONSE_ACCEPT);
                     // Released only after done, which reads the chosen names from the chooser.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Copies a GLib string and frees it; null becomes an empty string.
std::string take_string(gchar* s) {
  std::string out = s != nullptr ? s : "";
  g_free(s);
  return out;
}

class GtkDialogs final : public Dialogs {
 public:
  void message(std::string title, std::string text, std::function<void()> done) override {
    show_message(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, title, text, [done = std::move(done)](bool) { done(); });
  }

  void confirm(std::string title, std::string text, std::function<void(bool)> done) override {
    show_message(GTK_MESSAGE_QUESTION, GTK_BUTTONS_OK_CANCEL, title, text, std::move(done));
  }

  // Calls done with nullopt when the user cancels, otherwise with the chosen paths. Filters are
  // left out when choosing a folder, as they describe files.
  void open(OpenDialogOptions options, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.c_str(), parent_window(), action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    if (!options.directory) add_filters(chooser, options.filters);
    set_default_path(chooser, options.default_path, false);
    run_chooser(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
      if (!accepted) return done(std::nullopt);
      std::vector<std::string> paths;
      GSList* names = gtk_file_chooser_get_filenames(c);
      for (GSList* l = names; l != nullptr; l = l->next) paths.push_back(take_string(static_cast<gchar*>(l->data)));
      // take_string has already freed the names; only the list cells are left.
      g_slist_free(names);
      done(std::move(paths));
    });
  }

  void save(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* native = gtk_file_chooser_native_new(options.title.c_str(), parent_window(),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(native);
    // GTK asks before an existing file is chosen, so an accepted name has already been confirmed.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    add_filters(chooser, options.filters);
    set_default_path(chooser, options.default_path, true);
    run_chooser(native, [done = std::move(done)](GtkFileChooser* c, bool accepted) {
      if (!accepted) return done(std::nullopt);
      done(take_string(gtk_file_chooser_get_filename(c)));
    });
  }
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace kr::app
