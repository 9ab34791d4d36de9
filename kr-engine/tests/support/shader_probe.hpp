#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace kr::engine::test {

// Pasted between the prelude and a body: magenta wherever the body's linear
// colour is NaN or infinite before the tone curve (which would hide it).
inline constexpr const char* kNanProbe =
    "\nfloat4 nan_probe(float3 c, float2 uv, float2 px)\n"
    "{ bool bad = any(isnan(c)) || any(isinf(c)); return bad ? float4(1, 0, 1, 1) : float4(0, 0, 0, 1); }\n"
    "#define finalize_frame nan_probe\n";

// The magenta pixels of a BGRA picture drawn with the probe.
inline std::size_t nan_pixels(const std::vector<std::uint8_t>& px) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) bad += px[i] > 128 && px[i + 2] > 128;
  return bad;
}

// The variance of the colour channels of a BGRA picture.
inline double variance(const std::vector<std::uint8_t>& px) {
  double sum = 0, sq = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double v = px[i + c];
      sum += v;
      sq += v * v;
      ++n;
    }
  }
  if (n == 0) return 0;
  const double mean = sum / n;
  return sq / n - mean * mean;
}

inline double mean_abs_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1e9;
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
  return d / a.size();
}

}  // namespace kr::engine::test
