#pragma once
// How much more memory the process can take before an allocation fails or the
// process is killed, and which limit decides it.

#include <cstdint>
#include <string>

struct MemoryRoom {
  uint64_t bytes = UINT64_MAX;  // UINT64_MAX when no limit can be read
  const char* limit = "no known limit";
};

// Where the room is read from: the process's own files unless a test points
// them at a made-up tree.
struct MemoryRoomFiles {
  std::string meminfo = "/proc/meminfo";
  std::string ownStatus = "/proc/self/status";
  std::string ownCgroup = "/proc/self/cgroup";
  std::string cgroupRoot = "/sys/fs/cgroup";
};

// The least of: free memory (MemAvailable), what the address-space limit
// (RLIMIT_AS) and the data limit (RLIMIT_DATA) leave above the process's
// current size, and what memory.max leaves above memory.current in the
// process's control group or any group above it (cgroup v2).
MemoryRoom memoryRoom();
MemoryRoom memoryRoom(const MemoryRoomFiles& files);
