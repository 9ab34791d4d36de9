// The media reader of this platform: FFmpeg's libraries open the file, name
// the first video stream's codec, size, rate and duration, and decode one
// frame near the start for the thumbnail.
#include "video_reader_linux.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "kr/core/package/storage.hpp"

namespace kr::engine::linux_media {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;

namespace {

// The FFmpeg close and free calls take a pointer's address and null it; here that clears only the
// deleter's own copy. Closing the container also frees its AVStreams.
struct FormatClose {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScalerFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// The four-character code the platform's own reader gives each codec;
// codec_from_fourcc names them. Codecs without one keep the container's tag.
std::uint32_t fourcc_of(const AVCodecParameters& par) {
  // The array reference takes exactly four characters plus the terminator. MKTAG puts the first
  // character in the lowest byte, so "H264" becomes 0x34363248.
  const auto tag = [](const char(&s)[5]) { return static_cast<std::uint32_t>(MKTAG(s[0], s[1], s[2], s[3])); };
  switch (par.codec_id) {
    case AV_CODEC_ID_H264:
      return tag("H264");
    case AV_CODEC_ID_HEVC:
      return tag("HEVC");
    case AV_CODEC_ID_AV1:
      return tag("AV01");
    case AV_CODEC_ID_VP9:
      return tag("VP90");
    case AV_CODEC_ID_VP8:
      return tag("VP80");
    case AV_CODEC_ID_VC1:
      return tag("WVC1");
    case AV_CODEC_ID_WMV3:
      return tag("WMV3");
    case AV_CODEC_ID_WMV2:
      return tag("WMV2");
    case AV_CODEC_ID_WMV1:
      return tag("WMV1");
    case AV_CODEC_ID_MJPEG:
      return tag("MJPG");
    case AV_CODEC_ID_MPEG4:
      return tag("MP4V");
    default:
      return par.codec_tag;
  }
}

std::optional<float> nominal_rate(const AVStream& s) {
  // The average rate wins; r_frame_rate is the fallback when the average is unset (0/0 or 0/1).
  // 30000/1001 gives about 29.97.
  for (AVRational r : {s.avg_frame_rate, s.r_frame_rate}) {
    if (r.num >= 1 && r.den != 0) return static_cast<float>(static_cast<double>(r.num) / r.den);
  }
  return std::nullopt;
}

// The first decodable frame of the stream, scaled to fit the box (display
// shape: sample aspect applied).
std::optional<RgbaImage> first_frame(AVFormatContext& format, const AVStream& stream, PixelSize box) {
  const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
  if (codec == nullptr) return std::nullopt;
  std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
  // Copies the container's codec setup, such as H.264 parameter sets kept outside the packets, so
  // it has to come before avcodec_open2.
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) return std::nullopt;
  decoder->thread_count = 1;  // one frame: threads would only add start-up delay
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  if (!packet || !frame) return std::nullopt;

  bool got = false;
  bool flushed = false;
  // Bounded: a stream that yields no picture in this many packets has none
  // worth waiting for.
  for (int packets = 0; !got && packets < 2000;) {
    if (!flushed) {
      const int rc = av_read_frame(&format, packet.get());
      if (rc < 0) {
        // End of file or a read error: the null packet starts draining, so frames held back for
        // reordering still come out. Later rounds only receive.
        flushed = true;
        avcodec_send_packet(decoder.get(), nullptr);
      } else {
        const bool ours = packet->stream_index == stream.index;
        if (ours) {
          // Only this stream's packets count towards the limit, so interleaved audio cannot use it
          // up.
          ++packets;
          avcodec_send_packet(decoder.get(), packet.get());
        }
        // av_read_frame hands over a new reference each time, so other streams' packets are
        // released here too.
        av_packet_unref(packet.get());
        if (!ours) continue;
      }
    }
    const int rc = avcodec_receive_frame(decoder.get(), frame.get());
    if (rc == 0) {
      got = true;
    } else if (rc == AVERROR_EOF || (flushed && rc == AVERROR(EAGAIN))) {
      // Before the flush, EAGAIN only means the decoder wants more input, and it matches neither
      // branch, so the loop reads on. After the flush nothing more can come.
      break;
    } else if (rc != AVERROR(EAGAIN)) {
      break;
    }
  }
  if (!got || frame->width <= 0 || frame->height <= 0) return std::nullopt;

  auto shown_width = static_cast<std::uint32_t>(frame->width);
  const AVRational sar = frame->sample_aspect_ratio;
  // Only the width is corrected: 720x576 with 16:15 samples is shown as 768x576. An unknown aspect
  // (0/1) counts as square.
  if (sar.num > 0 && sar.den > 0 && sar.num != sar.den) {
    shown_width = static_cast<std::uint32_t>(static_cast<double>(frame->width) * sar.num / sar.den + 0.5);
  }
  const PixelSize out = fit_within({shown_width, static_cast<std::uint32_t>(frame->height)}, box);
  if (out.width == 0) return std::nullopt;
  // One pass converts to RGBA and resizes. The source keeps its stored width, so the sample aspect
  // stretch happens here as well.
  std::unique_ptr<SwsContext, ScalerFree> scaler(sws_getContext(
      frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), static_cast<int>(out.width),
      static_cast<int>(out.height), AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  RgbaImage image;
  image.width = out.width;
  image.height = out.height;
  // Rows are packed without padding; encode_png refuses any buffer that is not exactly width *
  // height * 4 bytes.
  image.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
  uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {static_cast<int>(out.width * 4), 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, dst, dst_stride) <= 0) {
    return std::nullopt;
  }
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

}  // namespace

// Fails only when the file cannot be opened or probed or has no usable video stream. A thumbnail
// that cannot be decoded just leaves `frame` empty, and without a box no decoding is tried.
Result<VideoFacts> read_video(const fs::path& path, std::optional<PixelSize> frame_box) {
  static std::once_flag quiet;
  // The log level is global to FFmpeg in this process, so setting it once is enough.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0) {
    return fail(fmt::format("无法打开视频文件 ({}): {}", kr::core::path_display_text(path), av_text(rc)));
  }
  // Ownership starts only here because a failed avformat_open_input frees the context itself.
  std::unique_ptr<AVFormatContext, FormatClose> format(raw);
  // Decodes a little if need be to fill in what the headers lack. The packets it reads are
  // buffered, so first_frame still gets them.
  if (int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
    return fail("视频不含可识别的视频流: " + av_text(rc));
  }
  const AVStream* video = nullptr;
  for (unsigned i = 0; i < format->nb_streams && video == nullptr; ++i) {
    const AVStream* s = format->streams[i];
    // Cover art is also listed as a video stream, but holds a single still picture.
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && (s->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      video = s;
    }
  }
  if (video == nullptr) return fail("视频不含可识别的视频流: " + av_text(AVERROR_STREAM_NOT_FOUND));

  VideoFacts facts;
  // Clamped before the cast, as a negative size would turn into a huge unsigned one.
  facts.width = static_cast<std::uint32_t>(std::max(video->codecpar->width, 0));
  facts.height = static_cast<std::uint32_t>(std::max(video->codecpar->height, 0));
  facts.fps = nominal_rate(*video);
  facts.codec = codec_from_fourcc(fourcc_of(*video->codecpar));
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    // The container's duration is in microseconds: 12,345,678 becomes 12,345 ms, rounded down.
    facts.duration_ms = static_cast<std::uint64_t>(format->duration) / (AV_TIME_BASE / 1000);
  }
  if (frame_box) facts.frame = first_frame(*format, *video, *frame_box);
  return facts;
}

}  // namespace kr::engine::linux_media
