/*
 * Tests the spectrum analyser, which turns the last 1024 audio samples into 16 smoothed band
 * levels and a short summary. compute_spectrum_bands() reads the samples from the oldest on,
 * applies the stored window, takes the strongest FFT bin of each band, maps it to a level from 0
 * to 1 and moves the band part of the way there. The smoothed bands stay in the analyser, so
 * repeated calls build on each other and a check of a single step needs a fresh analyser. The
 * expected values come from separate, slower calculations in the tests.
 */
#include "kr/core/model/fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kr::core {
namespace {

// The window has to be filled before the first computation, because the samples are multiplied by
// it.
SpectrumAnalyzer analyzer_at(std::uint32_t rate) {
  SpectrumAnalyzer a;
  a.sample_rate = rate;
  fill_hann_window(a.window);
  return a;
}

// A full-scale sine whose frequency sits on FFT bin `bin`.
void fill_tone(SpectrumAnalyzer& a, double bin, double amplitude = 1.0) {
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    a.samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * bin * i / 1024.0));
  }
}

// Band edges in bins, computed the long way for the check.
std::pair<int, int> band_bins(double rate, int j) {
  const double top = std::min(16000.0, std::max(1000.0, 0.48 * rate));
  const double width = rate / 1024;
  int first = static_cast<int>(std::floor(20 * std::pow(top / 20, j / 16.0) / width));
  // Keeps the constant component, bin 0, out of the lowest band and the start inside the 512
  // usable bins.
  first = std::clamp(first, 1, 511);
  int end = std::min(512, static_cast<int>(std::ceil(20 * std::pow(top / 20, (j + 1) / 16.0) / width)));
  // Low bands can be narrower than a bin. Band 0 at 48 kHz runs from 0.43 to 0.65 bins, which
  // gives first 1 and end 1, so it is widened to hold bin 1.
  if (end <= first) end = first + 1;
  return {first, end};
}

TEST(Spectrum, BandLayoutAt48kHz) {
  EXPECT_EQ(band_bins(48000, 0), std::pair(1, 2));
  EXPECT_EQ(band_bins(48000, 2), std::pair(1, 2));
  EXPECT_EQ(band_bins(48000, 3), std::pair(1, 3));
  EXPECT_EQ(band_bins(48000, 15), std::pair(224, 342));
}

TEST(Spectrum, ToneLandsInTheBandsHoldingItsBin) {
  // A Hann-windowed tone on a bin shows in that bin and its two neighbours
  // only, so exactly the bands covering them rise.
  for (std::uint32_t rate : {48000u, 44100u, 16000u, 1000u}) {
    // Bin 480 lies above the top band at 48 and 44.1 kHz, so there the test expects silence in all
    // 16 bands.
    for (int bin : {2, 5, 17, 60, 150, 300, 480}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, bin " << bin);
      SpectrumAnalyzer a = analyzer_at(rate);
      fill_tone(a, bin);
      const AudioSpectrum s = compute_spectrum_bands(a);
      for (int j = 0; j < 16; ++j) {
        const auto [first, end] = band_bins(rate, j);
        const bool centre = first <= bin && bin < end;
        // True if the band covers at least one of bin - 1, bin and bin + 1. The side bins have
        // half the centre's magnitude, which gives about 0.46 after the first step.
        const bool near = first <= bin + 1 && bin - 1 < end;
        if (centre) {
          // |X| / 512 = 0.5 for a full-scale tone: level 0.9596, first step 0.55 of it.
          EXPECT_NEAR(s.bands[j], 0.55f * 0.95959f, 2e-3) << j;
        } else if (near) {
          EXPECT_GT(s.bands[j], 0.3f) << j;
        } else {
          EXPECT_EQ(s.bands[j], 0.0f) << j;
        }
      }
    }
  }
}

TEST(Spectrum, MatchesAPlainDftOfTheWindowedSamples) {
  // Noise with a few tones, rotated in the buffer; every band against the
  // levels of a direct DFT in double precision.
  SpectrumAnalyzer a = analyzer_at(44100);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < 1024; ++i) {
    // A fixed generator with wrapping unsigned arithmetic, so each run gets the same noise,
    // between -0.25 and 0.25.
    x = x * 1664525u + 1013904223u;
    a.samples[i] = static_cast<float>((x >> 8) % 2001) / 4000.0f - 0.25f +
                   0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(1.3f * static_cast<float>(i));
  }
  a.write_pos = 777;
  std::array<double, 512> mag{};
  for (std::size_t k = 0; k < 512; ++k) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < 1024; ++i) {
      // The sample at write_pos is the oldest and meets window[0]; the window follows age, not
      // buffer position.
      const double v = static_cast<double>(a.samples[(777 + i) % 1024]) * a.window[i];
      re += v * std::cos(2 * std::numbers::pi * k * i / 1024);
      im -= v * std::sin(2 * std::numbers::pi * k * i / 1024);
    }
    mag[k] = std::hypot(re, im) / 512;
  }
  const AudioSpectrum s = compute_spectrum_bands(a);
  for (int j = 0; j < 16; ++j) {
    const auto [first, end] = band_bins(44100, j);
    double m = 0;
    for (int k = first; k < end; ++k) m = std::max(m, mag[k]);
    // Maps -54 dB to 0 and -4 dB to 1. The small addend keeps the logarithm finite when a band is
    // silent.
    const double v = std::clamp((20 * std::log10(m + 0.000001) + 54) / 50, 0.0, 1.0);
    EXPECT_NEAR(s.bands[j], 0.55 * v, 1e-4) << j;
  }
}

TEST(Spectrum, OldestSampleFirst) {
  // The same signal stored rotated, with write_pos at the oldest, reads alike.
  SpectrumAnalyzer a = analyzer_at(48000);
  SpectrumAnalyzer b = analyzer_at(48000);
  // The first 501 samples are silent, so reading from the wrong place would shift the signal under
  // the window and change the levels.
  for (std::size_t i = 0; i < 1024; ++i) a.samples[i] = static_cast<float>(i % 37) / 37.0f * (i > 500);
  for (std::size_t i = 0; i < 1024; ++i) b.samples[(i + 300) % 1024] = a.samples[i];
  // write_pos keeps counting past the buffer's end; modulo 1024 this is 300.
  b.write_pos = 300 + 1024 * 5;
  EXPECT_EQ(compute_spectrum_bands(a), compute_spectrum_bands(b));
}

TEST(Spectrum, AttackAndReleaseSteps) {
  SpectrumAnalyzer a = analyzer_at(48000);
  fill_tone(a, 60);
  int band = 0;
  while (band_bins(48000, band).second <= 60) ++band;
  ASSERT_LE(band_bins(48000, band).first, 60);
  const float level = (20 * std::log10(0.500001f) + 54) / 50;
  float want = 0;
  for (int i = 0; i < 3; ++i) {
    // Rising, a band covers 0.55 of the remaining distance per call: about 0.528, 0.765, 0.872.
    want += (level - want) * 0.55f;
    EXPECT_NEAR(compute_spectrum_bands(a).bands[band], want, 2e-3);
  }
  a.samples.fill(0);
  for (int i = 0; i < 3; ++i) {
    // Falling is slower, 0.18 of the distance, so each call keeps 0.82 of the level.
    want += (0 - want) * 0.18f;
    EXPECT_NEAR(compute_spectrum_bands(a).bands[band], want, 2e-3);
  }
}

TEST(Spectrum, SilenceDecaysEveryBand) {
  SpectrumAnalyzer a = analyzer_at(48000);
  a.bands.fill(1.0f);
  // The first of two calls on the same analyser; the second multiplies by 0.82 again and gives
  // 0.6724.
  EXPECT_FLOAT_EQ(compute_spectrum_bands(a).bands[0], 0.82f);
  const AudioSpectrum s = compute_spectrum_bands(a);
  for (float b : s.bands) EXPECT_FLOAT_EQ(b, 0.6724f);
  SpectrumAnalyzer quiet = analyzer_at(48000);
  EXPECT_EQ(compute_spectrum_bands(quiet), AudioSpectrum{});
}

TEST(Spectrum, AbsurdInputsStayInRange) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint32_t rate : {0u, 1u, 7u, 1000u, 4'294'967'295u}) {
    for (float fill : {0.0f, 1e30f, -inf, nan}) {
      SCOPED_TRACE(testing::Message() << rate << " " << fill);
      SpectrumAnalyzer a = analyzer_at(rate);
      a.samples.fill(fill);
      a.samples[3] = 0.5f;
      // The largest counter value still means buffer index 1023.
      a.write_pos = std::numeric_limits<std::uint64_t>::max();
      const AudioSpectrum s = compute_spectrum_bands(a);
      for (float b : s.bands) {
        // Comparisons with NaN are false, so these two also fail if a NaN reaches a band.
        EXPECT_GE(b, 0.0f);
        EXPECT_LE(b, 1.0f);
      }
      EXPECT_LE(s.peak, 1.0f);
    }
  }
}

TEST(Spectrum, Summary) {
  SpectrumAnalyzer a;
  EXPECT_EQ(spectrum_summary(a), AudioSpectrum{});
  a.bands[0] = 1;
  AudioSpectrum s = spectrum_summary(a);
  // Bass is the mean of bands 0 to 3, so a single full band counts a quarter.
  EXPECT_FLOAT_EQ(s.bass, 0.25f);
  EXPECT_EQ(s.mid, 0);
  EXPECT_EQ(s.treble, 0);
  EXPECT_EQ(s.peak, 1);
  for (int j = 0; j < 16; ++j) a.bands[j] = static_cast<float>(j) / 16;
  // Band 5 belongs to the middle range. The NaN passes into that mean, but the peak must ignore it
  // and still find band 15.
  a.bands[5] = std::numeric_limits<float>::quiet_NaN();
  s = spectrum_summary(a);
  EXPECT_FLOAT_EQ(s.bass, (0 + 1 + 2 + 3) / 64.0f);
  EXPECT_FLOAT_EQ(s.treble, (10 + 11 + 12 + 13 + 14 + 15) / 96.0f);
  EXPECT_TRUE(std::isnan(s.mid));
  EXPECT_FLOAT_EQ(s.peak, 15 / 16.0f);
}

TEST(Spectrum, HannWindow) {
  std::array<float, 1024> w;
  fill_hann_window(w);
  EXPECT_EQ(w[0], 0.0f);
  // The window spans 1023 steps and so returns to zero at its last sample. Dividing by 1024 would
  // leave about 9.4e-6 here, outside the tolerance.
  EXPECT_NEAR(w[1023], 0.0f, 1e-6);
  EXPECT_NEAR(w[511], 1.0f, 1e-5);
  EXPECT_NEAR(w[256], 0.5f * (1 - std::cos(256 * 2 * std::numbers::pi / 1023)), 1e-6);
}

}  // namespace
}  // namespace kr::core
