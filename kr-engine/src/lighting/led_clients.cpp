// The three lighting senders and what they share: the TCP connection with
// its time-outs, the small HTTP/1.1 client and the webhook address reader.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "kr/core/json/json.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/net.hpp"
#include "kr/engine/lighting/led_sync.hpp"

#ifndef KR_LIGHTING_CONTACT
// The build may define its own contact; this value applies only when it does not. It is sent in
// razer_registration_body.
#define KR_LIGHTING_CONTACT "https://qova.example"
#endif

namespace kr::engine {

namespace {

using namespace std::chrono_literals;
using kr::core::fail;
using kr::core::Result;
using kr::core::Rgb;
using kr::core::json::Value;
using kr::core::platform::TcpStream;
using SteadyClock = std::chrono::steady_clock;

// Each time-out is used twice, once for connecting and once, counted afresh, for the reply, so the
// two waits of an exchange can add up to double the value.
constexpr auto openrgb_timeout = 450ms;
constexpr auto http_timeout = 600ms;
// More than any lighting service answers; a peer sending more is cut off.
constexpr std::size_t max_reply_bytes = 64 * 1024;
// Limits the buffer allocated from a length the server sends.
constexpr std::size_t max_openrgb_data = 4096;
constexpr std::uint32_t max_openrgb_controllers = 32;

constexpr std::uint32_t openrgb_request_controller_count = 0;
constexpr std::uint32_t openrgb_update_leds = 1050;
constexpr std::uint32_t openrgb_set_client_name = 50;
// The same number of colours goes to each controller; its LED count is not asked for.
constexpr std::uint16_t openrgb_colour_count = 64;

constexpr std::string_view razer_uri_key = "\"uri\"";
constexpr std::array<std::string_view, 4> razer_effect_devices{"keyboard", "mouse", "chromalink", "headset"};

Result<std::unique_ptr<TcpStream>> led_tcp_connect(std::string_view host, std::uint16_t port,
                                                   std::chrono::milliseconds timeout) {
  auto stream = kr::core::platform::connect_tcp(kr::core::trim_white_space(host), port, timeout);
  if (stream) return std::move(*stream);
  using Stage = kr::core::platform::ConnectFailure::Stage;
  // Separate texts tell a failed lookup from one that gave no address and from a refused or
  // timed-out connection. The host is trimmed for connecting, but the messages show it as it was
  // passed in.
  switch (stream.error().stage) {
    case Stage::resolve:
      return fail(fmt::format("解析地址 {}:{} 失败: {}", host, port, stream.error().system_text));
    case Stage::no_address:
      return fail(fmt::format("无法解析主机 {}:{}", host, port));
    case Stage::connect:
      break;
  }
  return fail(fmt::format("连接 {}:{} 失败: {}", host, port, stream.error().system_text));
}

// Fills `buffer` from the stream by `deadline`; what was read when it fails.
Result<void> read_exact(TcpStream& stream, std::span<char> buffer, SteadyClock::time_point deadline) {
  while (!buffer.empty()) {
    // One read may bring only part of the data, so the span shrinks by what arrived until nothing
    // is left. Zero bytes means the peer closed, which is an error here because the buffer is not
    // yet full.
    auto n = stream.read_some(buffer, deadline);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail("连接在读完前已关闭");
    buffer = buffer.subspan(*n);
  }
  return {};
}

// Writes the lowest byte first whatever the machine's own order: 1050 (0x041A) becomes 1A 04 00
// 00. get_u32 reads the same layout back.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // The cast to unsigned char matters: a negative char would otherwise set all the higher bits of
  // the result.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Compares spellings only and looks nothing up. The bracketed form is listed because parse_led_url
// keeps the brackets of an IPv6 host.
bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || kr::core::ascii_lower(host) == "localhost" || host == "::1" || host == "[::1]";
}

// Bytes a request line can carry as they are: printable ASCII, no blank.
bool is_request_safe(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_ipv6_literal_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// A host name, an IPv4 address, or an IPv6 address in brackets.
bool is_valid_host(std::string_view host) {
  // "[]" is too short for this branch and then fails below, since a bracket is not a name
  // character. An empty host would pass the check below, so parse_led_url rejects that case first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const auto inner = host.substr(1, host.size() - 2);
    return std::all_of(inner.begin(), inner.end(), is_ipv6_literal_char);
  }
  return std::all_of(host.begin(), host.end(), is_name_char);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const char* end = text.data() + text.size();
  // Text left over after the digits, as in "80x", or a value above 65535 yields no port.
  const auto [stop, ec] = std::from_chars(text.data(), end, port, 10);
  if (text.empty() || ec != std::errc{} || stop != end) return std::nullopt;
  return port;
}

std::string_view first_line(std::string_view reply) {
  // Without a line feed, find returns npos and the whole reply is the line.
  std::string_view line = reply.substr(0, reply.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

// ---------------------------------------------------------------- OpenRGB

std::string openrgb_packet(std::uint32_t device, std::uint32_t packet_id, std::string_view data) {
  // The header is 16 bytes: the four-letter mark, then device, packet id and data length at
  // offsets 4, 8 and 12. openrgb_set_color relies on the same layout when it reads the reply.
  std::string out = "ORGB";
  put_u32(out, device);
  put_u32(out, packet_id);
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.append(data);
  return out;
}

std::string openrgb_update_leds_payload(Rgb color) {
  std::string out;
  // The leading size counts itself, the two-byte colour count and four bytes per colour: 4 + 2 + 4
  // * 64 = 262, which is the length of the whole payload.
  put_u32(out, 4 + 2 + 4 * openrgb_colour_count);
  out.push_back(static_cast<char>(openrgb_colour_count & 0xFF));
  out.push_back(static_cast<char>(openrgb_colour_count >> 8));
  for (int i = 0; i < openrgb_colour_count; ++i) {
    out.push_back(static_cast<char>(color.r));
    out.push_back(static_cast<char>(color.g));
    out.push_back(static_cast<char>(color.b));
    // Each colour takes four bytes, so a zero pads red, green and blue.
    out.push_back('\0');
  }
  return out;
}

// Introduces the client by name, asks how many controllers there are, then sends the same payload
// to each index from 0. The result is the number of controllers addressed; a failed colour write
// does not stop the rest or lower that number.
Result<std::uint32_t> openrgb_set_color(std::string_view host, std::uint16_t port, Rgb color) {
  auto stream = led_tcp_connect(host, port, openrgb_timeout);
  if (!stream) return std::unexpected(stream.error());
  TcpStream& s = **stream;
  using std::string_view_literals::operator""sv;
  // The sv suffix keeps the closing zero byte in the view, so 10 bytes are sent; a plain literal
  // converted to string_view would stop before it.
  if (auto sent = s.write_all(openrgb_packet(0, openrgb_set_client_name, "Korvendal\0"sv)); !sent) {
    return fail(fmt::format("发送 OpenRGB 握手失败: {}", sent.error().message));
  }
  if (auto sent = s.write_all(openrgb_packet(0, openrgb_request_controller_count, {})); !sent) {
    return fail(fmt::format("查询 OpenRGB 设备数量失败: {}", sent.error().message));
  }
  // One deadline for the whole reply, so a server trickling bytes cannot
  // hold the send thread longer than a silent one.
  const auto deadline = SteadyClock::now() + openrgb_timeout;
  std::array<char, 16> header{};
  if (auto got = read_exact(s, header, deadline); !got) {
    return fail(fmt::format("读取 OpenRGB 响应头失败: {}", got.error().message));
  }
  if (std::memcmp(header.data(), "ORGB", 4) != 0) return fail("服务端响应不是有效的 OpenRGB SDK 协议");
  // The data length sits at offset 12 of the header. It is capped before the allocation, so a huge
  // claimed length costs 4096 bytes at most.
  std::string data(std::min<std::size_t>(get_u32(header.data() + 12), max_openrgb_data), '\0');
  (void)read_exact(s, data, deadline);  // a short count reply leaves zeros
  const std::uint32_t count = data.size() >= 4 ? get_u32(data.data()) : 0;
  // The server's count is capped too: a reply of 40 leads to 32 updates.
  const std::uint32_t written = std::min(count, max_openrgb_controllers);
  const std::string payload = openrgb_update_leds_payload(color);
  for (std::uint32_t i = 0; i < written; ++i) (void)s.write_all(openrgb_packet(i, openrgb_update_leds, payload));
  return written;
}

// ---------------------------------------------------------------- HTTP

Result<std::string> send_led_http(std::string_view method, std::string_view host, std::uint16_t port,
                                  std::string_view path, std::string_view body) {
  auto stream = led_tcp_connect(host, port, http_timeout);
  if (!stream) return std::unexpected(stream.error());
  TcpStream& s = **stream;
  // The parts go into the request unescaped, so host and path must already be fit for a header;
  // parse_led_url checks both for the addresses it reads. "Connection: close" asks the peer to
  // close after answering, which lets the loop below read to the end without parsing a
  // Content-Length.
  const std::string request = fmt::format(
      "{} {} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      method, path, host, port, body.size(), body);
  if (auto sent = s.write_all(request); !sent) {
    return fail(fmt::format("发送 HTTP 灯效请求失败: {}", sent.error().message));
  }
  const auto deadline = SteadyClock::now() + http_timeout;
  std::string reply;
  std::array<char, 4096> chunk{};
  while (reply.size() < max_reply_bytes) {
    // The last read asks only for the room left, so the reply never grows past max_reply_bytes.
    const auto room = std::min(chunk.size(), max_reply_bytes - reply.size());
    auto n = s.read_some(std::span(chunk.data(), room), deadline);
    // A time-out, an error and a normal close all end the reading, and what has arrived is then
    // judged. A server that answers 200 but keeps the connection open therefore still succeeds,
    // after the deadline.
    if (!n || *n == 0) break;
    reply.append(chunk.data(), *n);
  }
  // The reply's first line may end up in an error message, so a reply that is not UTF-8 is dropped
  // and counts as no answer.
  if (!kr::core::is_valid_utf8(reply)) reply.clear();
  // The prefix is ten characters long and ends with the first status digit, so any 2xx status is
  // accepted.
  const bool ok = reply.size() >= 10 && (reply.starts_with("HTTP/1.1 2") || reply.starts_with("HTTP/1.0 2"));
  if (ok) return reply;
  return fail(fmt::format("灯效服务返回异常: {}", reply.empty() ? std::string_view("无响应") : first_line(reply)));
}

Result<LedUrl> parse_led_url(std::string_view url) {
  const std::string_view text = kr::core::trim_white_space(url);
  constexpr std::string_view scheme = "http://";
  if (!text.starts_with(scheme)) {
    return fail("自定义灯效 Webhook 需使用局域网 http:// 地址（例如 http://192.168.1.50/json/state）");
  }
  const std::string_view rest = text.substr(scheme.size());
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  LedUrl out;
  out.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // An IPv6 literal keeps its brackets (the Host header needs them); its
  // colons are not the port's.
  const auto bracket = authority.starts_with('[') ? authority.find(']') : std::string_view::npos;
  const auto host_end = bracket == std::string_view::npos ? 0 : bracket + 1;
  const auto colon = authority.find_last_of(':');
  // Only a colon after the closing bracket starts a port. In "[::1]:80" the host ends at 5 and the
  // last colon is at 5, so 80 is the port; in "[::1]" the last colon is at 2, so the whole text is
  // the host.
  if (colon != std::string_view::npos && colon >= host_end) {
    const auto port = parse_port(authority.substr(colon + 1));
    if (!port) return fail("Webhook 端口无效");
    out.host = std::string(authority.substr(0, colon));
    out.port = *port;
  } else {
    out.host = std::string(authority);
  }
  if (out.host.empty()) return fail("Webhook 主机不能为空");
  if (!is_valid_host(out.host)) return fail("Webhook 主机名无效");
  // The path goes straight into the request line, where a blank or line break would end it early.
  if (!is_request_safe(out.path)) return fail("Webhook 路径含有空白、控制字符或非 ASCII 字符");
  return out;
}

// ---------------------------------------------------------------- webhook

std::string webhook_body(Rgb color, float brightness) {
  // Brightness is held between 0.05 and 1 before scaling, so 0 still gives 13 rather than dark,
  // and 0.5 gives 128.
  const auto bri =
      static_cast<unsigned>(std::clamp(std::round(std::clamp(brightness, 0.05f, 1.0f) * 255.0f), 0.0f, 255.0f));
  const auto channel = [](std::uint8_t c) { return Value(static_cast<unsigned>(c)); };
  Value body = Value::object();
  body["on"] = true;
  body["bri"] = bri;
  body["r"] = channel(color.r);
  body["g"] = channel(color.g);
  body["b"] = channel(color.b);
  body["hex"] = kr::core::format_hex_color(color);
  Value segment = Value::object();
  // The colour is nested in a list of colours, and the segment below in a list of segments:
  // "seg":[{"col":[[r,g,b]]}].
  segment["col"] =
      Value(kr::core::json::Array{Value(kr::core::json::Array{channel(color.r), channel(color.g), channel(color.b)})});
  body["seg"] = Value(kr::core::json::Array{std::move(segment)});
  return kr::core::json::write_compact(body);
}

Result<void> webhook_set_color(std::string_view url, Rgb color, float brightness) {
  auto target = parse_led_url(url);
  if (!target) return std::unexpected(target.error());
  auto sent = send_led_http("POST", target->host, target->port, target->path, webhook_body(color, brightness));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

// ---------------------------------------------------------------- Razer Chroma

std::string razer_registration_body() {
  Value body = Value::object();
  body["title"] = "Korvendal";
  body["description"] = "Korvendal Ambient RGB Sync";
  Value author = Value::object();
  author["name"] = "QOVA";
  author["contact"] = KR_LIGHTING_CONTACT;
  body["author"] = std::move(author);
  Value devices = Value::array();
  for (const char* d : {"keyboard", "mouse", "headset", "mousepad", "keypad", "chromalink"}) devices.push_back(d);
  body["device_supported"] = std::move(devices);
  body["category"] = "application";
  return kr::core::json::write_compact(body);
}

std::string razer_effect_body(Rgb color) {
  Value body = Value::object();
  body["effect"] = "CHROMA_STATIC";
  Value param = Value::object();
  // Red is in the lowest byte, then green, then blue: (255, 128, 0) becomes 255 + 256 * 128 =
  // 33023.
  param["color"] = static_cast<unsigned>(color.r) + 256u * color.g + 65536u * color.b;
  body["param"] = std::move(param);
  return kr::core::json::write_compact(body);
}

// Searches the text of the whole HTTP reply, headers included, instead of parsing JSON. The text
// after the first "uri" key is cut at the next such key, so a value is never taken from a later
// entry; the value is then what stands between the next two quotes.
std::optional<std::string> find_razer_session_uri(std::string_view reply) {
  const auto at = reply.find(razer_uri_key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view piece = reply.substr(at + razer_uri_key.size());
  piece = piece.substr(0, piece.find(razer_uri_key));
  const auto open = piece.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  piece.remove_prefix(open + 1);
  return std::string(piece.substr(0, piece.find('"')));
}

// Registers first, because the reply names the session address the colour has to be sent to. That
// address passes through parse_led_url like a user's own, so its host and path are checked before
// they go into a request.
Result<void> razer_chroma_set_color(Rgb color, LedEndpoint sdk) {
  auto registered = send_led_http("POST", sdk.host, sdk.port, "/razer/chromasdk", razer_registration_body());
  if (!registered) return std::unexpected(registered.error());
  const auto uri = find_razer_session_uri(*registered);
  if (!uri) return fail("Razer Chroma SDK 未返回会话 URI（请确认已安装并开启 Razer Synapse）");
  auto session = parse_led_url(*uri);
  if (!session) return std::unexpected(session.error());
  // The SDK runs on this computer; a session elsewhere is not its own.
  if (!is_loopback_host(session->host)) {
    return fail(fmt::format("Razer Chroma SDK 返回的会话地址不在本机: {}", session->host));
  }
  const std::string effect = razer_effect_body(color);
  // Each device gets its own request, and a failure is ignored so that one absent device does not
  // keep the colour from the others. Success therefore means that registration worked and the
  // session address was accepted.
  for (std::string_view device : razer_effect_devices) {
    (void)send_led_http("PUT", session->host, session->port, fmt::format("{}/{}", session->path, device), effect);
  }
  return {};
}

}  // namespace kr::engine
