#pragma once

// Heap accounting for the benchmark binary: the C allocation functions are
// interposed (so every allocation is seen: operator new, our library's own
// arrays, the peer libraries). Counting is off unless enabled, so timed runs
// pay only a branch. Not available under a sanitizer (it owns malloc there):
// the counters then stay 0.
#include <cstddef>

void allocCountingEnable(bool on);
std::size_t allocCurrentBytes();
std::size_t allocPeakBytes();
void allocResetPeak();  // peak := current
