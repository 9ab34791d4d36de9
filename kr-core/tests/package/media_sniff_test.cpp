/*
 * Builds tiny image, MP4 and Matroska headers byte by byte, writes them to a temporary directory
 * and checks the codec, size and duration that sniff_media reports. The put helpers fill fixed
 * offsets in a buffer that must already be long enough; box wraps bytes with a size and type, and
 * the movie and track builders nest such boxes. expect builds the wanted result and shown prints a
 * mismatch. The last test puts the same questions to real ffmpeg output where that program is
 * installed.
 */
#include "kr/core/package/media_sniff.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/testing/run_program.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of v, high byte first; anything above them is dropped.
void put_be16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  put_be16(b, at, v >> 16);
  put_be16(b, at + 2, v & 0xFFFF);
}
// Low byte first, as BMP stores its numbers: 640 is 0x280 and becomes 80 02 00 00.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_text(Bytes& b, std::size_t at, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An ISO box: size, type, body.
Bytes box(std::string_view type, const Bytes& body) {
  Bytes b(8);
  // The size counts the 8 header bytes as well, so a body of 4 bytes gives 12.
  put_be32(b, 0, static_cast<std::uint32_t>(8 + body.size()));
  put_text(b, 4, type);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Version 1 has 64-bit creation and modification times, which moves the timescale to offset 20 and
// makes the duration 8 bytes wide. Version 0 below uses 32-bit times, hence offsets 12 and 16.
Bytes mvhd_v1(std::uint32_t timescale, std::uint64_t duration) {
  Bytes body(32, 0);
  body[0] = 1;
  put_be32(body, 20, timescale);
  put_be32(body, 24, static_cast<std::uint32_t>(duration >> 32));
  put_be32(body, 28, static_cast<std::uint32_t>(duration));
  return box("mvhd", body);
}
Bytes mvhd_v0(std::uint32_t timescale, std::uint32_t duration) {
  Bytes body(20, 0);
  put_be32(body, 12, timescale);
  put_be32(body, 16, duration);
  return box("mvhd", body);
}
Bytes tkhd(std::uint32_t w, std::uint32_t h) {
  Bytes body(84, 0);
  // Track sizes are 16.16 fixed-point numbers. Only the whole part is written here; the fraction
  // in the next two bytes stays zero.
  put_be16(body, 76, w);
  put_be16(body, 80, h);
  return box("tkhd", body);
}
Bytes stsd(std::string_view entry) {
  Bytes body(16, 0);
  // The entry's four-character code follows version and flags, entry count and entry size, 4 bytes
  // each. Those stay zero.
  put_text(body, 12, entry);
  return box("stsd", body);
}
Bytes track(std::uint32_t w, std::uint32_t h, std::string_view entry) {
  return box("trak", cat({tkhd(w, h), box("mdia", box("minf", box("stbl", stsd(entry))))}));
}
// The explicit length is needed because the text contains zero bytes, at which a plain string_view
// from a literal would end.
Bytes ftyp() { return box("ftyp", text_bytes(std::string_view("isom\0\0\0\0isom", 12))); }

class SniffTest : public ::testing::Test {
 protected:
  // The name matters as well as the bytes, since the extension supplies the codec label when the
  // header gives none. The temporary stream closes at the end of its statement, so the file is
  // complete before the path is returned.
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path p = fs::path(dir_.path()) / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  kr::testing::TempDir dir_;
};

MediaSniff expect(const char* codec, std::uint32_t w, std::uint32_t h, std::optional<std::uint64_t> ms = {}) {
  MediaSniff s;
  // A null codec means no label at all, which differs from "", the label expected for a name
  // ending in a bare dot.
  if (codec != nullptr) s.codec = codec;
  s.width = w;
  s.height = h;
  s.duration_ms = ms;
  return s;
}

std::string shown(const MediaSniff& s) {
  return s.codec.value_or("-") + " " + std::to_string(s.width) + "x" + std::to_string(s.height) + " " +
         (s.duration_ms ? std::to_string(*s.duration_ms) : "-");
}

TEST_F(SniffTest, HeaderTable) {
  Bytes png(24, 0);
  put_text(png, 0, "\x89PNG\r\n\x1a\n");
  put_be32(png, 16, 1920);
  put_be32(png, 20, 1080);
  // Twenty bytes stop right before the height, although signature and width are intact.
  Bytes short_png(png.begin(), png.begin() + 20);

  Bytes bmp(26, 0), bmp_top_down(26, 0);
  for (Bytes* b : {&bmp, &bmp_top_down}) put_text(*b, 0, "BM");
  put_le32(bmp, 18, 640);
  put_le32(bmp, 22, 480);
  put_le32(bmp_top_down, 18, 640);
  // A negative BMP height means that rows are stored from the top down; the expected size is still
  // 480.
  put_le32(bmp_top_down, 22, static_cast<std::uint32_t>(-480));

  auto webp = [](std::string_view chunk) {
    Bytes b(64, 0);
    put_text(b, 0, "RIFF");
    put_text(b, 8, "WEBP");
    put_text(b, 12, chunk);
    return b;
  };
  Bytes vp8 = webp("VP8 ");
  // The two bytes form 0xC280, and keeping the low 14 bits gives 0x280, which is 640. The height
  // 0x01E0 below is 480 with no scale bits set.
  vp8[26] = 0x80;  // 640 with scale bits set above bit 14
  vp8[27] = 0xC2;
  vp8[28] = 0xE0;
  vp8[29] = 0x01;
  Bytes vp8l = webp("VP8L");
  // width-1 = 399, height-1 = 299, packed from bit 0 of byte 21.
  const std::uint32_t packed = 399u | 299u << 14;
  // packed is 0x4AC18F, so the four bytes are 8F C1 4A 00.
  vp8l[21] = packed & 0xFF;
  vp8l[22] = (packed >> 8) & 0xFF;
  vp8l[23] = (packed >> 16) & 0xFF;
  vp8l[24] = (packed >> 24) & 0xFF;
  // The canvas width and height are 24-bit little-endian numbers at 24 and 27, each stored as one
  // less than the real size. Their top bytes stay zero.
  Bytes vp8x = webp("VP8X");
  vp8x[24] = 0xFF;  // 3840 - 1 = 0xEFF
  vp8x[25] = 0x0E;
  vp8x[27] = 0x6F;  // 2160 - 1 = 0x86F
  vp8x[28] = 0x08;

  // Puts one application segment before the frame header, so the size is found only by stepping
  // over it. The segment length counts its own two bytes but not the marker, which places the
  // frame at 4 + app_length. In the frame header the height, 0x01E0, precedes the width, 0x0280.
  auto jpeg = [](std::uint8_t frame, std::size_t app_length) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0};
    b.resize(4 + app_length, 0);
    put_be16(b, 4, static_cast<std::uint32_t>(app_length));
    Bytes sof = {0xFF, frame, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), sof.begin(), sof.end());
    return b;
  };

  struct Case {
    std::string name;
    Bytes bytes;
    MediaSniff want;
  };
  // far.jpg starts its frame at 4 + 65530 = 65534 and expects no size. An extension label is
  // upper-cased, so Wmv gives WMV, while a leading dot as in .hidden starts no extension.
  const std::vector<Case> cases = {
      {"a.png", png, expect("PNG", 1920, 1080)},
      {"short.png", short_png, expect("PNG", 0, 0)},  // too short: the extension decides
      {"a.bmp", bmp, expect("BMP", 640, 480)},
      {"top.bmp", bmp_top_down, expect("BMP", 640, 480)},
      {"a.webp", vp8, expect("WEBP", 640, 480)},
      {"l.webp", vp8l, expect("WEBP", 400, 300)},
      {"x.webp", vp8x, expect("WEBP", 3840, 2160)},
      {"o.webp", webp("ALPH"), expect("WEBP", 0, 0)},
      {"a.jpg", jpeg(0xC0, 16), expect("JPEG", 640, 480)},
      {"p.jpg", jpeg(0xC2, 16), expect("JPEG", 640, 480)},
      {"far.jpg", jpeg(0xC0, 65530), expect("JPEG", 0, 0)},
      {"tiny.jpg", {0xFF, 0xD8, 0xFF, 0xE0}, expect("JPEG", 0, 0)},
      {"clip.mov", {}, expect("MOV", 0, 0)},
      {"noext", {1, 2, 3}, expect(nullptr, 0, 0)},
      {".hidden", {1, 2, 3}, expect(nullptr, 0, 0)},
      {"clip.", {1, 2, 3}, expect("", 0, 0)},  // a bare dot: the empty extension
      {"film.Wmv", {1}, expect("WMV", 0, 0)},
      {"a.jxr", text_bytes("II\xbc\x01"), expect("JXR", 0, 0)},
  };
  for (const auto& c : cases) {
    auto got = sniff_media(write(c.name, c.bytes));
    ASSERT_TRUE(got) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name << " gave " << shown(*got);
  }
}

TEST_F(SniffTest, Mp4Boxes) {
  // A 32-bit size of 1 says that the real size is in the 8 bytes after the type. Taking the 1
  // literally would keep the reader from reaching the moov behind it.
  Bytes mdat64(16, 0);  // a 64-bit sized mdat of 40 bytes
  put_be32(mdat64, 0, 1);
  put_text(mdat64, 4, "mdat");
  put_be32(mdat64, 12, 40);
  mdat64.resize(40, 0);
  struct Case {
    std::string name;
    Bytes bytes;
    MediaSniff want;
  };
  // Durations are units divided by timescale, in milliseconds: 3600 / 600 is 6 s, or 6000, and
  // 900000 / 90000 gives 10000. A timescale of zero yields no duration, and so does a moov without
  // an mvhd, as in tracks.mp4.
  const std::vector<Case> cases = {
      {"v1.mp4", cat({ftyp(), box("moov", cat({mvhd_v1(600, 3600), track(1280, 720, "avc1")}))}),
       expect("H.264", 1280, 720, 6000)},
      {"big-mdat.mp4", cat({ftyp(), mdat64, box("moov", cat({mvhd_v0(1000, 2500), track(640, 360, "hvc1")}))}),
       expect("HEVC", 640, 360, 2500)},
      // The largest track wins; an audio track's 0 x 0 and sample entry change nothing.
      {"tracks.mp4",
       cat({ftyp(), box("moov", cat({track(640, 360, "vp09"), track(0, 0, "mp4a"), track(1920, 1080, "av01")}))}),
       expect("AV1", 1920, 1080)},
      {"mp4v.mp4", cat({ftyp(), box("moov", cat({mvhd_v0(90000, 900000), track(320, 240, "mp4v")}))}),
       expect("MP4", 320, 240, 10000)},
      {"nomoov.mp4", cat({ftyp(), box("free", Bytes(4))}), expect("MP4", 0, 0)},
      {"zero-timescale.mp4", cat({ftyp(), box("moov", mvhd_v0(0, 100))}), expect("MP4", 0, 0)},
  };
  for (const auto& c : cases) {
    auto got = sniff_media(write(c.name, c.bytes));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name << " gave " << shown(*got);
  }
}

TEST_F(SniffTest, MovieBoxOver8MiBIsReadOnlyInItsFirst8MiB) {
  Bytes moov_body = mvhd_v0(1000, 4000);
  // The 8 subtracted is the filler's own header. The movie header and the filler together then
  // fill exactly 8 MiB, and the track appended next starts just past the limit.
  Bytes filler = box("free", Bytes((8u << 20) - moov_body.size() - 8, 0));
  moov_body.insert(moov_body.end(), filler.begin(), filler.end());
  Bytes late = track(800, 600, "avc1");
  moov_body.insert(moov_body.end(), late.begin(), late.end());
  auto got = sniff_media(write("huge.mp4", cat({ftyp(), box("moov", moov_body)})));
  ASSERT_TRUE(got);
  // The duration lies within the limit and is found; the track is not, so the size is zero and the
  // label falls back to MP4.
  EXPECT_EQ(*got, expect("MP4", 0, 0, 4000)) << shown(*got);
}

TEST_F(SniffTest, Matroska) {
  // After the EBML signature the codec ids stand as bare text without enclosing elements, so they
  // have to be found without walking an element tree.
  auto mkv = [](std::initializer_list<std::string_view> ids, Bytes size_elems) {
    Bytes b = {0x1A, 0x45, 0xDF, 0xA3};
    for (auto id : ids) {
      Bytes t = text_bytes(id);
      b.insert(b.end(), t.begin(), t.end());
    }
    b.insert(b.end(), size_elems.begin(), size_elems.end());
    b.resize(b.size() + 16, 0);
    return b;
  };
  // 0xB0 and 0xBA are the pixel width and height ids, and 0x82 announces two bytes of data: 0x0F00
  // is 3840 and 0x0870 is 2160.
  const Bytes uhd = {0xB0, 0x82, 0x0F, 0x00, 0xBA, 0x82, 0x08, 0x70};
  const Bytes small = {0xB0, 0x81, 100, 0xBA, 0x81, 200};
  const Bytes mixed = {0xB0, 0x81, 200, 0xBA, 0x82, 0x01, 0x00};
  EXPECT_EQ(*sniff_media(write("a.webm", mkv({"V_VP9"}, uhd))), expect("VP9", 3840, 2160));
  // HEVC is reported although the AVC id comes first, and the 100 x 200 pair is not accepted as a
  // size.
  EXPECT_EQ(*sniff_media(write("b.mkv", mkv({"V_MPEG4/ISO/AVC", "V_MPEGH/ISO/HEVC"}, small))), expect("HEVC", 0, 0));
  // An audio id gives no codec, and unlike MP4 the extension is not used as a label. One-byte and
  // two-byte sizes may be mixed: 0x0100 is 256.
  EXPECT_EQ(*sniff_media(write("c.mkv", mkv({"A_OPUS"}, mixed))), expect(nullptr, 200, 256));
}

TEST_F(SniffTest, OpenFailureNamesTheSystemError) {
  auto got = sniff_media(fs::path(dir_.path()) / "missing.mp4");
  ASSERT_FALSE(got);
  // The text after the colon is the system's wording for a file that does not exist.
  EXPECT_EQ(got.error().message, "无法打开文件: No such file or directory");
}

// Real files from ffmpeg's encoders, in the containers users import.
TEST_F(SniffTest, FilesMadeByFfmpeg) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    std::string file, encoder, label;
  };
  const std::vector<Case> cases = {
      {"h264.mp4", "libx264", "H.264"}, {"hevc.mp4", "libx265", "HEVC"},   {"av1.mp4", "libaom-av1", "AV1"},
      {"vp9.mp4", "libvpx-vp9", "VP9"}, {"vp9.webm", "libvpx-vp9", "VP9"}, {"vp8.webm", "libvpx", "VP8"},
      {"h264.mkv", "libx264", "H.264"}, {"hevc.mkv", "libx265", "HEVC"},   {"av1.mkv", "libaom-av1", "AV1"},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.path() + "/" + c.file;
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 1 "
        "-c:v " +
        c.encoder + (c.encoder == "libaom-av1" ? " -cpu-used 8" : "") +
        (c.encoder == "libx265" ? " -x265-params log-level=error" : "") + " " + out;
    // Having ffmpeg is not enough: a build lacking one of these encoders fails here and is not
    // skipped.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    auto got = sniff_media(out);
    ASSERT_TRUE(got) << c.file;
    EXPECT_EQ(got->codec.value_or("-"), c.label) << c.file;
    EXPECT_EQ(got->width, 320u) << c.file;
    EXPECT_EQ(got->height, 240u) << c.file;
    if (c.file.ends_with(".mp4")) {
      // Encoders and containers may round the one-second length, hence the 50 ms margin. A missing
      // duration counts as 0 and fails.
      EXPECT_NEAR(static_cast<double>(got->duration_ms.value_or(0)), 1000.0, 50.0) << c.file;
    } else {
      EXPECT_FALSE(got->duration_ms) << c.file;
    }
  }
}

}  // namespace
}  // namespace kr::core
