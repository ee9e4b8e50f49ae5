// Free memory and the limits that end a growing process: /proc/meminfo, the
// soft resource limits against /proc/self/status, and the cgroup v2 files.
#include "subdiv/memory_room.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

uint64_t readMemAvailable(const std::string& path) {
  std::ifstream meminfo(path);
  std::string key, unit;
  uint64_t kilobytes = 0;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return UINT64_MAX;
}

// A "Vm...:  N kB" line of /proc/self/status in bytes, 0 when missing.
uint64_t readOwnSize(const std::string& path, const char* key) {
  std::ifstream status(path);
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

// What memory.max leaves above memory.current in one group's folder, or
// UINT64_MAX without a limit there ("max", or no such files).
uint64_t groupRoom(const std::string& dir) {
  std::ifstream maxFile(dir + "/memory.max"), currentFile(dir + "/memory.current");
  std::string limit;
  uint64_t current = 0;
  if (!(maxFile >> limit) || !(currentFile >> current) || limit == "max") return UINT64_MAX;
  const uint64_t maximum = std::strtoull(limit.c_str(), nullptr, 10);
  return maximum > current ? maximum - current : 0;
}

// The least any group from the process's own up to the root allows (a limit
// on a group above holds for all inside it), or UINT64_MAX.
uint64_t readCgroupRoom(const MemoryRoomFiles& files) {
  std::ifstream self(files.ownCgroup);
  std::string line, path;
  while (std::getline(self, line))
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  // Seen from another namespace the path climbs ("/../.."): only the root is known then.
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) path.clear();
  while (!path.empty() && path.back() == '/') path.pop_back();
  uint64_t room = UINT64_MAX;
  for (;;) {
    room = std::min(room, groupRoom(files.cgroupRoot + path));
    if (path.empty()) return room;
    path.erase(path.rfind('/'));
  }
}

void keepLeast(MemoryRoom& room, uint64_t bytes, const char* limit) {
  if (bytes < room.bytes) room = MemoryRoom{bytes, limit};
}

}  // namespace

MemoryRoom memoryRoom() { return memoryRoom(MemoryRoomFiles{}); }

MemoryRoom memoryRoom(const MemoryRoomFiles& files) {
  MemoryRoom room;
  keepLeast(room, readMemAvailable(files.meminfo), "free memory (MemAvailable)");
  keepLeast(room, limitRoom(RLIMIT_AS, readOwnSize(files.ownStatus, "VmSize:")), "the address-space limit (RLIMIT_AS)");
  keepLeast(room, limitRoom(RLIMIT_DATA, readOwnSize(files.ownStatus, "VmData:")), "the data limit (RLIMIT_DATA)");
  keepLeast(room, readCgroupRoom(files), "the control group's memory.max");
  return room;
}
