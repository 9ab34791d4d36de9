#pragma once
#include <array>
#include <cstdint>
#include <span>

namespace kr::core {

inline constexpr std::size_t spectrum_fft_size = 1024;
inline constexpr std::size_t spectrum_band_count = 16;

// Sixteen bands from 20 Hz up with bass, mid, treble and peak, each 0..1.
struct AudioSpectrum {
  std::array<float, spectrum_band_count> bands{};
  float bass = 0;
  float mid = 0;
  float treble = 0;
  float peak = 0;

  bool operator==(const AudioSpectrum&) const = default;
};

// The state of one analysis stream; its owner fills `samples` (advancing
// `write_pos` modulo 1024) and `window`, and keeps it between calls.
struct SpectrumAnalyzer {
  std::array<float, spectrum_fft_size> samples{};
  std::array<float, spectrum_fft_size> window{};
  std::array<float, spectrum_band_count> bands{};
  std::uint64_t write_pos = 0;  // next write, so also the oldest sample
  std::uint32_t sample_rate = 48000;
};

// The Hann window the engine analyses with.
void fill_hann_window(std::array<float, spectrum_fft_size>& window);

// Windows the samples (oldest first), runs the FFT and moves each band
// towards its new level; allocates nothing.
AudioSpectrum compute_spectrum_bands(SpectrumAnalyzer& analyzer);

// The band step alone, from the 512 magnitudes |X[k]| / 512 of one FFT.
AudioSpectrum update_spectrum_bands(SpectrumAnalyzer& analyzer,
                                    std::span<const float, spectrum_fft_size / 2> magnitudes);

AudioSpectrum spectrum_summary(const SpectrumAnalyzer& analyzer);

}  // namespace kr::core
