#pragma once
// How much more memory the process can take before an allocation fails or the
// process is killed, and which limit decides it.

#include <cstdint>

struct MemoryRoom {
  uint64_t bytes = UINT64_MAX;  // UINT64_MAX when no limit can be read
  const char* limit = "no known limit";
};

// The least of: free memory (MemAvailable), what the address-space limit
// (RLIMIT_AS) and the data limit (RLIMIT_DATA) leave above the process's
// current size, and what the control group's memory.max leaves.
MemoryRoom memoryRoom();
