// The memory room's control-group limit, read from a made-up tree of
// /proc/self/cgroup, /proc/meminfo and cgroup folders, and the tool's line
// that refuses a step with it.
#include "subdiv/memory_room.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/subdiv_tool/tool_test_util.h"
#include "tools/subdivide/memory_check.h"

namespace {

constexpr uint64_t kMB = 1 << 20;
const char* const kGroupLimit = "the control group's memory.max";
const char* const kFreeMemory = "free memory (MemAvailable)";

struct GroupFiles {
  std::string folder;  // under the cgroup root, "" for the root itself
  std::string max;     // memory.max as written, e.g. "max"
  uint64_t current;
};

void makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

// A tree with 8192 MB free and the given groups; the process's own status
// file, so that its resource limits count as they would.
MemoryRoomFiles madeUpTree(const std::string& ownCgroup, const std::vector<GroupFiles>& groups) {
  const std::string dir = makeTempDir();
  MemoryRoomFiles files;
  files.meminfo = dir + "/meminfo";
  files.ownCgroup = dir + "/cgroup";
  files.cgroupRoot = dir + "/fs";
  std::ofstream(files.meminfo) << "MemTotal:       16777216 kB\nMemFree:         1000000 kB\n"
                               << "MemAvailable:    8388608 kB\nBuffers:          100000 kB\n";
  std::ofstream(files.ownCgroup) << ownCgroup;
  makeFolders(files.cgroupRoot);
  for (const GroupFiles& g : groups) {
    const std::string folder = files.cgroupRoot + g.folder;
    makeFolders(folder);
    std::ofstream(folder + "/memory.max") << g.max << "\n";
    std::ofstream(folder + "/memory.current") << g.current << "\n";
  }
  return files;
}

// The process's own group and every group above it count; the tightest one
// decides. "max" is no limit; a path that climbs out of the namespace leaves
// only the root; version 1 lines are not read.
TEST(MemoryRoom, ControlGroupLimitsCount) {
  const struct {
    const char* what;
    std::string ownCgroup;
    std::vector<GroupFiles> groups;
    uint64_t bytes;
    const char* limit;
  } cases[] = {
      {"own group", "0::/app/job\n", {{"/app/job", "104857600", 50 * kMB}}, 50 * kMB, kGroupLimit},
      {"group above",
       "0::/app/job\n",
       {{"/app", "209715200", 10 * kMB}, {"/app/job", "max", 50 * kMB}},
       190 * kMB,
       kGroupLimit},
      {"tightest of two",
       "0::/app/job/\n",
       {{"/app", "209715200", 100 * kMB}, {"/app/job", "314572800", 0}},
       100 * kMB,
       kGroupLimit},
      {"over its limit", "0::/app\n", {{"/app", "1000", 5000}}, 0, kGroupLimit},
      {"root, after version 1 lines", "4:memory:/elsewhere\n0::/\n", {{"", "1073741824", 0}}, 1024 * kMB, kGroupLimit},
      {"path from another namespace",
       "0::/../../other\n",
       {{"", "2147483648", 0}, {"/other", "1", 0}},
       2048 * kMB,
       kGroupLimit},
      {"no limit anywhere", "0::/app\n", {{"", "max", 0}, {"/app", "max", 70 * kMB}}, 8192 * kMB, kFreeMemory},
      {"no group files", "0::/app\n", {}, 8192 * kMB, kFreeMemory},
      {"limit above the free memory", "0::/app\n", {{"/app", "17179869184", 0}}, 8192 * kMB, kFreeMemory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MemoryRoom room = memoryRoom(madeUpTree(c.ownCgroup, c.groups));
    EXPECT_EQ(room.bytes, c.bytes);
    EXPECT_STREQ(room.limit, c.limit);
  }
}

// A step refused for the group's limit says how much it needs, how much of
// the room the tool lets it use (1/16 and 4 MB kept free) and which limit.
TEST(MemoryRoom, RefusalNamesTheControlGroup) {
  const MemoryRoom room = memoryRoom(madeUpTree("0::/app/job\n", {{"/app/job", "104857600", 50 * kMB}}));
  ASSERT_EQ(room.bytes, 50 * kMB);
  // 50 MB - 50 / 16 MB - 4 MB = 42.875 MB usable.
  EXPECT_EQ(usableRoom(room), 50 * kMB - 50 * kMB / 16 - 4 * kMB);
  EXPECT_EQ(tooLargeText(3, 80.5 * kMB, room),
            "subdivide: level 3 needs about 81 MB, more than the 42 MB usable of the 50 MB that the control "
            "group's memory.max leaves\n");
}

}  // namespace
