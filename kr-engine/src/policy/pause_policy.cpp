/*
 * Decides in one pass whether the wallpaper on each monitor rests and why, and carries the result
 * over to the surfaces, the players, the frame rate cap, the user's note and the audio_wanted
 * flag. evaluate_pause_policy drives the pass: it takes samples, picks one global reason by a
 * fixed precedence, and without one falls back to reasons per monitor. What must outlast a pass,
 * such as the last CPU reading, the running delays and the mute hold, lives in the policy part of
 * the engine state. Surfaces get their reasons before the players, because a player rests only
 * when its surfaces do.
 */
#include "kr/engine/policy/pause_policy.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/text.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

using kr::core::AppRuleAction;
using kr::core::AppRuleCondition;
using kr::core::Settings;
using time_point = std::chrono::steady_clock::time_point;

namespace reason {
// The numbers are only codes; precedence comes from the if chain in evaluate_pause_policy. For
// instance, remote_session is 7 and fullscreen is 5, yet the remote session is tested first.
constexpr PauseReason manual = 0, locked = 1, display_off = 2, on_battery = 3, battery_saver = 4, fullscreen = 5,
                      maximized = 6, remote_session = 7, program_rule = 8, low_battery = 9, high_cpu = 10;
}

// The samples of one pass, each taken at most once and only when asked for.
class PassSamples {
 public:
  explicit PassSamples(PolicySystem& system) : system_(system) {}

  const ProcessSnapshot& snapshot() {
    if (!snapshot_) snapshot_ = system_.process_snapshot();
    return *snapshot_;
  }
  const std::set<std::string>& running_names() {
    if (!running_) {
      running_.emplace();
      for (const auto& [id, entry] : snapshot()) {
        if (!entry.name.empty()) running_->insert(entry.name);
      }
    }
    return *running_;
  }
  const std::optional<WindowFacts>& foreground() {
    if (!foreground_) foreground_ = system_.foreground_window();
    return *foreground_;
  }
  // The foreground program's normalised name; empty when there is none.
  const std::string& foreground_name() {
    if (!foreground_name_) {
      foreground_name_.emplace();
      if (const auto& window = foreground()) {
        if (auto path = system_.process_image_path(window->process_id)) {
          *foreground_name_ = kr::core::normalize_process_name(*path);
        }
      }
    }
    return *foreground_name_;
  }

 private:
  PolicySystem& system_;
  std::optional<ProcessSnapshot> snapshot_;
  std::optional<std::set<std::string>> running_;
  // The outer optional tells whether the window was asked for, the inner one whether there was
  // any, so a missing foreground window is not asked for again in the same pass.
  std::optional<std::optional<WindowFacts>> foreground_;
  std::optional<std::string> foreground_name_;
};

// Muting lasts `other_audio_hold` after the last pass that heard other sound.
bool hold_other_audio(PausePolicyState& p, bool found, time_point now) {
  if (found) {
    p.other_audio_last_heard = now;
    return true;
  }
  // With a hold of 3 s and sound last heard at 10 s, a silent pass at 12 s still counts as heard
  // and one at 13 s does not. The hold bridges short gaps that would otherwise switch the mute off
  // and on.
  const bool held = p.other_audio_last_heard && now - *p.other_audio_last_heard < p.other_audio_hold;
  if (!held) p.other_audio_last_heard.reset();
  return held;
}

// Whether another program plays sound now: a stream above the noise floor
// from a process outside the engine's own program tree.
bool scan_other_audio(const EngineState& s, PolicySystem& system, PassSamples& samples) {
  auto sessions = system.audio_sessions();
  if (!sessions) {
    log_line(LogLevel::Debug, log_target::audio_sessions,
             fmt::format("读取音频会话失败（按无声处理）: {}", sessions.error().message));
    // A failed read counts as silence in this pass, though the hold can still keep an earlier
    // mute.
    return false;
  }
  std::vector<std::uint32_t> ids;
  for (const AudioSession& session : *sessions) {
    if (session.active && !session.system_sounds && session.process_id != 0 && session.peak > 0.01f) {
      ids.push_back(session.process_id);
    }
  }
  // Leaving here spares the process snapshot when nothing is audible.
  if (ids.empty()) return false;
  return other_process_playing(ids, samples.snapshot(), s.own_process_name, system.current_process_id());
}

// Reads the sessions only when the answer can matter and otherwise tells the system to rest them.
// It relies on the player flags and policy_muted left by the previous pass, so it has to run
// before apply_to_players.
bool other_audio_now(EngineState& s, PolicySystem& system, PassSamples& samples, time_point now) {
  PausePolicyState& p = s.policy;
  if (s.config->settings.mute_when_other_audio) {
    const bool could_mute = std::any_of(s.players.begin(), s.players.end(), [](const auto& player) {
      return player.second.sound_on && !player.second.paused_by_policy;
    });
    // policy_muted keeps the scan going once the players are muted, so that the end of the other
    // sound is noticed.
    if (could_mute || p.policy_muted) return hold_other_audio(p, scan_other_audio(s, system, samples), now);
  } else if (p.policy_muted) {
    system.rest_audio_sessions();
    // With the setting off, the hold only runs out. The caller checks the setting as well, so this
    // result cannot mute by itself.
    return hold_other_audio(p, false, now);
  }
  system.rest_audio_sessions();
  p.other_audio_last_heard.reset();
  return false;
}

// Other programs' share of the processor since the previous reading, in
// percent; none on the first reading or when the counters went back.
std::optional<float> other_programs_cpu(PausePolicyState& p, PolicySystem& system) {
  const auto times = system.system_times();
  if (!times) return std::nullopt;
  const CpuSample sample{times->idle, times->kernel, times->user, system.own_process_time()};
  std::optional<float> value;
  // A counter below its earlier value would give a meaningless difference, so such a pass has no
  // value and only sets a new base.
  if (const auto& prev = p.cpu_sample;
      prev && sample.idle >= prev->idle && sample.kernel >= prev->kernel && sample.user >= prev->user) {
    const double d_idle = static_cast<double>(sample.idle - prev->idle);
    // Kernel time includes idle time on Windows, so kernel plus user is the whole and idle is
    // taken off once. With idle up 600, kernel 700, user 300 and own 100, the total is 1000, busy
    // 400 and others 300, which gives 30%.
    const double total =
        static_cast<double>(sample.kernel - prev->kernel) + static_cast<double>(sample.user - prev->user);
    if (total != 0) {
      const double own = sample.own > prev->own ? static_cast<double>(sample.own - prev->own) : 0.0;
      const double busy = std::max(total - d_idle, 0.0);
      const double others = std::max(busy - own, 0.0);
      value = static_cast<float>(std::min(100.0, others * 100.0 / total));
    }
  }
  // Stored even when no value came out, so that the next pass measures from here.
  p.cpu_sample = sample;
  return value;
}

// The high-load state machine: it flips after its condition held for the
// enter or leave delay; a pass without a value leaves it as it is.
void update_cpu_high(PausePolicyState& p, const Settings& settings, PolicySystem& system, time_point now) {
  // Switching the setting off forgets the history, so switching it on again starts with a first
  // reading and a full delay.
  if (!settings.pause_on_high_cpu) {
    p.cpu_sample.reset();
    p.cpu_high = false;
    p.cpu_condition_since.reset();
    return;
  }
  const auto value = other_programs_cpu(p, system);
  if (!value) return;
  // A setting outside 50 to 98 is pulled to the nearer end, so 30 acts as 50.
  const float threshold = static_cast<float>(std::clamp<int>(settings.high_cpu_threshold, 50, 98));
  // The condition asks for the opposite of the present state. With a threshold of 80 and a margin
  // of 10, the state is entered at 80 or more and left below 70, so a load moving around 75 flips
  // nothing.
  const bool condition = p.cpu_high ? *value < threshold - p.cpu_margin : *value >= threshold;
  if (!condition) {
    // One measured pass on the wrong side restarts the delay from zero.
    p.cpu_condition_since.reset();
    return;
  }
  if (!p.cpu_condition_since) p.cpu_condition_since = now;
  if (now - *p.cpu_condition_since < (p.cpu_high ? p.cpu_leave_delay : p.cpu_enter_delay)) return;
  p.cpu_high = !p.cpu_high;
  p.cpu_condition_since.reset();
  log_info(log_target::engine, "CPU 负载{}（当前约 {:.0f}%）", p.cpu_high ? "持续偏高，暂停壁纸" : "已回落，恢复壁纸",
           *value);
}

// The first matching rule of each action, by its process text as given.
struct RuleMatches {
  std::optional<std::string> pause, mute, keep_running;
  bool keep_running_applies() const { return keep_running && !pause; }
};

// Rules whose process text normalises to nothing are skipped. Matching uses the normalised names,
// while the slot keeps the user's own text, trimmed, for the note.
RuleMatches match_app_rules(const Settings& settings, PassSamples& samples) {
  RuleMatches m;
  for (const kr::core::AppRule& rule : settings.app_rules) {
    if (!rule.enabled) continue;
    const std::string name = kr::core::normalize_process_name(rule.process);
    if (name.empty()) continue;
    std::optional<std::string>& slot = rule.action == AppRuleAction::pause  ? m.pause
                                       : rule.action == AppRuleAction::mute ? m.mute
                                                                            : m.keep_running;
    // An earlier rule already filled this slot, so this one cannot change the outcome, and
    // skipping it may save taking a sample.
    if (slot) continue;
    const bool matched = rule.condition == AppRuleCondition::foreground ? samples.foreground_name() == name
                                                                        : samples.running_names().contains(name);
    if (matched) slot = std::string(kr::core::trim_white_space(rule.process));
  }
  return m;
}

// A monitor is covered when the rectangle reaches over all of it.
bool covers(const ScreenRect& r, const MonitorInfo& m) {
  // The edges are summed in 64 bits so that position plus size cannot overflow. A window from
  // (-8,-8) to (1928,1088) covers a 1920x1080 monitor at the origin; one whose bottom edge is 1040
  // does not.
  const std::int64_t right = std::int64_t{r.x} + r.w, bottom = std::int64_t{r.y} + r.h;
  return r.x <= m.x && r.y <= m.y && right >= std::int64_t{m.x} + m.w && bottom >= std::int64_t{m.y} + m.h;
}

// The pointer leads into the state's monitor list, which must not change while the entries are in
// use.
struct MonitorEntry {
  const MonitorInfo* monitor;
  bool covered = false, maximized = false;
};

// Gives one note at most. A global reason without a text of its own gives none, and the mute texts
// appear only when there is no global reason.
std::optional<std::string> policy_note_for(std::optional<PauseReason> global, const PowerStatus& power,
                                           const RuleMatches& rules, bool other_audio, const Settings& settings) {
  if (global == reason::low_battery && power.battery_percent <= 100) {
    return fmt::format("电量仅剩 {}%，壁纸已暂停省电，接上电源后自动恢复", power.battery_percent);
  }
  // program_rule is chosen only when rules.pause is set, so there is a text to dereference.
  if (global == reason::program_rule) return fmt::format("检测到 {}，已按应用规则暂停", *rules.pause);
  if (global == reason::high_cpu) return std::string("其他程序正占用大量 CPU，壁纸已暂停让出性能，负载回落后自动恢复");
  if (global) return std::nullopt;
  if (rules.mute) return fmt::format("检测到 {}，已按应用规则静音", *rules.mute);
  if (settings.mute_when_other_audio && other_audio) return std::string("其他程序正在播放声音，壁纸已自动静音");
  return std::nullopt;
}

// Controls are called only on a change. The flags record what was last asked for: the results of
// the calls are dropped, and a player without a control still has its flags updated.
void apply_to_players(EngineState& s, bool muted) {
  s.policy.policy_muted = muted;
  for (auto& [key, player] : s.players) {
    if (!player.sound_on || player.muted_by_policy == muted) continue;
    player.muted_by_policy = muted;
    if (player.control) (void)player.control->set_muted(muted);
  }
  for (auto& [key, player] : s.players) {
    if (player.error) continue;
    // A player can feed several surfaces and rests only if each video surface using it is paused
    // and already has a frame; one without a frame keeps it playing until there is a picture to
    // stand still on. With no surface using it the test holds trivially, and the player is paused.
    const bool rest = std::all_of(s.surfaces.begin(), s.surfaces.end(), [&key](const Surface& surface) {
      return surface.content.kind != SurfaceContent::Kind::Video || surface.content.player_key != key ||
             (surface.pause != pause_running && surface.has_frame);
    });
    if (rest == player.paused_by_policy) continue;
    player.paused_by_policy = rest;
    if (player.control) (void)(rest ? player.control->pause() : player.control->play());
  }
}

}  // namespace

// Meant to be called again and again: a CPU share needs two readings, and the delays and the mute
// hold are measured between the `now` values passed in.
void evaluate_pause_policy(EngineState& s, PolicySystem& system, time_point now) {
  const Settings& settings = s.config->settings;
  PassSamples samples(system);

  const bool other_audio = other_audio_now(s, system, samples, now);
  update_cpu_high(s.policy, settings, system, now);
  const PowerStatus power = system.power_status();
  const RuleMatches rules = match_app_rules(settings, samples);
  const bool keep_running = rules.keep_running_applies();
  // A matching keep_running rule lifts the fullscreen, maximized and high CPU pauses, but not the
  // manual, lock, display, remote or power ones. A matching pause rule cancels it.
  const bool fullscreen_pausing = settings.pause_on_fullscreen && !keep_running;
  const bool maximized_pausing = settings.pause_on_maximized && !keep_running;

  // Windows are looked at only while a setting pauses for them.
  std::vector<MonitorEntry> entries;
  std::optional<ScreenRect> foreground_rect;
  if (fullscreen_pausing) {
    if (const auto& window = samples.foreground(); window && window_counts(*window)) foreground_rect = window->rect;
  }
  std::set<std::string> maximized;
  if (maximized_pausing) maximized = collect_maximized_monitors(system.top_level_windows(), s.monitors);
  bool any_covered = false;
  for (const MonitorInfo& m : s.monitors) {
    MonitorEntry e{&m, foreground_rect && covers(*foreground_rect, m), maximized.contains(m.id)};
    any_covered = any_covered || e.covered;
    entries.push_back(e);
  }

  bool global_fullscreen = false;
  if (fullscreen_pausing) {
    const bool busy = system.notification_busy();
    // With per-monitor pausing, a covered monitor rests alone, and the busy signal pauses
    // everything only when no monitor is covered. With one of two monitors covered the result is
    // false in that mode and true in the other.
    global_fullscreen = settings.pause_per_monitor ? busy && !any_covered : busy || any_covered;
  }
  const bool remote = settings.pause_on_remote_session && system.remote_session();
  // Zero turns this off; other values are held to 5 to 95, so 3 acts as 5. A reading above 100 is
  // not taken as a charge and does not pause.
  const bool low_battery = power.on_battery && settings.low_battery_pause_percent != 0 &&
                           power.battery_percent <= 100 &&
                           power.battery_percent <= std::clamp<int>(settings.low_battery_pause_percent, 5, 95);
  const bool pause_on_battery = settings.battery == kr::core::BatteryMode::pause;

  // The first match wins, so a manual pause hides the others. On battery with a fullscreen
  // program, the battery reasons are reported ahead of fullscreen.
  std::optional<PauseReason> global;
  if (s.flags.pause.manual_paused) {
    global = reason::manual;
  } else if (s.flags.session_locked) {
    global = reason::locked;
  } else if (s.flags.display_off) {
    global = reason::display_off;
  } else if (remote) {
    global = reason::remote_session;
  } else if (power.battery_saver && settings.pause_on_battery_saver) {
    global = reason::battery_saver;
  } else if (power.on_battery && (pause_on_battery || low_battery || global_fullscreen)) {
    global = pause_on_battery ? reason::on_battery : low_battery ? reason::low_battery : reason::fullscreen;
  } else if (!power.on_battery && global_fullscreen) {
    global = reason::fullscreen;
  } else if (rules.pause) {
    global = reason::program_rule;
  } else if (s.policy.cpu_high && settings.pause_on_high_cpu && !keep_running) {
    global = reason::high_cpu;
  }

  // A global reason overrides what a single monitor would get; without one, fullscreen goes before
  // maximized on the same monitor.
  std::map<std::string, PauseReason> by_monitor;
  for (const MonitorEntry& e : entries) {
    PauseReason r = pause_running;
    if (global) {
      r = *global;
    } else if (fullscreen_pausing && e.covered) {
      r = reason::fullscreen;
    } else if (maximized_pausing && e.maximized) {
      r = reason::maximized;
    }
    by_monitor[e.monitor->id] = r;
  }

  auto note = policy_note_for(global, power, rules, other_audio, settings);
  // The cap does not raise a lower limit: on battery in reduce30 mode a limit of 24 stays 24,
  // while 60 or 0 becomes 30.
  const bool reduce = power.on_battery && settings.battery == kr::core::BatteryMode::reduce30 &&
                      !(settings.fps_limit >= 1 && settings.fps_limit <= 30);
  s.frame_rate_cap = reduce ? 30 : settings.fps_limit;
  const bool muted = rules.mute.has_value() || (settings.mute_when_other_audio && other_audio);

  // The comparison keeps an unchanged note from being logged again on each pass.
  if (note != s.policy_note) {
    if (note && !note->empty()) log_info(log_target::engine, "{}", *note);
    s.policy_note = std::move(note);
  }
  for (Surface& surface : s.surfaces) {
    const auto r = by_monitor.find(surface.monitor.id);
    // A surface whose monitor is not in the list runs, so no old reason stays on it.
    surface.pause = r == by_monitor.end() ? pause_running : r->second;
  }
  apply_to_players(s, muted);

  // A paused live surface that has no frame yet still counts as needing audio, in line with the
  // rule for video players.
  const bool wanted =
      settings.audio_reactive && std::any_of(s.surfaces.begin(), s.surfaces.end(), [](const Surface& surface) {
        return surface.content.kind == SurfaceContent::Kind::Live &&
               (surface.pause == pause_running || !surface.has_frame);
      });
  // Relaxed order covers the flag alone, so a reader must not take it as a sign that other state
  // written in this pass is visible.
  s.audio_wanted->store(wanted, std::memory_order_relaxed);
}

}  // namespace kr::engine
