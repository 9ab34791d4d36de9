// The loopback on the sound server's API: a record stream on the monitor of
// the default sink, driven by a main loop of the capture thread's own. The
// server tells us (subscriptions) when programs start or stop playing into
// that sink and when the default sink changes, so the stream can rest
// (corked) while nothing plays and the thread sleeps without a timer.
#include <pulse/pulseaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "kr/engine/platform/audio_loopback.hpp"

namespace kr::engine::platform {

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The longest one set-up step may wait for the server.
constexpr auto step_timeout = 5s;
// One fragment per 16 ms cycle: while a program plays, the arrival of each
// fragment ends the capture thread's wait, so the data paces the cycle and
// no timer wakes the thread in between. The server keeps at most 50 ms for
// us.
constexpr pa_usec_t fragment_usec = 16'000;
constexpr pa_usec_t buffer_usec = 50'000;

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextDrop {
  void operator()(pa_context* c) const {
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamDrop {
  void operator()(pa_stream* s) const {
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};

std::string server_error(pa_context* c) { return pa_strerror(c ? pa_context_errno(c) : PA_ERR_INTERNAL); }

// The formats read as they come; the server converts any other to float.
bool read_natively(pa_sample_format_t f) {
  return f == PA_SAMPLE_FLOAT32LE || f == PA_SAMPLE_S16LE || f == PA_SAMPLE_S24LE || f == PA_SAMPLE_S32LE;
}

WaveFormat wave_format_of(const pa_sample_spec& spec) {
  WaveFormat w;
  w.channels = spec.channels;
  w.samples_per_sec = spec.rate;
  w.bits_per_sample = static_cast<std::uint16_t>(pa_sample_size(&spec) * 8);
  switch (spec.format) {
    case PA_SAMPLE_FLOAT32LE:
      w.format_tag = WaveFormat::tag_ieee_float;
      break;
    case PA_SAMPLE_S16LE:
      w.format_tag = WaveFormat::tag_pcm;
      break;
    default:  // wider integers come as the extensible form
      w.format_tag = WaveFormat::tag_extensible;
      w.cb_size = 22;
      w.sub_format_tag = WaveFormat::tag_pcm;
      break;
  }
  return w;
}

class PulseLoopback final : public AudioLoopback {
 public:
  explicit PulseLoopback(std::shared_ptr<kr::core::platform::Waker> wake)
      : wake_(std::move(wake)), loop_(pa_mainloop_new()), api_(pa_mainloop_get_api(loop_.get())) {
    wake_event_ = api_->io_new(api_, wake_->native_handle(), PA_IO_EVENT_INPUT, on_wake, this);
  }
  ~PulseLoopback() override {
    stop();
    if (wake_event_) api_->io_free(wake_event_);
  }
  PulseLoopback(const PulseLoopback&) = delete;
  PulseLoopback& operator=(const PulseLoopback&) = delete;

  kr::core::Result<WaveFormat> start() override;
  kr::core::Result<Drained> drain(LoopbackPackets& into) override;
  bool playing() const override { return playing_; }
  void stop() override;
  void wait(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  static void on_wake(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
    auto* me = static_cast<PulseLoopback*>(self);
    me->wake_->consume();
    me->woken_ = true;
  }
  static void on_context_state(pa_context* c, void* self) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<PulseLoopback*>(self)->notable_ = true;
  }
  static void on_stream_state(pa_stream* s, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) static_cast<PulseLoopback*>(self)->notable_ = true;
  }
  static void on_readable(pa_stream*, std::size_t, void* self) { static_cast<PulseLoopback*>(self)->notable_ = true; }
  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self);
  static void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self);
  static void on_server_change(pa_context*, const pa_server_info* info, void* self);

  // One turn of the main loop: sleeps at most `timeout`, then runs what is due.
  void turn(std::optional<Steady::duration> timeout);
  // Turns the loop until `done` holds; false when a step took too long.
  template <class Done>
  bool turn_until(Done done);
  // Runs one request to its end; false when it failed or took too long.
  bool finish(pa_operation* op);
  void count_playing();
  void set_playing(bool now);

  std::shared_ptr<kr::core::platform::Waker> wake_;
  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  pa_mainloop_api* api_;
  pa_io_event* wake_event_ = nullptr;
  // Declared after the loop, released before it.
  std::unique_ptr<pa_context, ContextDrop> context_;
  std::unique_ptr<pa_stream, StreamDrop> stream_;

  bool notable_ = false;  // the current wait should end
  bool woken_ = false;    // the wake-up was raised since the last wait ended
  std::string sink_name_;
  std::uint32_t sink_index_ = PA_INVALID_INDEX;
  bool default_changed_ = false;
  bool playing_ = false;
  bool counting_ = false;     // a count of the playing programs is under way
  bool count_again_ = false;  // the programs changed while it ran
  unsigned counted_ = 0;
};

void PulseLoopback::turn(std::optional<Steady::duration> timeout) {
  int usec = -1;
  if (timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*timeout).count();
    usec = static_cast<int>(std::clamp<long long>(us, 0, 1'000'000'000));
  }
  if (pa_mainloop_prepare(loop_.get(), usec) < 0) return;
  if (pa_mainloop_poll(loop_.get()) < 0) return;
  pa_mainloop_dispatch(loop_.get());
}

template <class Done>
bool PulseLoopback::turn_until(Done done) {
  const auto until = Steady::now() + step_timeout;
  while (!done()) {
    const auto left = until - Steady::now();
    if (left <= Steady::duration::zero()) return false;
    turn(left);
  }
  return true;
}

bool PulseLoopback::finish(pa_operation* op) {
  if (!op) return false;
  const bool ended = turn_until([&] {
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING ||
           !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()));
  });
  const bool done = ended && pa_operation_get_state(op) == PA_OPERATION_DONE;
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

void PulseLoopback::on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t, void* self) {
  auto* me = static_cast<PulseLoopback*>(self);
  switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
      me->count_playing();
      break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
      if (pa_operation* op = pa_context_get_server_info(c, on_server_change, me)) pa_operation_unref(op);
      break;
    default:
      break;
  }
}

void PulseLoopback::on_server_change(pa_context*, const pa_server_info* info, void* self) {
  auto* me = static_cast<PulseLoopback*>(self);
  const std::string now = info && info->default_sink_name ? info->default_sink_name : "";
  if (now != me->sink_name_ && !me->default_changed_) {
    me->default_changed_ = true;
    me->notable_ = true;
  }
}

// Counts the programs that play (not paused) into the captured sink.
void PulseLoopback::count_playing() {
  if (counting_) {
    count_again_ = true;
    return;
  }
  pa_operation* op = pa_context_get_sink_input_info_list(context_.get(), on_sink_input, this);
  if (!op) return;
  pa_operation_unref(op);
  counting_ = true;
  counted_ = 0;
}

void PulseLoopback::on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* self) {
  auto* me = static_cast<PulseLoopback*>(self);
  if (eol == 0) {
    if (info && info->sink == me->sink_index_ && !info->corked) ++me->counted_;
    return;
  }
  me->counting_ = false;
  if (eol > 0) me->set_playing(me->counted_ > 0);
  if (std::exchange(me->count_again_, false)) me->count_playing();
}

void PulseLoopback::set_playing(bool now) {
  if (now == playing_) return;
  playing_ = now;
  notable_ = true;
  // A resting stream lets the sink rest too.
  if (stream_) {
    if (pa_operation* op = pa_stream_cork(stream_.get(), now ? 0 : 1, nullptr, nullptr)) pa_operation_unref(op);
  }
}

kr::core::Result<WaveFormat> PulseLoopback::start() {
  stop();
  using kr::core::fail;
  context_.reset(pa_context_new(api_, "Korvendal"));
  if (!context_) return fail(fmt::format("无法初始化音频设备枚举器: {}", pa_strerror(PA_ERR_INTERNAL)));
  pa_context* c = context_.get();
  pa_context_set_state_callback(c, on_context_state, this);
  if (pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(fmt::format("无法初始化音频设备枚举器: {}", server_error(c)));
  const bool settled = turn_until([c] {
    const auto s = pa_context_get_state(c);
    return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
  });
  if (!settled) return fail(fmt::format("无法初始化音频设备枚举器: {}", pa_strerror(PA_ERR_TIMEOUT)));
  if (pa_context_get_state(c) != PA_CONTEXT_READY)
    return fail(fmt::format("无法初始化音频设备枚举器: {}", server_error(c)));

  // Programs starting and stopping, the default sink changing.
  pa_context_set_subscribe_callback(c, on_event, this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SERVER);
  if (!finish(pa_context_subscribe(c, mask, nullptr, nullptr)))
    return fail(fmt::format("获取音频采集服务失败: {}", server_error(c)));

  std::string default_sink;
  const auto on_server = [](pa_context*, const pa_server_info* info, void* out) {
    if (info && info->default_sink_name) *static_cast<std::string*>(out) = info->default_sink_name;
  };
  if (!finish(pa_context_get_server_info(c, on_server, &default_sink)) || default_sink.empty())
    return fail("未检测到默认音频输出设备");

  struct Sink {
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    std::string monitor;
    pa_sample_spec spec{};
    pa_channel_map map{};
  } sink;
  const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* out) {
    auto* s = static_cast<Sink*>(out);
    if (eol != 0 || !info || !info->monitor_source_name) return;
    *s = {true, info->index, info->monitor_source_name, info->sample_spec, info->channel_map};
  };
  if (!finish(pa_context_get_sink_info_by_name(c, default_sink.c_str(), on_sink, &sink)) || !sink.found)
    return fail("未检测到默认音频输出设备");
  if (!pa_sample_spec_valid(&sink.spec)) return fail("混音格式为空");
  sink_name_ = default_sink;
  sink_index_ = sink.index;
  default_changed_ = false;  // a change seen before the name was known

  count_playing();
  if (!turn_until([this] { return !counting_; }))
    return fail(fmt::format("获取音频采集服务失败: {}", pa_strerror(PA_ERR_TIMEOUT)));

  pa_sample_spec spec = sink.spec;
  if (!read_natively(spec.format)) spec.format = PA_SAMPLE_FLOAT32LE;
  stream_.reset(pa_stream_new(c, "Korvendal spectrum", &spec, &sink.map));
  if (!stream_) return fail(fmt::format("无法激活音频客户端: {}", server_error(c)));
  pa_stream* s = stream_.get();
  pa_stream_set_state_callback(s, on_stream_state, this);
  pa_stream_set_read_callback(s, on_readable, this);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(buffer_usec, &spec));
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragment_usec, &spec));
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  // Follows no other device when the sink goes: the stream fails and the
  // capture starts again on whatever is the default then.
  auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (!playing_) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
  if (pa_stream_connect_record(s, sink.monitor.c_str(), &attr, flags) < 0)
    return fail(fmt::format("音频回环初始化失败: {}", server_error(c)));
  const bool ready = turn_until([s] {
    const auto st = pa_stream_get_state(s);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
  });
  if (!ready) return fail(fmt::format("启动音频采集失败: {}", pa_strerror(PA_ERR_TIMEOUT)));
  if (pa_stream_get_state(s) != PA_STREAM_READY) return fail(fmt::format("启动音频采集失败: {}", server_error(c)));
  return wave_format_of(spec);
}

kr::core::Result<AudioLoopback::Drained> PulseLoopback::drain(LoopbackPackets& into) {
  if (!context_ || !stream_) return kr::core::fail("音频设备已变更");
  turn(Steady::duration::zero());  // take in what the server sent meanwhile
  if (pa_context_get_state(context_.get()) != PA_CONTEXT_READY || pa_stream_get_state(stream_.get()) != PA_STREAM_READY)
    return kr::core::fail("音频设备已变更");
  if (default_changed_) return Drained::default_changed;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_.get(), &data, &bytes) < 0) return kr::core::fail("读取音频缓冲失败");
    if (bytes == 0) break;
    // No data but a length: a hole the server left, heard as silence.
    into.packet({static_cast<const std::byte*>(data), data ? bytes : 0}, data == nullptr);
    pa_stream_drop(stream_.get());
  }
  return Drained::ok;
}

void PulseLoopback::stop() {
  stream_.reset();
  context_.reset();
  sink_name_.clear();
  sink_index_ = PA_INVALID_INDEX;
  default_changed_ = playing_ = counting_ = count_again_ = false;
}

void PulseLoopback::wait(std::optional<std::chrono::milliseconds> timeout) {
  notable_ = false;
  if (std::exchange(woken_, false)) return;
  const auto until = timeout ? std::optional(Steady::now() + *timeout) : std::nullopt;
  for (;;) {
    std::optional<Steady::duration> left;
    if (until) {
      left = *until - Steady::now();
      if (*left <= Steady::duration::zero()) return;
    }
    turn(left);
    if (notable_ || std::exchange(woken_, false)) return;
  }
}

}  // namespace

std::unique_ptr<AudioLoopback> make_audio_loopback(std::shared_ptr<kr::core::platform::Waker> wake) {
  return std::make_unique<PulseLoopback>(std::move(wake));
}

}  // namespace kr::engine::platform
