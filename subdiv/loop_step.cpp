// One Loop subdivision step: an edge point per edge, a vertex point per vertex
// and group, four child triangles per face.
//
// A corner at an already made vertex point takes the point made for that
// vertex record: two distinct vertices at the same position (a split seam)
// keep distinct points, as their edge points are.
#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::childCorner;
using meshdetail::elapsedMilliseconds;
using meshdetail::nextInFace;
using meshdetail::prevInFace;
using meshdetail::say;

namespace {

inline MeshPoint add(const MeshPoint& a, const MeshPoint& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// The Loop weights, for positions and carried normals alike; both walkers
// below use them, so the arithmetic (and its rounding) is written once.
inline MeshPoint boundaryEdgePoint(const MeshPoint& a, const MeshPoint& b) {
  MeshPoint s = add(a, b);
  return {s.x * 0.5f, s.y * 0.5f, s.z * 0.5f};
}
inline MeshPoint interiorEdgePoint(const MeshPoint& a, const MeshPoint& b, const MeshPoint& c, const MeshPoint& d) {
  MeshPoint x = add(a, b), y = add(c, d);
  return {(3.0f * x.x + y.x) * 0.125f, (3.0f * x.y + y.y) * 0.125f, (3.0f * x.z + y.z) * 0.125f};
}
inline MeshPoint boundaryVertexPoint(const MeshPoint& p, const MeshPoint& a, const MeshPoint& b) {
  MeshPoint s = add(a, b);
  return {0.75f * p.x + 0.125f * s.x, 0.75f * p.y + 0.125f * s.y, 0.75f * p.z + 0.125f * s.z};
}
inline MeshPoint interiorVertexPoint(const MeshPoint& p, const MeshPoint& ringSum, float centre, float b) {
  return {centre * p.x + b * ringSum.x, centre * p.y + b * ringSum.y, centre * p.z + b * ringSum.z};
}

// The interior rule: the centre and its one-ring, walked through the step's
// target/twin/next accessors (records or compact links); the walk is bounded.
template <typename Step>
void interiorVertex(const Step& step, int32_t v, MeshPoint& point, MeshPoint& normal) {
  const MeshVertex& vertex = step.vr[v];
  const int32_t n = vertex.valence;
  const float b = n < 64 ? step.beta[n] : meshdetail::loopBeta(n);
  const float centre = 1.0f - (float)n * b;
  MeshPoint s, ns;
  int32_t e = vertex.edge;
  for (int32_t steps = 0; steps < step.edgeLimit; ++steps) {
    const int32_t t = step.target(e);
    s = add(s, step.pos(t));
    if constexpr (Step::kCarriesNormals) ns = add(ns, step.nor(t));
    e = step.twin(e);
    if (e == kNone) break;
    e = step.next(e);
    if (e == vertex.edge) break;
  }
  point = interiorVertexPoint(step.pos(v), s, centre, b);
  if constexpr (Step::kCarriesNormals) normal = interiorVertexPoint(step.nor(v), ns, centre, b);
}

// The point rules over a group's records. The positions (and the normals,
// when carried) are first gathered in vertex record order, one entry per
// record, so each look-up is a single read.
template <bool kNormals>
struct PointData {
  MeshPoint p, n;
};
template <>
struct PointData<false> {
  MeshPoint p;
};

template <bool kNormals>
struct GroupStep {
  using Data = PointData<kNormals>;
  static constexpr bool kCarriesNormals = kNormals;
  const HalfEdge* he;
  const MeshVertex* vr;
  const Data* data;
  int32_t edgeLimit;
  const float* beta;
  bool listedNext;  // every next link is the following half-edge of its face (3f, 3f+1, 3f+2)

  const MeshPoint& pos(int32_t v) const { return data[v].p; }
  // The next link, without reading the record when the layout gives it.
  int32_t nextOf(int32_t e) const { return listedNext ? nextInFace(e) : he[e].next; }
  const MeshPoint& nor(int32_t v) const { return data[v].n; }

  // Edge point (and normal) of half-edge h; interior when it has a twin.
  void edgePoint(int32_t h, MeshPoint& point, MeshPoint& normal) const {
    const HalfEdge& e = he[h];
    if (e.onBoundary || e.twin == kNone) {
      point = boundaryEdgePoint(pos(e.origin), pos(e.target));
      if constexpr (kNormals) normal = boundaryEdgePoint(nor(e.origin), nor(e.target));
      return;
    }
    const int32_t y0 = he[nextOf(h)].target, y1 = he[nextOf(e.twin)].target;
    point = interiorEdgePoint(pos(e.origin), pos(e.target), pos(y0), pos(y1));
    if constexpr (kNormals) normal = interiorEdgePoint(nor(e.origin), nor(e.target), nor(y0), nor(y1));
  }

  // Vertex point (and normal) of vertex record v; walks are bounded.
  void vertexPoint(int32_t v, MeshPoint& point, MeshPoint& normal) const {
    const MeshVertex& vertex = vr[v];
    const MeshPoint& p = pos(v);
    if (vertex.onBoundary) {
      int32_t e = vertex.edge;
      for (int32_t steps = 0; !he[e].onBoundary && steps < edgeLimit; ++steps) {
        if (he[e].twin == kNone) break;
        e = nextOf(he[e].twin);
      }
      const int32_t x0 = he[e].target;
      e = he[vertex.edge].prev;
      for (int32_t steps = 0; !he[e].onBoundary && steps < edgeLimit; ++steps) {
        if (he[e].twin == kNone) break;
        e = he[he[e].twin].prev;
      }
      const int32_t x1 = he[e].origin;
      point = boundaryVertexPoint(p, pos(x0), pos(x1));
      if constexpr (kNormals) normal = boundaryVertexPoint(nor(v), nor(x0), nor(x1));
      return;
    }
    interiorVertex(*this, v, point, normal);
  }
  int32_t target(int32_t e) const { return he[e].target; }
  int32_t twin(int32_t e) const { return he[e].twin; }
  int32_t next(int32_t e) const { return nextOf(e); }
};

// The origin and twin of each half-edge in two lists (copied while numbering,
// or made so by the demo's rebuild): the point passes walk these instead of
// the records. Only used when the records are as the builds leave them (face
// layout 3f, 3f+1, 3f+2 for next, prev, origin and target; a half-edge on the
// boundary exactly when it has no twin), where they give the same walks.
template <bool kNormals>
struct CompactStep {
  using Data = PointData<kNormals>;
  static constexpr bool kCarriesNormals = kNormals;
  const int32_t* from;  // origin vertex record per half-edge
  const int32_t* pair;  // twin per half-edge
  const MeshVertex* vr;
  const Data* data;
  int32_t edgeLimit;
  const float* beta;

  const MeshPoint& pos(int32_t v) const { return data[v].p; }
  const MeshPoint& nor(int32_t v) const { return data[v].n; }
  int32_t origin(int32_t h) const { return from[h]; }

  void edgePoint(int32_t h, MeshPoint& point, MeshPoint& normal) const {
    const int32_t a = from[h], b = from[nextInFace(h)], t = pair[h];
    if (t == kNone) {
      point = boundaryEdgePoint(pos(a), pos(b));
      if constexpr (kNormals) normal = boundaryEdgePoint(nor(a), nor(b));
      return;
    }
    // The far corners of the two faces: the targets of the following half-edges.
    const int32_t y0 = from[prevInFace(h)], y1 = from[prevInFace(t)];
    point = interiorEdgePoint(pos(a), pos(b), pos(y0), pos(y1));
    if constexpr (kNormals) normal = interiorEdgePoint(nor(a), nor(b), nor(y0), nor(y1));
  }

  void vertexPoint(int32_t v, MeshPoint& point, MeshPoint& normal) const {
    const MeshVertex& vertex = vr[v];
    const MeshPoint& p = pos(v);
    if (vertex.onBoundary) {
      int32_t e = vertex.edge;
      for (int32_t steps = 0; pair[e] != kNone && steps < edgeLimit; ++steps) e = nextInFace(pair[e]);
      const int32_t x0 = target(e);
      e = prevInFace(vertex.edge);
      for (int32_t steps = 0; pair[e] != kNone && steps < edgeLimit; ++steps) e = prevInFace(pair[e]);
      const int32_t x1 = origin(e);
      point = boundaryVertexPoint(p, pos(x0), pos(x1));
      if constexpr (kNormals) normal = boundaryVertexPoint(nor(v), nor(x0), nor(x1));
      return;
    }
    interiorVertex(*this, v, point, normal);
  }
  int32_t target(int32_t e) const { return from[nextInFace(e)]; }
  int32_t twin(int32_t e) const { return pair[e]; }
  int32_t next(int32_t e) const { return nextInFace(e); }
};

struct Maker {
  int32_t record;  // half-edge or vertex record
  int32_t point;
};

// What the point passes of one group read: its vertex records and either
// its half-edge records or the two compact lists.
struct GroupInput {
  const MeshVertex* vr;
  size_t vertexCount;
  const HalfEdge* he;     // the records, when walked
  const int32_t* origin;  // else the lists
  const int32_t* twin;
  int32_t edgeCount;
  bool listedNext;  // records only: every next link is the following half-edge of its face
};

// The made points of one group, computed edge by edge, then vertex by vertex.
template <bool kNormals>
void computePoints(const GroupInput& in, const MeshPoint* P, const MeshPoint* N, const std::vector<Maker>& edgeMakers,
                   const std::vector<Maker>& vertexMakers, std::vector<PointData<kNormals>>& gathered,
                   const float* beta, MeshPoint* outP, MeshPoint* outN) {
  using Step = GroupStep<kNormals>;
  const size_t vertexCount = in.vertexCount;
  if (gathered.size() < vertexCount) gathered.resize(vertexCount);
  PointData<kNormals>* data = gathered.data();
  const MeshVertex* vr = in.vr;
  for (size_t v = 0; v < vertexCount; ++v) {
    data[v].p = P[vr[v].positionIndex];
    if constexpr (kNormals) data[v].n = N[vr[v].positionIndex];
  }
  MeshPoint unused;
  auto run = [&](const auto& step) {
    for (const Maker& m : edgeMakers) step.edgePoint(m.record, outP[m.point], kNormals ? outN[m.point] : unused);
    for (const Maker& m : vertexMakers) step.vertexPoint(m.record, outP[m.point], kNormals ? outN[m.point] : unused);
  };
  if (in.origin)
    run(CompactStep<kNormals>{in.origin, in.twin, vr, data, in.edgeCount, beta});
  else
    run(Step{in.he, vr, data, in.edgeCount, beta, in.listedNext});
}

struct StepScratch {
  std::vector<Maker> edgeMakers, vertexMakers;  // of the group, in making order
  std::vector<int32_t> vertexPoint;             // per vertex record of the group: its point
  std::vector<int32_t> edgeIndex;
  std::vector<int32_t> linkOrigin, linkTwin;    // the compact lists copied from the records
  std::vector<meshdetail::GroupLinks> rebuilt;  // the demo's rebuild of the current level
  std::vector<MeshPoint> paddedNormals;
  std::vector<PointData<true>> gatheredWithNormals;
  std::vector<PointData<false>> gatheredPositions;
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

// The point of vertex record v: the one made for it, else a new one (p).
inline int32_t vertexPointOf(int32_t v, int32_t* vertexPoint, int32_t& p, StepScratch& s) {
  if (vertexPoint[v] == kNone) {
    s.vertexMakers.push_back({v, p});
    vertexPoint[v] = p++;
  }
  return vertexPoint[v];
}

// The child records of a group of `faceCount` faces: four face records and
// face starts per face and twelve unlinked half-edges, which the rebuild
// overwrites whole without reading them. Returns the twelve corners per face
// for the caller to fill.
FaceCorner* beginChildGroup(MeshGroup& out, int32_t faceCount) {
  out.faces.resize((size_t)faceCount * 4);
  out.faceCorners.faceStart.resize((size_t)faceCount * 4);
  MeshFace* faces = out.faces.data();
  int32_t* starts = out.faceCorners.faceStart.data();
  for (int32_t i = 0; i < faceCount * 4; ++i) faces[i].index = i;
  for (int32_t i = 0; i < faceCount * 4; ++i) starts[i] = 3 * i;
  out.halfEdges.appendDeferred((size_t)faceCount * 12, HalfEdge());
  return out.faceCorners.corners.appendUninitialized((size_t)faceCount * 12);
}

// The four children of a face from its edge points E and vertex points V.
inline void writeChildren(FaceCorner* children, const int32_t* E, const int32_t* V) {
#if defined(__SSE2__)
  // Each corner is one 16-byte word (index, spare 0, index, flags), made in a
  // register: building the records field by field and copying them stalls on
  // every copy.
  static_assert(sizeof(FaceCorner) == 16 && offsetof(FaceCorner, vertexIndex) == 0 &&
                    offsetof(FaceCorner, spareIndex) == 4 && offsetof(FaceCorner, texCoordIndex) == 8 &&
                    offsetof(FaceCorner, vertexFlag) == 12 && offsetof(FaceCorner, spareFlag) == 13 &&
                    offsetof(FaceCorner, texCoordFlag) == 14,
                "the corner layout the words are made for");
  constexpr int32_t kVertexPoint = 1 << 16, kEdgePoint = 1 << 16 | 1;  // texCoordFlag, and vertexFlag for edges
  auto corner = [](int32_t index, int32_t flags) { return _mm_set_epi32(flags, index, 0, index); };
  const __m128i e0 = corner(E[0], kEdgePoint), e1 = corner(E[1], kEdgePoint), e2 = corner(E[2], kEdgePoint);
  const __m128i c[12] = {corner(V[0], kVertexPoint), e0, e2, e0, corner(V[1], kVertexPoint), e1, e0, e1, e2, e2, e1,
                         corner(V[2], kVertexPoint)};
  __m128i* out = reinterpret_cast<__m128i*>(children);
  for (int i = 0; i < 12; ++i) _mm_storeu_si128(out + i, c[i]);
#else
  const FaceCorner c[12] = {childCorner(V[0], false), childCorner(E[0], true),  childCorner(E[2], true),
                            childCorner(E[0], true),  childCorner(V[1], false), childCorner(E[1], true),
                            childCorner(E[0], true),  childCorner(E[1], true),  childCorner(E[2], true),
                            childCorner(E[2], true),  childCorner(E[1], true),  childCorner(V[2], false)};
  memcpy(children, c, sizeof c);
#endif
}

// The step's result before its groups: room for at most one point per vertex
// record and per half-edge of every group.
void beginResult(HalfEdgeMesh& result, size_t groupCount, size_t pointBound) {
  result.groups.reserve(groupCount);
  result.positions.reserve(pointBound);
  result.normals.reserve(pointBound);
}

// Positions (and normals) of the points a group's numbering made, then its
// timing line.
void finishGroup(HalfEdgeMesh& result, const HalfEdgeMesh& mesh, const MeshPoint* inputNormals, const GroupInput& in,
                 int32_t pointCount, int32_t t0, StepScratch& s) {
  result.positions.resize((size_t)pointCount);
  result.normals.resize((size_t)pointCount);  // placeholders (0, 0, 0) unless carried
  if (inputNormals)
    computePoints<true>(in, mesh.positions.data(), inputNormals, s.edgeMakers, s.vertexMakers, s.gatheredWithNormals,
                        s.beta, result.positions.data(), result.normals.data());
  else
    computePoints<false>(in, mesh.positions.data(), nullptr, s.edgeMakers, s.vertexMakers, s.gatheredPositions, s.beta,
                         result.positions.data(), nullptr);
  // pointMade stays false: the made points are kept in the scratch list.
  say("Time to Subdivide: %f\n", (elapsedMilliseconds() - t0) * 0.001);
}

// Whether face f leaves its children's twins derivable from its own (see the
// rebuild): none of its half-edges runs from a vertex to itself, and no two
// have their twins in one face.
inline bool derivableFace(const int32_t* origin, const int32_t* twin, int32_t f) {
  const int32_t* o = origin + 3 * f;
  const int32_t* t = twin + 3 * f;
  // Twin faces, with distinct stand-ins for missing twins.
  const int32_t g0 = t[0] == kNone ? -1 : t[0] / 3, g1 = t[1] == kNone ? -2 : t[1] / 3,
                g2 = t[2] == kNone ? -3 : t[2] / 3;
  return o[0] != o[1] && o[1] != o[2] && o[2] != o[0] && g0 != g1 && g1 != g2 && g0 != g2;
}

// After the last group: the corners' version is noted with the parent twins.
void noteParentTwins(HalfEdgeMesh& result) {
  for (MeshGroup& group : result.groups) {
    group.parentTwinsVersion = group.faceCorners.corners.version();
  }
}

// The numbering of a group given by the compact lists, which the builds'
// layout makes exact: an edge point is already made exactly when the
// half-edge's twin comes earlier in the list. `derivable` tells whether the
// children's twins follow from these (no half-edge from a vertex to itself,
// no face with two twins in one face; see the rebuild).
int32_t numberCompactGroup(const meshdetail::GroupLinks& links, int32_t faceCount, FaceCorner* children, int32_t p,
                           StepScratch& s, bool& derivable) {
  const int32_t* origin = links.origin.data();
  const int32_t* twin = links.twin.data();
  s.vertexPoint.assign(links.vertices.size(), kNone);
  int32_t* vertexPoint = s.vertexPoint.data();
  if (s.edgeIndex.size() < (size_t)faceCount * 3) s.edgeIndex.resize((size_t)faceCount * 3);
  int32_t* edgeIndex = s.edgeIndex.data();
  bool simple = true;
  for (int32_t f = 0; f < faceCount; ++f) {
    simple &= derivableFace(origin, twin, f);
    int32_t E[3], V[3];
    for (int k = 0; k < 3; ++k) {
      const int32_t h = 3 * f + k, t = twin[h];
      if (t != kNone && t < h) {
        E[k] = edgeIndex[t];
        continue;
      }
      s.edgeMakers.push_back({h, p});
      E[k] = edgeIndex[h] = p++;
    }
    for (int k = 0; k < 3; ++k) V[k] = vertexPointOf(origin[3 * f + k], vertexPoint, p, s);
    writeChildren(children + 12 * (size_t)f, E, V);
  }
  derivable = simple;
  return p;
}

}  // namespace

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh) {
  say("Starting Subdivision...");
  StepScratch& s = scratch();
  HalfEdgeMesh result;
  const bool carried = !mesh.normals.empty();
  const MeshPoint* inputNormals = carried ? meshdetail::normalsPerPosition(mesh, s.paddedNormals) : nullptr;
  size_t pointBound = 0;
  for (const MeshGroup& g : mesh.groups) {
    pointBound += g.vertices.size() + g.halfEdges.size();
  }
  beginResult(result, mesh.groups.size(), pointBound);

  int32_t p = 0;

  for (MeshGroup& group : mesh.groups) {
    result.groups.emplace_back(group.name);
    const int32_t faceCount = (int32_t)group.faces.size();
    if (faceCount == 0) continue;
    const int32_t t0 = elapsedMilliseconds();
    FaceCorner* children = beginChildGroup(result.groups.back(), faceCount);

    HalfEdge* he = group.halfEdges.data();
    const int32_t edgeCount = (int32_t)group.halfEdges.size();

    // Numbering first, face by face as the rule makes the points; the points
    // themselves are computed afterwards, edge by edge and vertex by vertex,
    // where the record walks of consecutive points overlap in memory.
    //
    // With the records as the builds leave them (face f's walk is 3f, 3f+1,
    // 3f+2; twins point at each other), an edge point is already made exactly
    // when the half-edge's twin comes earlier in the list, so no mark is
    // needed (they all end cleared anyway). That is checked on the way: each
    // twin that comes earlier must point back, and as many twins must come
    // later (then every twin points back). Records that fail go by the marks,
    // numbered again from the group's first face.
    if (s.edgeIndex.size() < (size_t)edgeCount) s.edgeIndex.resize((size_t)edgeCount);
    int32_t* edgeIndex = s.edgeIndex.data();  // point made by a half-edge, by its index
    if (s.linkOrigin.size() < (size_t)edgeCount) {
      s.linkOrigin.resize((size_t)edgeCount);
      s.linkTwin.resize((size_t)edgeCount);
    }
    int32_t* linkOrigin = s.linkOrigin.data();
    int32_t* linkTwin = s.linkTwin.data();
    const int32_t firstPoint = p;
    bool standard = true, compact = false, derivable = false;
    // One numbering of the group, by position or by the marks; false when the
    // records turn out not to allow the one by position.
    auto number = [&]() {
      p = firstPoint;
      s.edgeMakers.clear();
      s.vertexMakers.clear();
      s.vertexPoint.assign(group.vertices.size(), kNone);
      int32_t* vertexPoint = s.vertexPoint.data();
      compact = standard && edgeCount == 3 * faceCount;
      derivable = compact;
      int64_t earlierTwins = 0, laterTwins = 0;
      for (int32_t f = 0; f < faceCount; ++f) {
        int32_t h[3];
        h[0] = group.faces[f].edge;
        h[1] = he[h[0]].next;
        h[2] = he[h[1]].next;
        if (he[h[2]].next != h[0]) {
          say("Face cannot have more than three edges!!\n");
          meshdetail::quit(1);
        }
        if (standard && !(h[0] == 3 * f && h[1] == 3 * f + 1 && h[2] == 3 * f + 2)) return false;
        if (compact) {
          for (int k = 0; k < 3; ++k) {
            const HalfEdge& e = he[h[k]];
            compact = e.prev == h[(k + 2) % 3] && e.origin == he[h[(k + 2) % 3]].target &&
                      e.onBoundary == (e.twin == kNone) && (uint32_t)e.target < (uint32_t)group.vertices.size() &&
                      (e.twin == kNone || (uint32_t)e.twin < (uint32_t)edgeCount);
            linkOrigin[h[k]] = e.origin;
            linkTwin[h[k]] = e.twin;
          }
          // Records made by hand may pair half-edges that do not run between
          // the same two vertices.
          derivable = derivable && compact && derivableFace(linkOrigin, linkTwin, f);
          for (int k = 0; k < 3 && derivable; ++k) {
            const int32_t hk = h[k], t = linkTwin[hk];
            if (t == kNone || t > hk) continue;
            derivable =
                t != hk && linkOrigin[t] == linkOrigin[nextInFace(hk)] && linkOrigin[nextInFace(t)] == linkOrigin[hk];
          }
        }
        int32_t E[3], V[3];
        for (int k = 0; k < 3; ++k) {
          HalfEdge& e = he[h[k]];
          const int32_t t = e.twin;
          const bool interior = !e.onBoundary && t != kNone;
          if (standard && interior && t != h[k]) {
            if ((uint32_t)t >= (uint32_t)edgeCount) return false;
            if (t > h[k]) {
              ++laterTwins;
            } else {
              // compact: the lists hold the earlier faces' twins
              const bool pointsBack = compact ? linkTwin[t] == h[k] : he[t].twin == h[k] && !he[t].onBoundary;
              if (!pointsBack) return false;
              ++earlierTwins;
              E[k] = e.edgePointIndex = edgeIndex[t];
              continue;
            }
          }
          if (!standard && e.edgePointMade) {
            E[k] = e.edgePointIndex;
            continue;
          }
          s.edgeMakers.push_back({h[k], p});
          E[k] = p;
          edgeIndex[h[k]] = p;
          e.edgePointIndex = p;
          if (!standard) {
            e.edgePointMade = true;
            if (interior && (uint32_t)t < (uint32_t)edgeCount) {
              he[t].edgePointMade = true;
              he[t].edgePointIndex = p;
            }
          }
          ++p;
        }
        for (int k = 0; k < 3; ++k) V[k] = vertexPointOf(he[h[k]].origin, vertexPoint, p, s);
        writeChildren(children + 12 * (size_t)f, E, V);
      }
      return !standard || earlierTwins == laterTwins;
    };
    if (!number()) {
      standard = false;
      number();
    }
    const bool lists = standard && compact;
    const GroupInput in{group.vertices.data(),
                        group.vertices.size(),
                        he,
                        lists ? linkOrigin : nullptr,
                        linkTwin,
                        edgeCount,
                        standard && edgeCount == 3 * faceCount};
    finishGroup(result, mesh, inputNormals, in, p, t0, s);
    if (!standard)
      for (int32_t i = 0; i < edgeCount; ++i) he[i].edgePointMade = false;
    if (lists && derivable) result.groups.back().parentTwins.assign(linkTwin, linkTwin + edgeCount);
  }
  noteParentTwins(result);
  say("Subdivision Complete\n");
  return result;
}

HalfEdgeMesh rebuildAndSubdivide(HalfEdgeMesh& mesh) {
  StepScratch& s = scratch();
  std::vector<meshdetail::GroupLinks>& rebuilt = s.rebuilt;
  // A group with face records but no corners keeps its records through a
  // rebuild, and the step walks them.
  bool recordsOnly = false;
  for (const MeshGroup& g : mesh.groups) recordsOnly |= g.faceCorners.empty() && !g.faces.empty();
  if (recordsOnly || !meshdetail::rebuildLinks(mesh, rebuilt)) {
    rebuildConnectivity(mesh);  // drops what cannot be linked, with its messages
    return subdivide(mesh);
  }
  say("Starting Subdivision...");
  HalfEdgeMesh result;
  const bool carried = !mesh.normals.empty();
  const MeshPoint* inputNormals = carried ? meshdetail::normalsPerPosition(mesh, s.paddedNormals) : nullptr;
  size_t pointBound = 0;
  for (const meshdetail::GroupLinks& g : rebuilt) {
    pointBound += g.vertices.size() + g.origin.size();
  }
  beginResult(result, mesh.groups.size(), pointBound);

  int32_t p = 0;
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    result.groups.emplace_back(mesh.groups[g].name);
    const meshdetail::GroupLinks& links = rebuilt[g];
    const int32_t faceCount = (int32_t)(links.origin.size() / 3);
    if (faceCount == 0) continue;
    const int32_t t0 = elapsedMilliseconds();
    FaceCorner* children = beginChildGroup(result.groups.back(), faceCount);
    s.edgeMakers.clear();
    s.vertexMakers.clear();
    bool derivable = false;
    p = numberCompactGroup(links, faceCount, children, p, s, derivable);
    const GroupInput in{links.vertices.data(), links.vertices.size(), nullptr, links.origin.data(),
                        links.twin.data(),     faceCount * 3,         true};
    finishGroup(result, mesh, inputNormals, in, p, t0, s);
    if (derivable) result.groups.back().parentTwins.swap(rebuilt[g].twin);
  }
  noteParentTwins(result);
  say("Subdivision Complete\n");
  return result;
}

uint64_t estimateStepBytes(const HalfEdgeMesh& mesh, bool needsRebuild) {
  uint64_t bytes = 0, points = 0, largestGroup = 0;
  const uint64_t positionCount = mesh.positions.size();
  if (needsRebuild) bytes += positionCount * sizeof(int32_t);  // record table of the rebuild
  for (const MeshGroup& g : mesh.groups) {
    const uint64_t faces = (uint64_t)g.faceCorners.size();
    if (faces == 0) continue;
    if (faces * 12 > (uint64_t)INT32_MAX) return UINT64_MAX;
    const uint64_t halfEdges = faces * 3;
    const uint64_t vertices = needsRebuild ? std::min<uint64_t>(positionCount, halfEdges) : g.vertices.size();
    if (needsRebuild) bytes += vertices * sizeof(MeshVertex);
    // The child records: corners, face starts, faces and fresh half-edges,
    // and the parent twins left for the next rebuild.
    bytes += faces * 12 * (sizeof(FaceCorner) + sizeof(HalfEdge)) + faces * 4 * (sizeof(int32_t) + sizeof(MeshFace)) +
             halfEdges * sizeof(int32_t);
    points += vertices + halfEdges;
    largestGroup = std::max(largestGroup, vertices + halfEdges);
  }
  if (points > (uint64_t)INT32_MAX) return UINT64_MAX;
  // Positions and normals of the new points, the per-point lists of the step
  // and the working lists of the largest group (rebuild and step).
  bytes += points * (2 * sizeof(MeshPoint) + 4 * sizeof(int32_t));
  bytes += largestGroup * (sizeof(PointData<true>) + 8 * sizeof(int32_t) + sizeof(uint64_t));
  return bytes;
}
