#pragma once
// Picture files for tests, written by ffmpeg from known pixels.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kr::engine::test {

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A w × h picture of four quadrants: red, green / blue, white.
std::vector<Rgba> quadrant_pixels(int w, int h);

// Encodes the pixels into `file`; its extension picks the format, `codec_args`
// go before the output name (e.g. {"-pix_fmt", "bgr24"}). Fails the test
// when ffmpeg fails.
std::filesystem::path write_picture(const std::filesystem::path& file, int w, int h, const std::vector<Rgba>& pixels,
                                    const std::vector<std::string>& codec_args = {});

}  // namespace kr::engine::test
