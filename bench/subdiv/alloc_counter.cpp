#include "bench/subdiv/alloc_counter.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {
bool gCounting = false;
std::size_t gCurrent = 0, gPeak = 0;

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  if (gCounting) {
    gCurrent += malloc_usable_size(p);
    if (gCurrent > gPeak) gPeak = gCurrent;
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  if (gCounting) {
    std::size_t n = malloc_usable_size(p);
    gCurrent = gCurrent > n ? gCurrent - n : 0;
  }
  std::free(p);
}
}  // namespace

void allocCountingEnable(bool on) { gCounting = on; }
std::size_t allocCurrentBytes() { return gCurrent; }
std::size_t allocPeakBytes() { return gPeak; }
void allocResetPeak() { gPeak = gCurrent; }

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
