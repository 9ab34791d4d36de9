/*
 * Turns control requests and responses into lines of JSON and back, for both ends of the engine's
 * socket. Outgoing messages are serialized compactly and given a newline; incoming bytes pass
 * through read_ipc_line, which finds the end of the line and checks size and encoding before a
 * parse function sees the text. The parameter readers at the end are lenient: a missing or
 * mistyped value becomes empty or zero instead of failing the request.
 */
#include "kr/engine/control/ipc_protocol.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/settings.hpp"
#include "kr/core/platform/private_folder.hpp"

namespace kr::engine {

namespace {

// Searched in both directions, so a method needs its entry here to be recognised and to be named.
// Keep the array size equal to the number of entries: a spare slot would hold an empty name, which
// an empty request method would match.
constexpr std::array<std::pair<IpcMethod, std::string_view>, 11> method_names{{
    {IpcMethod::ping, "ping"},
    {IpcMethod::next, "next"},
    {IpcMethod::random, "random"},
    {IpcMethod::mute, "mute"},
    {IpcMethod::pause, "pause"},
    {IpcMethod::reload, "reload"},
    {IpcMethod::status, "status"},
    {IpcMethod::taskbar, "taskbar"},
    {IpcMethod::spectrum, "spectrum"},
    {IpcMethod::shutdown, "shutdown"},
    {IpcMethod::toggle_icons, "toggle_icons"},
}};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The narrowed second-byte ranges do the exclusions: E0 80 would start an overlong form, ED A0
    // 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000. C0 and C1 fall through
    // to the rejection, as they could only start overlong forms.
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off at the end is invalid; this check also keeps the reads below inside the
    // text.
    if (s.size() - i < len) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

constexpr std::string_view bands_expected = "an array of length 16";

}  // namespace

std::optional<IpcMethod> ipc_method_from_name(std::string_view name) {
  for (const auto& [method, text] : method_names) {
    if (text == name) return method;
  }
  return std::nullopt;
}

std::string_view ipc_method_name(IpcMethod method) {
  for (const auto& [m, text] : method_names) {
    if (m == method) return text;
  }
  return {};
}

// Sets the error and leaves the result empty; ipc_result_response does the reverse, so a reply
// built here carries just one of them.
IpcResponse ipc_error_response(std::uint64_t id, std::string text) {
  return IpcResponse{id, std::nullopt, std::move(text)};
}

IpcResponse ipc_result_response(std::uint64_t id, kr::core::json::Value result) {
  return IpcResponse{id, std::move(result), std::nullopt};
}

IpcResponse ipc_unknown_method_response(std::uint64_t id, std::string_view method) {
  return ipc_error_response(id, fmt::format(ipc_text::unknown_method, method));
}

std::filesystem::path engine_socket_path() {
  return kr::core::platform::runtime_folder_path() / kr::core::path_from_utf8(engine_socket_name);
}

// Returns an empty optional when the peer closes before sending anything. A line ended by closing
// is accepted and has no newline; otherwise the newline is kept. Bytes after the newline in the
// same chunk are dropped, so a connection can carry only one line each way.
kr::core::Result<std::optional<std::string>> read_ipc_line(kr::core::platform::Connection& conn,
                                                           kr::core::platform::Deadline deadline,
                                                           std::size_t max_bytes) {
  std::string line;
  std::array<char, ipc_read_buffer_bytes> buffer;
  for (;;) {
    auto got = conn.read_some(buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    const std::string_view chunk(buffer.data(), *got);
    const std::size_t lf = chunk.find('\n');
    // Without a newline `lf` is npos, and substr then takes the whole chunk.
    line.append(chunk.substr(0, lf));
    // Checked before the newline is added, so the limit does not count it: with a limit of 10, ten
    // bytes plus a newline pass.
    if (line.size() > max_bytes) {
      return std::unexpected(kr::core::Error(fmt::format("line longer than {} bytes", max_bytes),
                                             std::make_error_code(std::errc::message_size)));
    }
    if (lf != std::string_view::npos) {
      line.push_back('\n');
      break;
    }
  }
  // Checked on the whole line, because a character may be split between two reads.
  if (!valid_utf8(line)) {
    return std::unexpected(
        kr::core::Error("stream did not contain valid UTF-8", std::make_error_code(std::errc::illegal_byte_sequence)));
  }
  return line;
}

namespace json = kr::core::json;

// The reader stops at the first newline, so the JSON must not contain a raw one.
kr::core::Result<std::string> ipc_request_line(const IpcRequest& request) {
  auto text = json::to_json_compact(request);
  if (text) text->push_back('\n');
  return text;
}

kr::core::Result<std::string> ipc_response_line(const IpcResponse& response) {
  auto text = json::to_json_compact(response);
  if (text) text->push_back('\n');
  return text;
}

kr::core::Result<IpcRequest> parse_ipc_request(std::string_view line) { return json::from_json_text<IpcRequest>(line); }

kr::core::Result<IpcResponse> parse_ipc_response(std::string_view line) {
  return json::from_json_text<IpcResponse>(line);
}

bool SpectrumLevelCodec::read(json::Reader& in, float& out) { return in.read_f32(out); }

bool SpectrumLevelCodec::write(json::Writer& w, float v) {
  // JSON has no NaN or infinity, so such a level is written as null.
  if (!std::isfinite(v)) {
    w.write_null();
    return true;
  }
  return w.write_f32(v);
}

// Accepts exactly 16 numbers. On failure `out` may already be partly overwritten, so callers must
// not use it then.
bool SpectrumBandsCodec::read(json::Reader& in, std::array<float, 16>& out) {
  json::Reader::Frame f;
  if (!in.begin_array(f, bands_expected)) return false;
  std::size_t n = 0;
  bool ok = true;
  for (;;) {
    bool more = false;
    if (!(ok = in.next_element(f, more)) || !more) break;
    float level = 0;
    if (!(ok = in.read_f32(level))) break;
    // Extra elements are counted but not stored, so that the error can give the real length: 18
    // elements report "invalid length 18".
    if (n < out.size()) out[n] = level;
    ++n;
  }
  if (ok && n != out.size()) ok = in.fail(fmt::format("invalid length {}, expected {}", n, bands_expected));
  return in.end_array(f, ok);
}

bool SpectrumBandsCodec::write(json::Writer& w, const std::array<float, 16>& v) {
  json::Writer::Frame f;
  w.begin_array(f);
  for (float level : v) {
    w.element(f);
    SpectrumLevelCodec::write(w, level);
  }
  w.end_array(f);
  return true;
}

kr::core::Result<json::Value> engine_status_value(const EngineStatus& status) { return json::to_json_value(status); }

kr::core::Result<EngineStatus> engine_status_from_value(const json::Value& value) {
  return json::from_json_value<EngineStatus>(value);
}

kr::core::Result<json::Value> audio_spectrum_value(const AudioSpectrum& spectrum) {
  return json::to_json_value(spectrum);
}

kr::core::Result<AudioSpectrum> audio_spectrum_from_value(const json::Value& value) {
  return json::from_json_value<AudioSpectrum>(value);
}

// Only a JSON boolean counts; the string "true" is treated like a missing key.
std::optional<bool> ipc_bool_param(const json::Value& params, std::string_view key) {
  const json::Value* v = params.find(key);
  if (v == nullptr || v->if_bool() == nullptr) return std::nullopt;
  return *v->if_bool();
}

std::uint32_t ipc_pause_minutes(const json::Value& params) {
  const json::Value* v = params.find("minutes");
  if (v == nullptr) return 0;
  const auto minutes = v->as_u64();
  if (!minutes) return 0;
  // Capped before narrowing: 5000000000 becomes 4294967295, where a plain cast would wrap to
  // 705032704.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*minutes, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

// A style from an already parsed value: a name, or a one-key object whose
// value is null, looked up among the model's names and its read alias.
// A style the model cannot read is left out: the engine keeps its current one.
std::optional<kr::core::TaskbarStyle> taskbar_style_of(const json::Value& v) {
  auto style = kr::core::taskbar_style_from_value(v);
  return style ? std::optional(*style) : std::nullopt;
}

}  // namespace

// Each field is read on its own, so an unusable one stays unset without affecting the others.
TaskbarParams ipc_taskbar_params(const json::Value& params) {
  TaskbarParams out;
  if (const json::Value* style = params.find("style")) out.style = taskbar_style_of(*style);
  if (const json::Value* color = params.find("color"); color != nullptr && color->if_string() != nullptr) {
    out.color = *color->if_string();
  }
  if (const json::Value* opacity = params.find("opacity")) {
    // Out-of-range numbers are pulled to the nearest limit, so 1.5 becomes 1.0 and -0.2 becomes
    // 0.0.
    if (auto d = opacity->as_f64()) out.opacity = std::clamp(static_cast<float>(*d), 0.0f, 1.0f);
  }
  return out;
}

}  // namespace kr::engine
