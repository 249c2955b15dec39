// Timing for the C++ benchmarks.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// Best of `rounds` timings of `iterations` calls, in microseconds per call.
inline double BestMicrosPerCall(const std::function<void()>& work, int iterations, int rounds) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) work();
    std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / iterations);
  }
  return best;
}
