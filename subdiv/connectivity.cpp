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
//   itself. Out-going half-edges are grouped per vertex and sorted by target to
//   find those runs.
#include <algorithm>

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::say;

namespace {

struct BuildScratch {
  std::vector<int32_t> recordOfPosition;  // kNone between groups
  std::vector<int32_t> outStart;          // per vertex record: its out-going half-edges in `outEdges`
  std::vector<int32_t> cursor;
  std::vector<uint64_t> outEdges;  // target << 32 | half-edge, sorted per vertex
};

BuildScratch& scratch() {
  static thread_local BuildScratch s;
  return s;
}

// Links the faces of a group whose halfEdges and faces have the right sizes
// and makes its vertex records in the order the corner look-ups meet them.
// False (and no vertex records) when a corner's vertex index is not a position.
bool linkFaces(const HalfEdgeMesh& mesh, MeshGroup& group, BuildScratch& s) {
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  if (s.recordOfPosition.size() < positionCount) s.recordOfPosition.resize(positionCount, kNone);
  int32_t* recordOf = s.recordOfPosition.data();
  const FaceCornerList& list = group.faceCorners;
  const int32_t faceCount = list.size();
  std::vector<MeshVertex>& vertices = group.vertices;
  vertices.clear();
  vertices.reserve(std::min<size_t>(positionCount, (size_t)faceCount * 3));
  HalfEdge* he = group.halfEdges.data();
  MeshFace* faces = group.faces.data();
  const FaceCorner* corners = list.corners.data();
  const int32_t* faceStart = list.faceStart.data();
  bool usable = true;
  for (int32_t f = 0; f < faceCount && usable; ++f) {
    const FaceCorner* c = corners + faceStart[f];
    int32_t v[3];
    for (int u = 0; u < 3; ++u) {
      if ((uint32_t)c[u].vertexIndex >= positionCount) {
        usable = false;
        break;
      }
      int32_t& slot = recordOf[c[u].vertexIndex];
      if (slot == kNone) {
        slot = (int32_t)vertices.size();
        MeshVertex record;
        record.positionIndex = c[u].vertexIndex;
        vertices.push_back(record);
      }
      v[u] = slot;
    }
    if (!usable) break;
    const int32_t h = 3 * f;
    for (int u = 0; u < 3; ++u) {
      HalfEdge& e = he[h + u];
      e = HalfEdge();
      e.origin = v[u];
      e.target = v[(u + 1) % 3];
      e.face = f;
      e.next = h + (u + 1) % 3;
      e.prev = h + (u + 2) % 3;
    }
    // The last of the six edge assignments of linking decides each vertex.
    MeshVertex* vr = vertices.data();
    vr[v[1]].edge = h + 1;
    vr[v[2]].edge = h + 2;
    vr[v[0]].edge = h;
    faces[f].edge = h;
  }
  for (const MeshVertex& record : vertices) recordOf[record.positionIndex] = kNone;
  if (!usable) vertices.clear();
  return usable;
}

void sortSegment(uint64_t* first, uint64_t* last) {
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

// Start of the run of out-going half-edges towards `target` in a sorted segment.
const uint64_t* findRun(const uint64_t* first, const uint64_t* last, int32_t target) {
  const uint64_t key = (uint64_t)(uint32_t)target << 32;
  if (last - first > 16) return std::lower_bound(first, last, key);
  while (first < last && *first < key) ++first;
  return first;
}

inline int32_t targetOf(uint64_t entry) { return (int32_t)(entry >> 32); }
inline int32_t edgeOf(uint64_t entry) { return (int32_t)(uint32_t)entry; }

void pairTwins(MeshGroup& group, BuildScratch& s) {
  const int32_t vertexCount = (int32_t)group.vertices.size();
  const int32_t edgeCount = (int32_t)group.halfEdges.size();
  HalfEdge* he = group.halfEdges.data();
  s.outStart.assign((size_t)vertexCount + 1, 0);
  int32_t* start = s.outStart.data();
  for (int32_t h = 0; h < edgeCount; ++h) ++start[he[h].origin + 1];
  for (int32_t v = 0; v < vertexCount; ++v) start[v + 1] += start[v];
  s.cursor.assign(start, start + vertexCount);
  s.outEdges.resize((size_t)edgeCount);
  uint64_t* out = s.outEdges.data();
  int32_t* cursor = s.cursor.data();
  for (int32_t h = 0; h < edgeCount; ++h)
    out[cursor[he[h].origin]++] = (uint64_t)(uint32_t)he[h].target << 32 | (uint32_t)h;
  for (int32_t v = 0; v < vertexCount; ++v) sortSegment(out + start[v], out + start[v + 1]);

  auto pair = [he](int32_t h, int32_t k) {
    he[h].twin = k;
    he[k].twin = h;
    he[h].paired = he[k].paired = true;
    he[h].onBoundary = he[k].onBoundary = false;
  };
  for (int32_t a = 0; a < vertexCount; ++a) {
    const uint64_t* run = out + start[a];
    const uint64_t* end = out + start[a + 1];
    while (run < end) {
      const int32_t b = targetOf(*run);
      const uint64_t* runEnd = run;
      while (runEnd < end && targetOf(*runEnd) == b) ++runEnd;
      if (b == a) {
        for (const uint64_t* r = run; r < runEnd; ++r) pair(edgeOf(*r), edgeOf(*r));
      } else if (b > a) {
        const uint64_t* otherEnd = out + start[b + 1];
        const uint64_t* other = findRun(out + start[b], otherEnd, a);
        for (const uint64_t* r = run; r < runEnd && other < otherEnd && targetOf(*other) == a; ++r, ++other)
          pair(edgeOf(*r), edgeOf(*other));
      }
      run = runEnd;
    }
  }
}

void markBoundary(MeshGroup& group) {
  MeshVertex* vr = group.vertices.data();
  const HalfEdge* he = group.halfEdges.data();
  const int32_t edgeCount = (int32_t)group.halfEdges.size();
  for (int32_t h = 0; h < edgeCount; ++h) {
    if (!he[h].onBoundary) continue;
    vr[he[h].origin].onBoundary = true;
    vr[he[h].target].onBoundary = true;
    vr[he[h].origin].edge = h;
  }
}

// Ring walks are bounded by the number of half-edges, so no record set can
// make them run forever.
void countValences(MeshGroup& group) {
  const HalfEdge* he = group.halfEdges.data();
  const int32_t edgeCount = (int32_t)group.halfEdges.size();
  for (MeshVertex& v : group.vertices) {
    if (v.onBoundary) continue;
    int32_t count = 0, e = v.edge;
    do {
      ++count;
      e = he[e].twin;
      if (e == kNone) break;
      e = he[e].next;
    } while (e != v.edge && count <= edgeCount);
    v.valence = count;
  }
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
    linkFaces(mesh, group, s);  // the faces were checked above
    pairTwins(group, s);
    markBoundary(group);
    countValences(group);
  }
  say("Done\n");
}

void rebuildConnectivity(HalfEdgeMesh& mesh) {
  say("Building Half Edge...\n");
  BuildScratch& s = scratch();
  int32_t vertsTotal = 0, pairingTotal = 0;
  for (MeshGroup& group : mesh.groups) {
    if (group.faceCorners.empty()) continue;
    // The records are rewritten whole, so a rebuild can be repeated.
    sizeRecords(group, true);
    const int32_t t0 = elapsedMilliseconds();
    if (!linkFaces(mesh, group, s)) {
      // Only records made by hand get here: drop what cannot be linked.
      dropUnusableFaces(mesh);
      sizeRecords(group, true);
      if (group.faceCorners.empty()) continue;
      linkFaces(mesh, group, s);
    }
    const int32_t t1 = elapsedMilliseconds();
    pairTwins(group, s);
    const int32_t t2 = elapsedMilliseconds();
    markBoundary(group);
    const int32_t t3 = elapsedMilliseconds();
    countValences(group);
    const int32_t t4 = elapsedMilliseconds();
    vertsTotal += t1 - t0;
    pairingTotal += t2 - t1;
    say("Total Time for Verts %f Total Time for Pairing %f\n", vertsTotal * 0.001, pairingTotal * 0.001);
    say("Total Time for Bound-Sharp %f Total Time for Valence %f\n", (t3 - t1) * 0.001, (t4 - t3) * 0.001);
  }
  say("Done\n");
}
