/*
 * Starts the background engine when it is needed and forwards the page's commands to it. Commands
 * that change what the desktop shows go through ensure_engine first, which can launch the engine
 * and wait for it. Status, spectrum and quit talk to whatever is running and launch nothing.
 * Taskbar settings are stored before the engine is contacted, so they do not depend on it.
 */
#include "kr/app/commands/engine_commands.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "kr/core/model/settings.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/engine/control/ipc_protocol.hpp"

namespace kr::app {

namespace json = kr::core::json;
namespace timeout = kr::engine::ipc_timeout;
using json::Value;
using kr::core::fail;
using kr::core::Result;

// Tells an engine that is already running to read its config again. The ping is limited by
// ping_timeout and guards the reload, so a stopped engine is not started; neither result reaches
// the caller.
void reload_running_engine(const CommandServices& services, std::chrono::milliseconds ping_timeout) {
  if (services.engine("ping", kr::core::json::Value(), ping_timeout)) {
    (void)services.engine("reload", kr::core::json::Value(), timeout::reload);
  }
}

// Makes sure an engine answers before the caller sends its request. One with this program's
// version is used as it is; otherwise the program launches itself with --engine and pings until
// something answers. The calling thread is blocked meanwhile, for as long as the timings in
// engine_start allow.
Result<void> ensure_engine(const CommandServices& services) {
  const EngineStartTimings& t = services.engine_start;
  if (auto reply = services.engine("ping", Value(), t.first_probe)) {
    const Value* version = reply->find("version");
    // A reply with no version, or with one that is not a string, is treated like a different
    // version.
    if (version != nullptr && version->if_string() != nullptr && *version->if_string() == kr::core::program_version) {
      return {};
    }
    // An engine of another build: ask it to leave and give it a moment.
    (void)services.engine("shutdown", Value(), t.old_engine_shutdown);
    // The pause applies only if an old engine answered; with no answer, the launch follows at
    // once.
    std::this_thread::sleep_for(t.after_shutdown);
  }
  auto exe = services.launcher->own_executable();
  if (!exe) return fail(fmt::format("无法获取程序路径: {}", exe.error().message));
  // Success here means only that the process was started, not that it listens yet, which is why
  // the loop below keeps asking.
  if (auto started = services.launcher->launch_detached(*exe, {"--engine"}); !started) {
    return fail(fmt::format("无法启动后台引擎: {}", started.error().message));
  }
  // A steady clock keeps the wait the same length if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + t.start_deadline;
  // The deadline is tested only at the start of a round, so the last round may run past it by one
  // pause and one ping. With a deadline of 5 s, a pause of 100 ms and a ping of 300 ms, a round
  // begun just before 5 s ends near 5.4 s.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(t.probe_pause);
    // Any answer will do, even the old engine's: only one engine runs at a time.
    if (services.engine("ping", Value(), t.probe)) return {};
  }
  return fail("后台引擎启动超时");
}

namespace {

CommandReply error_of(const kr::core::Error& e) { return fail(e.message); }

// The taskbar colour as stored: trimmed, with a leading "#".
std::string normalised_colour(std::string_view colour) {
  // " ff8800 " and "#ff8800" both come out as "#ff8800", so the same colour is stored in one form.
  const std::string trimmed(kr::core::trim_white_space(colour));
  return trimmed.starts_with('#') ? trimmed : "#" + trimmed;
}

// ensure_engine, then one request whose result is dropped.
CommandBody ensured_request(const CommandServices& s, std::string_view method, std::chrono::milliseconds wait) {
  // method is captured as a view, not a copy, so the text behind it must live as long as the
  // command table. The callers pass string literals, which do.
  return [s, method, wait](CommandContext&) -> CommandReply {
    if (auto ok = ensure_engine(s); !ok) return error_of(ok.error());
    if (auto r = s.engine(method, Value(), wait); !r) return error_of(r.error());
    return reply_null();
  };
}

}  // namespace

void register_engine_commands(CommandTable& table, const CommandServices& s) {
  table.add({"ensure_engine", CommandMode::sync, {}, [s](CommandContext&) -> CommandReply {
               if (auto ok = ensure_engine(s); !ok) return error_of(ok.error());
               return reply_null();
             }});
  table.add({"next_wallpaper", CommandMode::sync, {}, ensured_request(s, "next", timeout::next)});
  table.add({"random_wallpaper", CommandMode::sync, {}, ensured_request(s, "random", timeout::random)});

  table.add({"engine_pause",
             CommandMode::sync,
             {bool_arg("paused"), optional_u32_arg("minutes")},
             [s](CommandContext& c) -> CommandReply {
               const bool paused = c.args.get<bool>("paused");
               // Null when the page gave no minutes; the request then carries an explicit null, so
               // the key is present either way.
               const std::uint32_t* minutes = c.args.find<std::uint32_t>("minutes");
               if (auto ok = ensure_engine(s); !ok) return error_of(ok.error());
               Value params = Value::object();
               params["minutes"] = minutes != nullptr ? Value(*minutes) : Value();
               params["paused"] = paused;
               auto r = s.engine("pause", std::move(params), timeout::pause);
               if (!r) return error_of(r.error());
               // The engine's own answer about its state wins. If it has no boolean "paused", the
               // requested value is returned instead.
               const Value* now = r->find("paused");
               return reply_value(now != nullptr && now->if_bool() != nullptr ? *now->if_bool() : paused);
             }});

  table.add({"engine_status", CommandMode::sync, {}, [s](CommandContext&) -> CommandReply {
               // No ensure_engine here: asking for the status must not start an engine, so one
               // that does not answer is reported as an error.
               auto r = s.engine("status", Value(), timeout::status);
               if (!r) return error_of(r.error());
               auto status = kr::engine::engine_status_from_value(*r);
               if (!status) return fail(fmt::format("解析引擎状态失败: {}", status.error().message));
               return reply_record(*status);
             }});

  table.add({"toggle_desktop_icons", CommandMode::sync, {}, [s](CommandContext&) -> CommandReply {
               if (auto ok = ensure_engine(s); !ok) return error_of(ok.error());
               auto r = s.engine("toggle_icons", Value(), timeout::toggle_icons);
               if (!r) return error_of(r.error());
               // A missing or non-boolean answer is reported as icons not hidden.
               const Value* hidden = r->find("iconsHidden");
               return reply_value(hidden != nullptr && hidden->if_bool() != nullptr && *hidden->if_bool());
             }});

  table.add({"update_taskbar_appearance",
             CommandMode::sync,
             {enum_arg<kr::core::TaskbarStyle, kr::core::taskbar_style_from_value>("style"), text_arg("color"),
              f32_arg("opacity")},
             [s](CommandContext& c) -> CommandReply {
               const auto style = c.args.get<kr::core::TaskbarStyle>("style");
               const std::string colour = normalised_colour(c.args.get<std::string>("color"));
               // Limits the value to the range from 0 to 1 before it is stored: 1.4 becomes 1 and
               // -0.2 becomes 0.
               const float opacity = std::clamp(c.args.get<float>("opacity"), 0.0f, 1.0f);
               auto saved = kr::core::update_config_locked([&](kr::core::Config& config) {
                 config.settings.taskbar_style = style;
                 config.settings.taskbar_color = colour;
                 config.settings.taskbar_opacity = opacity;
               });
               if (!saved)
                 return fail(fmt::format("保存任务栏设置失败: {}", kr::core::config_error_display(saved.error())));
               // The look is saved either way; an engine that cannot start picks it up later.
               if (ensure_engine(s)) {
                 Value params = Value::object();
                 // The values come from the config that was saved, so the engine shows what a
                 // later reload would also read.
                 params["color"] = saved->settings.taskbar_color;
                 params["opacity"] = saved->settings.taskbar_opacity;
                 params["style"] = kr::core::taskbar_style_name(saved->settings.taskbar_style);
                 (void)s.engine("taskbar", std::move(params), timeout::taskbar);
               }
               return reply_config(*saved);
             }});

  table.add({"audio_spectrum", CommandMode::sync, {}, [s](CommandContext&) -> CommandReply {
               kr::engine::AudioSpectrum spectrum;  // zeros when the engine is slow, absent or unreadable
               // Both failures, no answer and an unreadable one, leave the zeros in place, so the
               // page gets a spectrum of the same shape instead of an error.
               if (auto r = s.engine("spectrum", Value(), timeout::spectrum)) {
                 if (auto read = kr::engine::audio_spectrum_from_value(*r)) spectrum = *read;
               }
               return reply_record(spectrum);
             }});

  // The result is dropped, so quitting when no engine is running also answers as a success.
  table.add({"engine_quit", CommandMode::sync, {}, [s](CommandContext&) -> CommandReply {
               (void)s.engine("shutdown", Value(), timeout::shutdown);
               return reply_null();
             }});
}

}  // namespace kr::app
