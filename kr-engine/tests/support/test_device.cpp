/*
 * Wraps the headless render device so that window chains become offscreen ones whose submits and
 * presents follow a shared TestDeviceControl. create_swap_chain wraps and records each chain, and
 * unwrap later hands the real chain back to the real device for drawing and reading. The wrappers
 * hold the control by reference, so it must outlive them.
 */
#include "support/test_device.hpp"

#include <algorithm>

#include "support/headless_device.hpp"

namespace kr::engine::test {

TestChain::TestChain(std::unique_ptr<platform::SwapChain> inner, const platform::WindowSurfaceRequest& request,
                     TestDeviceControl& control)
    : inner_(std::move(inner)),
      window_(request.window),
      float_format_(request.hdr),
      hdr_(request.hdr && control.hdr_colour_space),
      control_(control) {}

void TestChain::submit() {
  ++submits;
  if (control_.log) control_.log->push_back("submit");
  inner_->submit();
}

// Drawn unless the test says otherwise: the present waits for the real device.
bool TestChain::frame_drawn() {
  // Each poll uses up one count: drawing_polls = 2 gives false, false, then true.
  if (control_.drawing_polls == 0) return true;
  --control_.drawing_polls;
  return false;
}

kr::core::Result<platform::PresentOutcome> TestChain::present() {
  ++presents;
  // Runs before the counters are read, so the hook can still make this very present fail.
  if (control_.before_present) control_.before_present();
  if (control_.log) control_.log->push_back("present");
  // Losses go first: with both counters at 1, the first present reports DeviceLost, the second an
  // error, and the third reaches the inner chain.
  if (control_.lost_presents > 0) {
    --control_.lost_presents;
    return platform::PresentOutcome::DeviceLost;
  }
  if (control_.failed_presents > 0) {
    --control_.failed_presents;
    return kr::core::fail("Present 失败: HRESULT(0x887A0001)");
  }
  return inner_->present();
}

kr::core::Result<std::unique_ptr<platform::SwapChain>> TestDevice::create_swap_chain(
    const platform::WindowSurfaceRequest& request) {
  if (request.hdr && !control_.hdr_chains) return kr::core::fail("HRESULT(0x887A0001)");
  auto chain = inner_->create_offscreen_chain(request.width, request.height);
  if (!chain) return std::unexpected(chain.error());
  auto wrapped = std::make_unique<TestChain>(std::move(*chain), request, control_);
  // A non-owning pointer for the test; the caller owns the chain.
  control_.chains.push_back(wrapped.get());
  return std::unique_ptr<platform::SwapChain>(std::move(wrapped));
}

platform::RenderTarget& TestDevice::unwrap(platform::RenderTarget& t) {
  // Targets that are not a TestChain, such as plain offscreen chains, pass through unchanged.
  auto* chain = dynamic_cast<TestChain*>(&t);
  return chain != nullptr ? chain->inner() : t;
}

kr::core::Result<std::unique_ptr<platform::RenderDevice>> create_test_device(TestDeviceControl& control) {
  if (control.fail_device) return kr::core::fail("无法创建 D3D11 设备: none");
  auto device = headless_render_device();
  if (!device) return std::unexpected(device.error());
  return std::unique_ptr<platform::RenderDevice>(std::make_unique<TestDevice>(std::move(*device), control));
}

}  // namespace kr::engine::test
