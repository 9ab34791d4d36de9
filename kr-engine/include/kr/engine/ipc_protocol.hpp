#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/error.hpp"
#include "kr/core/json.hpp"
#include "kr/engine/platform/local_socket.hpp"

// What both ends of the control channel agree on: one connection per
// request, one compact JSON line each way (`IpcRequest` out, `IpcResponse`
// back), the method table, the status and spectrum records, the failure
// texts and the UI's time-outs.
namespace kr::engine {

inline constexpr std::string_view engine_socket_name = "korvendal-engine.sock";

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
inline constexpr milliseconds ping_first_probe{800};  // ensure_engine's first probe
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
    platform::Connection& conn, platform::Deadline deadline,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Compact JSON and a line feed.
kr::core::Result<std::string> ipc_request_line(const IpcRequest& request);
std::string ipc_response_line(const IpcResponse& response);

// Reading a line; the error message is the JSON reader's. A request needs
// `id` and `method`, takes a missing `params` as null, ignores unknown keys
// and refuses a key given twice. A reply needs `id`, takes a missing or null
// `result` as null and a missing or null `error` as none.
kr::core::Result<IpcRequest> parse_ipc_request(std::string_view line);
kr::core::Result<IpcResponse> parse_ipc_response(std::string_view line);

}  // namespace kr::engine
