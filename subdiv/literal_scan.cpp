// Reference passes, written step by step from the rules: each look-up scans
// its list from the start and takes the first match.
#include "subdiv/literal_scan.h"

#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::say;

namespace literal {
namespace {

// Both builds run the same chain: linkFace gives face f the half-edges 3f to 3f + 2 and makes
// vertex records as corners first need them, findTwin joins opposite half-edges, markBoundaryEdge
// passes the border flag to the vertices, and countValences walks the rings. The order matters,
// because the marks need settled twins and the valences need the marks. The normal pass walks the
// links this leaves, so it has to run after a build. Subdivision is handed to the rule form.
MeshPoint plus(MeshPoint a, MeshPoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

// Appends a record when none matches, so corners at positions 7, 2, 7 get records 0, 1, 0. The
// append can move the list, which is why callers keep indices and not references.
int32_t findVertex(MeshGroup& g, int32_t positionIndex) {
  for (size_t i = 0; i < g.vertices.size(); ++i)
    if (g.vertices[i].positionIndex == positionIndex) return (int32_t)i;
  MeshVertex v;
  v.positionIndex = positionIndex;
  g.vertices.push_back(v);
  return (int32_t)g.vertices.size() - 1;
}

// A twin runs the opposite way: a half-edge from 2 to 5 takes the first unpaired one from 5 to 2.
// Marking both as paired keeps a third face on that edge from taking either. Without a match,
// nothing is changed.
void findTwin(MeshGroup& g, int32_t h) {
  HalfEdge& e = g.halfEdges[h];
  for (size_t i = 0; i < g.halfEdges.size(); ++i) {
    HalfEdge& k = g.halfEdges[i];
    if (!k.paired && k.origin == e.target && k.target == e.origin) {
      e.twin = (int32_t)i;
      k.twin = h;
      e.paired = k.paired = true;
      e.onBoundary = k.onBoundary = false;
      return;
    }
  }
}

// Links face f; `search` pairs each half-edge right after linking it.
void linkFace(MeshGroup& g, int32_t f, bool search, int32_t* lookupMs) {
  FaceCornerList::Face c = g.faceCorners[f];
  for (int u = 0; u < 3; ++u) {
    const int32_t h = 3 * f + u;
    g.halfEdges[h].face = f;
    // For f = 2 and u = 2, h is 8, next wraps to 6 and prev is 7.
    g.halfEdges[h].next = 3 * f + (u + 1) % 3;
    g.halfEdges[h].prev = 3 * f + (u + 2) % 3;
    const int32_t t0 = elapsedMilliseconds();
    int32_t a = findVertex(g, c[u].vertexIndex);
    g.vertices[a].edge = h;
    g.halfEdges[h].origin = a;
    int32_t b = findVertex(g, c[(u + 1) % 3].vertexIndex);
    // The next half-edge starts at b, so a vertex's edge is one that leaves it; later faces
    // overwrite it.
    g.vertices[b].edge = g.halfEdges[h].next;
    g.halfEdges[h].target = b;
    if (lookupMs) *lookupMs += elapsedMilliseconds() - t0;
    if (search && !g.halfEdges[h].paired) findTwin(g, h);
  }
  g.faces[f].edge = 3 * f;
}

void markBoundaryEdge(MeshGroup& g, int32_t h) {
  HalfEdge& e = g.halfEdges[h];
  if (!e.onBoundary) return;
  g.vertices[e.origin].onBoundary = true;
  g.vertices[e.target].onBoundary = true;
  // Starts the vertex at a border half-edge leaving it, which the one-way walk in
  // computeVertexNormals relies on. Where several leave it, the last one marked stays.
  g.vertices[e.origin].edge = h;
}

void countValences(MeshGroup& g) {
  const int32_t limit = (int32_t)g.halfEdges.size();
  for (MeshVertex& v : g.vertices) {
    if (v.onBoundary) continue;
    int32_t count = 0, e = v.edge;
    do {
      ++count;
      // Twin, then next, gives another half-edge leaving the same vertex. A missing twin ends the
      // count, and the limit stops a walk that never returns to its start.
      e = g.halfEdges[e].twin;
      if (e == kNone) break;
      e = g.halfEdges[e].next;
    } while (e != v.edge && count <= limit);
    v.valence = count;
  }
}

}  // namespace

void buildConnectivity(HalfEdgeMesh& mesh) {
  say("Building 0th Set of Half Edges...");
  dropUnusableFaces(mesh);
  for (MeshGroup& g : mesh.groups) {
    g.halfEdges.clear();
    g.faces.clear();
    g.vertices.clear();
    if (g.faceCorners.empty()) continue;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      g.faces.push_back(MeshFace{kNone, f});
      for (int i = 0; i < 3; ++i) g.halfEdges.push_back(HalfEdge());
    }
    // Linking starts once all records exist, since linkFace writes to them by index.
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) linkFace(g, f, true, nullptr);
    for (int32_t h = 0; h < (int32_t)g.halfEdges.size(); ++h) markBoundaryEdge(g, h);
    countValences(g);
  }
  say("Done\n");
}

void rebuildConnectivity(HalfEdgeMesh& mesh) {
  say("Building Half Edge...\n");
  int32_t vertsMs = 0, pairingMs = 0;
  for (MeshGroup& g : mesh.groups) {
    if (g.faceCorners.empty()) continue;
    // Nothing is cleared or added here except missing vertex records, so the group must already
    // hold its faces and three half-edges for each.
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) linkFace(g, f, false, &vertsMs);
    const int32_t t0 = elapsedMilliseconds();
    for (int32_t h = 0; h < (int32_t)g.halfEdges.size(); ++h) {
      if (!g.halfEdges[h].paired) {
        const int32_t t = elapsedMilliseconds();
        findTwin(g, h);
        pairingMs += elapsedMilliseconds() - t;
      }
      // Half-edge h is settled by now: a match earlier in the list would have found h in its own
      // search.
      markBoundaryEdge(g, h);
    }
    const int32_t t1 = elapsedMilliseconds();
    countValences(g);
    const int32_t t2 = elapsedMilliseconds();
    say("Total Time for Verts %f Total Time for Pairing %f\n", vertsMs * 0.001, pairingMs * 0.001);
    // The first figure spans the whole loop, pairing included.
    say("Total Time for Bound-Sharp %f Total Time for Valence %f\n", (t1 - t0) * 0.001, (t2 - t1) * 0.001);
  }
  say("Done\n");
}

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh) { return meshdetail::subdivideByRule(mesh); }

void computeVertexNormals(HalfEdgeMesh& mesh) {
  say("Calculating Normals...");
  mesh.normals.resize(mesh.positions.size());
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  for (MeshGroup& g : mesh.groups) {
    if (g.faceCorners.empty()) continue;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face c = g.faceCorners[f];
      bool usable = c.size() >= 3;
      // The unsigned cast turns a negative index into a huge one, so one comparison rejects both
      // ends of the range.
      for (int u = 0; u < 3 && usable; ++u) usable = (uint32_t)c[u].vertexIndex < positionCount;
      g.faceNormals.push_back(usable ? meshdetail::faceNormal(mesh.positions[c[0].vertexIndex],
                                                              mesh.positions[c[1].vertexIndex],
                                                              mesh.positions[c[2].vertexIndex])
                                     : MeshPoint{});
    }
    const int32_t limit = (int32_t)g.halfEdges.size();
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face c = g.faceCorners[f];
      for (int u = 0; u < 3 && u < c.size(); ++u) {
        int32_t vi = kNone;
        for (size_t i = 0; i < g.vertices.size(); ++i)
          if (g.vertices[i].positionIndex == c[u].vertexIndex) {
            vi = (int32_t)i;
            break;
          }
        if (vi == kNone || g.vertices[vi].edge == kNone) continue;
        const MeshVertex& v = g.vertices[vi];
        MeshPoint sum;
        auto addFace = [&](int32_t e) {
          const int32_t index = g.faces[g.halfEdges[e].face].index;
          if (index >= 0 && index < (int32_t)g.faceNormals.size()) sum = plus(sum, g.faceNormals[index]);
        };
        int32_t e = v.edge;
        if (v.onBoundary) {
          if (!g.halfEdges[e].onBoundary) say("bLAH");
          for (int32_t steps = 0; steps < limit; ++steps) {
            addFace(e);
            // The previous half-edge ends at this vertex, so its twin leaves it, in the next face
            // of the fan. Reaching a border there means the whole fan has been summed.
            e = g.halfEdges[e].prev;
            if (g.halfEdges[e].onBoundary) break;
            e = g.halfEdges[e].twin;
            if (e == kNone || g.halfEdges[e].onBoundary) break;
          }
        } else {
          for (int32_t steps = 0; steps < limit; ++steps) {
            addFace(e);
            e = g.halfEdges[e].twin;
            if (e == kNone) break;
            e = g.halfEdges[e].next;
            if (e == v.edge) break;
          }
        }
        // Stored by position, so corners sharing a vertex repeat the same result, and a later
        // group at that position overwrites it.
        mesh.normals[c[u].vertexIndex] = meshdetail::normalised(sum);
      }
    }
  }
  say("Done\n");
}

}  // namespace literal
