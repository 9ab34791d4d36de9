// Software decoders are those of the media libraries that need no device;
// hardware decoders are the VA-API profiles with a decoding entry point of
// the machine's render device, when it has one.
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <va/va.h>
}

#include "kr/engine/platform/decoder_registry.hpp"

namespace kr::engine {

namespace {

AVCodecID codec_id(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return AV_CODEC_ID_H264;
    case VideoCodec::hevc:
      return AV_CODEC_ID_HEVC;
    case VideoCodec::av1:
      return AV_CODEC_ID_AV1;
    case VideoCodec::vp9:
      return AV_CODEC_ID_VP9;
  }
  // Reached only by a value outside the enumerators above.
  return AV_CODEC_ID_NONE;
}

std::vector<VAProfile> va_profiles(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::h264:
      return {VAProfileH264ConstrainedBaseline, VAProfileH264Main, VAProfileH264High};
    case VideoCodec::hevc:
      return {VAProfileHEVCMain, VAProfileHEVCMain10};
    case VideoCodec::av1:
      return {VAProfileAV1Profile0, VAProfileAV1Profile1};
    case VideoCodec::vp9:
      return {VAProfileVP9Profile0, VAProfileVP9Profile1, VAProfileVP9Profile2, VAProfileVP9Profile3};
  }
  return {};
}

unsigned count_software(VideoCodec codec) {
  unsigned n = 0;
  // av_codec_iterate keeps its position here and must start from null.
  void* it = nullptr;
  while (const AVCodec* c = av_codec_iterate(&it)) {
    // Several decoders may share one codec id; each that passes the tests is counted.
    if (!av_codec_is_decoder(c) || c->id != codec_id(codec)) continue;
    if ((c->capabilities & AV_CODEC_CAP_HARDWARE) != 0) continue;
    // The libraries' own AV1 decoder decodes only through a hardware
    // accelerator; without one it opens but gives no picture.
    if (std::string_view(c->name) == "av1") continue;
    ++n;
  }
  return n;
}

// Owns the VA-API device for its lifetime; a null `ref` stands for a machine without one.
struct HwDevice {
  AVBufferRef* ref = nullptr;
  HwDevice() {
    // The log level is process-wide, so the earlier one is put back straight after the attempt.
    const int saved = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);  // a machine without a device is no error worth printing
    if (av_hwdevice_ctx_create(&ref, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) ref = nullptr;
    av_log_set_level(saved);
  }
  ~HwDevice() { av_buffer_unref(&ref); }
  HwDevice(const HwDevice&) = delete;
  HwDevice& operator=(const HwDevice&) = delete;

  VADisplay display() const {
    if (ref == nullptr) return nullptr;
    // The buffer's data is the generic device context, whose hwctx has the type that belongs to
    // VA-API, the kind created above. The display is borrowed and must not outlive this object.
    auto* device = reinterpret_cast<AVHWDeviceContext*>(ref->data);
    return static_cast<AVVAAPIDeviceContext*>(device->hwctx)->display;
  }
};

class LinuxDecoderRegistry final : public DecoderRegistry {
 public:
  unsigned count_video_decoders(VideoCodec codec, bool hardware) override {
    return hardware ? count_hardware(codec) : count_software(codec);
  }

 private:
  // Counts decodable profiles, not devices: HEVC with Main and Main10 both listed and decodable
  // gives 2. Without a device, or when the profile query fails, the answer is 0.
  unsigned count_hardware(VideoCodec codec) {
    VADisplay display = device_.display();
    if (display == nullptr) return 0;
    std::vector<VAProfile> present(static_cast<std::size_t>(vaMaxNumProfiles(display)));
    int count = 0;
    if (vaQueryConfigProfiles(display, present.data(), &count) != VA_STATUS_SUCCESS) return 0;
    // The buffer was sized for the maximum; cutting it to what was written keeps unfilled entries
    // from matching a wanted profile.
    present.resize(static_cast<std::size_t>(count));
    unsigned n = 0;
    for (VAProfile wanted : va_profiles(codec)) {
      bool listed = false;
      for (VAProfile p : present) listed = listed || p == wanted;
      if (!listed) continue;
      std::vector<VAEntrypoint> entries(static_cast<std::size_t>(vaMaxNumEntrypoints(display)));
      int entry_count = 0;
      // A failed query drops this profile only.
      if (vaQueryConfigEntrypoints(display, wanted, entries.data(), &entry_count) != VA_STATUS_SUCCESS) continue;
      for (int i = 0; i < entry_count; ++i) {
        // VLD is the entry point that decodes a whole bitstream; a profile may be listed just for
        // encoding. The break counts each profile once.
        if (entries[static_cast<std::size_t>(i)] == VAEntrypointVLD) {
          ++n;
          break;
        }
      }
    }
    return n;
  }

  // Opened once, with the registry, and reused by each hardware count; a device that appears later
  // is not noticed.
  HwDevice device_;
};

}  // namespace

std::unique_ptr<DecoderRegistry> make_decoder_registry() { return std::make_unique<LinuxDecoderRegistry>(); }

}  // namespace kr::engine
