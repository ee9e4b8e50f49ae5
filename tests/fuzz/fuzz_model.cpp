// Model reader, then the level-0 records, normals and one Loop step on
// whatever it read: every record must link inside its arrays. On smaller
// models the demo's combined step (compact links, twins from the step before)
// must give what the separate rebuild and step give, for two more levels.
#include <cmath>
#include <cstdlib>

#include "subdiv/half_edge_mesh.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/subdiv/mesh_difference.h"

// One step makes four faces of each: keep a run fast.
constexpr int64_t kMaxFaces = 20000;

static bool inRange(int32_t i, size_t n) { return i >= 0 && (size_t)i < n; }

// The links of built records: faces walk three half-edges back to their start,
// twins pair both ways, vertex records name positions.
static void checkLinks(const HalfEdgeMesh& mesh) {
  for (const MeshGroup& g : mesh.groups) {
    const size_t nh = g.halfEdges.size(), nv = g.vertices.size(), nf = g.faces.size();
    if (nf != (size_t)g.faceCorners.size() || nh != 3 * nf) abort();
    for (const MeshVertex& v : g.vertices) {
      if (!inRange(v.positionIndex, mesh.positions.size())) abort();
      if (!inRange(v.edge, nh) || v.valence < 0) abort();
    }
    for (size_t i = 0; i < nh; ++i) {
      const HalfEdge& e = g.halfEdges[i];
      if (!inRange(e.origin, nv) || !inRange(e.target, nv) || !inRange(e.face, nf)) abort();
      if (!inRange(e.next, nh) || !inRange(e.prev, nh)) abort();
      if (g.halfEdges[e.next].prev != (int32_t)i || g.halfEdges[e.next].origin != e.target) abort();
      if (e.twin != kNone) {
        if (!inRange(e.twin, nh) || g.halfEdges[e.twin].twin != (int32_t)i) abort();
      }
    }
    for (const MeshFace& f : g.faces) {
      if (!inRange(f.edge, nh)) abort();
      int32_t h = f.edge;
      for (int k = 0; k < 3; ++k) h = g.halfEdges[h].next;
      if (h != f.edge) abort();
    }
  }
}

static bool finite(const MeshPoint& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Whatever the file held, the reader's record is finite: positions (after
// the scale), normals and texture coordinates.
static void checkFinite(const HalfEdgeMesh& mesh) {
  for (const MeshPoint& p : mesh.positions)
    if (!finite(p)) abort();
  for (const MeshPoint& n : mesh.normals)
    if (!finite(n)) abort();
  for (const MeshTexCoord& t : mesh.texCoords)
    if (!std::isfinite(t.u) || !std::isfinite(t.v)) abort();
}

// Every normal is finite, and those of positions that faces use are unit
// length, or zero where there is no direction.
static void checkNormals(const HalfEdgeMesh& mesh) {
  if (mesh.normals.size() != mesh.positions.size()) abort();
  for (const MeshPoint& n : mesh.normals)
    if (!finite(n)) abort();
  for (const MeshGroup& g : mesh.groups)
    for (int32_t f = 0; f < g.faceCorners.size(); ++f)
      for (int k = 0; k < 3; ++k) {
        const MeshPoint& n = mesh.normals[g.faceCorners[f][k].vertexIndex];
        float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (!std::isfinite(length) || (length != 0.0f && std::fabs(length - 1.0f) > 1e-3f)) abort();
      }
}

// Combined steps on `combined`, the two calls on a copy, compared after each
// level with the records of both built.
static void checkCombinedSteps(const HalfEdgeMesh& level1, int levels) {
  HalfEdgeMesh combined = level1, separate = level1;
  for (int level = 0; level < levels; ++level) {
    combined = rebuildAndSubdivide(combined);
    rebuildConnectivity(separate);
    separate = subdivide(separate);
    HalfEdgeMesh a = combined, b = separate;  // copies: the rebuild of `a` pairs by rule
    rebuildConnectivity(a);
    rebuildConnectivity(b);
    if (!meshDifference(a, b).empty()) abort();
    // The combined step's own rebuild, from the twins it left.
    rebuildConnectivity(combined);
    if (!meshDifference(combined, a).empty()) abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzSilenceStdout();
  setMeshConsole(nullptr);
  std::string path = fuzzWriteInput("model", data, size);
  HalfEdgeMesh mesh;
  // A malformed line ends the demo; here it only ends this input.
  if (readModelFile(path.c_str(), mesh) != ModelReadStatus::ok) return 0;
  int64_t faces = 0;
  for (const MeshGroup& g : mesh.groups) faces += g.faceCorners.size();
  if (faces > kMaxFaces) return 0;

  checkFinite(mesh);
  buildConnectivity(mesh);
  checkLinks(mesh);
  computeVertexNormals(mesh);
  checkNormals(mesh);

  int64_t keptFaces = 0;
  for (const MeshGroup& g : mesh.groups) keptFaces += g.faceCorners.size();
  HalfEdgeMesh next = subdivide(mesh);
  int64_t childFaces = 0;
  for (const MeshGroup& g : next.groups) {
    childFaces += g.faceCorners.size();
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      if (g.faceCorners.cornerCount(f) != 3) abort();
      for (const FaceCorner& c : g.faceCorners[f])
        if (!inRange(c.vertexIndex, next.positions.size())) abort();
    }
  }
  if (childFaces != 4 * keptFaces) abort();
  // What the subdivide tool would write: finite positions and normals.
  for (const MeshPoint& p : next.positions)
    if (!finite(p)) abort();
  for (const MeshPoint& n : next.normals)
    if (!finite(n)) abort();
  if (keptFaces <= 40) checkCombinedSteps(next, 2);
  // The result must be ready for the next step.
  rebuildConnectivity(next);
  checkLinks(next);
  return 0;
}
