// Face normals and averaged vertex normals of a freshly built model.
#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::say;

// Sum of the face normals around vertex record v, walking its fan; bounded.
static MeshPoint fanNormalSum(const MeshGroup& group, const MeshVertex& v, bool& notOnBoundaryEdge) {
  const HalfEdge* he = group.halfEdges.data();
  const int32_t limit = (int32_t)group.halfEdges.size();
  const int32_t faceNormalCount = (int32_t)group.faceNormals.size();
  MeshPoint sum;
  auto addFace = [&](int32_t e) {
    const int32_t index = group.faces[he[e].face].index;
    if (index < 0 || index >= faceNormalCount) return;
    const MeshPoint& n = group.faceNormals[index];
    sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
  };
  notOnBoundaryEdge = false;
  int32_t e = v.edge;
  if (v.onBoundary) {
    notOnBoundaryEdge = !he[e].onBoundary;
    for (int32_t steps = 0; steps < limit; ++steps) {
      addFace(e);
      e = he[e].prev;
      if (he[e].onBoundary) break;
      e = he[e].twin;
      if (e == kNone || he[e].onBoundary) break;
    }
  } else {
    for (int32_t steps = 0; steps < limit; ++steps) {
      addFace(e);
      e = he[e].twin;
      if (e == kNone) break;
      e = he[e].next;
      if (e == v.edge) break;
    }
  }
  return sum;
}

void computeVertexNormals(HalfEdgeMesh& mesh) {
  say("Calculating Normals...");
  // One normal per position whatever the corners say; positions no face uses
  // keep what they had, or (0, 0, 0).
  mesh.normals.resize(mesh.positions.size());
  const uint32_t positionCount = (uint32_t)mesh.positions.size();
  const MeshPoint* P = mesh.positions.data();
  for (MeshGroup& group : mesh.groups) {
    const FaceCornerList& list = group.faceCorners;
    const int32_t faceCount = list.size();
    if (faceCount == 0) continue;
    group.faceNormals.reserve(group.faceNormals.size() + faceCount);
    for (int32_t f = 0; f < faceCount; ++f) {
      FaceCornerList::Face c = list[f];
      if (c.size() < 3 || (uint32_t)c[0].vertexIndex >= positionCount || (uint32_t)c[1].vertexIndex >= positionCount ||
          (uint32_t)c[2].vertexIndex >= positionCount) {
        group.faceNormals.push_back(MeshPoint{});
        continue;
      }
      group.faceNormals.push_back(
          meshdetail::faceNormal(P[c[0].vertexIndex], P[c[1].vertexIndex], P[c[2].vertexIndex]));
    }
    if (group.halfEdges.empty()) continue;
    // Every corner of a vertex gets the same normal: compute it once per record.
    for (const MeshVertex& v : group.vertices) {
      if (v.edge == kNone || (uint32_t)v.positionIndex >= positionCount) continue;
      bool blah = false;
      mesh.normals[v.positionIndex] = meshdetail::normalised(fanNormalSum(group, v, blah));
      if (!blah) continue;
      // Printed once for every face corner that meets this vertex.
      for (int32_t f = 0; f < faceCount; ++f) {
        FaceCornerList::Face c = list[f];
        for (int32_t u = 0; u < 3 && u < c.size(); ++u)
          if (c[u].vertexIndex == v.positionIndex) say("bLAH");
      }
    }
  }
  say("Done\n");
}
