#pragma once
// A private X server of 640 × 360 split into two monitors of 320 × 360
// ("left" at 0, "right" at 320), with the platform's engine half on it and
// the services a mount reaches.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/xvfb.hpp"

namespace kr::engine::test {

class TwoMonitorDesktop {
 public:
  TwoMonitorDesktop();
  ~TwoMonitorDesktop();
  // The server runs, has both monitors and the message window is open.
  ::testing::AssertionResult ready() const;
  // The services of a mount that reads `config`.
  MountServices mount_services(EngineConfigStore& config);

  kr::testing::Xvfb x{"640x360x24"};
  kr::testing::TempDir dir;
  std::unique_ptr<EnginePlatform> platform;
  SystemClock clock;

 private:
  std::optional<ScopedStop> window_;
  std::string failure_;
};

}  // namespace kr::engine::test
