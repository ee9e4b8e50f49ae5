// One Loop subdivision step: an edge point per edge, a vertex point per vertex
// and group, four child triangles per face.
//
// An already made vertex point is the first position of the result equal to
// it. The point is recomputed from the same records in the same order, so it
// equals the position made for it; the first equal position is found once,
// when the point is made, in a table of the result's positions keyed by their
// bits (with -0 as +0, so keys agree with ==; points with a NaN equal
// nothing and keep their own index).
#include <algorithm>
#include <cstring>

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::say;

namespace {

struct PointTable {
  std::vector<int32_t> slots;
  uint32_t mask = 0;
  size_t count = 0;
  const MeshPoint* points = nullptr;

  static uint32_t hash(const MeshPoint& p) {
    float c[3] = {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};  // -0 + 0 is +0
    uint32_t b[3];
    memcpy(b, c, sizeof b);
    uint64_t k = ((uint64_t)b[0] << 32 | b[1]) * 0x9E3779B97F4A7C15ull ^ (uint64_t)b[2] * 0xC2B2AE3D27D4EB4Full;
    k ^= k >> 31;
    k *= 0xBF58476D1CE4E5B9ull;
    return (uint32_t)(k >> 32);
  }
  static bool equal(const MeshPoint& a, const MeshPoint& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

  void reset(size_t expected, const MeshPoint* pointData) {
    size_t capacity = 1024;
    while (capacity < expected * 2) capacity *= 2;
    slots.assign(capacity, kNone);
    mask = (uint32_t)(capacity - 1);
    count = 0;
    points = pointData;
  }
  // Index of the first point equal to points[index] (itself when none is).
  int32_t insert(int32_t index) {
    const MeshPoint& p = points[index];
    if (!(p.x == p.x && p.y == p.y && p.z == p.z)) return index;
    uint32_t i = hash(p) & mask;
    while (slots[i] != kNone) {
      if (equal(points[slots[i]], p)) return slots[i];
      i = (i + 1) & mask;
    }
    slots[i] = index;
    if (++count * 10 > slots.size() * 7) grow();
    return index;
  }
  void grow() {
    std::vector<int32_t> old;
    old.swap(slots);
    slots.assign(old.size() * 2, kNone);
    mask = (uint32_t)(slots.size() - 1);
    for (int32_t index : old) {
      if (index == kNone) continue;
      uint32_t i = hash(points[index]) & mask;
      while (slots[i] != kNone) i = (i + 1) & mask;
      slots[i] = index;
    }
  }
};

struct StepScratch {
  PointTable table;
  std::vector<int32_t> vertexPoint;  // per vertex record: the index its later corners use
  std::vector<MeshPoint> paddedNormals;
  float beta[64];
  StepScratch() {
    beta[0] = 0.0f;
    for (int n = 1; n < 64; ++n) beta[n] = meshdetail::loopBeta(n);
  }
};

StepScratch& scratch() {
  static thread_local StepScratch s;
  return s;
}

inline MeshPoint add(const MeshPoint& a, const MeshPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

struct GroupStep {
  const HalfEdge* he;
  const MeshVertex* vr;
  const MeshPoint* P;
  const MeshPoint* N;  // input normals per position, or null when not carried
  int32_t edgeLimit;
  const float* beta;

  const MeshPoint& pos(int32_t v) const { return P[vr[v].positionIndex]; }
  const MeshPoint& nor(int32_t v) const { return N[vr[v].positionIndex]; }

  // Edge point (and normal) of half-edge h; interior when it has a twin.
  void edgePoint(int32_t h, MeshPoint& point, MeshPoint& normal) const {
    const HalfEdge& e = he[h];
    if (e.onBoundary || e.twin == kNone) {
      MeshPoint s = add(pos(e.origin), pos(e.target));
      point = {s.x * 0.5f, s.y * 0.5f, s.z * 0.5f};
      if (N) {
        MeshPoint n = add(nor(e.origin), nor(e.target));
        normal = {n.x * 0.5f, n.y * 0.5f, n.z * 0.5f};
      }
      return;
    }
    const int32_t y0 = he[e.next].target, y1 = he[he[e.twin].next].target;
    MeshPoint x = add(pos(e.origin), pos(e.target)), y = add(pos(y0), pos(y1));
    point = {(3.0f * x.x + y.x) * 0.125f, (3.0f * x.y + y.y) * 0.125f, (3.0f * x.z + y.z) * 0.125f};
    if (N) {
      MeshPoint nx = add(nor(e.origin), nor(e.target)), ny = add(nor(y0), nor(y1));
      normal = {(3.0f * nx.x + ny.x) * 0.125f, (3.0f * nx.y + ny.y) * 0.125f, (3.0f * nx.z + ny.z) * 0.125f};
    }
  }

  // Vertex point (and normal) of vertex record v; walks are bounded.
  void vertexPoint(int32_t v, MeshPoint& point, MeshPoint& normal) const {
    const MeshVertex& vertex = vr[v];
    const MeshPoint& p = pos(v);
    if (vertex.onBoundary) {
      int32_t e = vertex.edge;
      for (int32_t steps = 0; !he[e].onBoundary && steps < edgeLimit; ++steps) {
        if (he[e].twin == kNone) break;
        e = he[he[e].twin].next;
      }
      const int32_t x0 = he[e].target;
      e = he[vertex.edge].prev;
      for (int32_t steps = 0; !he[e].onBoundary && steps < edgeLimit; ++steps) {
        if (he[e].twin == kNone) break;
        e = he[he[e].twin].prev;
      }
      const int32_t x1 = he[e].origin;
      MeshPoint s = add(pos(x0), pos(x1));
      point = {0.75f * p.x + 0.125f * s.x, 0.75f * p.y + 0.125f * s.y, 0.75f * p.z + 0.125f * s.z};
      if (N) {
        const MeshPoint& n = nor(v);
        MeshPoint ns = add(nor(x0), nor(x1));
        normal = {0.75f * n.x + 0.125f * ns.x, 0.75f * n.y + 0.125f * ns.y, 0.75f * n.z + 0.125f * ns.z};
      }
      return;
    }
    const int32_t n = vertex.valence;
    const float b = n < 64 ? beta[n] : meshdetail::loopBeta(n);
    const float centre = 1.0f - (float)n * b;
    MeshPoint s, ns;
    int32_t e = vertex.edge;
    for (int32_t steps = 0; steps < edgeLimit; ++steps) {
      const int32_t t = he[e].target;
      s = add(s, pos(t));
      if (N) ns = add(ns, nor(t));
      e = he[e].twin;
      if (e == kNone) break;
      e = he[e].next;
      if (e == vertex.edge) break;
    }
    point = {centre * p.x + b * s.x, centre * p.y + b * s.y, centre * p.z + b * s.z};
    if (N) {
      const MeshPoint& m = nor(v);
      normal = {centre * m.x + b * ns.x, centre * m.y + b * ns.y, centre * m.z + b * ns.z};
    }
  }
};

inline FaceCorner childCorner(int32_t index, bool edgePoint) {
  FaceCorner c;
  c.vertexFlag = edgePoint;
  c.vertexIndex = index;
  c.spareFlag = false;
  c.spareIndex = 0;
  c.texCoordFlag = true;
  c.texCoordIndex = index;
  return c;
}

}  // namespace

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh) {
  say("Starting Subdivision...");
  StepScratch& s = scratch();
  HalfEdgeMesh result;
  result.groups.reserve(mesh.groups.size());

  const bool carried = !mesh.normals.empty();
  const MeshPoint* inputNormals = carried ? meshdetail::normalsPerPosition(mesh, s.paddedNormals) : nullptr;
  // Every group makes at most one point per vertex record and per half-edge,
  // and about one per vertex record and per pair of half-edges.
  size_t pointBound = 0, pointGuess = 0;
  for (const MeshGroup& g : mesh.groups) {
    pointBound += g.vertices.size() + g.halfEdges.size();
    pointGuess += g.vertices.size() + g.halfEdges.size() / 2;
  }
  result.positions.reserve(pointBound);
  result.normals.reserve(pointBound);
  s.table.reset(pointGuess, result.positions.data());
  const MeshPoint placeholder{};  // normals of a model without any
  int32_t p = 0;

  for (MeshGroup& group : mesh.groups) {
    result.groups.emplace_back(group.name);
    const int32_t faceCount = (int32_t)group.faces.size();
    if (faceCount == 0) continue;
    const int32_t t0 = elapsedMilliseconds();
    MeshGroup& out = result.groups.back();
    out.faces.resize((size_t)faceCount * 4);
    for (int32_t i = 0; i < faceCount * 4; ++i) out.faces[i].index = i;
    out.halfEdges.resize((size_t)faceCount * 12);
    out.faceCorners.corners.resize((size_t)faceCount * 12);
    out.faceCorners.faceStart.resize((size_t)faceCount * 4);
    for (int32_t i = 0; i < faceCount * 4; ++i) out.faceCorners.faceStart[i] = 3 * i;
    FaceCorner* child = out.faceCorners.corners.data();

    HalfEdge* he = group.halfEdges.data();
    const int32_t edgeCount = (int32_t)group.halfEdges.size();
    GroupStep step{he, group.vertices.data(), mesh.positions.data(), inputNormals, edgeCount, s.beta};
    s.vertexPoint.assign(group.vertices.size(), kNone);
    int32_t* vertexPoint = s.vertexPoint.data();

    // With the layout the builds make (face f's walk is 3f, 3f+1, 3f+2), each
    // half-edge is walked once: a mark is only needed on the twin, and is
    // cleared where it is read. Any other layout keeps every mark until the
    // end of the group, as the general rule says.
    bool standard = true;
    int64_t marksSet = 0, marksRead = 0;
    for (int32_t f = 0; f < faceCount; ++f) {
      int32_t h[3];
      h[0] = group.faces[f].edge;
      h[1] = he[h[0]].next;
      h[2] = he[h[1]].next;
      if (he[h[2]].next != h[0]) {
        say("Face cannot have more than three edges!!\n");
        meshdetail::quit(1);
      }
      if (standard && !(h[0] == 3 * f && h[1] == 3 * f + 1 && h[2] == 3 * f + 2)) {
        standard = false;
        for (int32_t i = 0; i < 3 * f; ++i) he[i].edgePointMade = true;
      }
      int32_t E[3], V[3];
      for (int k = 0; k < 3; ++k) {
        HalfEdge& e = he[h[k]];
        if (e.edgePointMade) {
          E[k] = e.edgePointIndex;
          if (standard) {
            e.edgePointMade = false;
            ++marksRead;
          }
          continue;
        }
        MeshPoint point, normal = placeholder;
        step.edgePoint(h[k], point, normal);
        result.positions.push_back(point);
        result.normals.push_back(normal);
        s.table.insert(p);
        E[k] = p;
        e.edgePointIndex = p;
        if (!standard) e.edgePointMade = true;
        if (!e.onBoundary && e.twin != kNone) {
          HalfEdge& t = he[e.twin];
          if ((e.twin != h[k] || !standard) && !t.edgePointMade) {
            t.edgePointMade = true;
            ++marksSet;
          }
          t.edgePointIndex = p;
        }
        ++p;
      }
      for (int k = 0; k < 3; ++k) {
        const int32_t v = he[h[k]].origin;
        if (vertexPoint[v] != kNone) {
          V[k] = vertexPoint[v];
          continue;
        }
        MeshPoint point, normal = placeholder;
        step.vertexPoint(v, point, normal);
        result.positions.push_back(point);
        result.normals.push_back(normal);
        vertexPoint[v] = s.table.insert(p);
        V[k] = p;
        ++p;
      }
      FaceCorner* c = child + 12 * f;
      c[0] = childCorner(V[0], false);
      c[1] = childCorner(E[0], true);
      c[2] = childCorner(E[2], true);
      c[3] = childCorner(E[0], true);
      c[4] = childCorner(V[1], false);
      c[5] = childCorner(E[1], true);
      c[6] = childCorner(E[0], true);
      c[7] = childCorner(E[1], true);
      c[8] = childCorner(E[2], true);
      c[9] = childCorner(E[2], true);
      c[10] = childCorner(E[1], true);
      c[11] = childCorner(V[2], false);
    }
    if (!standard || marksSet != marksRead)
      for (int32_t i = 0; i < edgeCount; ++i) he[i].edgePointMade = false;
    // pointMade stays false: the made points are kept in the scratch list.
    say("Time to Subdivide: %f\n", (elapsedMilliseconds() - t0) * 0.001);
  }
  say("Subdivision Complete\n");
  return result;
}

uint64_t estimateStepBytes(const HalfEdgeMesh& mesh, bool needsRebuild) {
  uint64_t bytes = 0, points = 0, pointGuess = 0;
  const uint64_t positionCount = mesh.positions.size();
  if (needsRebuild) bytes += positionCount * sizeof(int32_t);  // record table of the rebuild
  for (const MeshGroup& g : mesh.groups) {
    const uint64_t faces = (uint64_t)g.faceCorners.size();
    if (faces == 0) continue;
    if (faces * 12 > (uint64_t)INT32_MAX) return UINT64_MAX;
    const uint64_t halfEdges = faces * 3;
    uint64_t vertices = g.vertices.size();
    if (needsRebuild) {
      vertices = std::min<uint64_t>(positionCount, halfEdges);
      bytes += vertices * (sizeof(MeshVertex) + 2 * sizeof(int32_t)) + halfEdges * sizeof(uint64_t);
    }
    bytes += faces * 12 * (sizeof(FaceCorner) + sizeof(HalfEdge)) + faces * 4 * (sizeof(int32_t) + sizeof(MeshFace));
    bytes += vertices * sizeof(int32_t);
    points += vertices + halfEdges;
    pointGuess += vertices + halfEdges / 2;
  }
  if (points > (uint64_t)INT32_MAX) return UINT64_MAX;
  uint64_t slots = 1024;
  while (slots < pointGuess * 2) slots *= 2;
  return bytes + points * 2 * sizeof(MeshPoint) + slots * sizeof(int32_t);
}
