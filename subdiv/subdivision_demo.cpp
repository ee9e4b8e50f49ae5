// The demo behind the key 'a': the model, its level-0 records and normals on
// first use, one Loop step per press.
#include "subdiv/subdivision_demo.h"

#include <cinttypes>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "common/singleton.h"
#include "subdiv/memory_room.h"
#include "subdiv/mesh_internal.h"

using meshdetail::say;

SubdivisionDemo& SubdivisionDemo::instance() { return singletonInstance<SubdivisionDemo>(); }

SubdivisionDemo::SubdivisionDemo() : SubdivisionDemo("./model_data/bird.obj") {}

SubdivisionDemo::SubdivisionDemo(const char* path) : modelPath(path) {}

bool SubdivisionDemo::loadModel() {
  // Read aside: a model that cannot be read leaves the demo as it was, and the
  // editor keeps running with everything on screen.
  HalfEdgeMesh read;
  if (readModelFile(modelPath.c_str(), read, false) != ModelReadStatus::ok) {
    say("The subdivision model was not loaded; press 'a' to try again\n");
    return false;
  }
  mesh = read;  // assignment: mesh keeps its empty texCoords and sourcePath
  buildConnectivity(mesh);
  mesh.subdivisionLevel = 0;
  computeVertexNormals(mesh);
  loaded = true;
  return true;
}

void SubdivisionDemo::subdivideStep() { subdivideStepWithin(availableMemoryBytes()); }

bool SubdivisionDemo::subdivideStepWithin(uint64_t availableBytes) {
  if (!loaded && !loadModel()) return false;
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
    mesh = needsRebuild ? rebuildAndSubdivide(mesh, &twinsLeft, &twinsLeft) : subdivide(mesh, &twinsLeft);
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

uint64_t availableMemoryBytes() { return memoryRoom().bytes; }
