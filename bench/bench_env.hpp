#pragma once
// A benchmark's size or length taken from the environment: a positive number
// there, else the benchmark's own default.
#include <cstdlib>

namespace kr::bench {

inline int env_count(const char* name, int fallback) {
  const char* s = std::getenv(name);
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : fallback;
}

}  // namespace kr::bench
