/*
 * Keeps a running total of live heap bytes and its peak by defining the C allocation functions
 * over glibc's own. Blocks pass through counted or uncounted on their way in and out, which change
 * the totals only while counting is on. Sizes come from malloc_usable_size, so the totals include
 * the allocator's rounding.
 */
#include "bench/subdiv/alloc_counter.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

namespace {
bool gCounting = false;
std::size_t gCurrent = 0, gPeak = 0;
}  // namespace

void allocCountingEnable(bool on) { gCounting = on; }
std::size_t allocCurrentBytes() { return gCurrent; }
std::size_t allocPeakBytes() { return gPeak; }
void allocResetPeak() { gPeak = gCurrent; }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// glibc's own entry points, which the interposed functions forward to.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
inline void counted(void* p) {
  if (p && gCounting) {
    gCurrent += malloc_usable_size(p);
    if (gCurrent > gPeak) gPeak = gCurrent;
  }
}
inline void uncounted(void* p) {
  if (p && gCounting) {
    std::size_t n = malloc_usable_size(p);
    // A block allocated while counting was off can be freed while it is on, so the total stops at
    // 0 instead of wrapping: 100 - 160 gives 0.
    gCurrent = gCurrent > n ? gCurrent - n : 0;
  }
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  counted(p);
  return p;
}
void* calloc(size_t count, size_t n) {
  void* p = __libc_calloc(count, n);
  counted(p);
  return p;
}
void* realloc(void* old, size_t n) {
  // The old size has to be read first, as a successful realloc may release that block.
  uncounted(old);
  void* p = __libc_realloc(old, n);
  // With n == 0, null can mean that glibc freed the old block, so it stays uncounted.
  if (p) {
    counted(p);
  } else if (old && n != 0) {
    counted(old);  // failed: the old block is still ours
  }
  return p;
}
void free(void* p) {
  uncounted(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t n) {
  void* p = __libc_memalign(alignment, n);
  counted(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
  void* p = memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

#endif
