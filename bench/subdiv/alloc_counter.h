#pragma once

// Heap accounting for the benchmark binary: global operator new/delete are
// replaced (this also catches the peer libraries' allocations). Counting is
// off unless enabled, so timed runs pay only a branch.
#include <cstddef>

void allocCountingEnable(bool on);
std::size_t allocCurrentBytes();
std::size_t allocPeakBytes();
void allocResetPeak();  // peak := current
