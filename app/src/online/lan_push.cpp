/*
 * Shares one wallpaper over plain HTTP on the LAN for a limited time, under a random token.
 * Starting a share picks the file, stops the previous share, opens a listener and leaves it to a
 * detached accept thread. That thread gives each connection a detached thread of its own, which
 * reads one request and answers with the page, the file or a not-found reply. Each thread holds
 * its own copy of the share. A stop flag in the share slot links starting and stopping; it ends
 * the accepting, while connections already being served run on.
 */
#include "kr/app/online/lan_push.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "kr/app/commands/as_task.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/library.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/uuid.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

// Any routable address serves: connecting a UDP socket towards it sends
// nothing and only makes the system pick the interface it would use.
#ifndef KR_LAN_PROBE_PUBLIC_IPV4
#define KR_LAN_PROBE_PUBLIC_IPV4 "1.1.1.1"
#endif

namespace kr::app {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr::core::fail;
using kr::core::Result;
using Clock = std::chrono::steady_clock;
namespace net = kr::core::platform;

// The public target comes from the macro above, so a build can choose another address.
LanProbeTargets::LanProbeTargets() : public_ipv4(KR_LAN_PROBE_PUBLIC_IPV4) {}

namespace {

// The share slot: the stop flag of the running share, or nothing.
struct ShareSlot {
  // Guards the pointer below; the flag itself is atomic and is read by the accept thread without
  // this lock.
  std::mutex mutex;
  // Shared with the accept thread, so the flag outlives whichever side lets go first.
  std::shared_ptr<std::atomic<bool>> stop;
};

ShareSlot& share_slot() {
  static ShareSlot slot;
  return slot;
}

// Connection threads alive (the cap counts them) and accept threads alive.
std::atomic<std::size_t> live_connections{0};
std::atomic<std::size_t> live_accept_threads{0};

constexpr auto kReadTimeout = 5s;
// Both limits apply to a single read or write, so a large download may take far longer than this
// in all.
constexpr auto kWriteTimeout = 30s;
// Each read is bounded by the read time-out alone.
constexpr net::Deadline kNoDeadline = net::Deadline::max();
// What the server still reads after its answer, waiting for the peer to close.
constexpr std::size_t kMaxTrailingBytes = 1024 * 1024;

// A version 4 UUID has 32 hex digits without its dashes, and the first 10 are kept. The fixed
// version digit is the 13th, so all 10 are random, which gives 40 bits.
std::string new_share_token() {
  std::string hex;
  for (char c : kr::core::new_uuid_v4())
    if (c != '-') hex.push_back(c);
  hex.resize(10);
  return hex;
}

// `path` is `prefix` followed by the token; the token part is compared in
// constant time, so answer times tell nothing about a guess.
bool is_token_path(std::string_view path, std::string_view prefix, std::string_view token) {
  if (!path.starts_with(prefix)) return false;
  const std::string_view rest = path.substr(prefix.size());
  // CRYPTO_memcmp needs equal lengths, so the sizes are compared first. A path with a query after
  // the token is longer and does not match.
  return rest.size() == token.size() && CRYPTO_memcmp(rest.data(), token.data(), token.size()) == 0;
}

// The library id as one file name: separators would reach outside "exports".
std::string package_file_name(std::string_view id) {
  // An id such as a/b becomes a_b.krp, a single name inside the directory.
  std::string name(id);
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\\', '_');
  return name + ".krp";
}

// Prefers the wallpaper file, then its thumbnail, and builds a package only when neither is a
// regular file. The error_code overloads turn a failed lookup into "not a file", so the next
// choice is tried instead of throwing.
Result<fs::path> choose_share_file(const kr::core::WallpaperItem& item,
                                   const std::optional<std::string>& wallpaper_dir) {
  std::error_code ec;
  if (!item.path.empty() && fs::is_regular_file(item.path, ec)) return item.path;
  if (item.thumbnail && !item.thumbnail->empty() && fs::is_regular_file(*item.thumbnail, ec)) {
    return *item.thumbnail;
  }
  const fs::path storage = kr::core::wallpaper_storage_dir(wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(storage);
  const fs::path out = storage / "exports" / kr::core::path_from_utf8(package_file_name(item.id));
  if (auto written = kr::core::write_krp_package(item, out); !written) {
    return std::unexpected(written.error());
  }
  return out;
}

// The name ends up in JSON and in a UTF-8 page, so one that is empty or not valid UTF-8 is
// replaced.
std::string share_file_name(const fs::path& path) {
  std::string name = kr::core::utf8_from_path(path.filename());
  if (name.empty() || !kr::core::is_valid_utf8(name)) return "wallpaper.krp";
  return name;
}

// The request line: bytes up to and including the first line feed, or all
// of them when the stream ends first. `rest` holds what arrived after it.
struct RequestLine {
  std::string line;
  // False when the peer ended its stream first; then there are no headers left to read.
  bool ended_by_newline = false;
  std::string rest;
};

// Gives nothing on a read error or when the buffer fills without a line feed. The buffer size is
// therefore the limit on the line.
std::optional<RequestLine> read_request_line(net::TcpStream& c) {
  std::string buffer(kLanPushMaxRequestLine, '\0');
  std::size_t have = 0;
  while (have < buffer.size()) {
    auto n = c.read_some(std::span<char>(buffer.data() + have, buffer.size() - have), kNoDeadline);
    if (!n) return std::nullopt;
    // The peer has finished sending, so what came so far is taken as the whole line and can still
    // be answered.
    if (*n == 0) return RequestLine{buffer.substr(0, have), false, {}};
    // Earlier bytes held no line feed, so the search starts at the new ones. Comparing with have
    // afterwards rules out both npos and a hit beyond the received bytes.
    const std::size_t lf = buffer.find('\n', have);
    have += *n;
    // For "GET /x", CR, LF and "Host", lf is 7 and have is 12: the line gets 8 bytes and rest gets
    // the remaining 4.
    if (lf < have) return RequestLine{buffer.substr(0, lf + 1), true, buffer.substr(lf + 1, have - lf - 1)};
  }
  return std::nullopt;  // longer than any request line we serve
}

// Finds the empty line that ends the headers; carriage returns are ignored.
class HeaderEnd {
 public:
  // The state is kept between calls, so an empty line split over two reads is still found. Bytes
  // after it are ignored.
  bool feed(std::string_view bytes) {
    for (char b : bytes) {
      if (b == '\n') {
        if (at_line_start_) return true;
        at_line_start_ = true;
      } else if (b != '\r') {
        at_line_start_ = false;
      }
    }
    return false;
  }

 private:
  bool at_line_start_ = true;  // the request line ended with its line feed
};

// Reads the headers away (bounded), so that the peer's data is not left
// unread when the connection closes.
void drain_headers(net::TcpStream& c, std::string_view already) {
  // The bytes that came along with the request line are looked at first; they may already hold the
  // end of the headers, and another read would then wait for nothing.
  HeaderEnd end;
  if (end.feed(already)) return;
  std::size_t total = already.size();
  char buffer[4096];
  while (total < kLanPushMaxHeaderBytes) {
    // The bytes already received count towards the limit, and the last read is cut down so that
    // the total never passes it.
    const std::size_t want = std::min(sizeof buffer, kLanPushMaxHeaderBytes - total);
    auto n = c.read_some(std::span<char>(buffer, want), kNoDeadline);
    if (!n || *n == 0) return;
    total += *n;
    if (end.feed(std::string_view(buffer, *n))) return;
  }
}

// After our answer and half-close: reads until the peer closes (bounded).
void drain_until_closed(net::TcpStream& c) {
  char buffer[4096];
  std::size_t total = 0;
  while (total < kMaxTrailingBytes) {
    auto n = c.read_some(buffer, kNoDeadline);
    if (!n || *n == 0) return;
    total += *n;
  }
}

// Content-Length is counted in bytes of UTF-8, not characters, which is what page.size() gives.
bool answer_page(const LanShare& share, net::TcpStream& c) {
  const std::string page = lan_push_page(share);
  std::string answer = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      page.size());
  answer += page;
  return c.write_all(answer).has_value();
}

bool answer_file(const LanShare& share, net::TcpStream& c) {
  std::ifstream in(share.path, std::ios::binary);
  // The file can vanish while the share is running; the peer then gets the same answer as for a
  // wrong path.
  if (!in) return c.write_all(kLanPushNotFound).has_value();
  // The length is measured for each download rather than taken from share.file_size, because the
  // file may have changed since the share began.
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  // A failed tellg gives -1, which is announced as length 0.
  const std::uint64_t length = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  in.clear();
  in.seekg(0, std::ios::beg);
  // The download name has been reduced to plain ASCII letters, digits and a few signs, so no quote
  // or line break from the file name can get into this header.
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nContent-Disposition: attachment; "
      "filename=\"{}\"\r\nConnection: close\r\n\r\n",
      lan_push_content_type(share.file_name), length, lan_push_download_name(share.file_name));
  if (!c.write_all(head)) return false;
  // Never more than announced, should the file grow meanwhile.
  std::vector<char> piece(kLanPushPieceBytes);
  std::uint64_t left = length;
  while (left > 0) {
    // Asks for one piece or for what is left, whichever is smaller. If the file shrank meanwhile,
    // the loop ends early.
    in.read(piece.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), left)));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (!c.write_all(std::string_view(piece.data(), got))) return false;
    left -= got;
    // Reaching the end of the file marks the stream as failed although gcount bytes were read, so
    // this is tested after they have been sent.
    if (!in) break;
  }
  return true;
}

// Counts a server thread while it lives.
class LiveThread {
 public:
  explicit LiveThread(std::atomic<std::size_t>& counter) : counter_(counter) {}
  ~LiveThread() { counter_.fetch_sub(1); }
  LiveThread(const LiveThread&) = delete;
  LiveThread& operator=(const LiveThread&) = delete;

 private:
  std::atomic<std::size_t>& counter_;
};

// The counters are optional: a null pointer makes this do nothing.
void count(std::atomic<std::uint64_t> LanPushLoopCounters::*which, LanPushLoopCounters* counters) {
  if (counters != nullptr) (counters->*which).fetch_add(1);
}

// Hands the connection to a thread of its own, unless the cap is reached.
void serve_on_new_thread(const LanShare& share, std::unique_ptr<net::TcpStream> connection,
                         LanPushLoopCounters* counters) {
  // Takes a place first and gives it back if there was none, so two callers cannot both take the
  // last one. fetch_add returns the old value: with a cap of 8, an old value of 7 is served and 8
  // is refused. The count spans shares, so connections left from a stopped one still use places.
  if (live_connections.fetch_add(1) >= kLanPushMaxConnections) {
    live_connections.fetch_sub(1);
    count(&LanPushLoopCounters::refused, counters);
    return;  // closed here
  }
  try {
    // The share is copied because this thread can outlive the accept loop that owns the original.
    std::thread([share, connection = std::move(connection)]() mutable {
      const LiveThread live(live_connections);
      kr::core::platform::set_current_thread_name("kr-lan-conn");
      handle_lan_push_connection(share, *connection);
      // Closes the connection before live is destroyed. Left to the lambda's own destruction, it
      // would close after the thread had stopped being counted.
      connection.reset();
    }).detach();
    count(&LanPushLoopCounters::accepted, counters);
  } catch (const std::system_error&) {
    live_connections.fetch_sub(1);  // no thread: the connection closes unanswered
  }
}

}  // namespace

std::string write_lan_push_info_json(const LanPushInfo& info) {
  kr::core::json::Value v = kr::core::json::Value::object();
  v["shareUrl"] = info.share_url;
  v["fileUrl"] = info.file_url;
  v["lanIp"] = info.lan_ip;
  v["token"] = info.token;
  v["fileName"] = info.file_name;
  v["fileSize"] = info.file_size;
  v["title"] = info.title;
  return kr::core::json::write_compact(v);
}

// Fit for text and for attributes in double quotes, the two places lan_push_page uses it. Single
// quotes pass unchanged, so the result must not go into a single-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Sizes are in units of 1024: 1572864 bytes give 1.5 MB and 1048575 give 1023 KB. Anything under 1
// KB, even 0, shows as 1 KB.
std::string lan_push_size_text(std::uint64_t file_size) {
  if (file_size >= 1024 * 1024) {
    return fmt::format("{:.1f} MB", static_cast<double>(file_size) / (1024.0 * 1024.0));
  }
  return fmt::format("{} KB", std::max<std::uint64_t>(file_size / 1024, 1));
}

// Each character that is not kept becomes one underscore, however many bytes it has: a three-byte
// character followed by a space and a.mp4 gives __a.mp4. Stepping by the character length is what
// avoids one underscore per byte.
std::string lan_push_download_name(std::string_view file_name) {
  std::string out;
  for (std::size_t i = 0; i < file_name.size();) {
    const std::size_t len = kr::core::utf8_char_length(file_name, i);
    const char c = file_name[i];
    const bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                   c == '-' || c == '.' || c == '_');
    out.push_back(keep ? c : '_');
    i += len;
  }
  return out.empty() ? "korvendal-media" : out;
}

// Goes by the ending alone, in either case, and never looks into the file. Packages and names
// without a known ending get the general binary type. The result refers to static text, so it
// outlives the argument.
std::string_view lan_push_content_type(std::string_view file_name) {
  struct Ending {
    std::string_view ending;
    std::string_view type;
  };
  static constexpr Ending kTypes[] = {
      {".mp4", "video/mp4"},        {".m4v", "video/mp4"},       {".webm", "video/webm"},
      {".mkv", "video/x-matroska"}, {".mov", "video/quicktime"}, {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},     {".webp", "image/webp"},
  };
  const std::string lower = kr::core::to_lower_unicode(file_name);
  for (const Ending& e : kTypes)
    if (std::string_view(lower).ends_with(e.ending)) return e.type;
  return "application/octet-stream";
}

std::string lan_push_page(const LanShare& share) {
  const std::string title = html_escape(share.title);
  const std::string name = html_escape(share.file_name);
  std::string page;
  // The name is counted twice because it appears in the text and in the download attribute. This
  // is only a size hint; a longer page still works.
  page.reserve(1600 + title.size() + 2 * name.size());
  page +=
      "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>Korvendal 手机壁纸接收</title><style>"
      "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "background:#0b1220;color:#eef2ff;font-family:system-ui,ui-sans-serif,sans-serif;padding:20px;"
      "box-sizing:border-box}"
      ".card{max-width:420px;width:100%;background:#131c2e;border:1px solid rgba(56,189,248,.35);"
      "border-radius:18px;padding:24px;box-shadow:0 16px 40px rgba(0,0,0,.45)}"
      "h1{margin:0 0 8px;font-size:20px}"
      "p{margin:6px 0;color:#94a3b8;font-size:14px;line-height:1.6}"
      ".btn{display:block;margin-top:18px;text-align:center;background:#0284c7;color:#fff;"
      "text-decoration:none;font-weight:700;padding:13px 16px;border-radius:12px;font-size:15px}"
      ".meta{margin-top:12px;padding:10px 12px;background:#0b1220;border-radius:10px;font-size:12.5px;"
      "color:#cbd5e1;word-break:break-all}"
      "</style></head><body><div class=\"card\"><h1>Korvendal 局域网壁纸推送</h1>"
      "<p>来自同一 Wi-Fi 下的电脑端，全程局域网直传，不消耗流量。</p><div class=\"meta\"><strong>";
  page += title;
  page += "</strong><br>文件：";
  page += name;
  page += "（";
  page += lan_push_size_text(share.file_size);
  // The link has no host, so it leads back to whatever address and port the phone used. The token
  // needs no escaping, being hex digits.
  page += "）</div><a class=\"btn\" href=\"/file/";
  page += share.token;
  page += "\" download=\"";
  page += name;
  page +=
      "\">立即保存到手机</a><p style=\"margin-top:14px;font-size:12px\">"
      "提示：下载后可在手机相册或 Korvendal 移动版中一键设为动态 / 静态壁纸。</p></div></body></html>";
  return page;
}

std::string detect_lan_ipv4(net::UdpProbe& probe, const LanProbeTargets& targets) {
  static constexpr std::string_view kLoopback = "127.0.0.1";
  if (!probe.connect(targets.private_ipv4, targets.port) && !probe.connect(targets.public_ipv4, targets.port)) {
    return std::string(kLoopback);
  }
  auto local = probe.local_address();
  if (!local || !local->ipv4 || local->text.starts_with("127.")) return std::string(kLoopback);
  return local->text;
}

std::string detect_lan_ipv4(const LanProbeTargets& targets) {
  auto probe = net::open_udp_probe();
  // Without a probe the answer is the same as with no LAN address found.
  if (!probe) return "127.0.0.1";
  return detect_lan_ipv4(**probe, targets);
}

// Serves a single request and never keeps the connection for another. The time-outs must be set
// first, because the reads below have no deadline of their own.
void handle_lan_push_connection(const LanShare& share, net::TcpStream& connection) {
  if (!connection.set_timeouts(kReadTimeout, kWriteTimeout)) return;
  auto request = read_request_line(connection);
  // A read error, an overlong line or invalid UTF-8 ends the connection without an answer.
  if (!request || !kr::core::is_valid_utf8(request->line)) return;
  if (request->ended_by_newline) drain_headers(connection, request->rest);

  // The method is not looked at; the path is the second word, query included.
  const auto words = kr::core::split_white_space(request->line);
  // The view points into words, which must stay alive as long as path is used. With fewer than two
  // words the path is empty and falls through to the not-found answer.
  const std::string_view path = words.size() >= 2 ? words[1] : std::string_view();
  bool answered = false;
  if (is_token_path(path, "/share/", share.token)) {
    answered = answer_page(share, connection);
  } else if (is_token_path(path, "/file/", share.token)) {
    answered = answer_file(share, connection);
  } else {
    answered = connection.write_all(kLanPushNotFound).has_value();
  }
  // After a failed write there is nothing to wait for. Otherwise the half-close tells the peer
  // that the answer is complete, while its remaining bytes are still read.
  if (!answered) return;
  (void)connection.shutdown_write();
  drain_until_closed(connection);
}

void lan_push_accept_loop(LanShare share, std::unique_ptr<net::TcpListener> listener,
                          std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds lifetime,
                          LanPushLoopCounters* counters) {
  // Waiting on the listener (80 ms at a time) rather than sleeping between
  // tries takes a phone's connection at once and still sees a stop in time.
  const auto deadline = Clock::now() + lifetime;
  while (!stop->load()) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // The last wait is shortened to the time left, so the share does not run on by a full idle
    // wait.
    const auto wait = std::min<Clock::duration>(kLanPushIdleWait, deadline - now);
    // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline.
    auto connection = listener->accept(std::chrono::ceil<std::chrono::milliseconds>(wait));
    // A failed accept ends the share, while a null connection only means that the wait ran out.
    if (!connection) break;
    if (!*connection) {
      count(&LanPushLoopCounters::idle_wakeups, counters);
      continue;
    }
    serve_on_new_thread(share, std::move(*connection), counters);
  }
  // Closes the port as the loop ends; connection threads hold their own streams and carry on.
  listener.reset();
}

// The two counters are read one after the other, so the sum is not a single snapshot while threads
// come and go.
std::size_t lan_push_live_threads() { return live_connections.load() + live_accept_threads.load(); }

// Empties the slot under the lock and sets the flag afterwards, so a second call finds nothing to
// do. It does not wait: the accept loop notices at its next check, within about one idle wait.
void stop_active_lan_push() {
  std::shared_ptr<std::atomic<bool>> stop;
  {
    const std::lock_guard lock(share_slot().mutex);
    stop = std::move(share_slot().stop);
  }
  if (stop) stop->store(true);
}

// Returns the JSON text for null, whether or not a share was running.
std::string stop_lan_push() {
  stop_active_lan_push();
  return "null";
}

Result<LanPushInfo> start_lan_push(std::string_view wallpaper_id, const LanPushOptions& options) {
  const kr::core::Config config = kr::core::load_config_locked();
  const kr::core::WallpaperItem* found = kr::core::find_wallpaper(config.wallpapers, wallpaper_id);
  if (found == nullptr) return fail("找不到指定的壁纸条目");
  // Copied out, since found only points into the local config.
  const kr::core::WallpaperItem item = *found;

  auto chosen = choose_share_file(item, config.settings.wallpaper_dir);
  if (!chosen) return std::unexpected(chosen.error());
  const fs::path path = std::move(*chosen);
  std::error_code ec;
  if (!fs::exists(path, ec)) return fail("待推送的壁纸文件不存在: " + kr::core::utf8_from_path(path));
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return fail("读取壁纸文件失败: " + ec.message());

  // Filled by position, so the values must keep the order of the fields in LanShare.
  LanShare share{path, share_file_name(path), item.title, new_share_token(), size};

  // Done only once the new file is known to be usable, so an unknown id or unreadable file leaves
  // the running share alone. A failure from here on leaves no share.
  stop_active_lan_push();

  // Listening on the LAN address alone keeps the share off other networks
  // this PC is on (and off every one when no LAN address is found).
  const std::string lan_ip = detect_lan_ipv4(options.probe);
  auto listener = net::listen_tcp(lan_ip, 128);
  if (!listener) return fail("启动局域网推送端口失败: " + listener.error().message);
  if (auto r = (*listener)->set_non_blocking(); !r) return fail("配置局域网监听失败: " + r.error().message);
  // No port was passed to listen_tcp, so the one in use is asked for before the URLs can be
  // written.
  auto port = (*listener)->port();
  if (!port) return fail("读取局域网端口失败: " + port.error().message);

  // Filled in before the thread starts, because share is moved into it.
  LanPushInfo info;
  info.share_url = fmt::format("http://{}:{}/share/{}", lan_ip, *port, share.token);
  info.file_url = fmt::format("http://{}:{}/file/{}", lan_ip, *port, share.token);
  info.lan_ip = lan_ip;
  info.token = share.token;
  info.file_name = share.file_name;
  info.file_size = size;
  info.title = share.title;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread exists, so lan_push_live_threads also sees one that has not begun to
  // run.
  live_accept_threads.fetch_add(1);
  try {
    std::thread([share = std::move(share), listener = std::move(*listener), stop,
                 lifetime = options.lifetime]() mutable {
      const LiveThread live(live_accept_threads);
      kr::core::platform::set_current_thread_name("kr-lan-push");
      lan_push_accept_loop(std::move(share), std::move(listener), stop, lifetime);
    }).detach();
  } catch (...) {
    // No thread means no LiveThread to lower the count, so it is taken back here before the
    // exception goes on.
    live_accept_threads.fetch_sub(1);
    throw;
  }
  {
    const std::lock_guard lock(share_slot().mutex);
    // The slot is filled only once the thread exists, so a failed start leaves no flag without a
    // loop behind it.
    share_slot().stop = std::move(stop);
  }
  return info;
}

// Same as start_lan_push, but with the result as JSON text; an error from it is passed on with its
// message unchanged into as_task.
Result<std::string> start_lan_push_reply(std::string_view wallpaper_id, const LanPushOptions& options) {
  return as_task("启动局域网推送异常: ", [&]() -> Result<std::string> {
    auto info = start_lan_push(wallpaper_id, options);
    if (!info) return std::unexpected(info.error());
    return write_lan_push_info_json(*info);
  });
}

}  // namespace kr::app
