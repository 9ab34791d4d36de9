#pragma once
// Runs the registered benchmarks and then prints, for each named pair, the
// first one's time over the second's, measured in this same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kr::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> time;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) time[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Ratio {
  const char* ours;
  const char* reference;
  const char* goal;  // printed after the ratio, may be empty
};

inline int run_with_ratios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Ratio& r : ratios) {
    const double ours = reporter.time[r.ours];
    const double ref = reporter.time[r.reference];
    if (ours > 0 && ref > 0) std::printf("%s / %s = %.2f %s\n", r.ours, r.reference, ours / ref, r.goal);
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace kr::bench
