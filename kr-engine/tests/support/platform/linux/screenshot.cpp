/*
 * Copies a rectangle of the root window into memory over a short-lived X connection, summing
 * luminance as it goes, so tests can judge a picture by its brightness, its spread or its
 * difference from another shot.
 */
#include "support/platform/linux/screenshot.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kr::engine::test {

Screenshot screenshot(const std::string& display, int x, int y, int width, int height) {
  Screenshot shot;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return shot;
  XSync(d, False);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (img != nullptr) {
    double sum = 0, sq = 0;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const auto p = static_cast<std::uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFFu;
        shot.pixels.push_back(p);
        // The weights add up to 1, so luminance runs from 0 to 255.
        const double lum = ((p >> 16) & 255) * 0.3 + ((p >> 8) & 255) * 0.59 + (p & 255) * 0.11;
        sum += lum;
        sq += lum * lum;
      }
    }
    XDestroyImage(img);
    const double n = static_cast<double>(width) * height;
    shot.mean = sum / n;
    // Mean of the squares less the square of the mean: luminances 0 and 100 give 5000 - 2500 =
    // 2500.
    shot.variance = sq / n - shot.mean * shot.mean;
  }
  XCloseDisplay(d);
  return shot;
}

double changed_share(const Screenshot& a, const Screenshot& b) {
  // Empty or unequal shots give 0, the same as identical ones.
  if (a.pixels.empty() || a.pixels.size() != b.pixels.size()) return 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
  return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
}

}  // namespace kr::engine::test
