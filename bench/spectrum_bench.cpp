// One spectrum step (window, 1024-point FFT, bands) against FFTW's 1024-point
// real FFT followed by the same window and band pass. Goal: within 2x of the
// reference, and no allocation in the step (counted by operator new below).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>

#include "kr/core/model/fft.hpp"
#include "ratio_report.hpp"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// GCC pairs the inlined replacement delete with the library's new here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kr::core::SpectrumAnalyzer;

SpectrumAnalyzer make_analyzer() {
  SpectrumAnalyzer a;
  kr::core::fill_hann_window(a.window);
  for (std::size_t i = 0; i < a.samples.size(); ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    a.samples[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 3150 * t));
  }
  return a;
}

void BM_ComputeSpectrumBands(benchmark::State& state) {
  SpectrumAnalyzer a = make_analyzer();
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    ++a.write_pos;
    benchmark::DoNotOptimize(kr::core::compute_spectrum_bands(a));
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}

void BM_FftwRealPlusBandPass(benchmark::State& state) {
  SpectrumAnalyzer a = make_analyzer();
  float* in = fftwf_alloc_real(1024);
  fftwf_complex* out = fftwf_alloc_complex(513);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(1024, in, out, FFTW_MEASURE);
  std::array<float, 512> mag;
  for (auto _ : state) {
    ++a.write_pos;
    const std::size_t start = a.write_pos % 1024;
    for (std::size_t i = 0; i < 1024; ++i) in[i] = a.samples[(start + i) % 1024] * a.window[i];
    fftwf_execute(plan);
    for (std::size_t k = 0; k < 512; ++k) {
      mag[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]) * 0.001953125f;
    }
    benchmark::DoNotOptimize(kr::core::update_spectrum_bands(a, mag));
  }
  fftwf_destroy_plan(plan);
  fftwf_free(out);
  fftwf_free(in);
}

BENCHMARK(BM_ComputeSpectrumBands);
BENCHMARK(BM_FftwRealPlusBandPass);

}  // namespace

int main(int argc, char** argv) {
  return kr::bench::run_with_ratios(argc, argv,
                                    {{"BM_ComputeSpectrumBands", "BM_FftwRealPlusBandPass", "(goal <= 2.00)"}});
}
