#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr::app {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

struct SaveDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;
};

// Native message boxes and file dialogs. Each call returns at once and calls
// `done` on the UI thread when the user has answered.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void message(std::string title, std::string text, std::function<void()> done) = 0;
  // true when OK was chosen.
  virtual void confirm(std::string title, std::string text, std::function<void(bool)> done) = 0;
  // The chosen paths, or nothing when cancelled.
  virtual void open(OpenDialogOptions options, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(SaveDialogOptions options, std::function<void(std::optional<std::string>)> done) = 0;
};

std::unique_ptr<Dialogs> make_dialogs();

}  // namespace kr::app
