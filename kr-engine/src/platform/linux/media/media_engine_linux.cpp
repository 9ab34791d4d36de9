// The media engine on libmpv. mpv decodes on its own threads; a thread of
// ours waits for its events and turns them into the engine's event codes
// (loaded, can play, playing, error). Frames come through mpv's render API,
// on the engine thread:
// - on a hardware device, mpv's OpenGL renderer draws into the frame
//   texture's framebuffer on the device's context, with hardware decoding
//   where the machine has it;
// - on the software rasteriser, that renderer costs several times the
//   decoding, so mpv's software renderer writes the frame into memory
//   (software decoding) and it is uploaded into the texture.
#include "platform/linux/media/media_engine_linux.hpp"

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "kr/core/model/path_text.hpp"
#include "platform/linux/gl/gl_objects.hpp"

namespace kr::engine::platform {

namespace {

using kr::core::fail;
using kr::core::Result;
using linux_gl::GlTexture;
using linux_media::MpvRenderPath;

// libmpv and what it pulls in take some 185 MB of address space: it is
// loaded when the first video plays, not with the engine.
struct MpvApi {
  decltype(&::mpv_create) create;
  decltype(&::mpv_set_option_string) set_option_string;
  decltype(&::mpv_initialize) initialize;
  decltype(&::mpv_terminate_destroy) terminate_destroy;
  decltype(&::mpv_error_string) error_string;
  decltype(&::mpv_render_context_create) render_context_create;
  decltype(&::mpv_render_context_free) render_context_free;
  decltype(&::mpv_render_context_update) render_context_update;
  decltype(&::mpv_render_context_render) render_context_render;
  decltype(&::mpv_observe_property) observe_property;
  decltype(&::mpv_set_property) set_property;
  decltype(&::mpv_set_property_string) set_property_string;
  decltype(&::mpv_get_property) get_property;
  decltype(&::mpv_command) command;
  decltype(&::mpv_wait_event) wait_event;
  decltype(&::mpv_wakeup) wakeup;
};

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  return out != nullptr;
}

// The loaded library, or the loader's error; loaded once per process.
const Result<MpvApi>& load_mpv() {
  static const Result<MpvApi> api = []() -> Result<MpvApi> {
    void* library = dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return fail(std::string("dlopen(libmpv.so.2): ") + dlerror());
    MpvApi a{};
    const bool all =
        resolve(library, "mpv_create", a.create) && resolve(library, "mpv_set_option_string", a.set_option_string) &&
        resolve(library, "mpv_initialize", a.initialize) &&
        resolve(library, "mpv_terminate_destroy", a.terminate_destroy) &&
        resolve(library, "mpv_error_string", a.error_string) &&
        resolve(library, "mpv_render_context_create", a.render_context_create) &&
        resolve(library, "mpv_render_context_free", a.render_context_free) &&
        resolve(library, "mpv_render_context_update", a.render_context_update) &&
        resolve(library, "mpv_render_context_render", a.render_context_render) &&
        resolve(library, "mpv_observe_property", a.observe_property) &&
        resolve(library, "mpv_set_property", a.set_property) &&
        resolve(library, "mpv_set_property_string", a.set_property_string) &&
        resolve(library, "mpv_get_property", a.get_property) && resolve(library, "mpv_command", a.command) &&
        resolve(library, "mpv_wait_event", a.wait_event) && resolve(library, "mpv_wakeup", a.wakeup);
    if (!all) return fail(std::string("libmpv.so.2: ") + dlerror());
    return a;  // the library stays loaded for the process
  }();
  return api;
}

// Only called once load_mpv succeeded.
const MpvApi& mpv() { return *load_mpv(); }

std::string mpv_text(int code) { return mpv().error_string(code); }

// mpv's end-of-file error as a playback error code and HRESULT: a file that
// cannot be opened is a read error, one whose contents make no sense is
// broken (a decode error), one without a stream that can be decoded needs a
// decoder this machine lacks.
MediaError media_error_of(int mpv_error, bool file_exists) {
  switch (mpv_error) {
    case MPV_ERROR_LOADING_FAILED:
      return {media_err_network, file_exists ? hr_access_denied : hr_file_not_found};
    case MPV_ERROR_UNKNOWN_FORMAT:
      return {media_err_decode, hr_unsupported_byte_stream};
    case MPV_ERROR_NOTHING_TO_PLAY:
      return {media_err_src_not_supported, hr_codec_not_found};
    default:
      return {media_err_decode, hr_fail};
  }
}

void* egl_proc_address(void*, const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// GL state mpv's renderer may leave behind that the device's draws assume.
void reset_gl_state() {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DITHER);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

class MpvMediaEngine final : public MediaEngine {
 public:
  MpvMediaEngine(mpv_handle* mpv, MpvRenderPath path, std::shared_ptr<MediaEngineNotify> notify)
      : mpv_(mpv), path_(path), notify_(std::move(notify)) {}
  ~MpvMediaEngine() override { shutdown(); }
  MpvMediaEngine(const MpvMediaEngine&) = delete;
  MpvMediaEngine& operator=(const MpvMediaEngine&) = delete;

  Result<void> start(RenderDevice& device) {
    if (path_ == MpvRenderPath::OpenGl) {
      // mpv's GL renderer is made on the device's context, current through a texture of it.
      auto scratch = device.create_texture(1, 1);
      if (!scratch) return std::unexpected(scratch.error());
      scratch_ = std::move(*scratch);
      gl_ = dynamic_cast<GlTexture*>(scratch_.get());
      if (gl_ == nullptr) return fail("the render device has no GL context");
      gl_->make_current();
      mpv_opengl_init_params init{egl_proc_address, nullptr};
      mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                   {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      const int err = mpv().render_context_create(&render_, mpv_, params);
      reset_gl_state();
      if (err < 0) return fail("mpv_render_context_create: " + mpv_text(err));
    } else {
      mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      const int err = mpv().render_context_create(&render_, mpv_, params);
      if (err < 0) return fail("mpv_render_context_create: " + mpv_text(err));
    }
    mpv().observe_property(mpv_, 0, "dwidth", MPV_FORMAT_INT64);
    mpv().observe_property(mpv_, 0, "dheight", MPV_FORMAT_INT64);
    mpv().observe_property(mpv_, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv().observe_property(mpv_, 0, "pause", MPV_FORMAT_FLAG);
    events_ = std::thread([this] { event_loop(); });
    return {};
  }

  void set_loop(bool loop) override { set_string("loop-file", loop ? "inf" : "no"); }
  void set_auto_play(bool auto_play) override { auto_play_ = auto_play; }
  void set_default_playback_rate(double rate) override { set_double("speed", rate); }
  void set_playback_rate(double rate) override { set_double("speed", rate); }
  void set_muted(bool muted) override {
    set_flag("mute", muted);
    // A source loaded muted decodes no sound; unmuting brings the track back.
    if (!muted && !sound_track_) {
      set_string("aid", "auto");
      sound_track_ = true;
    }
    muted_ = muted;
  }
  void set_volume(double volume) override { set_double("volume", volume * 100.0); }

  Result<void> set_source(const std::string& path) override {
    // A plain file: as an absolute path mpv never reads it as a URL.
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(kr::core::path_from_utf8(path), ec);
    source_ = ec ? path : kr::core::utf8_from_path(absolute);
    sound_track_ = !muted_;
    set_flag("pause", !auto_play_);
    const std::string options = muted_ ? "aid=no" : "";
    const char* command[] = {"loadfile", source_.c_str(), "replace", options.c_str(), nullptr};
    const int err = mpv().command(mpv_, command);
    if (err < 0) return fail(mpv_text(err));
    return {};
  }
  Result<void> load() override { return {}; }  // loadfile loads
  Result<void> play() override { return set_flag("pause", false); }
  Result<void> pause() override { return set_flag("pause", true); }
  bool is_paused() override {
    int paused = 0;
    return mpv().get_property(mpv_, "pause", MPV_FORMAT_FLAG, &paused) >= 0 && paused != 0;
  }

  std::uint16_t ready_state() override {
    if (restarted_.load()) return media_ready_have_current_data;
    return loaded_.load() ? media_ready_have_metadata : media_ready_have_nothing;
  }
  std::optional<NativeVideoSize> native_video_size() override {
    const auto w = width_.load(), h = height_.load();
    if (w <= 0 || h <= 0) return std::nullopt;
    return NativeVideoSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }

  std::optional<std::int64_t> on_video_stream_tick() override {
    if (render_ == nullptr) return pts_;
    if (gl_ != nullptr) gl_->make_current();
    const bool frame = (mpv().render_context_update(render_) & MPV_RENDER_UPDATE_FRAME) != 0;
    if (frame && !pending_) {
      // mpv hands out no per-frame time: the playback position stands in,
      // kept distinct from the last one for a new frame.
      std::int64_t pts = std::llround(position_.load() * 1e7);
      if (pts_ && pts == *pts_) ++pts;
      pts_ = pts;
      pending_ = true;
    }
    return pts_;
  }

  Result<void> transfer_video_frame(Texture& target) override {
    auto* texture = dynamic_cast<GlTexture*>(&target);
    if (texture == nullptr || render_ == nullptr) return fail("the target is no texture of this device");
    texture->make_current();
    int block = 0;
    if (path_ == MpvRenderPath::OpenGl) {
      mpv_opengl_fbo fbo{static_cast<int>(texture->framebuffer()), static_cast<int>(texture->width()),
                         static_cast<int>(texture->height()), 0};
      int flip = 0;  // row 0 at the top, as the device keeps textures
      mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                   {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                   {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      const int err = mpv().render_context_render(render_, params);
      reset_gl_state();
      if (err < 0) return fail(mpv_text(err));
    } else {
      int size[2] = {static_cast<int>(texture->width()), static_cast<int>(texture->height())};
      std::size_t stride = (texture->width() * 4 + 63) / 64 * 64;
      if (pixels_.size() != stride / 4 * texture->height()) pixels_.assign(stride / 4 * texture->height(), 0);
      const bool bgra = texture->layout() == GlTexture::Layout::Bgra;
      mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                   {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(bgra ? "bgr0" : "rgb0")},
                                   {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                   {MPV_RENDER_PARAM_SW_POINTER, pixels_.data()},
                                   {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                   {MPV_RENDER_PARAM_INVALID, nullptr}};
      const int err = mpv().render_context_render(render_, params);
      if (err < 0) return fail(mpv_text(err));
      // mpv leaves the fourth byte of each pixel undefined; frames are opaque.
      for (auto& pixel : pixels_) pixel |= 0xFF000000u;
      glBindTexture(GL_TEXTURE_2D, texture->texture());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size[0], size[1], bgra ? linux_gl::kGlBgra : GL_RGBA, GL_UNSIGNED_BYTE,
                      pixels_.data());
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    pending_ = false;
    return {};
  }

  std::optional<MediaError> error() override {
    std::lock_guard guard(error_lock_);
    return error_;
  }

  void shutdown() override {
    if (mpv_ == nullptr) return;
    stop_ = true;
    mpv().wakeup(mpv_);
    if (events_.joinable()) events_.join();
    if (render_ != nullptr) {
      if (gl_ != nullptr) gl_->make_current();
      mpv().render_context_free(render_);
      if (gl_ != nullptr) reset_gl_state();
      render_ = nullptr;
    }
    mpv().terminate_destroy(mpv_);
    mpv_ = nullptr;
    gl_ = nullptr;
    scratch_.reset();
  }

 private:
  Result<void> set_flag(const char* name, bool value) {
    int flag = value ? 1 : 0;
    const int err = mpv().set_property(mpv_, name, MPV_FORMAT_FLAG, &flag);
    if (err < 0) return fail(mpv_text(err));
    return {};
  }
  void set_double(const char* name, double value) { mpv().set_property(mpv_, name, MPV_FORMAT_DOUBLE, &value); }
  void set_string(const char* name, const char* value) { mpv().set_property_string(mpv_, name, value); }

  void report(std::uint32_t event, std::uint64_t param1 = 0, std::uint32_t param2 = 0) {
    notify_->event_notify(event, param1, param2);
  }

  void on_property(const mpv_event_property& p) {
    if (p.data == nullptr) return;
    const std::string_view name = p.name;
    if (name == "dwidth" && p.format == MPV_FORMAT_INT64) width_ = *static_cast<std::int64_t*>(p.data);
    if (name == "dheight" && p.format == MPV_FORMAT_INT64) height_ = *static_cast<std::int64_t*>(p.data);
    if (name == "time-pos" && p.format == MPV_FORMAT_DOUBLE) position_ = *static_cast<double*>(p.data);
    if (name == "pause" && p.format == MPV_FORMAT_FLAG) {
      paused_ = *static_cast<int*>(p.data) != 0;
      if (!paused_ && restarted_.load()) report(media_event_playing);
    }
  }

  void on_end(const mpv_event_end_file& end) {
    if (end.reason != MPV_END_FILE_REASON_ERROR) return;
    std::error_code ec;
    const MediaError e = media_error_of(end.error, std::filesystem::exists(kr::core::path_from_utf8(source_), ec));
    {
      std::lock_guard guard(error_lock_);
      if (!error_) error_ = e;
    }
    report(media_event_error, e.code, static_cast<std::uint32_t>(e.extended.value_or(hr_fail)));
  }

  void event_loop() {
    while (!stop_.load()) {
      const mpv_event* ev = mpv().wait_event(mpv_, -1);
      switch (ev->event_id) {
        case MPV_EVENT_SHUTDOWN:
          return;
        case MPV_EVENT_FILE_LOADED:
          loaded_ = true;
          report(media_event_loaded_metadata);
          break;
        case MPV_EVENT_PLAYBACK_RESTART:
          // The first frame after a load or a seek (a loop too) is decoded.
          if (!restarted_.exchange(true)) report(media_event_can_play);
          if (!paused_) report(media_event_playing);
          break;
        case MPV_EVENT_PROPERTY_CHANGE:
          on_property(*static_cast<mpv_event_property*>(ev->data));
          break;
        case MPV_EVENT_END_FILE:
          on_end(*static_cast<mpv_event_end_file*>(ev->data));
          break;
        default:
          break;
      }
    }
  }

  mpv_handle* mpv_;
  MpvRenderPath path_;
  std::shared_ptr<MediaEngineNotify> notify_;
  mpv_render_context* render_ = nullptr;
  std::unique_ptr<Texture> scratch_;
  GlTexture* gl_ = nullptr;  // the GL path's context, through the scratch texture
  std::thread events_;
  std::atomic<bool> stop_{false};
  // Written by the event thread.
  std::atomic<bool> loaded_{false}, restarted_{false}, paused_{false};
  std::atomic<std::int64_t> width_{0}, height_{0};
  std::atomic<double> position_{0.0};
  std::mutex error_lock_;
  std::optional<MediaError> error_;
  // Engine thread only.
  std::string source_;
  bool auto_play_ = true;
  bool muted_ = false;
  bool sound_track_ = true;
  bool pending_ = false;  // a frame was counted and waits to be drawn
  std::optional<std::int64_t> pts_;
  std::vector<std::uint32_t> pixels_;  // one frame in mpv's layout, rows `stride` bytes apart
};

}  // namespace

namespace linux_media {

Result<std::unique_ptr<MediaEngine>> create_mpv_engine(RenderDevice& device, std::shared_ptr<MediaEngineNotify> notify,
                                                       MpvRenderPath path) {
  if (!load_mpv()) return std::unexpected(load_mpv().error());
  mpv_handle* handle = mpv().create();
  if (handle == nullptr) return fail("mpv_create failed");
  const char* options[][2] = {
      {"vo", "libmpv"},
      {"hwdec", path == MpvRenderPath::OpenGl ? "auto-safe" : "no"},
      {"config", "no"},
      {"terminal", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"osc", "no"},
      {"load-scripts", "no"},
      {"ytdl", "no"},
      {"idle", "yes"},
      {"sub-auto", "no"},
      {"audio-display", "no"},
      {"sw-fast", "yes"},
      // Every frame-decoding thread holds frames of its own: the default of
      // one per core (up to 16) holds some 70 MB more at 1080p than four,
      // and four keep up with 2160p at 30 frames a second.
      {"vd-lavc-threads", "4"},
      {"keep-open", "no"},
  };
  for (const auto& [name, value] : options) mpv().set_option_string(handle, name, value);
  if (const int err = mpv().initialize(handle); err < 0) {
    mpv().terminate_destroy(handle);
    return fail("mpv_initialize: " + mpv_text(err));
  }
  auto engine = std::make_unique<MpvMediaEngine>(handle, path, std::move(notify));
  if (auto started = engine->start(device); !started) return std::unexpected(started.error());
  return std::unique_ptr<MediaEngine>(std::move(engine));
}

}  // namespace linux_media

Result<std::unique_ptr<MediaEngine>> create_media_engine(RenderDevice& device,
                                                         std::shared_ptr<MediaEngineNotify> notify) {
  return linux_media::create_mpv_engine(device, std::move(notify),
                                        device.warp() ? MpvRenderPath::Software : MpvRenderPath::OpenGl);
}

}  // namespace kr::engine::platform
