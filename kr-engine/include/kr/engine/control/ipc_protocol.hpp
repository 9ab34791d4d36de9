#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/settings.hpp"
#include "kr/core/platform/local_socket.hpp"

// What both ends of the control channel agree on: one connection per
// request, one compact JSON line each way (`IpcRequest` out, `IpcResponse`
// back), the method table, the status and spectrum records, the failure
// texts and the UI's time-outs.
namespace kr::engine {

inline constexpr std::string_view engine_socket_name = "korvendal-engine.sock";
// The engine's single-instance lock, beside its socket.
inline constexpr std::string_view engine_lock_name = "korvendal-engine.lock";

// Where the engine listens: engine_socket_name in the runtime folder both
// processes share.
std::filesystem::path engine_socket_path();

// Client to engine. Written as {"id","method","params"} in that order.
struct IpcRequest {
  std::uint64_t id = 0;
  std::string method;
  kr::core::json::Value params;  // null when the method takes none
};

// Engine to client: `id`, then exactly one of `result` and `error`.
struct IpcResponse {
  std::uint64_t id = 0;  // 0 when the request line was not an IpcRequest
  std::optional<kr::core::json::Value> result;
  std::optional<std::string> error;  // a reply with an error is a failure
};

// A reply carrying `text` as its error and no result.
IpcResponse ipc_error_response(std::uint64_t id, std::string text);
IpcResponse ipc_result_response(std::uint64_t id, kr::core::json::Value result);

// The methods. Names are matched exactly.
enum class IpcMethod { ping, next, random, mute, pause, reload, status, taskbar, spectrum, shutdown, toggle_icons };
std::optional<IpcMethod> ipc_method_from_name(std::string_view name);
std::string_view ipc_method_name(IpcMethod method);

// The failure texts that travel in `error` (engine) and those the client
// gives its callers in place of a reply. "{}" takes the detail.
namespace ipc_text {
inline constexpr std::string_view invalid_request = "无效的 JSON 请求: {}";
inline constexpr std::string_view engine_exiting = "引擎正在退出";
inline constexpr std::string_view engine_timeout = "引擎处理命令超时";
inline constexpr std::string_view unknown_method = "未知命令: {}";

inline constexpr std::string_view connect_failed = "无法连接后台引擎: {}";
inline constexpr std::string_view serialize_failed = "序列化请求失败: {}";
inline constexpr std::string_view send_failed = "发送请求失败: {}";
inline constexpr std::string_view read_failed = "读取响应失败: {}";
inline constexpr std::string_view engine_closed = "后台引擎关闭了连接";
inline constexpr std::string_view parse_failed = "解析响应失败: {}";
inline constexpr std::string_view client_timeout = "连接后台引擎超时";
inline constexpr std::string_view thread_failed = "后台通信线程异常终止";
}  // namespace ipc_text

// "未知命令: {}" for `method`.
IpcResponse ipc_unknown_method_response(std::uint64_t id, std::string_view method);

// The time-outs the UI gives each method.
namespace ipc_timeout {
using std::chrono::milliseconds;
inline constexpr milliseconds ping_first_probe{800};     // ensure_engine's first probe
inline constexpr milliseconds ping_while_starting{400};  // each probe while a started engine comes up
inline constexpr milliseconds ping_before_reload{500};
inline constexpr milliseconds ping_before_reload_studio{400};  // studio, web-page and snapshot saving
inline constexpr milliseconds next{3000};
inline constexpr milliseconds random{3000};
inline constexpr milliseconds pause{2000};
inline constexpr milliseconds reload{5000};
inline constexpr milliseconds status{2000};
inline constexpr milliseconds taskbar{2000};
inline constexpr milliseconds spectrum{250};
inline constexpr milliseconds shutdown{2000};
inline constexpr milliseconds toggle_icons{2000};
}  // namespace ipc_timeout

// Framing. A line is read through an 8192-byte buffer up to the first line
// feed, or to the end of the stream; bytes after the line feed are not part
// of it. nullopt: the stream ended before any byte. Errors: the transport's
// (std::errc::timed_out when `deadline` passed), a line longer than
// `max_bytes` (std::errc::message_size) or one that is not UTF-8
// (std::errc::illegal_byte_sequence).
inline constexpr std::size_t ipc_read_buffer_bytes = 8192;
kr::core::Result<std::optional<std::string>> read_ipc_line(
    kr::core::platform::Connection& conn, kr::core::platform::Deadline deadline,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Compact JSON and a line feed.
kr::core::Result<std::string> ipc_request_line(const IpcRequest& request);
kr::core::Result<std::string> ipc_response_line(const IpcResponse& response);

// Reading a line; the error message is the JSON reader's. A request needs
// `id` and `method`, takes a missing `params` as null, ignores unknown keys
// and refuses a key given twice. A reply needs `id`, takes a missing or null
// `result` as null and a missing or null `error` as none.
kr::core::Result<IpcRequest> parse_ipc_request(std::string_view line);
kr::core::Result<IpcResponse> parse_ipc_response(std::string_view line);

// One monitor inside `EngineStatus`, keys in this order.
struct MonitorStatus {
  std::string id;  // as in MonitorInfo
  std::string name;
  std::int32_t x = 0, y = 0;  // top-left corner in virtual-screen pixels
  std::uint32_t w = 0, h = 0;
  std::uint32_t refresh_hz = 60;
  bool primary = false;
  std::optional<std::string> wallpaper_id;  // written as null when none
  std::string state;                        // the surface's state text
  bool hdr_supported = false;
  bool hdr_active = false;

  friend bool operator==(const MonitorStatus&, const MonitorStatus&) = default;
};

// The result of "status", keys in this order. `pausedUntilMs` and
// `policyNote` are left out when absent; `activeRule` is written as null.
struct EngineStatus {
  std::string version;
  bool paused = false;
  std::optional<std::uint64_t> paused_until_ms;  // Unix ms, only while a timed pause runs
  std::optional<std::string> active_rule;
  bool audio_active = false;
  bool icons_hidden = false;
  std::optional<std::string> policy_note;
  std::vector<MonitorStatus> monitors;

  friend bool operator==(const EngineStatus&, const EngineStatus&) = default;
};

// The result of "spectrum": 16 bands from low to high frequency and four
// levels, each 0 to 1. A level that is not finite is written as null, and
// then the record does not read back.
struct AudioSpectrum {
  std::array<float, 16> bands{};
  float bass = 0;    // mean of bands 0-3
  float mid = 0;     // mean of bands 4-9
  float treble = 0;  // mean of bands 10-15
  float peak = 0;    // the highest band

  friend bool operator==(const AudioSpectrum&, const AudioSpectrum&) = default;
};

// The records as generic values (for `result`) and back. Reading needs
// `version`, `paused` and `monitors` of a status (missing `audioActive` and
// `iconsHidden` read as false) and every key of a monitor but `wallpaperId`,
// `hdrSupported` and `hdrActive`; a spectrum needs all five keys, exactly 16
// bands and numbers throughout. Unknown keys are skipped, repeated ones refused.
kr::core::Result<kr::core::json::Value> engine_status_value(const EngineStatus& status);
kr::core::Result<EngineStatus> engine_status_from_value(const kr::core::json::Value& value);
kr::core::Result<kr::core::json::Value> audio_spectrum_value(const AudioSpectrum& spectrum);
kr::core::Result<AudioSpectrum> audio_spectrum_from_value(const kr::core::json::Value& value);

// Field codecs of AudioSpectrum: a level is a number, written as null when
// it is not finite; the bands are exactly 16 such numbers.
struct SpectrumLevelCodec {
  static bool read(kr::core::json::Reader& in, float& out);
  static bool write(kr::core::json::Writer& w, float v);
};
struct SpectrumBandsCodec {
  static bool read(kr::core::json::Reader& in, std::array<float, 16>& out);
  static bool write(kr::core::json::Writer& w, const std::array<float, 16>& v);
};

// Parameters, as the engine reads them from `params`.
//
// "mute" `muted` and "pause" `paused`: the boolean, or nullopt (missing or
// not a boolean: the engine toggles).
std::optional<bool> ipc_bool_param(const kr::core::json::Value& params, std::string_view key);
// "pause" `minutes`: a non-negative integer, saturated to 4294967295; 0 for
// anything else (missing, null, negative, fractional, not a number).
std::uint32_t ipc_pause_minutes(const kr::core::json::Value& params);

// "taskbar": each part is nullopt when missing, mistyped or invalid, and
// then leaves that part of the look unchanged.
struct TaskbarParams {
  // A style name (the model's names and aliases), or an object whose one key
  // is such a name with a null value.
  std::optional<kr::core::TaskbarStyle> style;
  std::optional<std::string> color;  // any string
  std::optional<float> opacity;      // any number, as f32 clamped to 0..1
};
TaskbarParams ipc_taskbar_params(const kr::core::json::Value& params);

}  // namespace kr::engine

namespace kr::core::json {
template <>
struct Describe<kr::engine::IpcRequest> {
  static constexpr std::string_view name = "IpcRequest";
  static constexpr auto fields = std::tuple{
      field("id", &kr::engine::IpcRequest::id).required(),
      field("method", &kr::engine::IpcRequest::method).required(),
      field("params", &kr::engine::IpcRequest::params),
  };
};
template <>
struct Describe<kr::engine::IpcResponse> {
  static constexpr std::string_view name = "IpcResponse";
  static constexpr auto fields = std::tuple{
      field("id", &kr::engine::IpcResponse::id).required(),
      field("result", &kr::engine::IpcResponse::result),
      field("error", &kr::engine::IpcResponse::error),
  };
};
template <>
struct Describe<kr::engine::MonitorStatus> {
  using M = kr::engine::MonitorStatus;
  static constexpr std::string_view name = "MonitorStatus";
  static constexpr auto fields = std::tuple{
      field("id", &M::id).required(),
      field("name", &M::name).required(),
      field("x", &M::x).required(),
      field("y", &M::y).required(),
      field("w", &M::w).required(),
      field("h", &M::h).required(),
      field("refreshHz", &M::refresh_hz).required(),
      field("primary", &M::primary).required(),
      field("wallpaperId", &M::wallpaper_id).null_when_empty(),
      field("state", &M::state).required(),
      field("hdrSupported", &M::hdr_supported),
      field("hdrActive", &M::hdr_active),
  };
};
template <>
struct Describe<kr::engine::EngineStatus> {
  using S = kr::engine::EngineStatus;
  static constexpr std::string_view name = "EngineStatus";
  static constexpr auto fields = std::tuple{
      field("version", &S::version).required(),    field("paused", &S::paused).required(),
      field("pausedUntilMs", &S::paused_until_ms), field("activeRule", &S::active_rule).null_when_empty(),
      field("audioActive", &S::audio_active),      field("iconsHidden", &S::icons_hidden),
      field("policyNote", &S::policy_note),        field("monitors", &S::monitors).required(),
  };
};
template <>
struct Describe<kr::engine::AudioSpectrum> {
  using A = kr::engine::AudioSpectrum;
  using Level = kr::engine::SpectrumLevelCodec;
  static constexpr std::string_view name = "AudioSpectrum";
  static constexpr auto fields = std::tuple{
      field("bands", &A::bands).with<kr::engine::SpectrumBandsCodec>().required(),
      field("bass", &A::bass).with<Level>().required(),
      field("mid", &A::mid).with<Level>().required(),
      field("treble", &A::treble).with<Level>().required(),
      field("peak", &A::peak).with<Level>().required(),
  };
};
}  // namespace kr::core::json
