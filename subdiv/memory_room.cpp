// Free memory and the limits that end a growing process: /proc/meminfo, the
// soft resource limits against /proc/self/status, and the cgroup v2 files.
#include "subdiv/memory_room.h"

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

uint64_t readMemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  uint64_t kilobytes = 0;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return UINT64_MAX;
}

// A "Vm...:  N kB" line of /proc/self/status in bytes, 0 when missing.
uint64_t readOwnSize(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string name, unit;
  uint64_t kilobytes = 0;
  while (status >> name) {
    if (name == key && status >> kilobytes >> unit) return kilobytes * 1024;
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// What a soft resource limit leaves above `used`, or UINT64_MAX without one.
uint64_t limitRoom(int resource, uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

// What the process's control group still allows (cgroup v2), or UINT64_MAX.
uint64_t readCgroupRoom() {
  std::ifstream self("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(self, line))
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  for (const std::string& dir : {std::string("/sys/fs/cgroup") + path, std::string("/sys/fs/cgroup")}) {
    std::ifstream maxFile(dir + "/memory.max"), currentFile(dir + "/memory.current");
    std::string limit;
    uint64_t current = 0;
    if (!(maxFile >> limit) || !(currentFile >> current)) continue;
    if (limit == "max") return UINT64_MAX;
    const uint64_t maximum = std::strtoull(limit.c_str(), nullptr, 10);
    return maximum > current ? maximum - current : 0;
  }
  return UINT64_MAX;
}

void keepLeast(MemoryRoom& room, uint64_t bytes, const char* limit) {
  if (bytes < room.bytes) room = MemoryRoom{bytes, limit};
}

}  // namespace

MemoryRoom memoryRoom() {
  MemoryRoom room;
  keepLeast(room, readMemAvailable(), "free memory (MemAvailable)");
  keepLeast(room, limitRoom(RLIMIT_AS, readOwnSize("VmSize:")), "the address-space limit (RLIMIT_AS)");
  keepLeast(room, limitRoom(RLIMIT_DATA, readOwnSize("VmData:")), "the data limit (RLIMIT_DATA)");
  keepLeast(room, readCgroupRoom(), "the control group's memory.max");
  return room;
}
