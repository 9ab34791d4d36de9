#include "kr/core/fft.hpp"

#include <cmath>
#include <utility>

namespace kr::core {

namespace {

constexpr std::size_t n_fft = spectrum_fft_size;
constexpr std::size_t n_bins = n_fft / 2;
constexpr int log2_n = 10;
constexpr float two_pi = 6.2831855f;

// Index permutation and the twiddles of every stage, made once. The
// twiddles are the running product of each stage's step, exactly as a
// butterfly loop that advances w per index would see them.
struct FftTables {
  std::array<std::uint16_t, n_fft> bit_reversed{};
  // Stage with half-length h keeps its h twiddles at [h - 1, 2h - 1).
  std::array<float, n_fft> tw_re{};
  std::array<float, n_fft> tw_im{};

  FftTables() {
    for (std::size_t i = 0; i < n_fft; ++i) {
      std::size_t r = 0;
      for (int b = 0; b < log2_n; ++b) r |= ((i >> b) & 1u) << (log2_n - 1 - b);
      bit_reversed[i] = static_cast<std::uint16_t>(r);
    }
    for (std::size_t len = 2; len <= n_fft; len <<= 1) {
      const float a = -two_pi / static_cast<float>(len);
      const float step_re = std::cos(a);
      const float step_im = std::sin(a);
      float w_re = 1.0f;
      float w_im = 0.0f;
      const std::size_t half = len / 2;
      for (std::size_t j = 0; j < half; ++j) {
        tw_re[half - 1 + j] = w_re;
        tw_im[half - 1 + j] = w_im;
        const float next_re = w_re * step_re - w_im * step_im;
        w_im = w_re * step_im + w_im * step_re;
        w_re = next_re;
      }
    }
  }
};

const FftTables& tables() {
  static const FftTables t;
  return t;
}

// One stage's butterflies for every block. Separate real and imaginary
// arrays, restrict-qualified halves and a loop count fixed at compile time
// let the compiler vectorise it.
template <std::size_t Half>
void butterflies(float* __restrict re, float* __restrict im, const FftTables& t) {
  const float* __restrict wr = &t.tw_re[Half - 1];
  const float* __restrict wi = &t.tw_im[Half - 1];
  for (std::size_t block = 0; block < n_fft; block += 2 * Half) {
    float* __restrict ar = re + block;
    float* __restrict ai = im + block;
    float* __restrict br = re + block + Half;
    float* __restrict bi = im + block + Half;
    for (std::size_t j = 0; j < Half; ++j) {
      const float t_re = wr[j] * br[j] - wi[j] * bi[j];
      const float t_im = wr[j] * bi[j] + wi[j] * br[j];
      const float u_re = ar[j];
      const float u_im = ai[j];
      ar[j] = u_re + t_re;
      ai[j] = u_im + t_im;
      br[j] = u_re - t_re;
      bi[j] = u_im - t_im;
    }
  }
}

// In-place radix-2 decimation in time on bit-reversed input: the stages with
// block lengths 2, 4, ..., 1024.
template <std::size_t... Stage>
void run_stages(float* re, float* im, const FftTables& t, std::index_sequence<Stage...>) {
  (butterflies<std::size_t{1} << Stage>(re, im, t), ...);
}

void fft_in_place(std::array<float, n_fft>& re, std::array<float, n_fft>& im) {
  run_stages(re.data(), im.data(), tables(), std::make_index_sequence<log2_n>{});
}

// A float bin position as an index no larger than `hi`; infinities from a
// sample rate of 0 land on `hi`.
std::size_t bin_index(float position, std::size_t hi) {
  if (!(position < static_cast<float>(hi))) return hi;
  return position > 0 ? static_cast<std::size_t>(position) : 0;
}

}  // namespace

void fill_hann_window(std::array<float, spectrum_fft_size>& window) {
  for (std::size_t j = 0; j < n_fft; ++j) {
    window[j] = (1.0f - std::cos(static_cast<float>(j) * two_pi / 1023.0f)) * 0.5f;
  }
}

AudioSpectrum compute_spectrum_bands(SpectrumAnalyzer& analyzer) {
  const FftTables& t = tables();
  std::array<float, n_fft> re;
  std::array<float, n_fft> im{};
  // Windowed samples, oldest first, read straight into bit-reversed order.
  const std::size_t start = static_cast<std::size_t>(analyzer.write_pos % n_fft);
  for (std::size_t i = 0; i < n_fft; ++i) {
    const std::size_t from = t.bit_reversed[i];
    re[i] = analyzer.samples[(start + from) % n_fft] * analyzer.window[from];
  }
  fft_in_place(re, im);
  std::array<float, n_bins> mag;
  for (std::size_t k = 0; k < n_bins; ++k) {
    // A sum of squares is never negative: the built-in needs no errno path.
    mag[k] = __builtin_sqrtf(re[k] * re[k] + im[k] * im[k]) * 0.001953125f;
  }
  return update_spectrum_bands(analyzer, mag);
}

AudioSpectrum update_spectrum_bands(SpectrumAnalyzer& analyzer,
                                    std::span<const float, spectrum_fft_size / 2> magnitudes) {
  const float rate = static_cast<float>(analyzer.sample_rate);
  const float top = std::fmin(16000.0f, std::fmax(1000.0f, 0.48f * rate));
  const float base = top / 20.0f;
  const float bin_width = rate / static_cast<float>(n_fft);
  float lower = 20.0f;
  for (std::size_t j = 0; j < spectrum_band_count; ++j) {
    const float upper =
        20.0f * std::pow(base, static_cast<float>(j + 1) / static_cast<float>(spectrum_band_count));
    std::size_t first = bin_index(std::floor(lower / bin_width), n_bins - 1);
    if (first == 0) first = 1;
    std::size_t end = bin_index(std::ceil(upper / bin_width), n_bins);
    if (end <= first) end = first + 1;
    float m = 0.0f;
    for (std::size_t k = first; k < end; ++k) {
      if (magnitudes[k] > m) m = magnitudes[k];
    }
    float v = (20.0f * std::log10(m + 0.000001f) + 54.0f) / 50.0f;
    v = std::fmin(1.0f, std::fmax(0.0f, v));
    const float old = analyzer.bands[j];
    analyzer.bands[j] = old + (v - old) * (v > old ? 0.55f : 0.18f);
    lower = upper;
  }
  return spectrum_summary(analyzer);
}

AudioSpectrum spectrum_summary(const SpectrumAnalyzer& analyzer) {
  AudioSpectrum s;
  const auto& b = analyzer.bands;
  s.bands = b;
  s.bass = (b[0] + b[1] + b[2] + b[3]) * 0.25f;
  s.mid = (b[4] + b[5] + b[6] + b[7] + b[8] + b[9]) / 6.0f;
  s.treble = (b[10] + b[11] + b[12] + b[13] + b[14] + b[15]) / 6.0f;
  for (float v : b) {
    if (v > s.peak) s.peak = v;
  }
  return s;
}

}  // namespace kr::core
