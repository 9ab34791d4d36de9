#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/net.hpp"

// The LAN share: a phone on the same network opens a page and downloads one
// wallpaper from this PC, behind a token URL, for fifteen minutes.
//
// The server is written here rather than on the HTTP server library: its
// answers are fixed byte for byte (the 404 answer has exactly three header
// lines, HEAD and POST get the GET answer with its body, the query string is
// part of the path that is compared, a request line that is not UTF-8 gets
// no answer at all), and the library adds headers of its own, splits the
// query and treats methods by their meaning.
//
// Beyond what a phone needs, the server keeps itself small and well-behaved:
// it listens on the LAN address only (127.0.0.1 when none is found), serves
// at most `kLanPushMaxConnections` connections at once and closes the rest at
// once, bounds the request line and the headers it drains, compares the token
// in constant time and, after its answer, ends its sending half and reads what
// the phone still sends, so that closing never resets a download in flight.
namespace kr::app {

// The reply of start_lan_push.
struct LanPushInfo {
  std::string share_url;
  std::string file_url;
  std::string lan_ip;
  std::string token;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string title;

  friend bool operator==(const LanPushInfo&, const LanPushInfo&) = default;
};

// Compact JSON with the keys shareUrl, fileUrl, lanIp, token, fileName,
// fileSize, title in that order.
std::string write_lan_push_info_json(const LanPushInfo& info);

// What every connection of one share serves.
struct LanShare {
  std::filesystem::path path;
  std::string file_name;
  std::string title;
  std::string token;
  std::uint64_t file_size = 0;
};

// Where detect_lan_ipv4 points its probe (nothing is sent to them): a private
// address first, then a public one.
struct LanProbeTargets {
  std::string private_ipv4 = "192.168.1.1";
  std::string public_ipv4;  // the build's setting, see lan_push.cpp
  std::uint16_t port = 80;

  LanProbeTargets();
};

struct LanPushOptions {
  LanProbeTargets probe;
  std::chrono::milliseconds lifetime = std::chrono::seconds(900);
};

inline constexpr std::size_t kLanPushMaxConnections = 16;
inline constexpr std::size_t kLanPushMaxRequestLine = 8 * 1024;
inline constexpr std::size_t kLanPushMaxHeaderBytes = 16 * 1024;
inline constexpr std::size_t kLanPushPieceBytes = 64 * 1024;
inline constexpr auto kLanPushIdleWait = std::chrono::milliseconds(80);

// start_lan_push: picks the item's file (its media, else its thumbnail, else
// a package written into the storage folder's "exports"), stops the share
// that runs, and starts a new one. Errors are the user-facing texts.
kr::core::Result<LanPushInfo> start_lan_push(std::string_view wallpaper_id, const LanPushOptions& options = {});

// The command's reply: the LanPushInfo JSON, or the error text; a body that
// ends abnormally is "启动局域网推送异常: {}".
kr::core::Result<std::string> start_lan_push_reply(std::string_view wallpaper_id, const LanPushOptions& options = {});

// Tells the running share, if any, to stop. Running downloads finish.
void stop_active_lan_push();

// stop_lan_push: the command's reply, always JSON null.
std::string stop_lan_push();

// The PC's LAN IPv4 address as the system would send from it, else
// "127.0.0.1".
std::string detect_lan_ipv4(const LanProbeTargets& targets = {});
// The same decision over a probe that is already open.
std::string detect_lan_ipv4(kr::core::platform::UdpProbe& probe, const LanProbeTargets& targets);

// What the accept loop saw; for tests and benchmarks.
struct LanPushLoopCounters {
  std::atomic<std::uint64_t> idle_wakeups{0};  // waits that ended with no connection
  std::atomic<std::uint64_t> accepted{0};      // connections handed to a thread
  std::atomic<std::uint64_t> refused{0};       // closed at once: too many at once
};

// Body of the accept thread: serves until `stop` is set or `lifetime` has
// passed (a monotonic clock), then closes the listener. Connection threads
// that still run finish their work.
void lan_push_accept_loop(LanShare share, std::unique_ptr<kr::core::platform::TcpListener> listener,
                          std::shared_ptr<std::atomic<bool>> stop,
                          std::chrono::milliseconds lifetime = std::chrono::seconds(900),
                          LanPushLoopCounters* counters = nullptr);

// Body of a connection thread: one request, one answer, then the close.
void handle_lan_push_connection(const LanShare& share, kr::core::platform::TcpStream& connection);

// The share's server threads (accept and connection threads) alive now.
std::size_t lan_push_live_threads();

// "&", "<", ">" and the double quote as character references, in that order.
std::string html_escape(std::string_view text);

// "12.3 MB" from 1 MiB on, else whole KiB, at least "1 KB".
std::string lan_push_size_text(std::uint64_t file_size);

// The name offered for saving: ASCII letters, digits, "-", "." and "_"
// kept, every other character "_"; "korvendal-media" for an empty name.
std::string lan_push_download_name(std::string_view file_name);

// The content type by the name's ending, compared lower-cased.
std::string_view lan_push_content_type(std::string_view file_name);

// The share page (HTML) for the share.
std::string lan_push_page(const LanShare& share);

// The exact answer for any request that is not ours.
inline constexpr std::string_view kLanPushNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace kr::app
