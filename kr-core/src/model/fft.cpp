#include "kr/core/model/fft.hpp"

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
// block lengths 2^(First+1) and up to 1024.
template <std::size_t First, std::size_t... Stage>
void run_stages_from(float* re, float* im, const FftTables& t, std::index_sequence<Stage...>) {
  (butterflies<std::size_t{1} << (First + Stage)>(re, im, t), ...);
}

// The stages with block lengths 2 and 4 on real input. Their twiddles are
// (1, 0) and the step (cos, sin) of -pi/2; with every imaginary part 0 the
// general butterflies reduce to exactly these sums and products.
void first_two_stages_real(std::array<float, n_fft>& re, std::array<float, n_fft>& im, const FftTables& t) {
  const float c = t.tw_re[2];
  const float s = t.tw_im[2];
  for (std::size_t b = 0; b < n_fft; b += 4) {
    const float a0 = re[b] + re[b + 1];
    const float a1 = re[b] - re[b + 1];
    const float a2 = re[b + 2] + re[b + 3];
    const float a3 = re[b + 2] - re[b + 3];
    re[b] = a0 + a2;
    re[b + 2] = a0 - a2;
    re[b + 1] = a1 + c * a3;
    re[b + 3] = a1 - c * a3;
    im[b] = 0.0f;
    im[b + 2] = 0.0f;
    im[b + 1] = s * a3;
    im[b + 3] = -(s * a3);
  }
}

// A real signal: the imaginary input is all zero.
void fft_real_in_place(std::array<float, n_fft>& re, std::array<float, n_fft>& im) {
  const FftTables& t = tables();
  first_two_stages_real(re, im, t);
  run_stages_from<2>(re.data(), im.data(), t, std::make_index_sequence<log2_n - 2>{});
}

// A float bin position as an index no larger than `hi`; infinities from a
// sample rate of 0 land on `hi`.
std::size_t bin_index(float position, std::size_t hi) {
  if (!(position < static_cast<float>(hi))) return hi;
  return position > 0 ? static_cast<std::size_t>(position) : 0;
}

// |X[k]| / 512 for the lower half. The sums of squares are never negative,
// so sqrt needs no errno path, which lets the loop vectorise.
__attribute__((optimize("no-math-errno"))) void magnitudes(const std::array<float, n_fft>& re,
                                                           const std::array<float, n_fft>& im,
                                                           std::array<float, n_bins>& mag) {
  for (std::size_t k = 0; k < n_bins; ++k) {
    mag[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) * 0.001953125f;
  }
}

}  // namespace

void fill_hann_window(std::array<float, spectrum_fft_size>& window) {
  for (std::size_t j = 0; j < n_fft; ++j) {
    window[j] = (1.0f - std::cos(static_cast<float>(j) * two_pi / 1023.0f)) * 0.5f;
  }
}

AudioSpectrum compute_spectrum_bands(SpectrumAnalyzer& analyzer) {
  const FftTables& t = tables();
  // Windowed samples, oldest first: the buffer's two runs, then bit reversal.
  std::array<float, n_fft> windowed;
  const std::size_t start = static_cast<std::size_t>(analyzer.write_pos % n_fft);
  const std::size_t first_run = n_fft - start;
  for (std::size_t i = 0; i < first_run; ++i) {
    windowed[i] = analyzer.samples[start + i] * analyzer.window[i];
  }
  for (std::size_t i = first_run; i < n_fft; ++i) {
    windowed[i] = analyzer.samples[i - first_run] * analyzer.window[i];
  }
  std::array<float, n_fft> re;
  std::array<float, n_fft> im;
  for (std::size_t i = 0; i < n_fft; ++i) re[i] = windowed[t.bit_reversed[i]];
  fft_real_in_place(re, im);
  std::array<float, n_bins> mag;
  magnitudes(re, im, mag);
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
    const float upper = 20.0f * std::pow(base, static_cast<float>(j + 1) / static_cast<float>(spectrum_band_count));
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
