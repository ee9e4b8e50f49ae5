// The subdivision step as its rule reads, over the records themselves: each
// face's walk, the marks on half-edges and vertex records, points appended as
// they are made. The fast step (loop_step.cpp) takes this form for records
// its compact lists cannot stand for (made by hand, not by a build), and the
// reference passes use it as they are.
#include <cmath>

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::elapsedMilliseconds;
using meshdetail::say;

namespace {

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

// One group's step by the rule; new points are appended and counted in p.
struct GroupRule {
  MeshGroup& g;
  HalfEdgeMesh& result;
  MeshGroup& out;
  Rules positions, normals;
  bool carried;
  int32_t& p;
  std::vector<int32_t> madeIndex;  // per vertex record: its point

  int32_t append(MeshPoint point, MeshPoint normal) {
    result.positions.push_back(point);
    result.normals.push_back(normal);
    return p++;
  }

  // Edge points of the face's half-edges h, made or found by their marks.
  void edgePoints(const int32_t* h, int32_t* E) {
    for (int k = 0; k < 3; ++k) {
      HalfEdge& e = g.halfEdges[h[k]];
      if (e.edgePointMade) {
        E[k] = e.edgePointIndex;
        continue;
      }
      E[k] = append(positions.edgePoint(h[k]), carried ? normals.edgePoint(h[k]) : MeshPoint{});
      e.edgePointMade = true;
      e.edgePointIndex = E[k];
      if (!e.onBoundary && e.twin != kNone) {
        g.halfEdges[e.twin].edgePointMade = true;
        g.halfEdges[e.twin].edgePointIndex = E[k];
      }
    }
  }

  // Vertex points of the face's corners: made once per vertex record.
  void vertexPoints(const int32_t* h, int32_t* V) {
    for (int k = 0; k < 3; ++k) {
      const int32_t v = g.halfEdges[h[k]].origin;
      if (!g.vertices[v].pointMade) {
        V[k] = madeIndex[v] = append(positions.vertexPoint(v), carried ? normals.vertexPoint(v) : MeshPoint{});
        g.vertices[v].pointMade = true;
      } else {
        V[k] = madeIndex[v];
      }
    }
  }

  void face(size_t f) {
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
    edgePoints(h, E);
    vertexPoints(h, V);
    const int32_t points[6] = {V[0], V[1], V[2], E[0], E[1], E[2]};
    for (const auto& child : meshdetail::kChildCorners) {
      const int32_t c[3] = {points[child[0]], points[child[1]], points[child[2]]};
      out.faceCorners.childPoints.append(c, c + 3);
    }
  }
};

}  // namespace

HalfEdgeMesh meshdetail::subdivideByRule(HalfEdgeMesh& mesh) {
  say("Starting Subdivision...");
  HalfEdgeMesh result;
  const bool carried = !mesh.normals.empty();
  std::vector<MeshPoint> padded;
  const MeshPoint* normals = carried ? meshdetail::normalsPerPosition(mesh, padded) : nullptr;
  int32_t p = 0;
  result.groups.reserve(mesh.groups.size());
  for (MeshGroup& g : mesh.groups) {
    result.groups.push_back(MeshGroup(g.name));
    if (g.faces.empty()) continue;
    const int32_t t0 = elapsedMilliseconds();
    GroupRule rule{g,
                   result,
                   result.groups.back(),
                   Rules{g, mesh.positions.data()},
                   Rules{g, normals},
                   carried,
                   p,
                   std::vector<int32_t>(g.vertices.size(), kNone)};
    for (size_t f = 0; f < g.faces.size(); ++f) rule.face(f);
    for (HalfEdge& e : g.halfEdges) e.edgePointMade = false;
    for (MeshVertex& v : g.vertices) v.pointMade = false;
    say("Time to Subdivide: %f\n", (elapsedMilliseconds() - t0) * 0.001);
  }
  say("Subdivision Complete\n");
  return result;
}
