/*
 * Turns an accent colour and a bass level into a smoothed, dimmed colour and sends it to an LED
 * provider. step_lighting feeds update_led_color, which limits the pace, computes the colour and
 * hands a job to the starter; led_sync_worker then does the sending, on a detached thread when
 * start_led_sync_thread launched it. Both sides share the busy and failed flags, and busy admits
 * one send at a time.
 */
#include "kr/engine/lighting/led_sync.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "kr/core/model/text.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

namespace {

using namespace std::chrono_literals;
using kr::core::Rgb;

constexpr auto step_interval = 160ms;
constexpr auto retry_interval = 4s;
constexpr Rgb unreadable_accent{56, 189, 248};

std::uint8_t rounded_channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Clears the busy flag on every way out of a send, failed set first (a send
// that ended abnormally counts as failed).
class SendOutcome {
 public:
  explicit SendOutcome(LedSyncFlags& flags) : flags_(flags) {}
  SendOutcome(const SendOutcome&) = delete;
  SendOutcome& operator=(const SendOutcome&) = delete;
  ~SendOutcome() {
    flags_.failed.store(!ok, std::memory_order_release);
    // Pairs with the acquire load of busy in update_led_color: a caller that sees busy cleared
    // also sees the failed value stored just before.
    flags_.busy.store(false, std::memory_order_release);
  }
  bool ok = false;

 private:
  LedSyncFlags& flags_;
};

}  // namespace

Rgb scale_rgb_brightness(Rgb color, float brightness) {
  const float factor = std::clamp(brightness, 0.05f, 1.0f);
  const auto scale = [&](std::uint8_t c) { return rounded_channel(static_cast<float>(c) * factor); };
  return {scale(color.r), scale(color.g), scale(color.b)};
}

void update_led_color(LedSyncState& state, const kr::core::LedSyncConfig& config, std::string_view accent, float level,
                      std::chrono::steady_clock::time_point now, const LedSendStarter& start) {
  LedSyncFlags& flags = *state.flags;
  if (!config.enabled || flags.busy.load(std::memory_order_acquire)) return;
  const bool failed = flags.failed.load(std::memory_order_acquire);
  // The first call has no last_step and passes at once; after a failed send the gap is 4 s instead
  // of 160 ms.
  if (state.last_step && now - *state.last_step < (failed ? retry_interval : step_interval)) return;
  state.last_step = now;

  const Rgb base = kr::core::parse_hex_color(accent).value_or(unreadable_accent);
  // A level that is not a number lifts nothing.
  const float boost = 1.0f + 0.28f * (level > 0.0f ? std::min(level, 1.0f) : 0.0f);
  // Share of the remaining distance covered per step: smoothing 0 jumps straight to the target,
  // 0.92 or more moves 8%. With 0.5, a channel going from 0 to 200 passes 100, 150, 175.
  const float k = std::clamp(1.0f - std::min(std::max(config.smoothing, 0.0f), 0.92f), 0.08f, 1.0f);
  const std::array<float, 3> target{std::min(base.r * boost, 255.0f), std::min(base.g * boost, 255.0f),
                                    std::min(base.b * boost, 255.0f)};
  for (std::size_t i = 0; i < 3; ++i) state.smoothed[i] += (target[i] - state.smoothed[i]) * k;
  const Rgb color = scale_rgb_brightness(
      {rounded_channel(state.smoothed[0]), rounded_channel(state.smoothed[1]), rounded_channel(state.smoothed[2])},
      config.brightness);
  // An unchanged colour is not sent again, except after a failure, when last_sent holds a colour
  // that was not delivered.
  if (color == state.last_sent && !failed) return;
  state.last_sent = color;

  bool expected = false;
  // Busy must be claimed before start runs, because the worker may finish and clear it before
  // start even returns.
  if (!flags.busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
  LedSendJob job{config.provider, config.host, config.port, config.webhook_url, config.brightness, color, state.flags};
  // A thread that could not start sends nothing; the next change tries again.
  if (!start(std::move(job))) flags.busy.store(false, std::memory_order_release);
}

void led_sync_worker(const LedSendJob& job) {
  SendOutcome outcome(*job.flags);
  switch (job.provider) {
    case kr::core::LedProvider::openRgb:
      outcome.ok = openrgb_set_color(job.host, job.port, job.color).has_value();
      break;
    case kr::core::LedProvider::razerChroma:
      outcome.ok = razer_chroma_set_color(job.color).has_value();
      break;
    case kr::core::LedProvider::webhook:
      // A blank URL counts as success, so it does not trigger the slower retry pace.
      outcome.ok = kr::core::is_blank(job.webhook_url) ||
                   webhook_set_color(job.webhook_url, job.color, job.brightness).has_value();
      break;
  }
}

bool start_led_sync_thread(LedSendJob job) {
  try {
    std::thread([job = std::move(job)] {
      kr::core::platform::set_current_thread_name(led_sync_thread_name);
      led_sync_worker(job);
    }).detach();
  } catch (const std::system_error&) {
    // No worker ran, so no SendOutcome clears busy; false tells update_led_color to do it.
    return false;
  }
  return true;
}

void step_lighting(EngineState& state, std::chrono::steady_clock::time_point now, float bass) {
  if (state.flags.session_locked || state.flags.display_off) return;
  update_led_color(state.led_sync, state.config->settings.led_sync, state.accent_color, bass, now);
}

}  // namespace kr::engine
