#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::app {

// One running UI per user and application identifier. The first process holds
// the guard; a later start hands its arguments and working folder to it.
class SingleInstance {
 public:
  using OnSecondStart = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
  virtual ~SingleInstance() = default;
  // true: this process now holds the guard and `on_second_start` will be called
  // on the UI thread (from the shell's event loop) for each later start.
  // false: another process holds it and has been handed `args` and `cwd`.
  virtual kr::core::Result<bool> acquire(std::string_view app_id, const std::vector<std::string>& args,
                                         const std::string& cwd, OnSecondStart on_second_start) = 0;
};

std::unique_ptr<SingleInstance> make_single_instance();

}  // namespace kr::app
