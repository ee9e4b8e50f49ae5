// Half-edge records of every group: vertex records by position index, links
// within faces, twins, boundary marks and valences.
//
// Every look-up is direct or sorted instead of a scan of the record lists, and
// returns the record the first-match scan would return:
// - a vertex record is found through a table indexed by position index (each
//   position index has at most one record per group);
// - twins: searching, in list order, for the first unpaired half-edge running
//   the other way pairs the j-th half-edge a->b with the j-th half-edge b->a
//   (in list order), in the level-0 build (which searches while linking) as in
//   the rebuild (which searches after linking); a half-edge a->a pairs with
//   itself. Half-edges are grouped by edge (under its lower vertex) to find
//   those runs; the faces a step made take their twins straight from the
//   twins of the faces they were made from, when the step's caller hands
//   those over (deriveTwins), which the rule would give.
// Origins and twins are worked out in compact lists first; each half-edge
// record is then written once, whole.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::nextInFace;
using meshdetail::say;

namespace {

struct BuildScratch {
  std::vector<int32_t> recordOfPosition;  // kNone between groups
  // Per half-edge: vertex record, twin or kNone, ring size; grown without
  // zeroing, as every entry is written before it is read.
  GrowableArray<int32_t> origin, twin;
  std::vector<int32_t> outStart;  // per vertex record: its out-going half-edges in `outEdges`
  std::vector<int32_t> cursor;
  std::vector<uint64_t> outEdges;  // target << 32 | half-edge, sorted per vertex
  GrowableArray<uint8_t> ringSize;
  // The half-edge ranges the vertex records were met in on their own threads
  // and the first record met in each (one more, the count), for linkVertices;
  // empty when they were met in turn.
  std::vector<int64_t> edgeRanges;
  std::vector<int32_t> rangeFirstRecord;
  std::vector<int32_t> boundaryFaces;  // parent faces with a child half-edge on the boundary
  std::vector<int32_t> zeroRingFaces;  // parent faces with a ring size of 0 (one sweep)
  std::vector<uint8_t> vertexRing;     // per vertex record: the ring size of its half-edges
  bool twinsDerived = false;           // the last lists' twins all derived, and they fit
};

BuildScratch& scratch() {
  static thread_local BuildScratch s;
  return s;
}

// The vertex records of one group by position index while they are made;
// the positions given records so far lie in [low, high].
struct RecordTable {
  int32_t* recordOf;
  VertexList& vertices;
  int32_t low = INT32_MAX, high = -1;

  // The vertex record of position `index`, made at its first meeting.
  int32_t at(int32_t index) {
    int32_t& slot = recordOf[index];
    if (slot == kNone) {
      slot = (int32_t)vertices.size();
      // Made in place: a record built aside and copied stalls on the copy.
      vertices.emplace_back().positionIndex = index;
      low = std::min(low, index);
      high = std::max(high, index);
    }
    return slot;
  }
  // Every entry kNone again. A step numbers a group's points together, so
  // their entries are one run, cleared as a block; scattered ones one by one.
  void clear() {
    if (high < low) return;
    if ((int64_t)high - low < 4 * (int64_t)vertices.size())
      std::fill(recordOf + low, recordOf + high + 1, kNone);
    else
      for (const MeshVertex& v : vertices) recordOf[v.positionIndex] = kNone;
  }
};

// Vertex records and origins of a step's faces (three points per face).
bool recordsOfChildPoints(const FaceCornerList& list, uint32_t positionCount, RecordTable& table, int32_t* origin) {
  const int32_t* points = list.childPoints.data();
  const size_t count = list.childPoints.size();
  for (size_t i = 0; i < count; ++i) {
    if ((uint32_t)points[i] >= positionCount) return false;
    origin[i] = table.at(points[i]);
  }
  return true;
}

// Where the ranges of a step's children start (parent faces, twelve corner
// points each), the highest point of the ranges before each, and the first
// record each makes. A point a step made first appears among the children
// of the face that made it, and points are numbered as they are made: so the
// records first met in a range are those of the points above every point of
// the earlier ranges, all of them.
struct SweepRanges {
  std::vector<int64_t> starts;
  std::vector<int32_t> above, first;
};

// The ranges of `parentFaces` parent faces over the corner points. False when
// a point is not a position.
bool sweepRanges(const int32_t* points, int64_t parentFaces, uint32_t positionCount, SweepRanges& sr) {
  sr.starts = meshdetail::rangeStarts(parentFaces);
  const size_t ranges = sr.starts.size() - 1;
  std::vector<int32_t> low(ranges), high(ranges);
  meshdetail::runRanges(sr.starts, [&](size_t r) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int64_t i = 12 * sr.starts[r]; i < 12 * sr.starts[r + 1]; ++i) {
      lo = std::min(lo, points[i]);
      hi = std::max(hi, points[i]);
    }
    low[r] = lo;
    high[r] = hi;
  });
  sr.above.resize(ranges);
  sr.first.assign(ranges + 1, 0);
  for (size_t r = 0; r < ranges; ++r) {
    if (low[r] < 0 || (uint32_t)high[r] >= positionCount) return false;
    sr.above[r] = r == 0 ? low[0] - 1 : std::max(sr.above[r - 1], high[r - 1]);
    sr.first[r + 1] = sr.first[r] + std::max(0, high[r] - sr.above[r]);
  }
  return true;
}

// Every entry the ranges made kNone again; next[r]: the record after the last
// range r made. A range that made all its records made them for every point
// above the earlier ranges' up to its highest: one run of the table.
void clearRangeRecords(const SweepRanges& sr, const int32_t* next, const MeshVertex* vr, int32_t* recordOf) {
  meshdetail::runRanges(sr.starts, [&](size_t r) {
    const int32_t made = next[r] - sr.first[r];
    if (next[r] == sr.first[r + 1])
      std::fill(recordOf + sr.above[r] + 1, recordOf + sr.above[r] + 1 + made, kNone);
    else
      for (int32_t v = sr.first[r]; v < next[r]; ++v) recordOf[vr[v].positionIndex] = kNone;
  });
}

// Where the ranges met their records, for linkVertices: the half-edges of
// each range (twelve per parent face) and the first record it made.
void keepRecordRanges(const SweepRanges& sr, BuildScratch& s) {
  s.edgeRanges.resize(sr.starts.size());
  for (size_t r = 0; r < sr.starts.size(); ++r) s.edgeRanges[r] = 12 * sr.starts[r];
  s.rangeFirstRecord = sr.first;
}

// The same in ranges of parent faces (four children each) on their own
// threads (SweepRanges), each meeting its own points in its own order; the
// table is left clean. False, with no record made, when the points are not
// so numbered (corners changed by hand) or not all are positions: the caller
// then meets them in turn.
bool recordsInRanges(const FaceCornerList& list, uint32_t positionCount, int32_t* recordOf, VertexList& vertices,
                     int32_t* origin, BuildScratch& s) {
  const int32_t* points = list.childPoints.data();
  const int64_t corners = (int64_t)list.childPoints.size();
  if (corners % 12 != 0) return false;
  SweepRanges sr;
  if (!sweepRanges(points, corners / 12, positionCount, sr)) return false;
  const std::vector<int64_t>& starts = sr.starts;
  const size_t ranges = starts.size() - 1;
  vertices.resize((size_t)sr.first[ranges]);
  MeshVertex* vr = vertices.data();
  std::vector<int32_t> next(ranges);
  std::vector<char> ok(ranges);
  // Each range makes the records of its own points only: no two write one entry.
  meshdetail::runRanges(starts, [&](size_t r) {
    int32_t n = sr.first[r];
    for (int64_t i = 12 * starts[r]; i < 12 * starts[r + 1]; ++i) {
      const int32_t p = points[i];
      if (p <= sr.above[r] || recordOf[p] != kNone) continue;
      recordOf[p] = n;
      vr[n++].positionIndex = p;
    }
    next[r] = n;
    ok[r] = n == sr.first[r + 1];
  });
  bool numbered = std::find(ok.begin(), ok.end(), 0) == ok.end();
  if (numbered) {
    meshdetail::runRanges(starts, [&](size_t r) {
      for (int64_t i = 12 * starts[r]; i < 12 * starts[r + 1]; ++i) {
        origin[i] = recordOf[points[i]];
        if (origin[i] == kNone) ok[r] = 0;
      }
    });
    numbered = std::find(ok.begin(), ok.end(), 0) == ok.end();
  }
  clearRangeRecords(sr, next.data(), vr, recordOf);
  if (!numbered) {
    vertices.clear();
    return false;
  }
  keepRecordRanges(sr, s);
  return true;
}

// Vertex records and origins of faces with whole corners; `listed` tells
// whether face f's corners are 3f, 3f+1, 3f+2, as a step lays them out.
bool recordsOfCorners(const FaceCornerList& list, uint32_t positionCount, RecordTable& table, int32_t* origin,
                      bool& listed) {
  const int32_t faceCount = list.size();
  const FaceCorner* corners = list.corners.data();
  const int32_t* faceStart = list.faceStart.data();
  const int32_t cornerCount = (int32_t)list.corners.size();
  listed = cornerCount == 3 * faceCount;
  for (int32_t f = 0; f < faceCount; ++f) {
    const int32_t end = f + 1 < faceCount ? faceStart[f + 1] : cornerCount;
    listed &= faceStart[f] == 3 * f;
    if (faceStart[f] < 0 || end - faceStart[f] < 3 || end > cornerCount) return false;
    const FaceCorner* c = corners + faceStart[f];
    for (int u = 0; u < 3; ++u) {
      if ((uint32_t)c[u].vertexIndex >= positionCount) return false;
      origin[3 * f + u] = table.at(c[u].vertexIndex);
    }
  }
  return true;
}

// Makes the group's vertex records in the order the corner look-ups of linking
// meet them, and each half-edge's origin. False (nothing made) when a face has
// fewer than three corners or a corner's vertex index is not a position.
// `listed` tells whether the corners are laid out as a step lays them out.
bool findVertexRecords(const HalfEdgeMesh& mesh, const MeshGroup& group, VertexList& vertices, BuildScratch& s,
                       bool& listed) {
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  if (s.recordOfPosition.size() < positionCount) s.recordOfPosition.resize(positionCount, kNone);
  int32_t* recordOf = s.recordOfPosition.data();
  const FaceCornerList& list = group.faceCorners;
  const int32_t faceCount = list.size();
  vertices.clear();
  vertices.reserve(std::min<size_t>(positionCount, (size_t)faceCount * 3));
  s.origin.resizeUninitialized((size_t)faceCount * 3);
  listed = list.stepMade();
  s.edgeRanges.clear();
  s.rangeFirstRecord.clear();
  // In ranges when there are threads and faces enough for them (otherwise,
  // meeting the corners in turn reads them once instead of three times).
  if (listed && meshdetail::severalRanges(faceCount / 4) &&
      recordsInRanges(list, positionCount, recordOf, vertices, s.origin.data(), s))
    return true;
  RecordTable table{recordOf, vertices};
  const bool usable = listed ? recordsOfChildPoints(list, positionCount, table, s.origin.data())
                             : recordsOfCorners(list, positionCount, table, s.origin.data(), listed);
  table.clear();
  if (!usable) vertices.clear();
  return usable;
}

void sortSegment(uint64_t* first, uint64_t* last) {
  if (last - first < 2) return;  // also when the whole list is empty (no storage)
  if (last - first > 32) {
    std::sort(first, last);
    return;
  }
  for (uint64_t* i = first + 1; i < last; ++i) {
    uint64_t value = *i;
    uint64_t* j = i;
    for (; j > first && *(j - 1) > value; --j) *j = *(j - 1);
    *j = value;
  }
}

// Half-edges are grouped by the lower vertex of their edge and sorted by
// (higher vertex, direction, list order): the half-edges a->b and b->a of an
// edge then form one run, each direction in list order, with no look-up
// elsewhere.
void pairTwins(int32_t vertexCount, BuildScratch& s) {
  const int32_t edgeCount = (int32_t)s.origin.size();
  const int32_t* origin = s.origin.data();
  s.twin.assign((size_t)edgeCount, kNone);
  int32_t* twin = s.twin.data();
  s.outStart.assign((size_t)vertexCount + 1, 0);
  int32_t* start = s.outStart.data();
  for (int32_t h = 0; h < edgeCount; ++h) {
    const int32_t a = origin[h], b = origin[nextInFace(h)];
    if (a != b) ++start[std::min(a, b) + 1];
  }
  for (int32_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  s.cursor.assign(start, start + vertexCount);
  s.outEdges.resize((size_t)start[vertexCount]);
  uint64_t* out = s.outEdges.data();
  int32_t* cursor = s.cursor.data();
  for (int32_t h = 0; h < edgeCount; ++h) {
    const int32_t a = origin[h], b = origin[nextInFace(h)];
    if (a == b) {
      twin[h] = h;  // a half-edge a->a pairs with itself
      continue;
    }
    const uint64_t downward = a > b;
    out[cursor[std::min(a, b)]++] = (uint64_t)(uint32_t)std::max(a, b) << 33 | downward << 32 | (uint32_t)h;
  }
  for (int32_t v = 0; v < vertexCount; ++v) sortSegment(out + start[v], out + start[v + 1]);

  for (int32_t v = 0; v < vertexCount; ++v) {
    const uint64_t* end = out + start[v + 1];
    for (const uint64_t* run = out + start[v]; run < end;) {
      // One edge: the upward half-edges, then the downward ones.
      const uint64_t higher = *run >> 33;
      const uint64_t* down = run;
      while (down < end && *down >> 32 == higher << 1) ++down;
      const uint64_t* runEnd = down;
      while (runEnd < end && *runEnd >> 33 == higher) ++runEnd;
      for (const uint64_t *up = run, *d = down; up < down && d < runEnd; ++up, ++d) {
        twin[(uint32_t)*up] = (int32_t)(uint32_t)*d;
        twin[(uint32_t)*d] = (int32_t)(uint32_t)*up;
      }
      run = runEnd;
    }
  }
}

// The twelve child corners of a parent face, slot 3c + u for corner u of
// child c (kChildCorners): the point a slot names, the slot after it in its
// child, and the first slot naming the same point.
constexpr int slotPoint(int i) { return meshdetail::kChildCorners[i / 3][i % 3]; }
constexpr int nextSlot(int i) { return 3 * (i / 3) + (i % 3 + 1) % 3; }
struct Slots {
  int point[12], first[12];
};
constexpr Slots slots() {
  Slots s{};
  for (int i = 0; i < 12; ++i) {
    s.point[i] = slotPoint(i);
    s.first[i] = i;
    for (int j = i - 1; j >= 0; --j)
      if (slotPoint(j) == slotPoint(i)) s.first[i] = j;
  }
  return s;
}
constexpr Slots kSlots = slots();

// The child half-edges of a parent face (half-edge i runs from slot i to
// nextSlot(i)): `inner` holds the three pairs between two edge points;
// firstHalf[k] runs from vertex point k to edge point k and secondHalf[k]
// from edge point k to vertex point k + 1, the two halves of the parent's
// half-edge k.
struct ChildEdges {
  int inner[3][2];
  int firstHalf[3], secondHalf[3];
};

constexpr ChildEdges childEdges() {
  ChildEdges e{};
  int pairs = 0;
  for (int i = 0; i < 12; ++i) {
    const int from = slotPoint(i), to = slotPoint(nextSlot(i));
    for (int j = i + 1; j < 12; ++j)
      if (meshdetail::isEdgePoint(from) && meshdetail::isEdgePoint(to) && slotPoint(j) == to &&
          slotPoint(nextSlot(j)) == from) {
        e.inner[pairs][0] = i;
        e.inner[pairs++][1] = j;
      }
    for (int k = 0; k < 3; ++k) {
      if (from == k && to == 3 + k) e.firstHalf[k] = i;
      if (from == 3 + k && to == (k + 1) % 3) e.secondHalf[k] = i;
    }
  }
  return e;
}
constexpr ChildEdges kChildEdges = childEdges();

// Whether half-edges i of P's children and u of Q's (twelve corner points
// each) run the other way between the same points.
template <int i, int u>
inline bool reverse(const int32_t* P, const int32_t* Q) {
  const bool starts = P[i] == Q[nextSlot(u)], ends = P[nextSlot(i)] == Q[u];
  return starts & ends;
}

// The twins of the twelve child half-edges of parent face f (12f + i) from
// the parent's twins, into t. False when one of them does not run the other
// way between the same points, or a parent twin is not a half-edge of the
// parent. `points`: one value per corner that is equal exactly where the
// vertex records are (the corners' positions, or the records themselves).
// Two parent twins that point at each other give the same four comparisons
// from either side, so only the later one makes them (the earlier one reads
// one twin instead of the other face's corners).
[[gnu::always_inline]] inline bool faceTwins(int32_t f, const int32_t* points, const int32_t* parentTwin,
                                             uint32_t parentEdges, int32_t* t) {
  constexpr ChildEdges e = kChildEdges;
  const int32_t* P = points + 12 * (size_t)f;
  const int32_t c = 12 * f;
  t[e.inner[0][0]] = c + e.inner[0][1];
  t[e.inner[0][1]] = c + e.inner[0][0];
  t[e.inner[1][0]] = c + e.inner[1][1];
  t[e.inner[1][1]] = c + e.inner[1][0];
  t[e.inner[2][0]] = c + e.inner[2][1];
  t[e.inner[2][1]] = c + e.inner[2][0];
  // Each pair taken whole first: the checks are combined without a branch.
  const bool inner0 = reverse<e.inner[0][0], e.inner[0][1]>(P, P), inner1 = reverse<e.inner[1][0], e.inner[1][1]>(P, P),
             inner2 = reverse<e.inner[2][0], e.inner[2][1]>(P, P);
  bool fits = inner0 & inner1 & inner2;
  // The halves of the parent's half-edge k, and of its twin kk of face g.
  static constexpr int kFirst[3] = {e.firstHalf[0], e.firstHalf[1], e.firstHalf[2]};
  static constexpr int kSecond[3] = {e.secondHalf[0], e.secondHalf[1], e.secondHalf[2]};
  static constexpr int kFirstEnd[3] = {nextSlot(kFirst[0]), nextSlot(kFirst[1]), nextSlot(kFirst[2])};
  static constexpr int kSecondEnd[3] = {nextSlot(kSecond[0]), nextSlot(kSecond[1]), nextSlot(kSecond[2])};
  for (int k = 0; k < 3; ++k) {
    const int32_t p = parentTwin[3 * f + k];
    if ((uint32_t)p >= parentEdges) {
      fits &= p == kNone;
      t[kFirst[k]] = t[kSecond[k]] = kNone;
      continue;
    }
    const uint32_t g = (uint32_t)p / 3u, kk = (uint32_t)p - 3u * g;
    const int32_t* Q = points + 12 * (size_t)g;
    t[kFirst[k]] = (int32_t)(12 * g) + kSecond[kk];
    t[kSecond[k]] = (int32_t)(12 * g) + kFirst[kk];
    const uint32_t h = 3u * (uint32_t)f + (uint32_t)k;
    if ((uint32_t)p > h && (uint32_t)parentTwin[p] == h) continue;
    fits &= (P[kFirst[k]] == Q[kSecondEnd[kk]]) & (P[kFirstEnd[k]] == Q[kSecond[kk]]) &
            (P[kSecond[k]] == Q[kFirstEnd[kk]]) & (P[kSecondEnd[k]] == Q[kFirst[kk]]);
  }
  return fits;
}

// The ring sizes of the twelve child half-edges of parent face f, from the
// parent's. Rings map onto their parent's: a half-edge from vertex point k
// walks the children of the faces its parent's ring walks, one per face, so
// its ring has its parent half-edge 3f+k's size; one from an edge point
// walks three children of each of the edge's two faces, six. (A ring that
// meets the boundary is never asked for: it belongs to a vertex on the
// boundary.)
// r: the parent face's three ring sizes.
inline uint8_t slotRing(int i, const uint8_t* r) {
  return meshdetail::isEdgePoint(kSlots.point[i]) ? 6 : r[kSlots.point[i]];
}
// The twelve written as two words made in registers (bytes put together in
// memory and read back as a word stall on the read).
inline void faceRings(int32_t f, const uint8_t* parentRing, uint8_t* ring) {
  const uint8_t* r = parentRing + 3 * (size_t)f;
  uint64_t low = 0;
  uint32_t high = 0;
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    if (i < 8)
      low |= (uint64_t)slotRing(i, r) << (8 * i);
    else
      high |= (uint32_t)slotRing(i, r) << (8 * (i - 8));
  }
  std::memcpy(ring, &low, sizeof low);
  std::memcpy(ring + 8, &high, sizeof high);
}

// Whether parent twins fit a group of `faceCount` faces made from them.
bool twinsFit(const GrowableArray<int32_t>& parentTwins, int32_t faceCount) {
  const int64_t parentEdges = (int64_t)parentTwins.size();
  return parentEdges % 3 == 0 && parentEdges * 4 == (int64_t)faceCount * 3;
}

// The twins of a group made by a step, from the twins of the faces it was
// made from, with the ring sizes from the parent's when given. When no
// half-edge of the parent runs from a vertex to itself and no two of a face's
// half-edges have their twins in one face (the step leaves parent twins only
// then), every child half-edge runs between a different pair of points in
// its direction, so pairing by rule (the j-th a->b with the j-th b->a) pairs
// each with its one reverse: the inner pairs of a face's children, and the
// halves of f's half-edge k with the halves of its twin's. False when the
// list does not fit the group or a twin does not run the other way between
// the same vertices (then the rule is applied).
bool deriveTwins(const GrowableArray<int32_t>& parentTwins, const int32_t* points, int32_t faceCount,
                 const uint8_t* parentRing, BuildScratch& s) {
  if (!twinsFit(parentTwins, faceCount)) return false;
  const uint32_t parentEdges = (uint32_t)parentTwins.size();
  s.twin.resizeUninitialized((size_t)faceCount * 3);
  if (parentRing) s.ringSize.resizeUninitialized((size_t)faceCount * 3);
  int32_t* twin = s.twin.data();
  uint8_t* ring = s.ringSize.data();
  const int32_t* parent = parentTwins.data();
  bool fits = true;
  meshdetail::parallelRanges(parentEdges / 3, [&](int64_t first, int64_t last) {
    bool rangeFits = true;
    for (int32_t f = (int32_t)first; f < (int32_t)last; ++f) {
      rangeFits &= faceTwins(f, points, parent, parentEdges, twin + 12 * (size_t)f);
      if (parentRing) faceRings(f, parentRing, ring + 12 * (size_t)f);
    }
    if (!rangeFits) __atomic_store_n(&fits, false, __ATOMIC_RELAXED);
  });
  return fits;
}

// The twins of a group: derived from the parent twins a step left, when
// given and the corners are laid out as a step writes them (with the ring
// sizes from `parentRing` when given), else by rule. True when derived.
bool findTwins(const GrowableArray<int32_t>* parentTwins, int32_t faceCount, int32_t vertexCount, bool listed,
               const uint8_t* parentRing, BuildScratch& s) {
  const bool fromStep = listed && parentTwins && !parentTwins->empty();
  // Origins stand for the points: each vertex record has one position.
  if (fromStep && deriveTwins(*parentTwins, s.origin.data(), faceCount, parentRing, s)) return true;
  pairTwins(vertexCount, s);
  return false;
}

// Every half-edge record whole and the faces' first edges.
void writeRecords(MeshGroup& group, const BuildScratch& s) {
  const int32_t faceCount = (int32_t)group.faces.size();
  const int32_t* origin = s.origin.data();
  const int32_t* twin = s.twin.data();
  HalfEdge* he = group.halfEdges.dataForOverwrite();  // every record is written below
  MeshFace* faces = group.faces.data();
#if defined(__SSE2__)
  // Each record is two 16-byte words made in registers: building the records
  // field by field and copying them stalls on every copy.
  static_assert(sizeof(HalfEdge) == 32 && offsetof(HalfEdge, origin) == 0 && offsetof(HalfEdge, target) == 4 &&
                    offsetof(HalfEdge, face) == 8 && offsetof(HalfEdge, twin) == 12 && offsetof(HalfEdge, next) == 16 &&
                    offsetof(HalfEdge, prev) == 20 && offsetof(HalfEdge, onBoundary) == 24 &&
                    offsetof(HalfEdge, paired) == 25 && offsetof(HalfEdge, edgePointMade) == 26 &&
                    offsetof(HalfEdge, edgePointIndex) == 28,
                "the record layout the words are made for");
  const int32_t unmade = HalfEdge().edgePointIndex;
  __m128i* out = reinterpret_cast<__m128i*>(he);
  for (int32_t f = 0; f < faceCount; ++f) {
    const int32_t h = 3 * f;
    for (int u = 0; u < 3; ++u) {
      const int32_t t = twin[h + u];
      const int32_t flags = t != kNone ? 1 << 8 : 1;  // paired, else onBoundary; edgePointMade false
      _mm_storeu_si128(out + 2 * (h + u), _mm_set_epi32(t, f, origin[h + (u + 1) % 3], origin[h + u]));
      _mm_storeu_si128(out + 2 * (h + u) + 1, _mm_set_epi32(unmade, flags, h + (u + 2) % 3, h + (u + 1) % 3));
    }
    faces[f].edge = h;
  }
#else
  for (int32_t f = 0; f < faceCount; ++f) {
    const int32_t h = 3 * f;
    HalfEdge e[3];
    for (int u = 0; u < 3; ++u) {
      e[u].origin = origin[h + u];
      e[u].target = origin[h + (u + 1) % 3];
      e[u].face = f;
      e[u].twin = twin[h + u];
      e[u].next = h + (u + 1) % 3;
      e[u].prev = h + (u + 2) % 3;
      e[u].paired = e[u].twin != kNone;
      e[u].onBoundary = !e[u].paired;
    }
    std::copy(e, e + 3, he + h);
    faces[f].edge = h;
  }
#endif
}

// linkVertices in the ranges the records were met in, when they were (on
// more than one thread). A range writes the vertices first met in it; what it
// assigns to an earlier range's vertices is kept and written after the
// ranges, range by range, so that the last assignment still stands. False,
// nothing written, when there are no such ranges.
bool linkVerticesInRanges(VertexList& vertices, const BuildScratch& s) {
  const std::vector<int64_t>& starts = s.edgeRanges;
  const int32_t* firstRecord = s.rangeFirstRecord.data();
  if (starts.size() < 2 || starts.back() != (int64_t)s.twin.size() || s.rangeFirstRecord.size() != starts.size() ||
      s.rangeFirstRecord.back() != (int32_t)vertices.size())
    return false;
  const size_t ranges = starts.size() - 1;
  std::vector<std::vector<int32_t>> later(ranges), laterEnds(ranges);
  std::vector<char> open(ranges);  // per range: whether it has a boundary half-edge
  MeshVertex* vr = vertices.data();
  const int32_t* origin = s.origin.data();
  const int32_t* twin = s.twin.data();
  meshdetail::runRanges(starts, [&](size_t r) {
    const int32_t own = firstRecord[r];
    bool boundary = false;
    for (int32_t h = (int32_t)starts[r]; h < (int32_t)starts[r + 1]; h += 3) {
      boundary |= (twin[h] == kNone) | (twin[h + 1] == kNone) | (twin[h + 2] == kNone);
      for (const int32_t e : {h + 1, h + 2, h}) {
        if (origin[e] >= own)
          vr[origin[e]].edge = e;
        else
          later[r].push_back(e);
      }
    }
    open[r] = boundary;
  });
  for (const std::vector<int32_t>& rest : later)
    for (const int32_t e : rest) vr[origin[e]].edge = e;
  if (std::find(open.begin(), open.end(), 1) == open.end()) return true;
  meshdetail::runRanges(starts, [&](size_t r) {
    const int32_t own = firstRecord[r];
    later[r].clear();
    if (!open[r]) return;
    for (int32_t h = (int32_t)starts[r]; h < (int32_t)starts[r + 1]; ++h) {
      if (twin[h] != kNone) continue;
      const int32_t a = origin[h], b = origin[nextInFace(h)];
      if (a >= own) {
        vr[a].onBoundary = true;
        vr[a].edge = h;
      } else {
        later[r].push_back(h);
      }
      if (b >= own)
        vr[b].onBoundary = true;
      else
        laterEnds[r].push_back(b);
    }
  });
  for (size_t r = 0; r < ranges; ++r) {
    for (const int32_t h : later[r]) {
      vr[origin[h]].onBoundary = true;
      vr[origin[h]].edge = h;
    }
    for (const int32_t b : laterEnds[r]) vr[b].onBoundary = true;
  }
  return true;
}

// The vertex edges linking leaves (the last of its six assignments per face
// decides), then the boundary marks and edges.
void linkVertices(VertexList& vertices, const BuildScratch& s) {
  if (linkVerticesInRanges(vertices, s)) return;
  MeshVertex* vr = vertices.data();
  const int32_t* origin = s.origin.data();
  const int32_t* twin = s.twin.data();
  const int32_t edgeCount = (int32_t)s.twin.size();
  for (int32_t h = 0; h < edgeCount; h += 3) {
    vr[origin[h + 1]].edge = h + 1;
    vr[origin[h + 2]].edge = h + 2;
    vr[origin[h]].edge = h;
  }
  for (int32_t h = 0; h < edgeCount; ++h) {
    if (twin[h] != kNone) continue;
    vr[origin[h]].onBoundary = true;
    vr[origin[nextInFace(h)]].onBoundary = true;
    vr[origin[h]].edge = h;
  }
}

// The ring walk e = e.twin.next from an interior vertex's edge over the
// compact twin list; bounded by the number of half-edges, so no record set
// can make it run forever.
inline int32_t walkValence(const MeshVertex& v, const int32_t* twin, int32_t edgeCount) {
  int32_t count = 0, e = v.edge;
  do {
    ++count;
    e = twin[e];
    if (e == kNone) break;
    e = nextInFace(e);
  } while (e != v.edge && count <= edgeCount);
  return count;
}

// Valences of the interior vertices: the ring size of their edge when the
// ring sizes were derived from the parent's, else walked.
// With `edgePointsSix` (a step's children, twins derived from parent twins
// in pairs), the ring of an interior vertex whose edge starts at an edge
// point is six without a walk (kChildCorners: three children on each side).
void countValences(VertexList& vertices, bool ringsKnown, const BuildScratch& s, bool edgePointsSix = false) {
  const int32_t* twin = s.twin.data();
  const int32_t edgeCount = (int32_t)s.twin.size();
  const uint8_t* ring = ringsKnown ? s.ringSize.data() : nullptr;
  MeshVertex* vr = vertices.data();
  meshdetail::parallelRanges((int64_t)vertices.size(), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      MeshVertex& v = vr[i];
      if (v.onBoundary) continue;
      const bool six = edgePointsSix && meshdetail::isEdgePoint(kSlots.point[(uint32_t)v.edge % 12u]);
      const int32_t known = ring ? ring[v.edge] : six ? 6 : 0;
      v.valence = known ? known : walkValence(v, twin, edgeCount);
    }
  });
}

// The ring sizes of the group's half-edges, for the step after this rebuild,
// when they were not derived from the parent's: where a vertex's ring holds
// all its out-going half-edges (its valence counts them all), its valence.
void findRingSizes(const VertexList& vertices, BuildScratch& s) {
  const int32_t edgeCount = (int32_t)s.origin.size();
  s.ringSize.resizeUninitialized((size_t)edgeCount);
  uint8_t* ring = s.ringSize.data();
  const int32_t* origin = s.origin.data();
  s.cursor.assign(vertices.size(), 0);  // out-going half-edges per vertex
  int32_t* outgoing = s.cursor.data();
  for (int32_t h = 0; h < edgeCount; ++h) ++outgoing[origin[h]];
  // Each vertex's size first: the half-edges then read a byte per vertex, not its record.
  s.vertexRing.resize(vertices.size());
  uint8_t* sizeOf = s.vertexRing.data();
  for (size_t i = 0; i < vertices.size(); ++i) {
    const MeshVertex& v = vertices[i];
    const bool whole = !v.onBoundary && v.valence == outgoing[i] && v.valence <= 255;
    sizeOf[i] = whole ? (uint8_t)v.valence : 0;
  }
  for (int32_t h = 0; h < edgeCount; ++h) ring[h] = sizeOf[origin[h]];
}

// What a step left for one group's rebuild (nullptr where it left nothing).
struct ParentLinks {
  const GrowableArray<int32_t>* twins = nullptr;
  const GrowableArray<uint8_t>* rings = nullptr;
};

// The parent's ring sizes when they are for exactly the half-edges a group
// of `faceCount` faces was made from, else nullptr.
const uint8_t* parentRingsFor(const GrowableArray<uint8_t>* rings, int32_t faceCount) {
  return rings && rings->size() * 4 == (size_t)faceCount * 3 ? rings->data() : nullptr;
}

// The vertex records of the twelve child corners of a parent face (points
// P), met in turn, into O. As a step writes them, the slots naming one point
// hold one position (`same`): then each of the face's six points is looked
// up once. False when a point is not a position.
inline bool faceRecords(const int32_t* P, uint32_t positionCount, RecordTable& table, int32_t* O, bool& same) {
  same = true;
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) same &= P[i] == P[kSlots.first[i]];
  if (!same) {
    for (int i = 0; i < 12; ++i) {
      if ((uint32_t)P[i] >= positionCount) return false;
      O[i] = table.at(P[i]);
    }
    return true;
  }
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) {
    if (kSlots.first[i] != i) {
      O[i] = O[kSlots.first[i]];
      continue;
    }
    if ((uint32_t)P[i] >= positionCount) return false;
    O[i] = table.at(P[i]);
  }
  return true;
}

// The order linkVertices gives a face's twelve vertex edges (the second and
// third half-edge of a child, then its first), and the same with only the
// last of each point's slots: where the slots naming one point have one
// record, those six leave what the twelve leave, whichever records are equal.
struct LinkOrder {
  int all[12], last[6];
};
constexpr LinkOrder linkOrder() {
  LinkOrder o{};
  for (int c = 0, j = 0; c < 4; ++c)
    for (int u : {1, 2, 0}) o.all[j++] = 3 * c + u;
  for (int j = 0, n = 0; j < 12; ++j) {
    bool later = false;
    for (int k = j + 1; k < 12; ++k) later |= kSlots.first[o.all[k]] == kSlots.first[o.all[j]];
    if (!later) o.last[n++] = o.all[j];
  }
  return o;
}
constexpr LinkOrder kLinkOrder = linkOrder();

// What sweepChildren reads: the step's corner points, the parent's twins
// (fitting the group) and ring sizes (or nullptr).
struct ChildInput {
  const int32_t* points;
  const int32_t* parentTwin;
  uint32_t parentEdges;
  const uint8_t* parentRing;
  uint32_t positionCount;
};

struct SweepResult {
  bool fits = true;              // every derived twin runs the other way between the same points
  bool unknownRing = false;      // a ring size of 0 was read: some valence may need its walk
  bool ringFacesListed = false;  // the faces that read one are in zeroRingFaces
  // Every parent twin points back and lies in another face (found without
  // parent ring sizes): an interior edge point's ring is then six.
  bool mutual = false;
};

// Parent face f's twins that point to a later half-edge, to an earlier one,
// and those of the first kind that do not point back from another face
// (with a twin of themselves).
inline void countPairs(const ChildInput& in, int32_t f, int64_t& forward, int64_t& backward, int64_t& unpaired) {
  for (int k = 0; k < 3; ++k) {
    const uint32_t h = 3u * (uint32_t)f + (uint32_t)k, p = (uint32_t)in.parentTwin[h];
    if (p >= in.parentEdges) continue;  // on the boundary, or the twins do not fit
    forward += p > h;
    backward += p < h;
    unpaired += p == h || (p > h && (p / 3u == (uint32_t)f || (uint32_t)in.parentTwin[p] != h));
  }
}

// What both sweeps make of a parent face besides its records and vertex
// edges, into the lists and counts of the sweep (or of one range of it).
struct FaceLinks {
  std::vector<int32_t>& boundaryFaces;     // faces with a child half-edge on the boundary
  std::vector<int32_t>& zeroRingFaces;     // faces that read a parent ring size of 0
  int64_t &forward, &backward, &unpaired;  // countPairs, without parent ring sizes

  // Face f's twelve twins from the parent's and, with kRings, their ring
  // sizes; the face listed where it belongs. False where a twin does not fit.
  template <bool kRings>
  [[gnu::always_inline]] bool face(const ChildInput& in, int32_t f, int32_t* twin, uint8_t* ring) {
    const size_t c = 12 * (size_t)f;
    const bool fits = faceTwins(f, in.points, in.parentTwin, in.parentEdges, twin + c);
    if constexpr (kRings) {
      const uint8_t* r = in.parentRing + 3 * (size_t)f;
      faceRings(f, in.parentRing, ring + c);
      if ((r[0] == 0) | (r[1] == 0) | (r[2] == 0)) zeroRingFaces.push_back(f);
    }
    const int32_t* p = in.parentTwin + 3 * (size_t)f;
    if ((p[0] == kNone) | (p[1] == kNone) | (p[2] == kNone)) boundaryFaces.push_back(f);
    if constexpr (!kRings) countPairs(in, f, forward, backward, unpaired);
    return fits;
  }
};

// One sweep over a step's children, parent face by parent face, on one
// thread: the vertex records and origins, the twins derived from the
// parent's, with kRings the ring sizes from the parent's, and the vertex
// edges linkVertices leaves before the boundary, in its order (the last
// assignment stands; six per face, kLinkOrder), each with the valence its
// edge's ring size gives.
// Faces with a boundary half-edge are listed for linkBoundary. False when a
// point is not a position.
template <bool kRings>
bool sweepChildren(const ChildInput& in, RecordTable& table, BuildScratch& s, SweepResult& result) {
  int32_t* origin = s.origin.data();
  int32_t* twin = s.twin.data();
  uint8_t* ring = s.ringSize.data();
  const int32_t parentFaces = (int32_t)(in.parentEdges / 3);
  s.boundaryFaces.clear();
  s.zeroRingFaces.clear();
  bool fits = true;
  int64_t forward = 0, backward = 0, unpaired = 0;
  FaceLinks links{s.boundaryFaces, s.zeroRingFaces, forward, backward, unpaired};
  for (int32_t f = 0; f < parentFaces; ++f) {
    const size_t c = 12 * (size_t)f;
    const int32_t* O = origin + c;
    bool same = false;
    if (!faceRecords(in.points + c, in.positionCount, table, origin + c, same)) return false;
    fits &= links.face<kRings>(in, f, twin, ring);
    const uint8_t* r = kRings ? in.parentRing + 3 * (size_t)f : nullptr;
    // Where the slots of a point disagree, so do the inner twins' points: the
    // twins do not fit, and the rule's passes write every vertex edge.
    if (same) {
      MeshVertex* vr = table.vertices.data();
#pragma GCC unroll 6
      for (const int i : kLinkOrder.last) {
        MeshVertex& v = vr[O[i]];
        v.edge = (int32_t)c + i;
        if constexpr (kRings) v.valence = slotRing(i, r);
      }
    }
  }
  // Each forward twin pointing back names a distinct backward one: as many
  // of both, and none unpaired, and every pair points both ways.
  result.mutual = !kRings && unpaired == 0 && forward == backward;
  result.fits = fits;
  result.unknownRing = !s.zeroRingFaces.empty();
  result.ringFacesListed = true;
  return true;
}

// The boundary marks and edges linkVertices leaves, from the faces the sweep
// listed (in list order, as it goes); no valence on the boundary.
void linkBoundary(VertexList& vertices, const BuildScratch& s) {
  MeshVertex* vr = vertices.data();
  const int32_t* origin = s.origin.data();
  const int32_t* twin = s.twin.data();
  for (const int32_t f : s.boundaryFaces)
    for (int32_t h = 12 * f; h < 12 * f + 12; ++h) {
      if (twin[h] != kNone) continue;
      MeshVertex& a = vr[origin[h]];
      MeshVertex& b = vr[origin[nextInFace(h)]];
      a.onBoundary = b.onBoundary = true;
      a.valence = b.valence = 0;
      a.edge = h;
    }
}

// The valences a ring size of 0 left unknown, walked: only a vertex point
// of a listed face can have been given one.
void walkListedValences(VertexList& vertices, const BuildScratch& s) {
  const int32_t* twin = s.twin.data();
  const int32_t* origin = s.origin.data();
  const int32_t edgeCount = (int32_t)s.twin.size();
  MeshVertex* vr = vertices.data();
  for (const int32_t f : s.zeroRingFaces)
    for (int i = 0; i < 12; ++i) {
      if (meshdetail::isEdgePoint(kSlots.point[i])) continue;
      MeshVertex& v = vr[origin[12 * (size_t)f + i]];
      if (!v.onBoundary && v.valence == 0) v.valence = walkValence(v, twin, edgeCount);
    }
}

// The same over every vertex.
void walkUnknownValences(VertexList& vertices, const BuildScratch& s) {
  const int32_t* twin = s.twin.data();
  const int32_t edgeCount = (int32_t)s.twin.size();
  MeshVertex* vr = vertices.data();
  meshdetail::parallelRanges((int64_t)vertices.size(), [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i)
      if (!vr[i].onBoundary && vr[i].valence == 0) vr[i].valence = walkValence(vr[i], twin, edgeCount);
  });
}

// What one range of sweepInRange found and left for after the ranges.
struct RangeSweep {
  // Child half-edges from an earlier range's points, in order: all of them
  // (their origins), and those whose vertex edges the sweep writes.
  std::vector<int32_t> later, laterEdges;
  std::vector<int32_t> boundaryFaces, zeroRingFaces;
  int32_t next = 0;  // the record after the last one the range made
  bool fits = true;
  int64_t forward = 0, backward = 0, unpaired = 0;  // countPairs, without parent ring sizes
};

// The records of the twelve child corners of a parent face (points P) in a
// ranged sweep, into O: made from `next` on for points above `above`, kNone
// for the points of earlier ranges. Whether the slots naming one point hold
// one position (then each point is looked up once), as faceRecords.
[[gnu::always_inline]] inline bool rangeFaceRecords(const int32_t* P, int32_t above, int32_t* recordOf, MeshVertex* vr,
                                                    int32_t& next, int32_t* O) {
  bool same = true;
#pragma GCC unroll 12
  for (int i = 0; i < 12; ++i) same &= P[i] == P[kSlots.first[i]];
  auto record = [&](int32_t p) {
    if (p <= above) return kNone;
    int32_t& slot = recordOf[p];
    if (slot == kNone) {
      slot = next;
      vr[next] = MeshVertex();  // written whole: the list was grown unfilled
      vr[next++].positionIndex = p;
    }
    return slot;
  };
  if (same) {
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) O[i] = kSlots.first[i] != i ? O[kSlots.first[i]] : record(P[i]);
  } else {
    for (int i = 0; i < 12; ++i) O[i] = record(P[i]);
  }
  return same;
}

// sweepChildren over one range of parent faces, on its own thread: the
// records of the points first met in it (those above every earlier range's,
// numbered from its first record), their vertex edges and valences. Points
// of earlier ranges have their records made meanwhile on other threads: the
// half-edges from them are left for after (`later`, `laterEdges`).
template <bool kRings>
void sweepInRange(const ChildInput& in, const SweepRanges& sr, size_t r, int32_t* recordOf, MeshVertex* vr,
                  BuildScratch& s, RangeSweep& out) {
  int32_t* origin = s.origin.data();
  int32_t* twin = s.twin.data();
  uint8_t* ring = s.ringSize.data();
  const int32_t above = sr.above[r], own = sr.first[r];
  int32_t next = own;
  bool fits = true;
  FaceLinks links{out.boundaryFaces, out.zeroRingFaces, out.forward, out.backward, out.unpaired};
  for (int32_t f = (int32_t)sr.starts[r]; f < (int32_t)sr.starts[r + 1]; ++f) {
    const size_t c = 12 * (size_t)f;
    const int32_t* P = in.points + c;
    int32_t O[12];  // held in registers while the records are written
    const bool same = rangeFaceRecords(P, above, recordOf, vr, next, O);
    bool earlier = false;
#pragma GCC unroll 12
    for (int i = 0; i < 12; ++i) {
      origin[c + i] = O[i];
      earlier |= O[i] == kNone;
    }
    if (earlier)
      for (int i = 0; i < 12; ++i)
        if (O[i] == kNone) out.later.push_back((int32_t)c + i);
    fits &= links.face<kRings>(in, f, twin, ring);
    const uint8_t* pr = kRings ? in.parentRing + 3 * (size_t)f : nullptr;
    // As sweepChildren: six stores (kLinkOrder), none where the slots of a
    // point disagree (the twins then do not fit).
    if (same) {
#pragma GCC unroll 6
      for (const int i : kLinkOrder.last) {
        if (O[i] < own) {
          out.laterEdges.push_back((int32_t)c + i);
          continue;
        }
        vr[O[i]].edge = (int32_t)c + i;
        if constexpr (kRings) vr[O[i]].valence = slotRing(i, pr);
      }
    }
  }
  out.next = next;
  out.fits = fits;
}

// What the ranges of sweepChildrenInRanges left for after, range by range as
// one sweep would have met it: the vertex edges (and valences) of the
// half-edges from earlier ranges' points, the listed faces and the counts.
void joinRangeSweeps(const ChildInput& in, const SweepRanges& sr, const std::vector<RangeSweep>& swept, MeshVertex* vr,
                     BuildScratch& s, SweepResult& result) {
  const int32_t* origin = s.origin.data();
  const uint8_t* ring = s.ringSize.data();
  s.boundaryFaces.clear();
  s.zeroRingFaces.clear();
  result = SweepResult();
  int64_t forward = 0, backward = 0, unpaired = 0;
  for (const RangeSweep& range : swept) {
    for (const int32_t h : range.laterEdges) {
      vr[origin[h]].edge = h;
      if (in.parentRing) vr[origin[h]].valence = ring[h];
    }
    s.boundaryFaces.insert(s.boundaryFaces.end(), range.boundaryFaces.begin(), range.boundaryFaces.end());
    s.zeroRingFaces.insert(s.zeroRingFaces.end(), range.zeroRingFaces.begin(), range.zeroRingFaces.end());
    result.fits &= range.fits;
    forward += range.forward;
    backward += range.backward;
    unpaired += range.unpaired;
  }
  result.mutual = !in.parentRing && unpaired == 0 && forward == backward;
  result.unknownRing = !s.zeroRingFaces.empty();
  result.ringFacesListed = true;
  keepRecordRanges(sr, s);
}

// sweepChildren in ranges on their own threads (sweepInRange), then the
// origins and vertex edges each range left for after, range by range. False,
// with the table clean and no record made, when the points are not numbered
// as a step numbers them (corners changed by hand) or not all are positions.
bool sweepChildrenInRanges(const ChildInput& in, int32_t* recordOf, VertexList& vertices, BuildScratch& s,
                           SweepResult& result) {
  // Room for the records: as many as the caller reserved, at most one per
  // position (for a step's points, one per position), grown unfilled (each
  // range writes its records whole), then cut or grown to the count.
  const size_t room = std::min<size_t>(vertices.capacity(), in.positionCount);
  vertices.resizeUninitialized(room);
  meshdetail::prefault(vertices.data(), room * sizeof(MeshVertex));
  SweepRanges sr;
  if (!sweepRanges(in.points, in.parentEdges / 3, in.positionCount, sr)) {
    vertices.clear();
    return false;
  }
  const size_t ranges = sr.starts.size() - 1;
  vertices.resize((size_t)sr.first[ranges]);
  MeshVertex* vr = vertices.data();
  std::vector<RangeSweep> swept(ranges);
  std::vector<char> ok(ranges);
  meshdetail::runRanges(sr.starts, [&](size_t r) {
    if (in.parentRing)
      sweepInRange<true>(in, sr, r, recordOf, vr, s, swept[r]);
    else
      sweepInRange<false>(in, sr, r, recordOf, vr, s, swept[r]);
    ok[r] = swept[r].next == sr.first[r + 1];
  });
  int32_t* origin = s.origin.data();
  if (std::find(ok.begin(), ok.end(), 0) == ok.end()) {
    meshdetail::runRanges(sr.starts, [&](size_t r) {
      for (const int32_t h : swept[r].later) {
        origin[h] = recordOf[in.points[h]];
        ok[r] &= origin[h] != kNone;
      }
    });
  }
  const bool numbered = std::find(ok.begin(), ok.end(), 0) == ok.end();
  std::vector<int32_t> next(ranges);
  for (size_t r = 0; r < ranges; ++r) next[r] = swept[r].next;
  clearRangeRecords(sr, next.data(), vr, recordOf);
  if (!numbered) {
    vertices.clear();
    return false;
  }
  joinRangeSweeps(in, sr, swept, vr, s, result);
  return true;
}

// Face records (index f unless kept) and room for the half-edge records.
void sizeRecords(MeshGroup& group, bool keepFaceIndex) {
  const int32_t faceCount = group.faceCorners.size();
  group.halfEdges.resize((size_t)faceCount * 3);
  const size_t kept = keepFaceIndex ? std::min<size_t>(group.faces.size(), faceCount) : 0;
  group.faces.resize((size_t)faceCount);
  for (int32_t f = (int32_t)kept; f < faceCount; ++f) group.faces[f] = MeshFace{kNone, f};
}

}  // namespace

// Everything after the vertex records and origins: twins, the half-edge
// records when `records` is given, vertex edges, boundary and valences, with
// the clock read between the passes (stamps 1 to 4); with `rings`, also the
// ring sizes for the next step.
static void linkFromOrigins(const MeshGroup& group, const ParentLinks& parent, VertexList& vertices, bool listed,
                            BuildScratch& s, int32_t* stamps, MeshGroup* records, bool rings) {
  stamps[1] = elapsedMilliseconds();
  const int32_t faceCount = group.faceCorners.size();
  const uint8_t* parentRing = parentRingsFor(parent.rings, faceCount);
  const bool derived = findTwins(parent.twins, faceCount, (int32_t)vertices.size(), listed, parentRing, s);
  const bool ringsKnown = derived && parentRing;
  stamps[2] = elapsedMilliseconds();
  if (records) writeRecords(*records, s);
  linkVertices(vertices, s);
  stamps[3] = elapsedMilliseconds();
  countValences(vertices, ringsKnown, s);
  if (rings && !ringsKnown) findRingSizes(vertices, s);
  stamps[4] = elapsedMilliseconds();
}

// The links of a step's children, when the parent's twins fit the group:
// one sweep (sweepChildren, in ranges on several threads), then the boundary
// and the valences it left; where a twin does not fit, the rule's passes over the records it
// made. Stamps as linkFromOrigins's, the records and twins counted together.
// False (nothing made) when a point is not a position.
static bool linkChildrenInOneSweep(const HalfEdgeMesh& mesh, const MeshGroup& group, const ParentLinks& parent,
                                   VertexList& vertices, BuildScratch& s, int32_t* stamps, MeshGroup* records,
                                   bool rings) {
  const int32_t faceCount = group.faceCorners.size();
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  if (s.recordOfPosition.size() < positionCount) s.recordOfPosition.resize(positionCount, kNone);
  vertices.clear();
  vertices.reserve(std::min<size_t>(positionCount, (size_t)faceCount * 3));
  s.edgeRanges.clear();  // the records are met in turn
  s.rangeFirstRecord.clear();
  s.origin.resizeUninitialized((size_t)faceCount * 3);
  s.twin.resizeUninitialized((size_t)faceCount * 3);
  const uint8_t* parentRing = parentRingsFor(parent.rings, faceCount);
  if (parentRing) s.ringSize.resizeUninitialized((size_t)faceCount * 3);
  RecordTable table{s.recordOfPosition.data(), vertices};
  const ChildInput in{group.faceCorners.childPoints.data(), parent.twins->data(), (uint32_t)parent.twins->size(),
                      parentRing, positionCount};
  SweepResult result;
  // In ranges on several threads; in turn on one, or when the ranges cannot
  // take the points.
  bool usable =
      meshdetail::severalRanges(in.parentEdges / 3) && sweepChildrenInRanges(in, table.recordOf, vertices, s, result);
  if (!usable) {
    usable = parentRing ? sweepChildren<true>(in, table, s, result) : sweepChildren<false>(in, table, s, result);
    table.clear();
  }
  if (!usable) {
    vertices.clear();
    return false;
  }
  stamps[1] = stamps[2] = elapsedMilliseconds();
  s.twinsDerived = result.fits;
  if (!result.fits) {
    for (MeshVertex& v : vertices) v.valence = 0;
    pairTwins((int32_t)vertices.size(), s);
    linkVertices(vertices, s);
  } else {
    linkBoundary(vertices, s);
  }
  if (records) writeRecords(*records, s);
  stamps[3] = elapsedMilliseconds();
  const bool ringsKnown = result.fits && parentRing;
  if (!ringsKnown) countValences(vertices, false, s, result.fits && result.mutual);
  if (ringsKnown && result.unknownRing && result.ringFacesListed) walkListedValences(vertices, s);
  if (ringsKnown && result.unknownRing && !result.ringFacesListed) walkUnknownValences(vertices, s);
  if (rings && !ringsKnown) findRingSizes(vertices, s);
  stamps[4] = elapsedMilliseconds();
  return true;
}

// Vertex records, origins, twins, vertex edges and valences of one group (and
// the half-edge records when `records` is given, the ring sizes with
// `rings`), with the clock read between the passes. False (nothing made)
// when a face has fewer than three corners or a corner is not a position.
static bool linkLists(const HalfEdgeMesh& mesh, const MeshGroup& group, const ParentLinks& parent, VertexList& vertices,
                      BuildScratch& s, int32_t* stamps, MeshGroup* records, bool rings) {
  stamps[0] = elapsedMilliseconds();
  s.twinsDerived = false;
  const FaceCornerList& list = group.faceCorners;
  if (list.stepMade() && parent.twins && twinsFit(*parent.twins, list.size()))
    return linkChildrenInOneSweep(mesh, group, parent, vertices, s, stamps, records, rings);
  bool listed = false;
  if (!findVertexRecords(mesh, group, vertices, s, listed)) return false;
  linkFromOrigins(group, parent, vertices, listed, s, stamps, records, rings);
  return true;
}

// The records of one group from the lists worked out in the scratch, with the
// clock read between the passes. False when no face of the group is left.
static bool linkGroup(HalfEdgeMesh& mesh, MeshGroup& group, const ParentLinks& parent, BuildScratch& s,
                      int32_t* stamps) {
  if (!linkLists(mesh, group, parent, group.vertices, s, stamps, &group, false)) {
    // Only records made by hand get here: drop what cannot be linked.
    dropUnusableFaces(mesh);
    sizeRecords(group, true);
    if (group.faceCorners.empty() || !linkLists(mesh, group, parent, group.vertices, s, stamps, &group, false)) {
      group.halfEdges.clear();
      group.faces.clear();
      group.vertices.clear();
      return false;
    }
  }
  return true;
}

static void sayRebuildTimes(const int32_t* t, int32_t& vertsTotal, int32_t& pairingTotal) {
  vertsTotal += t[1] - t[0];
  pairingTotal += t[2] - t[1];
  say("Total Time for Verts %f Total Time for Pairing %f\n", vertsTotal * 0.001, pairingTotal * 0.001);
  say("Total Time for Bound-Sharp %f Total Time for Valence %f\n", (t[3] - t[1]) * 0.001, (t[4] - t[3]) * 0.001);
}

void buildConnectivity(HalfEdgeMesh& mesh) {
  say("Building 0th Set of Half Edges...");
  dropUnusableFaces(mesh);
  BuildScratch& s = scratch();
  for (MeshGroup& group : mesh.groups) {
    group.halfEdges.clear();
    group.faces.clear();
    group.vertices.clear();
    if (group.faceCorners.empty()) continue;
    sizeRecords(group, false);
    int32_t stamps[5];
    linkGroup(mesh, group, ParentLinks(), s, stamps);  // the faces were checked above
  }
  say("Done\n");
}

// What `left` has for group g.
static ParentLinks parentOf(const StepTwins* left, size_t g) {
  ParentLinks parent;
  if (left && g < left->groups.size()) parent.twins = &left->groups[g];
  if (left && g < left->ringSizes.size() && !left->ringSizes[g].empty()) parent.rings = &left->ringSizes[g];
  return parent;
}

static void rebuild(HalfEdgeMesh& mesh, const StepTwins* left) {
  say("Building Half Edge...\n");
  BuildScratch& s = scratch();
  int32_t vertsTotal = 0, pairingTotal = 0;
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    MeshGroup& group = mesh.groups[g];
    if (group.faceCorners.empty()) continue;
    // The records are rewritten whole, so a rebuild can be repeated.
    sizeRecords(group, true);
    int32_t stamps[5];
    if (linkGroup(mesh, group, parentOf(left, g), s, stamps)) sayRebuildTimes(stamps, vertsTotal, pairingTotal);
  }
  say("Done\n");
}

void rebuildConnectivity(HalfEdgeMesh& mesh) { rebuild(mesh, nullptr); }
void rebuildConnectivity(HalfEdgeMesh& mesh, const StepTwins& left) { rebuild(mesh, &left); }

void meshdetail::takeBuildLists(GrowableArray<int32_t>& origin, GrowableArray<int32_t>& twin) {
  BuildScratch& s = scratch();
  origin.swap(s.origin);
  twin.swap(s.twin);
}

bool meshdetail::rebuildLinks(const HalfEdgeMesh& mesh, const StepTwins* left, std::vector<GroupLinks>& links) {
  BuildScratch& s = scratch();
  links.resize(mesh.groups.size());
  std::vector<int32_t> stamps(5 * mesh.groups.size());
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    const MeshGroup& group = mesh.groups[g];
    GroupLinks& out = links[g];
    out.vertices.clear();
    out.origin.clear();
    out.twin.clear();
    out.ringSize.clear();
    out.counts = meshdetail::RangeCounts();  // the rebuild counts no points
    out.twinsDerived = false;
    if (group.faceCorners.empty()) continue;
    if (!linkLists(mesh, group, parentOf(left, g), out.vertices, s, &stamps[5 * g], nullptr, true)) return false;
    out.twinsDerived = s.twinsDerived;
    // The lists go to the caller; the scratch takes the caller's old ones.
    out.origin.swap(s.origin);
    out.twin.swap(s.twin);
    out.ringSize.swap(s.ringSize);
    // The caller's old lists, a level smaller than the next will need.
    GrowableArray<int32_t>().swap(s.origin);
    GrowableArray<int32_t>().swap(s.twin);
    GrowableArray<uint8_t>().swap(s.ringSize);
  }
  // Printed once every group is linked, so that a failure prints nothing.
  say("Building Half Edge...\n");
  int32_t vertsTotal = 0, pairingTotal = 0;
  for (size_t g = 0; g < mesh.groups.size(); ++g)
    if (!mesh.groups[g].faceCorners.empty()) sayRebuildTimes(&stamps[5 * g], vertsTotal, pairingTotal);
  say("Done\n");
  return true;
}
