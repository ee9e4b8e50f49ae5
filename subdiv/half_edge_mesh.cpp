// Copy rules of the model record, the console, and the face check shared by
// the reader and the builds.
#include "subdiv/half_edge_mesh.h"

#include <cstdlib>
#include <thread>

#include "common/safe_file.h"
#include "subdiv/mesh_internal.h"

static FILE* consoleStream = stdout;
static bool consoleSet = false;

void setMeshConsole(FILE* out) {
  consoleStream = out;
  consoleSet = true;
}

FILE* meshConsole() { return consoleSet ? consoleStream : stdout; }

static int threadSetting = 0;

void setSubdivisionThreads(int count) { threadSetting = count > 0 ? count : 0; }

int subdivisionThreads() {
  if (threadSetting > 0) return threadSetting;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? (int)cores : 1;
}

namespace meshdetail {

void quit(int status) {
  fflush(stdout);
  if (meshConsole()) fflush(meshConsole());
  exit(status);
}

const MeshPoint* normalsPerPosition(const HalfEdgeMesh& mesh, std::vector<MeshPoint>& padded) {
  if (mesh.normals.size() >= mesh.positions.size()) return mesh.normals.data();
  padded.assign(mesh.normals.begin(), mesh.normals.end());
  padded.resize(mesh.positions.size());
  return padded.data();
}

}  // namespace meshdetail

// One normal per position, none when the source has none. A source with
// fewer normals than positions gets (0, 0, 0) for the missing ones.
static void copyNormalsPerPosition(std::vector<MeshPoint>& to, const std::vector<MeshPoint>& from, size_t count) {
  if (from.empty()) {
    to.clear();
    return;
  }
  size_t kept = from.size() < count ? from.size() : count;
  to.assign(from.begin(), from.begin() + kept);
  to.resize(count);
}

HalfEdgeMesh::HalfEdgeMesh(const HalfEdgeMesh& o) : groups(o.groups), positions(o.positions) {
  copyNormalsPerPosition(normals, o.normals, positions.size());
}

HalfEdgeMesh& HalfEdgeMesh::operator=(const HalfEdgeMesh& o) {
  if (this != &o) {
    groups = o.groups;
    positions = o.positions;
    copyNormalsPerPosition(normals, o.normals, positions.size());
  }
  return *this;
}

HalfEdgeMesh& HalfEdgeMesh::operator=(HalfEdgeMesh&& o) noexcept {
  if (this != &o) {
    // Groups moved keep their faceNormals; the copy rules drop them.
    groups = std::move(o.groups);
    for (MeshGroup& g : groups) g.faceNormals.clear();
    positions = std::move(o.positions);
    if (o.normals.empty()) {
      normals.clear();
    } else {
      normals = std::move(o.normals);
      normals.resize(positions.size());
    }
  }
  return *this;
}

int dropUnusableFaces(HalfEdgeMesh& mesh) {
  const int64_t positionCount = (int64_t)mesh.positions.size();
  int dropped = 0;
  for (MeshGroup& group : mesh.groups) {
    FaceCornerList& list = group.faceCorners;
    const int32_t faceCount = list.size();
    int32_t kept = 0, keptCorners = 0;
    for (int32_t f = 0; f < faceCount; ++f) {
      const int32_t start = list.faceStart[f], count = list.cornerCount(f);
      const FaceCorner* c = list.corners.data() + start;
      bool usable = true;
      if (count < 3) {
        meshdetail::say("Face %d of group \"%s\" skipped: it has %d corners, a face needs three\n", f + 1,
                        safefile::escapeBytes(group.name, 64).c_str(), count);
        usable = false;
      } else {
        // Only the first three corners are ever used.
        for (int32_t i = 0; i < 3 && usable; ++i) {
          if (c[i].vertexIndex < 0 || c[i].vertexIndex >= positionCount) {
            meshdetail::say("Face %d of group \"%s\" skipped: vertex %lld is not in the model (%lld vertices)\n", f + 1,
                            safefile::escapeBytes(group.name, 64).c_str(), (long long)c[i].vertexIndex + 1,
                            (long long)positionCount);
            usable = false;
          }
        }
      }
      if (!usable) {
        ++dropped;
        continue;
      }
      if (keptCorners != start) std::copy(c, c + count, list.corners.begin() + keptCorners);
      list.faceStart[kept++] = keptCorners;
      keptCorners += count;
    }
    list.faceStart.resize(kept);
    list.corners.resize(keptCorners);
  }
  return dropped;
}
