#pragma once
// The keyboard, mouse and strip lights after the wallpaper: the accent
// colour, lifted by the music's bass, smoothed and scaled by a brightness,
// sent to an OpenRGB SDK server, the Razer Chroma SDK's local REST service
// or a lighting webhook. The engine thread decides (update_led_color); each
// send runs on a short-lived thread of its own, so the engine never waits
// for the network.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/model/color.hpp"
#include "kr/core/model/error.hpp"

namespace kr::engine {

struct EngineState;

inline constexpr std::string_view led_sync_thread_name = "kr-led-sync";

// Shared by the engine thread and the send thread it started.
struct LedSyncFlags {
  std::atomic<bool> busy{false};    // a send thread runs
  std::atomic<bool> failed{false};  // the last send failed
};

struct LedSyncState {
  // None until the first step, which therefore runs at once.
  std::optional<std::chrono::steady_clock::time_point> last_step;
  std::shared_ptr<LedSyncFlags> flags = std::make_shared<LedSyncFlags>();
  std::array<float, 3> smoothed{30.0f, 41.0f, 59.0f};  // R, G, B in 0..255
  kr::core::Rgb last_sent{0, 0, 0};
};

// What one send thread gets, all of it copied.
struct LedSendJob {
  kr::core::LedProvider provider = kr::core::LedProvider::openRgb;
  std::string host;
  std::uint16_t port = 0;
  std::string webhook_url;
  float brightness = 1.0f;
  kr::core::Rgb color;
  std::shared_ptr<LedSyncFlags> flags;
};

// Starts a thread for the job; false when none could be started.
using LedSendStarter = std::function<bool(LedSendJob)>;

// The thread "kr-led-sync" running led_sync_worker, detached.
bool start_led_sync_thread(LedSendJob job);

// One colour step on the engine thread (`now` from the engine's clock):
// at most every 160 ms (4 s after a failed send), only when the colour
// changed or the last send failed, and never while a send runs.
void update_led_color(LedSyncState& state, const kr::core::LedSyncConfig& config, std::string_view accent, float level,
                      std::chrono::steady_clock::time_point now, const LedSendStarter& start = start_led_sync_thread);

// The frame's lighting step: update_led_color with the accent in effect
// and the bass, unless the session is locked or the display is off.
void step_lighting(EngineState& state, std::chrono::steady_clock::time_point now, float bass);

// Each channel times the brightness clamped to 0.05..1, rounded.
kr::core::Rgb scale_rgb_brightness(kr::core::Rgb color, float brightness);

// The body of a send thread: one send by provider, then the failed flag
// and (on every path) the cleared busy flag.
void led_sync_worker(const LedSendJob& job);

// ---------------------------------------------------------------- senders

// The number of controllers written (at most 32).
kr::core::Result<std::uint32_t> openrgb_set_color(std::string_view host, std::uint16_t port, kr::core::Rgb color);
// Where the Razer Chroma SDK registers sessions.
struct LedEndpoint {
  std::string_view host;
  std::uint16_t port = 0;
};
inline constexpr LedEndpoint razer_chroma_sdk{"127.0.0.1", 54235};
kr::core::Result<void> razer_chroma_set_color(kr::core::Rgb color, LedEndpoint sdk = razer_chroma_sdk);
kr::core::Result<void> webhook_set_color(std::string_view url, kr::core::Rgb color, float brightness);

// ---------------------------------------------------------------- the wire

// An OpenRGB SDK packet: the 16-byte header ("ORGB", device index, packet
// id, data length, little-endian) and the data.
std::string openrgb_packet(std::uint32_t device, std::uint32_t packet_id, std::string_view data);
// The UPDATELEDS data: its size (262), 64 colours, each R, G, B, 0.
std::string openrgb_update_leds_payload(kr::core::Rgb color);

// The Razer Chroma SDK's registration and static-effect bodies.
std::string razer_registration_body();
std::string razer_effect_body(kr::core::Rgb color);
// The session address in a registration reply, or none.
std::optional<std::string> find_razer_session_uri(std::string_view reply);

// The webhook's WLED-style state body.
std::string webhook_body(kr::core::Rgb color, float brightness);

struct LedUrl {
  std::string host;
  std::uint16_t port = 80;
  std::string path;
  friend bool operator==(const LedUrl&, const LedUrl&) = default;
};

// "http://host[:port][/path]". Hosts are names or IP addresses (IPv6 in
// brackets); a host or path with blanks, control characters or non-ASCII
// bytes is refused, since it would change the request it is written into.
kr::core::Result<LedUrl> parse_led_url(std::string_view url);

// One HTTP/1.1 request (Connection: close); the reply text, status line
// and headers included, when its status is 2xx. The reply is read for at
// most 600 ms and 64 KiB.
kr::core::Result<std::string> send_led_http(std::string_view method, std::string_view host, std::uint16_t port,
                                            std::string_view path, std::string_view body);

}  // namespace kr::engine
