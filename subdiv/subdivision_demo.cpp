// The demo behind the key 'a': the model, its level-0 records and normals on
// first use, one Loop step per press.
#include "subdiv/subdivision_demo.h"

#include <cinttypes>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>

#include "common/singleton.h"
#include "subdiv/mesh_internal.h"

using meshdetail::say;

SubdivisionDemo& SubdivisionDemo::instance() { return singletonInstance<SubdivisionDemo>(); }

SubdivisionDemo::SubdivisionDemo() : SubdivisionDemo("./model_data/bird.obj") {}

SubdivisionDemo::SubdivisionDemo(const char* modelPath) {
  mesh = readModel(modelPath);  // assignment: mesh keeps its empty texCoords and sourcePath
  buildConnectivity(mesh);
  mesh.subdivisionLevel = 0;
  computeVertexNormals(mesh);
}

void SubdivisionDemo::subdivideStep() { subdivideStepWithin(availableMemoryBytes()); }

bool SubdivisionDemo::subdivideStepWithin(uint64_t availableBytes) {
  const bool needsRebuild = mesh.subdivisionLevel != 0;
  // Each step makes four times the faces; one that cannot fit must not get the
  // process killed. A tenth of what is available (at least 64 MB) is left over.
  const uint64_t needed = estimateStepBytes(mesh, needsRebuild);
  const uint64_t reserve = std::max<uint64_t>(availableBytes / 10, 64ull << 20);
  if (needed == UINT64_MAX || availableBytes < reserve || needed > availableBytes - reserve) {
    if (needed == UINT64_MAX)
      say("Subdivision level %d is too large to index: the model stays at level %d\n", mesh.subdivisionLevel + 1,
          mesh.subdivisionLevel);
    else
      say("Not enough memory for subdivision level %d (about %" PRIu64 " MB needed, %" PRIu64
          " MB available): the model stays at level %d\n",
          mesh.subdivisionLevel + 1, (needed >> 20) + 1, availableBytes >> 20, mesh.subdivisionLevel);
    return false;
  }
  try {
    // mesh keeps its own subdivisionLevel
    mesh = needsRebuild ? rebuildAndSubdivide(mesh) : subdivide(mesh);
  } catch (const std::bad_alloc&) {
    // The rebuild can be run again and the step leaves the model unchanged;
    // only the marks of an interrupted step need clearing.
    for (MeshGroup& g : mesh.groups) {
      for (HalfEdge& h : g.halfEdges) h.edgePointMade = false;
      for (MeshVertex& v : g.vertices) v.pointMade = false;
    }
    say("\nOut of memory during subdivision level %d: the model stays at level %d\n", mesh.subdivisionLevel + 1,
        mesh.subdivisionLevel);
    return false;
  }
  mesh.subdivisionLevel += 1;
  return true;
}

static uint64_t readMemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return UINT64_MAX;
}

// What the process's control group still allows (cgroup v2), or UINT64_MAX.
static uint64_t readCgroupRoom() {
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
    uint64_t maximum = std::strtoull(limit.c_str(), nullptr, 10);
    return maximum > current ? maximum - current : 0;
  }
  return UINT64_MAX;
}

uint64_t availableMemoryBytes() { return std::min(readMemAvailable(), readCgroupRoom()); }
