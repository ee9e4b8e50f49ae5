// One Loop subdivision step: an edge point per edge, a vertex point per vertex
// and group, four child triangles per face.
//
// The step reads a group's connectivity from compact lists (GroupLinks): the
// origin and twin of every half-edge, laid out as the builds lay out their
// records (face f's half-edges are 3f, 3f+1, 3f+2; a half-edge is on the
// boundary exactly when it has no twin; vertex records numbered in the order
// the corners first meet them). The lists are copied from the records, or
// made so by the demo's rebuild. Records that cannot be read that way (made
// by hand, not by a build) take the rule form (loop_rule.cpp) instead, which
// gives the same result wherever both apply.
//
// Points are numbered in the order the rule makes them: face by face, the new
// edge points of its half-edges, then the new vertex points of its corners.
// An edge point is new at the first of its half-edges (no twin, or a twin
// later in the list); a vertex point at the first corner of its vertex, that
// is where the corner's vertex record is higher than every earlier corner's.
// So a range of faces knows from its own lists how many points it makes, a
// running sum over the ranges says where its numbers start, and the ranges
// run on their own threads with the same result as one.
//
// Passes of a group: countPoints (new points and highest vertex record of a
// range of faces), makePoints (numbers the new points of a range, computes
// its edge points and writes the four children of its faces, kChildCorners;
// in a large group also its vertex points), vertexPoints (the vertex points
// of a smaller group, by vertex record), childFaces (the children of faces
// whose points another range numbered).
// A corner at an already made vertex point takes the point made for its own
// vertex record: two distinct vertices at one position (a split seam) keep
// distinct points, as their edge points are.
#include <algorithm>
#include <cstddef>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::GroupLinks;
using meshdetail::kChildCorners;
using meshdetail::nextInFace;
using meshdetail::parallelRanges;
using meshdetail::prevInFace;
using meshdetail::RangeCounts;
using meshdetail::say;

namespace {

// Four float lanes (x, y, z and a spare one that stays 0): each rule then
// takes one instruction per operation for all three coordinates, lane by
// lane the single-float arithmetic in its order.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes splat(float c) { return Lanes{c, c, c, c}; }
inline Lanes lanesOf(const MeshPoint& p) { return Lanes{p.x, p.y, p.z, 0.0f}; }
inline void store(Lanes v, MeshPoint* out) { *out = {v[0], v[1], v[2]}; }

// The Loop weights, for positions and carried normals alike (the rule form
// writes the same arithmetic, in the same order).
inline Lanes boundaryEdgePoint(Lanes a, Lanes b) { return (a + b) * splat(0.5f); }
inline Lanes interiorEdgePoint(Lanes a, Lanes b, Lanes c, Lanes d) {
  return (splat(3.0f) * (a + b) + (c + d)) * splat(0.125f);
}
inline Lanes boundaryVertexPoint(Lanes p, Lanes a, Lanes b) { return splat(0.75f) * p + splat(0.125f) * (a + b); }
inline Lanes interiorVertexPoint(Lanes p, Lanes ringSum, float centre, float b) {
  return splat(centre) * p + splat(b) * ringSum;
}

// Positions (and normals, when carried) gathered in vertex record order, so
// that each look-up of the point rules is a single read.
template <bool kNormals>
struct PointData {
  Lanes p, n;
};
template <>
struct PointData<false> {
  Lanes p;
};

// The point rules over a group's compact lists.
template <bool kNormals>
struct LinkRules {
  const int32_t* from;  // origin vertex record per half-edge
  const int32_t* pair;  // twin per half-edge
  const MeshVertex* vr;
  const PointData<kNormals>* data;
  int32_t edgeLimit;  // bounds every walk
  const float* beta;  // Loop's weight by valence, below 64

  Lanes pos(int32_t v) const { return data[v].p; }
  Lanes nor(int32_t v) const {
    if constexpr (kNormals) return data[v].n;
    return data[v].p;  // not read
  }
  int32_t target(int32_t h) const { return from[nextInFace(h)]; }

  // The edge point of half-edge k of face f (with k known where it is
  // called, the face's other half-edges are found without a remainder).
  void edgePoint(int32_t f, int k, MeshPoint* point, MeshPoint* normal) const {
    const int32_t h = 3 * f + k, t = pair[h];
    const int32_t a = from[h], b = from[3 * f + (k + 1) % 3];
    if (t == kNone) {
      store(boundaryEdgePoint(pos(a), pos(b)), point);
      if constexpr (kNormals) store(boundaryEdgePoint(nor(a), nor(b)), normal);
      return;
    }
    // The far corners of the two faces.
    const int32_t y0 = from[3 * f + (k + 2) % 3], y1 = from[prevInFace(t)];
    store(interiorEdgePoint(pos(a), pos(b), pos(y0), pos(y1)), point);
    if constexpr (kNormals) store(interiorEdgePoint(nor(a), nor(b), nor(y0), nor(y1)), normal);
  }

  void boundaryVertex(int32_t v, MeshPoint* point, MeshPoint* normal) const {
    int32_t e = vr[v].edge;
    for (int32_t steps = 0; pair[e] != kNone && steps < edgeLimit; ++steps) e = nextInFace(pair[e]);
    const int32_t x0 = target(e);
    e = prevInFace(vr[v].edge);
    for (int32_t steps = 0; pair[e] != kNone && steps < edgeLimit; ++steps) e = prevInFace(pair[e]);
    const int32_t x1 = from[e];
    store(boundaryVertexPoint(pos(v), pos(x0), pos(x1)), point);
    if constexpr (kNormals) store(boundaryVertexPoint(nor(v), nor(x0), nor(x1)), normal);
  }

  // A ring walk waits on memory at its first steps, so the walks further on
  // are started early: 3 * kAhead records on at the twin of the record's
  // edge, 2 * kAhead on at what that twin (there by then) leads to. Every
  // record walked has an edge.
  static constexpr int32_t kAhead = 16;
  void fetchRingsAhead(int32_t v, int32_t last) const {
    if (v + 3 * kAhead >= last) return;
    __builtin_prefetch(pair + vr[v + 3 * kAhead].edge);
    const int32_t t = pair[vr[v + 2 * kAhead].edge];
    if (t == kNone) return;
    __builtin_prefetch(from + t);
    __builtin_prefetch(pair + nextInFace(t));
  }

  // The same for the edge points of the faces on: each reads the far corner
  // of its twin's face (its record fetched 2 * kAhead faces on, its point
  // kAhead on), and a half-edge whose twin came first reads the twin's point
  // number (in `edgePoint`).
  void fetchFacesAhead(int32_t f, int32_t last, const int32_t* edgePoint) const {
    if (f + 2 * kAhead >= last) return;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      const int32_t far = 3 * (f + 2 * kAhead) + k, t2 = pair[far];
      if (t2 != kNone) __builtin_prefetch(from + prevInFace(t2));
      const int32_t h = 3 * (f + kAhead) + k, t = pair[h];
      if (t == kNone) continue;
      if (t >= h)
        __builtin_prefetch(data + from[prevInFace(t)]);
      else
        __builtin_prefetch(edgePoint + t);
    }
  }

  // The vertex point of vertex record v: an interior one walks its ring in
  // order, summing its neighbours.
  [[gnu::always_inline]] void vertexPoint(int32_t v, MeshPoint* point, MeshPoint* normal) const {
    const MeshVertex& vertex = vr[v];
    if (vertex.onBoundary) {
      boundaryVertex(v, point, normal);
      return;
    }
    Lanes s = splat(0.0f), ns = splat(0.0f);
    int32_t e = vertex.edge;
    for (int32_t steps = 0; steps < edgeLimit; ++steps) {
      // The twin starts where e ends (the lists are built so), which saves
      // finding the next half-edge of e's face.
      const int32_t twin = pair[e];
      const int32_t t = twin != kNone ? from[twin] : target(e);
      s += pos(t);
      if constexpr (kNormals) ns += nor(t);
      if (twin == kNone) break;
      e = nextInFace(twin);
      if (e == vertex.edge) break;
    }
    const int32_t n = vertex.valence;
    const float b = n < 64 ? beta[n] : meshdetail::loopBeta(n);
    const float centre = 1.0f - (float)n * b;
    store(interiorVertexPoint(pos(v), s, centre, b), point);
    if constexpr (kNormals) store(interiorVertexPoint(nor(v), ns, centre, b), normal);
  }

  // The same, kept out of the loop that calls it: inlined into the point
  // pass, its ring walk would cost that loop's registers at every face.
  [[gnu::noinline]] void vertexPointApart(int32_t v, MeshPoint* point, MeshPoint* normal) const {
    vertexPoint(v, point, normal);
  }

  // The vertex points of records [first, last) at their numbers, in record
  // order.
  void vertexPoints(int32_t first, int32_t last, const int32_t* number, MeshPoint* outP, MeshPoint* outN) const {
    MeshPoint unused;
    for (int32_t v = first; v < last; ++v) {
      fetchRingsAhead(v, last);
      vertexPoint(v, outP + number[v], kNormals ? outN + number[v] : &unused);
    }
  }
};

// What the step reads of one group, and what its counting found.
struct GroupPlan {
  const MeshVertex* vr = nullptr;
  int32_t vertexCount = 0;
  const int32_t* origin = nullptr;
  const int32_t* twin = nullptr;
  int32_t faceCount = 0;
  std::vector<int64_t> starts;           // face ranges
  std::vector<int32_t> rangeFirstPoint;  // per range: the number of its first new point
  std::vector<int32_t> rangeMaxBefore;   // per range: highest vertex record of earlier faces, or -1
  int32_t firstPoint = 0, endPoint = 0;
  int32_t vertexPoints = 0;  // vertex records met: 0 .. vertexPoints - 1
  bool derivable = false;    // the children's twins follow from these twins (see deriveTwins)
  // The twins of every face lie in distinct faces other than its own
  // (GroupLinks::twinsDerived): derivable then needs only the corners.
  bool twinFacesDistinct = false;
};

struct StepScratch {
  std::vector<GroupLinks> links;  // per group
  std::vector<GroupPlan> plans;
  GrowableArray<int32_t> edgePoint;           // per half-edge of the group: the point it made
  GrowableArray<int32_t> vertexPoint;         // per vertex record of the group: its point
  std::vector<std::vector<int32_t>> waiting;  // per range: faces whose children wait for other ranges
  std::vector<MeshPoint> paddedNormals;
  GrowableArray<PointData<true>> gatheredWithNormals;  // grown unzeroed: gather writes what is read
  GrowableArray<PointData<false>> gatheredPositions;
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

// Room for exactly `count` elements: what is allocated is what is written.
// (Transparent huge pages asked for here by madvise made a fresh process's
// steps about three times slower on our machines: the kernel compacts memory
// for them on the first touch.)
template <typename List>
void reserveExactly(List& list, size_t count) {
  list.reserve(count);
}

inline bool isNewEdgePoint(int32_t h, int32_t t) { return t == kNone || t >= h; }

// Whether face f leaves its children's twins derivable from its own: none of
// its half-edges runs from a vertex to itself, and no two have their twins in
// one face.
inline bool derivableFace(const int32_t* origin, const int32_t* twin, int32_t f) {
  const int32_t* o = origin + 3 * f;
  const int32_t* t = twin + 3 * f;
  // Twin faces, with distinct stand-ins for missing twins.
  // (Twins are not negative but for kNone: dividing unsigned is cheaper.)
  const int32_t g0 = t[0] == kNone ? -1 : (int32_t)((uint32_t)t[0] / 3u),
                g1 = t[1] == kNone ? -2 : (int32_t)((uint32_t)t[1] / 3u),
                g2 = t[2] == kNone ? -3 : (int32_t)((uint32_t)t[2] / 3u);
  // Whole, without a branch per pair.
  return (o[0] != o[1]) & (o[1] != o[2]) & (o[2] != o[0]) & (g0 != g1) & (g1 != g2) & (g0 != g2);
}

// The new edge points and the highest vertex record of half-edges
// [first, last), added to `edges` and `high`: four at a time where the
// processor has the lanes for it.
inline void countHalfEdges(const int32_t* origin, const int32_t* twin, int32_t first, int32_t last, int32_t& edges,
                           int32_t& high) {
  int32_t h = first;
#if defined(__SSE2__)
  const __m128i four = _mm_set1_epi32(4), none = _mm_set1_epi32(kNone);
  __m128i index = _mm_add_epi32(_mm_set1_epi32(h), _mm_setr_epi32(0, 1, 2, 3));
  __m128i earlier = _mm_setzero_si128();  // per lane: minus the twins before their half-edge
  __m128i top = _mm_set1_epi32(-1);
  for (; h + 4 <= last; h += 4) {
    const __m128i t = _mm_loadu_si128((const __m128i*)(twin + h));
    const __m128i o = _mm_loadu_si128((const __m128i*)(origin + h));
    // A compare gives -1 where it holds.
    earlier = _mm_add_epi32(earlier, _mm_and_si128(_mm_cmpgt_epi32(index, t), _mm_cmpgt_epi32(t, none)));
    const __m128i above = _mm_cmpgt_epi32(o, top);
    top = _mm_or_si128(_mm_and_si128(above, o), _mm_andnot_si128(above, top));
    index = _mm_add_epi32(index, four);
  }
  alignas(16) int32_t counts[4], tops[4];
  _mm_store_si128((__m128i*)counts, earlier);
  _mm_store_si128((__m128i*)tops, top);
  edges += (h - first) + counts[0] + counts[1] + counts[2] + counts[3];
  high = std::max({high, tops[0], tops[1], tops[2], tops[3]});
#endif
  for (; h < last; ++h) {
    edges += isNewEdgePoint(h, twin[h]);
    high = std::max(high, origin[h]);
  }
}

// Counting pass: the new edge points and the highest vertex record of each
// range of faces.
void countRanges(const GroupPlan& plan, RangeCounts& counts) {
  counts.starts = meshdetail::rangeStarts(plan.faceCount);
  const size_t ranges = counts.starts.size() - 1;
  counts.newEdges.resize(ranges);
  counts.highest.resize(ranges);
  counts.derivable.resize(ranges);
  meshdetail::runRanges(counts.starts, [&](size_t r) {
    const int32_t first = (int32_t)counts.starts[r], last = (int32_t)counts.starts[r + 1];
    int32_t edges = 0, high = -1;
    countHalfEdges(plan.origin, plan.twin, 3 * first, 3 * last, edges, high);
    bool simple = true;
    if (plan.twinFacesDistinct)
      simple = meshdetail::cornersDistinct(plan.origin, first, last);
    else
      for (int32_t f = first; f < last; ++f) simple = simple && derivableFace(plan.origin, plan.twin, f);
    counts.newEdges[r] = edges;
    counts.highest[r] = high;
    counts.derivable[r] = simple;
  });
}

// Where each range's numbers start, from the counts of the ranges (counted
// here unless the lists came with them). Returns the end.
int32_t countPoints(GroupPlan& plan, int32_t firstPoint, RangeCounts& counts) {
  if (counts.empty()) countRanges(plan, counts);
  plan.starts = std::move(counts.starts);
  const size_t ranges = plan.starts.size() - 1;
  plan.rangeFirstPoint.resize(ranges);
  plan.rangeMaxBefore.resize(ranges);
  plan.firstPoint = firstPoint;
  plan.derivable = true;
  int32_t p = firstPoint, high = -1;
  for (size_t r = 0; r < ranges; ++r) {
    plan.rangeFirstPoint[r] = p;
    plan.rangeMaxBefore[r] = high;
    // Vertex records are numbered in first-meeting order: those first met in
    // this range are the ones above every earlier range's.
    p += counts.newEdges[r] + std::max(0, counts.highest[r] - high);
    high = std::max(high, counts.highest[r]);
    plan.derivable = plan.derivable && counts.derivable[r];
  }
  plan.endPoint = p;
  plan.vertexPoints = high + 1;
  counts = RangeCounts();  // taken
  return p;
}

// The group's positions (and normals) in vertex record order.
template <bool kNormals>
void gather(const GroupPlan& plan, const MeshPoint* P, const MeshPoint* N, GrowableArray<PointData<kNormals>>& data) {
  if (data.size() < (size_t)plan.vertexCount) data.resizeUninitialized((size_t)plan.vertexCount);
  PointData<kNormals>* out = data.data();
  parallelRanges(plan.vertexCount, [&](int64_t first, int64_t last) {
    for (int64_t v = first; v < last; ++v) {
      out[v].p = lanesOf(P[plan.vr[v].positionIndex]);
      if constexpr (kNormals) out[v].n = lanesOf(N[plan.vr[v].positionIndex]);
    }
  });
}

// The points of the four children of a face from its edge points E and
// vertex points V, corner by corner.
inline void childCorners(int32_t* children, const int32_t* E, const int32_t* V) {
  const int32_t points[6] = {V[0], V[1], V[2], E[0], E[1], E[2]};
  // Unrolled, the table is read at compile time: twelve plain stores.
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c)
#pragma GCC unroll 3
    for (int u = 0; u < 3; ++u) children[3 * c + u] = points[kChildCorners[c][u]];
}

// Where the children of a face go: their corners, and the edge point index
// of each of the face's records when they are marked, as the rule leaves it.
struct ChildOutput {
  int32_t* children;
  HalfEdge* marked;
  void write(int32_t f, const int32_t* E, const int32_t* V) const {
    childCorners(children + 12 * (size_t)f, E, V);
    if (marked)
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) marked[3 * (size_t)f + k].edgePointIndex = E[k];
  }
};

// Point pass: each range numbers its new points from its first, computes
// the edge points (and the vertex points with `ringsHere`; else vertexPoints
// makes them after it) and writes the children of its faces while their
// numbers are at hand.
// A face that reaches a point an earlier range makes (running on another
// thread) is left in `waiting[r]` for childFaces; with one range there is
// none.
template <bool kNormals>
void makePoints(const GroupPlan& plan, const LinkRules<kNormals>& rules, MeshPoint* outP, MeshPoint* outN,
                const ChildOutput& out, bool ringsHere, StepScratch& s) {
  int32_t* edgePoint = s.edgePoint.data();
  int32_t* vertexPoint = s.vertexPoint.data();
  const int32_t* twin = plan.twin;
  const int32_t* origin = plan.origin;
  MeshPoint unused;
  // `alone`: the only range, which makes every point its faces reach.
  // `rings`: ringsHere, known when compiled (the two forms stay apart).
  auto range = [&](size_t r, auto alone, auto rings) {
    const int32_t first = (int32_t)plan.starts[r], last = (int32_t)plan.starts[r + 1];
    const int32_t madeBefore = plan.rangeMaxBefore[r], firstEdge = 3 * first;
    int32_t p = plan.rangeFirstPoint[r], high = madeBefore;
    const int32_t vertexEnd = plan.vertexPoints;
    std::vector<int32_t>& waiting = s.waiting[r];
    waiting.clear();
    for (int32_t f = first; f < last; ++f) {
      rules.fetchFacesAhead(f, last, edgePoint);
      int32_t E[3], V[3];
      bool here = true;  // every point of the face made by this range
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int32_t h = 3 * f + k, t = twin[h];
        if (!isNewEdgePoint(h, t)) {
          // A point of an earlier range may not be made yet: not read here.
          if (!alone && t < firstEdge) {
            here = false;
            E[k] = kNone;
          } else {
            E[k] = edgePoint[t];
          }
          continue;
        }
        rules.edgePoint(f, k, outP + p, kNormals ? outN + p : &unused);
        E[k] = edgePoint[h] = p++;
      }
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int32_t v = origin[3 * f + k];
        if (v <= high) {
          if (!alone && v <= madeBefore) {
            here = false;
            V[k] = kNone;
          } else {
            V[k] = vertexPoint[v];
          }
          continue;
        }
        if constexpr (rings) {
          rules.fetchRingsAhead(v, vertexEnd);
          rules.vertexPointApart(v, outP + p, kNormals ? outN + p : &unused);
        }
        V[k] = vertexPoint[v] = p++;
        high = v;
      }
      if (alone || here)
        out.write(f, E, V);
      else
        waiting.push_back(f);
    }
  };
  auto run = [&](auto rings) {
    if (plan.starts.size() == 2)
      range(0, std::true_type(), rings);
    else
      meshdetail::runRanges(plan.starts, [&](size_t r) { range(r, std::false_type(), rings); });
  };
  if (ringsHere)
    run(std::true_type());
  else
    run(std::false_type());
}

// Child pass: the children of the faces makePoints left waiting, now that
// every point is made.
void childFaces(const GroupPlan& plan, const ChildOutput& out, const StepScratch& s) {
  const int32_t* edgePoint = s.edgePoint.data();
  const int32_t* vertexPoint = s.vertexPoint.data();
  bool any = false;
  for (size_t r = 0; r + 1 < plan.starts.size(); ++r) any = any || !s.waiting[r].empty();
  if (!any) return;
  meshdetail::runRanges(plan.starts, [&](size_t r) {
    for (const int32_t f : s.waiting[r]) {
      int32_t E[3], V[3];
#pragma GCC unroll 3
      for (int k = 0; k < 3; ++k) {
        const int32_t h = 3 * f + k, t = plan.twin[h];
        E[k] = edgePoint[isNewEdgePoint(h, t) ? h : t];
        V[k] = vertexPoint[plan.origin[h]];
      }
      out.write(f, E, V);
    }
  });
}

// Every new point of a group: the edge points (and the children) face by
// face, then the vertex points by vertex record.
template <bool kNormals>
void groupPoints(const GroupPlan& plan, const MeshPoint* P, const MeshPoint* N, HalfEdgeMesh& result,
                 const ChildOutput& out, GrowableArray<PointData<kNormals>>& gathered, StepScratch& s) {
  gather<kNormals>(plan, P, N, gathered);
  const LinkRules<kNormals> rules{plan.origin, plan.twin, plan.vr, gathered.data(), plan.faceCount * 3, s.beta};
  MeshPoint* outP = result.positions.data();
  MeshPoint* outN = kNormals ? result.normals.data() : nullptr;
  // A group whose points outgrow the caches has makePoints make each vertex
  // point where it numbers it: the point lists are then written in one pass
  // instead of two (about 10 % faster on a million vertices). A smaller one
  // walks its rings apart, back to back, which is faster where they are at
  // hand.
  const bool ringsHere = plan.vertexPoints >= (1 << 16);
  makePoints(plan, rules, outP, outN, out, ringsHere, s);
  if (ringsHere) return;
  const int32_t* number = s.vertexPoint.data();
  parallelRanges(plan.vertexPoints, [&](int64_t first, int64_t last) {
    rules.vertexPoints((int32_t)first, (int32_t)last, number, outP, outN);
  });
}

// The child records of a group of `faceCount` faces: four face records per
// face (numbered in order) and twelve fresh half-edges, both left unwritten
// until read (the rebuild overwrites the half-edges whole without reading
// them, and the combined step reads neither). Returns the points of the
// twelve corners per face for the caller to fill.
int32_t* beginChildGroup(MeshGroup& out, int32_t faceCount) {
  const size_t children = (size_t)faceCount * 4;
  out.faces.appendDeferred(children, MeshFace(), [](MeshFace& face, size_t i) { face.index = (int32_t)i; });
  out.halfEdges.appendDeferred(children * 3, HalfEdge());
  return out.faceCorners.childPoints.appendUninitialized(children * 3);
}

// One group of the result from its plan: positions, normals and children.
// A large working list that the rest of a step no longer reads goes back to
// the system once the points are made (the next level needs a larger one
// anyway).
template <typename List>
void releaseIfLarge(List& list) {
  if (list.capacity() * sizeof(typename List::value_type) >= (16u << 20)) List().swap(list);
}

// `spentVertices`: the rebuild's vertex records of the group, when only the
// points read them.
void stepGroup(const GroupPlan& plan, const MeshPoint* P, const MeshPoint* N, HalfEdgeMesh& result, MeshGroup& group,
               HalfEdge* marked, VertexList* spentVertices, StepScratch& s) {
  const int32_t t0 = elapsedMilliseconds();
  const ChildOutput out{beginChildGroup(group, plan.faceCount), marked};
  if (s.waiting.size() < plan.starts.size()) s.waiting.resize(plan.starts.size());
  // Every entry either list is read for is written first.
  if (s.edgePoint.size() < (size_t)plan.faceCount * 3) s.edgePoint.resizeUninitialized((size_t)plan.faceCount * 3);
  if (s.vertexPoint.size() < (size_t)plan.vertexCount) s.vertexPoint.resizeUninitialized((size_t)plan.vertexCount);
  if (N)
    groupPoints<true>(plan, P, N, result, out, s.gatheredWithNormals, s);
  else
    groupPoints<false>(plan, P, nullptr, result, out, s.gatheredPositions, s);
  releaseIfLarge(s.gatheredWithNormals);
  releaseIfLarge(s.gatheredPositions);
  if (spentVertices) releaseIfLarge(*spentVertices);
  childFaces(plan, out, s);
  say("Time to Subdivide: %f\n", (elapsedMilliseconds() - t0) * 0.001);
}

// Whether a group's face and vertex records are those a build leaves (and
// unmarked): face f's first half-edge is 3f, every vertex edge and position
// index in range.
bool recordsLaidOut(const HalfEdgeMesh& mesh, const MeshGroup& group) {
  const int32_t faceCount = (int32_t)group.faces.size(), edgeCount = (int32_t)group.halfEdges.size();
  if ((int64_t)faceCount * 3 != edgeCount) return false;
  const MeshFace* faces = group.faces.data();
  for (int32_t f = 0; f < faceCount; ++f)
    if (faces[f].edge != 3 * f) return false;
  for (const MeshVertex& v : group.vertices)
    if (v.pointMade || (uint32_t)v.edge >= (uint32_t)edgeCount ||
        (uint32_t)v.positionIndex >= (uint32_t)mesh.positions.size())
      return false;
  return true;
}

// One pass over a group's half-edge records, face by face: copies them into
// the compact lists and checks that they are laid out as the builds leave
// them, counting the step's points on the way (RangeCounts).
struct RecordScan {
  const HalfEdge* he;
  int32_t* origin;
  int32_t* twin;
  uint32_t vertexCount, edgeCount;
  int32_t high = -1;               // highest vertex record so far
  int64_t earlier = 0, later = 0;  // twins met before / after their half-edge
  int32_t newEdges = 0;

  bool face(int32_t f) {
    const int32_t h = 3 * f;
#pragma GCC unroll 3
    for (int u = 0; u < 3; ++u) {
      origin[h + u] = he[h + u].origin;
      twin[h + u] = he[h + u].twin;
    }
    bool ok = true;
    // Unrolled, the corners' neighbours are constants.
#pragma GCC unroll 3
    for (int u = 0; u < 3; ++u) {
      const HalfEdge& e = he[h + u];
      const int32_t i = h + u, n = h + (u + 1) % 3, t = e.twin;
      ok &= e.next == n && e.prev == h + (u + 2) % 3 && !e.edgePointMade && (uint32_t)e.origin < vertexCount &&
            e.target == origin[n] && e.onBoundary == (t == kNone) && (t == kNone || (uint32_t)t < edgeCount);
      // Vertex records in the order the corners first meet them.
      ok &= e.origin <= high + 1;
      high = std::max(high, e.origin);
      // Twins in pairs, each starting where the other ends (a twin to
      // itself runs from a vertex to itself).
      if ((uint32_t)t < (uint32_t)i) {
        // Read off the twin's own record (checked when it was met): one line.
        const HalfEdge& r = he[t];
        ok &= r.twin == i && r.origin == origin[n] && r.target == e.origin;
        ++earlier;
      } else if (t == i) {
        ok &= origin[i] == origin[n];
        ++newEdges;
      } else {
        later += t != kNone;  // any other negative twin failed above
        ++newEdges;
      }
    }
    return ok;
  }
};

// The compact lists of a group's records, when the records are laid out as
// the builds leave them, with the counts of their ranges; false otherwise
// (made by hand).
bool linksFromRecords(const HalfEdgeMesh& mesh, const MeshGroup& group, GroupLinks& links) {
  if (!recordsLaidOut(mesh, group)) return false;
  const int32_t faceCount = (int32_t)group.faces.size(), edgeCount = 3 * faceCount;
  // Large lists would be fresh pages (the allocator maps them anew); smaller
  // ones come from memory the allocator holds, which measured faster.
  if ((size_t)edgeCount * sizeof(int32_t) >= (128u << 10)) meshdetail::takeBuildLists(links.origin, links.twin);
  links.origin.resizeUninitialized((size_t)edgeCount);
  links.twin.resizeUninitialized((size_t)edgeCount);
  RecordScan scan{group.halfEdges.data(), links.origin.data(), links.twin.data(), (uint32_t)group.vertices.size(),
                  (uint32_t)edgeCount};
  RangeCounts& counts = links.counts;
  counts.starts = meshdetail::rangeStarts(faceCount);
  const size_t ranges = counts.starts.size() - 1;
  counts.newEdges.resize(ranges);
  counts.highest.resize(ranges);
  counts.derivable.resize(ranges);
  for (size_t r = 0; r < ranges; ++r) {
    scan.newEdges = 0;
    bool simple = true;
    for (int32_t f = (int32_t)counts.starts[r]; f < (int32_t)counts.starts[r + 1]; ++f) {
      if (!scan.face(f)) return false;
      simple = simple && derivableFace(scan.origin, scan.twin, f);
    }
    counts.newEdges[r] = scan.newEdges;
    counts.highest[r] = scan.high;
    counts.derivable[r] = simple;
  }
  // Each pair checked at its later half-edge names its earlier one, so equal
  // counts leave no half-edge whose twin points elsewhere.
  return scan.earlier == scan.later;
}

// Plans every group (counting its points) and sizes the result's points.
void planSteps(const HalfEdgeMesh& mesh, const std::vector<const MeshVertex*>& vertexRecords,
               const std::vector<int32_t>& vertexCounts, StepScratch& s, HalfEdgeMesh& result) {
  s.plans.resize(mesh.groups.size());
  int32_t p = 0;
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    GroupPlan& plan = s.plans[g];
    GroupLinks& links = s.links[g];
    plan.vr = vertexRecords[g];
    plan.vertexCount = vertexCounts[g];
    plan.origin = links.origin.data();
    plan.twin = links.twin.data();
    plan.faceCount = (int32_t)(links.origin.size() / 3);
    plan.twinFacesDistinct = links.twinsDerived;
    if (plan.faceCount > 0) p = countPoints(plan, p, links.counts);
  }
  result.groups.reserve(mesh.groups.size());
  // Every point is written by the step, so the lists are not filled first.
  // Normals are placeholders (0, 0, 0) unless carried, written when read.
  // Fresh pages are faulted in on every thread, not by whichever first writes.
  auto written = [&](PointList& list) {
    reserveExactly(list, (size_t)p);
    list.resizeUninitialized((size_t)p);
    meshdetail::prefault(list.data(), (size_t)p * sizeof(MeshPoint));
  };
  written(result.positions);
  if (mesh.normals.empty())
    result.normals.appendDeferred((size_t)p, MeshPoint());
  else
    written(result.normals);
}

// The step over the planned groups; `marked`: write the input records' edge
// point indices. `left`: the twins for the result's rebuild.
HalfEdgeMesh stepFromLinks(HalfEdgeMesh& mesh, const std::vector<const MeshVertex*>& vertexRecords,
                           const std::vector<int32_t>& vertexCounts, bool marked, StepTwins* left) {
  say("Starting Subdivision...");
  StepScratch& s = scratch();
  HalfEdgeMesh result;
  planSteps(mesh, vertexRecords, vertexCounts, s, result);
  const MeshPoint* N = mesh.normals.empty() ? nullptr : meshdetail::normalsPerPosition(mesh, s.paddedNormals);
  StepTwins twins;
  twins.groups.resize(mesh.groups.size());
  twins.ringSizes.resize(mesh.groups.size());
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    result.groups.emplace_back(mesh.groups[g].name);
    const GroupPlan& plan = s.plans[g];
    if (plan.faceCount == 0) continue;
    HalfEdge* records = marked ? mesh.groups[g].halfEdges.data() : nullptr;
    stepGroup(plan, mesh.positions.data(), N, result, result.groups.back(), records,
              marked ? nullptr : &s.links[g].vertices, s);
    if (left && plan.derivable) {
      twins.groups[g] = std::move(s.links[g].twin);
      twins.ringSizes[g] = std::move(s.links[g].ringSize);
    }
  }
  if (left) *left = std::move(twins);
  say("Subdivision Complete\n");
  return result;
}

}  // namespace

// Whether no half-edge of faces [first, last) runs from a vertex to itself:
// each corner against the next in its face, four faces at a time where the
// processor has the lanes for it.
bool meshdetail::cornersDistinct(const int32_t* origin, int32_t first, int32_t last) {
  int32_t f = first, same = 0;
#if defined(__SSE2__)
  // Twelve corners a turn in three lanes of four: lane i against i + 1 where
  // both are in one face, and the first corner of a face against its third
  // (i + 2). The loads reach two corners on, never past the last face.
  const __m128i nextMask[3] = {_mm_setr_epi32(-1, -1, 0, -1), _mm_setr_epi32(-1, 0, -1, -1),
                               _mm_setr_epi32(0, -1, -1, 0)};
  const __m128i thirdMask[3] = {_mm_setr_epi32(-1, 0, 0, -1), _mm_setr_epi32(0, 0, -1, 0), _mm_setr_epi32(0, -1, 0, 0)};
  __m128i equal = _mm_setzero_si128();
  for (; f + 5 <= last; f += 4) {
    const int32_t* o = origin + 3 * (size_t)f;
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
      const __m128i x = _mm_loadu_si128((const __m128i*)(o + 4 * j));
      const __m128i next = _mm_loadu_si128((const __m128i*)(o + 4 * j + 1));
      const __m128i third = _mm_loadu_si128((const __m128i*)(o + 4 * j + 2));
      equal = _mm_or_si128(equal, _mm_and_si128(_mm_cmpeq_epi32(x, next), nextMask[j]));
      equal = _mm_or_si128(equal, _mm_and_si128(_mm_cmpeq_epi32(x, third), thirdMask[j]));
    }
  }
  same = _mm_movemask_epi8(equal);
#endif
  for (; f < last; ++f) {
    const int32_t* o = origin + 3 * (size_t)f;
    same |= (o[0] == o[1]) | (o[1] == o[2]) | (o[2] == o[0]);
  }
  return same == 0;
}

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh) { return subdivide(mesh, nullptr); }

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh, StepTwins* leftForRebuild) {
  StepScratch& s = scratch();
  s.links.resize(mesh.groups.size());
  std::vector<const MeshVertex*> vertexRecords(mesh.groups.size());
  std::vector<int32_t> vertexCounts(mesh.groups.size());
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    const MeshGroup& group = mesh.groups[g];
    s.links[g].origin.clear();
    s.links[g].twin.clear();
    s.links[g].ringSize.clear();
    s.links[g].counts = RangeCounts();
    vertexRecords[g] = group.vertices.data();
    vertexCounts[g] = (int32_t)group.vertices.size();
    if (group.faces.empty()) continue;
    if (!linksFromRecords(mesh, group, s.links[g])) {
      if (leftForRebuild) *leftForRebuild = StepTwins();
      return meshdetail::subdivideByRule(mesh);
    }
  }
  return stepFromLinks(mesh, vertexRecords, vertexCounts, true, leftForRebuild);
}

// What the step from compact lists no longer reads of its input: the corner
// lists and records of every group (names, positions and normals stay).
static void releaseRecords(HalfEdgeMesh& mesh) {
  for (MeshGroup& g : mesh.groups) {
    GrowableArray<HalfEdge>().swap(g.halfEdges);
    GrowableArray<MeshFace>().swap(g.faces);
    VertexList().swap(g.vertices);
    GrowableArray<FaceCorner>().swap(g.faceCorners.corners);
    std::vector<int32_t>().swap(g.faceCorners.faceStart);
    GrowableArray<int32_t>().swap(g.faceCorners.childPoints);
    std::vector<MeshPoint>().swap(g.faceNormals);
  }
}

HalfEdgeMesh rebuildAndSubdivide(HalfEdgeMesh& mesh, const StepTwins* left, StepTwins* leftForRebuild,
                                 bool releaseInput) {
  StepScratch& s = scratch();
  // A group with face records but no corners keeps its records through a
  // rebuild, and the step walks them.
  bool recordsOnly = false;
  for (const MeshGroup& g : mesh.groups) recordsOnly |= g.faceCorners.empty() && !g.faces.empty();
  if (recordsOnly || !meshdetail::rebuildLinks(mesh, left, s.links)) {
    // Drops what cannot be linked, with its messages.
    if (left)
      rebuildConnectivity(mesh, *left);
    else
      rebuildConnectivity(mesh);
    return subdivide(mesh, leftForRebuild);
  }
  if (releaseInput) releaseRecords(mesh);
  std::vector<const MeshVertex*> vertexRecords(mesh.groups.size());
  std::vector<int32_t> vertexCounts(mesh.groups.size());
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    vertexRecords[g] = s.links[g].vertices.data();
    vertexCounts[g] = (int32_t)s.links[g].vertices.size();
  }
  return stepFromLinks(mesh, vertexRecords, vertexCounts, false, leftForRebuild);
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
    // The compact lists of the group (origin, twin and ring size per
    // half-edge, and the vertex records of a rebuild), kept for every group
    // through the step; the twins and ring sizes are then left for the next
    // rebuild.
    bytes += halfEdges * (2 * sizeof(int32_t) + sizeof(uint8_t)) + (needsRebuild ? vertices * sizeof(MeshVertex) : 0);
    // The child corner points; their face and half-edge records are left
    // unwritten, for a rebuild of records to make.
    bytes += faces * 12 * sizeof(int32_t);
    points += vertices + halfEdges;
    largestGroup = std::max(largestGroup, vertices + halfEdges);
  }
  if (points > (uint64_t)INT32_MAX) return UINT64_MAX;
  // Positions and normals of the new points and the working lists of the
  // largest group (the rebuild's and the step's).
  bytes += points * 2 * sizeof(MeshPoint);
  bytes += largestGroup * (sizeof(PointData<true>) + 8 * sizeof(int32_t) + sizeof(uint64_t));
  return bytes;
}
