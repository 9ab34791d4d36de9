/*
 * Makes test pictures in two steps: quadrant_pixels computes known RGBA values row by row, and
 * write_picture hands such values to ffmpeg through a temporary raw file beside the output.
 */
#include "support/picture_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr/testing/run_program.hpp"

namespace kr::engine::test {

std::vector<Rgba> quadrant_pixels(int w, int h) {
  std::vector<Rgba> px;
  px.reserve(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Odd sizes give the extra column or row to the right or bottom: for 5 x 3, columns 0-1 are
      // left and row 0 is top.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      if (!bottom)
        px.push_back(right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255});
      else
        px.push_back(right ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 255, 255});
    }
  }
  return px;
}

std::filesystem::path write_picture(const std::filesystem::path& file, int w, int h, const std::vector<Rgba>& pixels,
                                    const std::vector<std::string>& codec_args) {
  // The pixels are written as raw memory, so Rgba must have no padding.
  static_assert(sizeof(Rgba) == 4);
  std::filesystem::path raw = file;
  raw += ".rgba";
  // The temporary stream closes at the end of this statement, so the data is on file before ffmpeg
  // opens it.
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
  std::vector<std::string> args = {"ffmpeg",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "rawvideo",
                                   "-pix_fmt",
                                   "rgba",
                                   "-s",
                                   std::to_string(w) + "x" + std::to_string(h),
                                   "-i",
                                   raw.string()};
  // Placed after the input, these options apply to the output.
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(file.string());
  const auto r = kr::testing::run_program(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::remove(raw);
  return file;
}

}  // namespace kr::engine::test
