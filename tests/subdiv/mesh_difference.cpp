/*
 * Walks two half-edge meshes in step and returns text naming the first place where they differ, or
 * an empty string. The model-wide fields are compared first, then the lists of each group in turn,
 * and nothing after the first mismatch is looked at. The sizes of two lists are compared before
 * their elements, which keeps the shared index inside both. Small predicates compare one record
 * field by field, and the describe functions print the two half-edges or vertices that differ.
 */
#include "tests/subdiv/mesh_difference.h"

#include <sstream>

namespace {

// The index is passed as 0 where a whole list or the group itself differs, so a wrong name in
// group 2 reads "name 0 of group 2".
std::string at(const std::string& what, size_t group, size_t index) {
  std::ostringstream s;
  s << what << " " << index << " of group " << group;
  return s.str();
}

bool sameCorner(const FaceCorner& a, const FaceCorner& b) {
  return a.vertexFlag == b.vertexFlag && a.vertexIndex == b.vertexIndex && a.spareFlag == b.spareFlag &&
         a.spareIndex == b.spareIndex && a.texCoordFlag == b.texCoordFlag && a.texCoordIndex == b.texCoordIndex;
}

bool sameHalfEdge(const HalfEdge& a, const HalfEdge& b) {
  return a.origin == b.origin && a.target == b.target && a.face == b.face && a.twin == b.twin && a.next == b.next &&
         a.prev == b.prev && a.onBoundary == b.onBoundary && a.paired == b.paired &&
         a.edgePointMade == b.edgePointMade && a.edgePointIndex == b.edgePointIndex;
}

bool sameVertex(const MeshVertex& a, const MeshVertex& b) {
  return a.positionIndex == b.positionIndex && a.edge == b.edge && a.valence == b.valence &&
         a.pointMade == b.pointMade && a.onBoundary == b.onBoundary;
}

// The letters follow the fields that sameHalfEdge compares. A field compared there but not printed
// here would give a message with two identical descriptions.
std::string describe(const HalfEdge& e) {
  std::ostringstream s;
  s << "{o" << e.origin << " t" << e.target << " f" << e.face << " tw" << e.twin << " n" << e.next << " p" << e.prev
    << " b" << e.onBoundary << " pa" << e.paired << " m" << e.edgePointMade << " i" << e.edgePointIndex << "}";
  return s.str();
}

std::string describe(const MeshVertex& v) {
  std::ostringstream s;
  s << "{pos" << v.positionIndex << " e" << v.edge << " val" << v.valence << " m" << v.pointMade << " b" << v.onBoundary
    << "}";
  return s.str();
}

// The floats are compared by their bits, so 0 and -0 differ although == calls them equal, and a
// NaN matches a NaN of the same bits.
template <typename List>
std::string points(const char* what, const List& a, const List& b) {
  if (a.size() != b.size())
    return std::string(what) + " count " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i]))
      return std::string(what) + " " + std::to_string(i) + ": " + str(a[i]) + " vs " + str(b[i]);
  return "";
}

}  // namespace

std::string meshDifference(const HalfEdgeMesh& a, const HalfEdgeMesh& b) {
  if (a.subdivisionLevel != b.subdivisionLevel) return "subdivisionLevel";
  if (!sameBits(a.farthestPoint, b.farthestPoint)) return "farthestPoint";
  if (a.sourcePath != b.sourcePath) return "sourcePath";
  // The empty test guards memcmp, because data() of an empty list may be null and memcmp must not
  // be given a null pointer even for zero bytes.
  if (a.texCoords.size() != b.texCoords.size() ||
      (!a.texCoords.empty() &&
       memcmp(a.texCoords.data(), b.texCoords.data(), a.texCoords.size() * sizeof(MeshTexCoord))))
    return "texCoords";
  std::string d = points("position", a.positions, b.positions);
  if (d.empty()) d = points("normal", a.normals, b.normals);
  if (!d.empty()) return d;
  if (a.groups.size() != b.groups.size()) return "group count";
  for (size_t g = 0; g < a.groups.size(); ++g) {
    const MeshGroup &x = a.groups[g], &y = b.groups[g];
    if (x.name != y.name) return at("name", g, 0);
    // Corner by corner, whichever form each list keeps them in.
    if (x.faceCorners.size() != y.faceCorners.size()) return at("face corner list size", g, 0);
    for (int32_t f = 0; f < x.faceCorners.size(); ++f) {
      const FaceCornerList::Face p = x.faceCorners[f], q = y.faceCorners[f];
      // Returning here keeps q[i] in range, since the loop below runs to the size of p.
      if (p.size() != q.size()) return at("corner count of face", g, (size_t)f);
      for (int32_t i = 0; i < p.size(); ++i)
        if (!sameCorner(p[i], q[i])) return at("corner " + std::to_string(i) + " of face", g, (size_t)f);
    }
    if (x.faces.size() != y.faces.size()) return at("face count", g, 0);
    for (size_t i = 0; i < x.faces.size(); ++i)
      if (x.faces[i].edge != y.faces[i].edge || x.faces[i].index != y.faces[i].index) return at("face", g, i);
    if (x.halfEdges.size() != y.halfEdges.size()) return at("half-edge count", g, 0);
    for (size_t i = 0; i < x.halfEdges.size(); ++i)
      if (!sameHalfEdge(x.halfEdges[i], y.halfEdges[i]))
        return at("half-edge", g, i) + " " + describe(x.halfEdges[i]) + " vs " + describe(y.halfEdges[i]);
    if (x.vertices.size() != y.vertices.size()) return at("vertex count", g, 0);
    for (size_t i = 0; i < x.vertices.size(); ++i)
      if (!sameVertex(x.vertices[i], y.vertices[i]))
        return at("vertex", g, i) + " " + describe(x.vertices[i]) + " vs " + describe(y.vertices[i]);
    // d is free for reuse here, as a difference in positions or normals has already returned.
    d = points("face normal", x.faceNormals, y.faceNormals);
    if (!d.empty()) return d + " of group " + std::to_string(g);
  }
  return "";
}
