// Reference passes, written step by step from the rules: each look-up scans
// its list from the start and takes the first match.
#include "subdiv/literal_scan.h"

#include <cmath>

#include "subdiv/mesh_internal.h"

using meshdetail::childCorner;
using meshdetail::elapsedMilliseconds;
using meshdetail::say;

namespace literal {
namespace {

int32_t findVertex(MeshGroup& g, int32_t positionIndex) {
  for (size_t i = 0; i < g.vertices.size(); ++i)
    if (g.vertices[i].positionIndex == positionIndex) return (int32_t)i;
  MeshVertex v;
  v.positionIndex = positionIndex;
  g.vertices.push_back(v);
  return (int32_t)g.vertices.size() - 1;
}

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
    g.halfEdges[h].next = 3 * f + (u + 1) % 3;
    g.halfEdges[h].prev = 3 * f + (u + 2) % 3;
    const int32_t t0 = elapsedMilliseconds();
    int32_t a = findVertex(g, c[u].vertexIndex);
    g.vertices[a].edge = h;
    g.halfEdges[h].origin = a;
    int32_t b = findVertex(g, c[(u + 1) % 3].vertexIndex);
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
  g.vertices[e.origin].edge = h;
}

void countValences(MeshGroup& g) {
  const int32_t limit = (int32_t)g.halfEdges.size();
  for (MeshVertex& v : g.vertices) {
    if (v.onBoundary) continue;
    int32_t count = 0, e = v.edge;
    do {
      ++count;
      e = g.halfEdges[e].twin;
      if (e == kNone) break;
      e = g.halfEdges[e].next;
    } while (e != v.edge && count <= limit);
    v.valence = count;
  }
}

MeshPoint plus(MeshPoint a, MeshPoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
MeshPoint times(float s, MeshPoint a) { return {s * a.x, s * a.y, s * a.z}; }

// The point rules applied to one attribute list (positions or normals).
struct Rules {
  const MeshGroup& g;
  const MeshPoint* values;
  const MeshPoint& at(int32_t v) const { return values[g.vertices[v].positionIndex]; }

  MeshPoint edgePoint(int32_t h) const {
    const HalfEdge& e = g.halfEdges[h];
    MeshPoint x = plus(at(e.origin), at(e.target));
    if (e.onBoundary || e.twin == kNone) return {x.x * 0.5f, x.y * 0.5f, x.z * 0.5f};
    MeshPoint y = plus(at(g.halfEdges[e.next].target), at(g.halfEdges[g.halfEdges[e.twin].next].target));
    MeshPoint sum = plus(times(3.0f, x), y);
    return {sum.x * 0.125f, sum.y * 0.125f, sum.z * 0.125f};
  }

  MeshPoint vertexPoint(int32_t vi) const {
    const MeshVertex& v = g.vertices[vi];
    const int32_t limit = (int32_t)g.halfEdges.size();
    if (v.onBoundary) {
      int32_t e = v.edge;
      for (int32_t n = 0; !g.halfEdges[e].onBoundary && n < limit && g.halfEdges[e].twin != kNone; ++n)
        e = g.halfEdges[g.halfEdges[e].twin].next;
      MeshPoint x0 = at(g.halfEdges[e].target);
      e = g.halfEdges[v.edge].prev;
      for (int32_t n = 0; !g.halfEdges[e].onBoundary && n < limit && g.halfEdges[e].twin != kNone; ++n)
        e = g.halfEdges[g.halfEdges[e].twin].prev;
      MeshPoint x1 = at(g.halfEdges[e].origin);
      return plus(times(0.75f, at(vi)), times(0.125f, plus(x0, x1)));
    }
    const int32_t n = v.valence;
    const double c = 3.0 + 2.0 * std::cos(2.0 * M_PI / n);
    const float beta = (float)((0.625 - c * c * 0.015625) / n);
    MeshPoint s;
    int32_t e = v.edge;
    for (int32_t steps = 0; steps < limit; ++steps) {
      s = plus(s, at(g.halfEdges[e].target));
      e = g.halfEdges[e].twin;
      if (e == kNone) break;
      e = g.halfEdges[e].next;
      if (e == v.edge) break;
    }
    return plus(times(1.0f - (float)n * beta, at(vi)), times(beta, s));
  }
};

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
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) linkFace(g, f, false, &vertsMs);
    const int32_t t0 = elapsedMilliseconds();
    for (int32_t h = 0; h < (int32_t)g.halfEdges.size(); ++h) {
      if (!g.halfEdges[h].paired) {
        const int32_t t = elapsedMilliseconds();
        findTwin(g, h);
        pairingMs += elapsedMilliseconds() - t;
      }
      markBoundaryEdge(g, h);
    }
    const int32_t t1 = elapsedMilliseconds();
    countValences(g);
    const int32_t t2 = elapsedMilliseconds();
    say("Total Time for Verts %f Total Time for Pairing %f\n", vertsMs * 0.001, pairingMs * 0.001);
    say("Total Time for Bound-Sharp %f Total Time for Valence %f\n", (t1 - t0) * 0.001, (t2 - t1) * 0.001);
  }
  say("Done\n");
}

HalfEdgeMesh subdivide(HalfEdgeMesh& mesh) {
  say("Starting Subdivision...");
  HalfEdgeMesh result;
  const bool carried = !mesh.normals.empty();
  std::vector<MeshPoint> padded;
  const MeshPoint* normals = carried ? meshdetail::normalsPerPosition(mesh, padded) : nullptr;
  int32_t p = 0;
  for (MeshGroup& g : mesh.groups) {
    result.groups.push_back(MeshGroup(g.name));
    if (g.faces.empty()) continue;
    const int32_t t0 = elapsedMilliseconds();
    Rules positionRules{g, mesh.positions.data()}, normalRules{g, normals};
    std::vector<int32_t> madeIndex(g.vertices.size(), kNone);  // per vertex record: its point
    auto append = [&](MeshPoint point, MeshPoint normal) {
      result.positions.push_back(point);
      result.normals.push_back(normal);
      return p++;
    };
    for (size_t f = 0; f < g.faces.size(); ++f) {
      MeshGroup& out = result.groups.back();
      for (int k = 0; k < 4; ++k) {
        out.faces.push_back(MeshFace{kNone, (int32_t)(4 * f + k)});
        for (int i = 0; i < 3; ++i) out.halfEdges.push_back(HalfEdge());
      }
      int32_t h[3], E[3], V[3];
      h[0] = g.faces[f].edge;
      h[1] = g.halfEdges[h[0]].next;
      h[2] = g.halfEdges[h[1]].next;
      if (g.halfEdges[h[2]].next != h[0]) {
        say("Face cannot have more than three edges!!\n");
        meshdetail::quit(1);
      }
      for (int k = 0; k < 3; ++k) {
        HalfEdge& e = g.halfEdges[h[k]];
        if (e.edgePointMade) {
          E[k] = e.edgePointIndex;
          continue;
        }
        E[k] = append(positionRules.edgePoint(h[k]), carried ? normalRules.edgePoint(h[k]) : MeshPoint{});
        e.edgePointMade = true;
        e.edgePointIndex = E[k];
        if (!e.onBoundary && e.twin != kNone) {
          g.halfEdges[e.twin].edgePointMade = true;
          g.halfEdges[e.twin].edgePointIndex = E[k];
        }
      }
      for (int k = 0; k < 3; ++k) {
        const int32_t v = g.halfEdges[h[k]].origin;
        if (!g.vertices[v].pointMade) {
          V[k] = append(positionRules.vertexPoint(v), carried ? normalRules.vertexPoint(v) : MeshPoint{});
          g.vertices[v].pointMade = true;
          madeIndex[v] = V[k];
          continue;
        }
        V[k] = madeIndex[v];  // the point made for this vertex record
      }
      FaceCornerList& children = result.groups.back().faceCorners;
      children.addFace({childCorner(V[0], false), childCorner(E[0], true), childCorner(E[2], true)});
      children.addFace({childCorner(E[0], true), childCorner(V[1], false), childCorner(E[1], true)});
      children.addFace({childCorner(E[0], true), childCorner(E[1], true), childCorner(E[2], true)});
      children.addFace({childCorner(E[2], true), childCorner(E[1], true), childCorner(V[2], false)});
    }
    for (HalfEdge& e : g.halfEdges) e.edgePointMade = false;
    for (MeshVertex& v : g.vertices) v.pointMade = false;
    say("Time to Subdivide: %f\n", (elapsedMilliseconds() - t0) * 0.001);
  }
  say("Subdivision Complete\n");
  return result;
}

void computeVertexNormals(HalfEdgeMesh& mesh) {
  say("Calculating Normals...");
  mesh.normals.resize(mesh.positions.size());
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  for (MeshGroup& g : mesh.groups) {
    if (g.faceCorners.empty()) continue;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face c = g.faceCorners[f];
      bool usable = c.size() >= 3;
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
        mesh.normals[c[u].vertexIndex] = meshdetail::normalised(sum);
      }
    }
  }
  say("Done\n");
}

}  // namespace literal
