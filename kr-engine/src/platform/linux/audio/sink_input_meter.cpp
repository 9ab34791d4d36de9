/*
 * Measures how loud other programs' streams are by attaching a low-rate recording stream to each
 * sink input and keeping the largest sample it delivers. A scan opens the connection if needed,
 * lists the sink inputs, matches them with the monitors kept from the scan before, and takes each
 * peak. The listing and the peaks are filled in by callbacks on PulseAudio's own thread, so both
 * sides meet under the main loop's lock; waiting on the loop releases that lock and lets the
 * callbacks run.
 */
#include "platform/linux/audio/sink_input_meter.hpp"

#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>

namespace kr::engine::linux_audio {

namespace {

// Peaks are sampled this often per second by each monitor stream: enough to
// catch a sound between two scans a second apart, and little work.
constexpr std::uint32_t peak_rate = 25;

// The whole text must be a number that fits 32 bits: "1234" gives 1234, while "12x", an empty
// text, an overflow or a missing property gives 0, which stands for an unknown process.
std::uint32_t process_id_of(const pa_proplist* props) {
  const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
  if (!text) return 0;
  std::uint32_t pid = 0;
  const std::string_view s(text);
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  return ec == std::errc() && end == s.data() + s.size() ? pid : 0;
}

bool is_event_sound(const pa_proplist* props) {
  const char* role = props ? pa_proplist_gets(props, PA_PROP_MEDIA_ROLE) : nullptr;
  return role && std::string_view(role) == "event";
}

}  // namespace

// The connection with its own event thread. Everything below is touched
// with the thread's lock held (the callbacks run with it held).
struct SinkInputMeter::Connection {
  struct Monitor {
    pa_stream* stream = nullptr;
    float peak = 0;
  };

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  // Each read callback holds the address of its Monitor. A map keeps its elements in place as
  // others come and go; a vector would move them and leave the callbacks with stale addresses.
  std::map<std::uint32_t, Monitor> monitors;  // by sink-input index
  std::vector<AudioSession> listed;
  std::vector<std::uint32_t> listed_indexes;
  bool started = false;

  // Handles an open() that failed at any step, so each handle is tested. Callbacks are cleared
  // before the monitors they point to are freed. The lock is given back before the stop, because
  // stopping waits for the event thread, which needs the lock to finish.
  ~Connection() {
    if (!loop) return;
    if (started) pa_threaded_mainloop_lock(loop);
    for (auto& [index, m] : monitors) close_stream(m.stream);
    monitors.clear();
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
    }
    if (started) {
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }

  static void close_stream(pa_stream* s) {
    if (!s) return;
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }

  static void on_context_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop, 0);
  }

  kr::core::Result<void> open() {
    loop = pa_threaded_mainloop_new();
    if (!loop) return kr::core::fail("PulseAudio: 无法创建事件循环");
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Korvendal");
    if (!context) return kr::core::fail("PulseAudio: 无法创建上下文");
    pa_context_set_state_callback(context, &Connection::on_context_state, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error();
    // The lock is taken before the thread starts, so no state change can slip in between reading
    // the state and waiting for the next one. The wait gives the lock up and on_context_state
    // wakes it.
    pa_threaded_mainloop_lock(loop);
    if (pa_threaded_mainloop_start(loop) < 0) {
      pa_threaded_mainloop_unlock(loop);
      return kr::core::fail("PulseAudio: 无法启动事件线程");
    }
    started = true;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        pa_threaded_mainloop_unlock(loop);
        return error();
      }
      pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);
    return {};
  }

  std::unexpected<kr::core::Error> error() const {
    return kr::core::fail(fmt::format("PulseAudio: {}", pa_strerror(pa_context_errno(context))));
  }

  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* raw) {
    auto* self = static_cast<Connection*>(raw);
    // The list ends with a call that carries no entry; eol is also set, to a negative value, when
    // the listing failed. Either way scan() has to be woken.
    if (eol || !info) {
      pa_threaded_mainloop_signal(self->loop, 0);
      return;
    }
    AudioSession session;
    session.active = info->corked == 0;
    session.system_sounds = is_event_sound(info->proplist);
    session.process_id = process_id_of(info->proplist);
    self->listed.push_back(session);
    self->listed_indexes.push_back(info->index);
  }

  static void on_peak_data(pa_stream* s, size_t, void* raw) {
    auto* m = static_cast<Monitor*>(raw);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      // A size of zero means there is nothing to drop. Null data with a size is a hole in the
      // recording, which is not measured but still has to be dropped, or the loop would meet it
      // again.
      if (bytes == 0) break;  // nothing buffered
      if (data) {
        // A peak-detect stream delivers one float per period: its peak.
        for (size_t i = 0; i + sizeof(float) <= bytes; i += sizeof(float)) {
          float v = 0;
          std::memcpy(&v, static_cast<const char*>(data) + i, sizeof v);
          m->peak = std::max(m->peak, std::fabs(v));
        }
      }
      pa_stream_drop(s);
    }
  }

  // A mono peak-detect stream on the sink input's own samples.
  pa_stream* open_monitor(std::uint32_t index, Monitor& m) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, peak_rate, 1};
    pa_stream* s = pa_stream_new(context, "peak", &spec, nullptr);
    if (!s) return nullptr;
    if (pa_stream_set_monitor_stream(s, index) < 0) {
      pa_stream_unref(s);
      return nullptr;
    }
    pa_stream_set_read_callback(s, &Connection::on_peak_data, &m);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // Asks for fragments of one float, 4 bytes, so that peaks arrive as they are made instead of
    // gathering into a large block.
    attr.fragsize = sizeof(float);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, nullptr, &attr, flags) < 0) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_unref(s);
      return nullptr;
    }
    return s;
  }

  kr::core::Result<std::vector<AudioSession>> scan() {
    pa_threaded_mainloop_lock(loop);
    listed.clear();
    listed_indexes.clear();
    pa_operation* op = pa_context_get_sink_input_info_list(context, &Connection::on_sink_input, this);
    if (!op) {
      pa_threaded_mainloop_unlock(loop);
      return error();
    }
    // The context is tested too, since a lost connection may leave the listing without an answer.
    // Other callbacks can signal the same loop, so a wake-up alone proves nothing.
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      pa_threaded_mainloop_wait(loop);
    }
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    if (!done || pa_context_get_state(context) != PA_CONTEXT_READY) {
      pa_threaded_mainloop_unlock(loop);
      return error();
    }
    // Monitors of streams that ended, or whose monitor failed, go.
    for (auto it = monitors.begin(); it != monitors.end();) {
      const bool listed_now =
          std::find(listed_indexes.begin(), listed_indexes.end(), it->first) != listed_indexes.end();
      // A stream still being set up counts as good. A null stream, left by a failed
      // open_monitor(), does not: its entry is erased here and, if the input is still listed,
      // opened again below in this same scan.
      const bool good = it->second.stream && PA_STREAM_IS_GOOD(pa_stream_get_state(it->second.stream));
      if (listed_now && good) {
        ++it;
      } else {
        close_stream(it->second.stream);
        it = monitors.erase(it);
      }
    }
    std::vector<AudioSession> out = listed;
    for (std::size_t i = 0; i < listed_indexes.size(); ++i) {
      const std::uint32_t index = listed_indexes[i];
      auto [it, fresh] = monitors.try_emplace(index);
      if (fresh) {
        it->second.stream = open_monitor(index, it->second);
        continue;  // its first peak comes with the next scan
      }
      // Taking the peak also resets it, so each scan covers just the time since the one before:
      // samples of 0.2, -0.7 and 0.1 give 0.7, and the next scan starts from 0.
      out[i].peak = std::exchange(it->second.peak, 0.0f);
    }
    pa_threaded_mainloop_unlock(loop);
    return out;
  }
};

// Keeps the connection and gives up the monitors alone. The next scan finds each input fresh again
// and so reports no measured peak until the scan after it.
void SinkInputMeter::rest() {
  if (!connection_ || connection_->monitors.empty()) return;
  pa_threaded_mainloop_lock(connection_->loop);
  for (auto& [index, m] : connection_->monitors) Connection::close_stream(m.stream);
  connection_->monitors.clear();
  pa_threaded_mainloop_unlock(connection_->loop);
}

// Both are defined here because the unique_ptr member needs the complete Connection to destroy it.
SinkInputMeter::SinkInputMeter() = default;
SinkInputMeter::~SinkInputMeter() = default;

kr::core::Result<std::vector<AudioSession>> SinkInputMeter::scan() {
  if (!connection_) {
    // The connection is stored once it is open, so connection_ is either null or was ready. Moving
    // the pointer leaves the object where it is, which matters because its callbacks hold its
    // address.
    auto fresh = std::make_unique<Connection>();
    if (auto opened = fresh->open(); !opened) return std::unexpected(opened.error());
    connection_ = std::move(fresh);
  }
  auto sessions = connection_->scan();
  if (!sessions) connection_.reset();
  return sessions;
}

}  // namespace kr::engine::linux_audio
