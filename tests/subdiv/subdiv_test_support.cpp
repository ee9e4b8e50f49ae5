#include "subdiv_test_support.h"

#include <sstream>

namespace {

std::string at(const char* what, size_t group, size_t index) {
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

std::string points(const char* what, const std::vector<MeshPoint>& a, const std::vector<MeshPoint>& b) {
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
    if (x.faceCorners.faceStart != y.faceCorners.faceStart) return at("faceStart", g, 0);
    if (x.faceCorners.corners.size() != y.faceCorners.corners.size()) return at("corner count", g, 0);
    for (size_t i = 0; i < x.faceCorners.corners.size(); ++i)
      if (!sameCorner(x.faceCorners.corners[i], y.faceCorners.corners[i])) return at("corner", g, i);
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
    d = points("face normal", x.faceNormals, y.faceNormals);
    if (!d.empty()) return d + " of group " + std::to_string(g);
  }
  return "";
}

std::string octahedronObj() {
  return "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
         "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
}

static std::string gridObj() {
  std::string s;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) s += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      int a = j * 3 + i + 1, b = a + 1, c = a + 4, d = a + 3;
      s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
      s += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
    }
  return s;
}

// A disc of six triangles around (0, 0, 0), `offset` added to the indices and
// `zero` written for the zero coordinates.
static std::string discObj(int offset, const char* zero) {
  std::string z = zero;
  std::string s = "v " + z + " " + z + " " + z + "\n";
  const char* rim[6][2] = {{"1", "0"}, {"0.5", "0.8"}, {"-0.5", "0.8"}, {"-1", "0"}, {"-0.5", "-0.8"}, {"0.5", "-0.8"}};
  for (auto& r : rim) {
    std::string x = strcmp(r[0], "0") ? r[0] : z, y = strcmp(r[1], "0") ? r[1] : z;
    s += "v " + x + " " + y + " " + z + "\n";
  }
  for (int k = 0; k < 6; ++k)
    s += "f " + std::to_string(offset + 1) + " " + std::to_string(offset + 2 + k) + " " +
         std::to_string(offset + 2 + (k + 1) % 6) + "\n";
  return s;
}

static std::string hexBipyramidObj() {
  return "v 1 0 0\nv 0.5 0.8660254 0\nv -0.5 0.8660254 0\nv -1 0 0\nv -0.5 -0.8660254 0\nv 0.5 -0.8660254 0\n"
         "v 0 0 1\nv 0 0 -1\n"
         "f 1 2 7\nf 2 3 7\nf 3 4 7\nf 4 5 7\nf 5 6 7\nf 6 1 7\n"
         "f 2 1 8\nf 3 2 8\nf 4 3 8\nf 5 4 8\nf 6 5 8\nf 1 6 8\n";
}

const std::vector<Fixture>& fixtureModels() {
  static const std::vector<Fixture> fixtures = {
      {"single triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"two triangles", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"},
      {"opposite orientations", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nf 1 2 3\nf 1 2 4\n"},
      {"tetrahedron", "v 1 1 1\nv 1 -1 -1\nv -1 1 -1\nv -1 -1 1\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n"},
      {"octahedron", octahedronObj()},
      {"hexagonal bipyramid", hexBipyramidObj()},
      {"open grid", gridObj()},
      {"disc", discObj(0, "0")},
      {"groups sharing positions",
       "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
       "g top\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\ng empty\ng bottom\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n"},
      {"cube of quads",
       "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
       "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"},
      {"degenerate faces",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 0 0\nv 0.5 0 0\nv 0 0 1\nv 0 0 -1\n"
       "f 1 1 2\nf 1 2 6\nf 1 2 3\nf 1 2 3\nf 2 1 7\nf 2 1 8\nf 3 4 2\nf 3 3 3\nf 2 5 4\n"},
      {"equal copies", discObj(0, "0") + discObj(7, "-0")},
      {"normals and texture numbers",
       "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
       "vn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\nvn 0 0 1\nvn 0 0 -1\nvt 0 0\nvt 1 0\nvt 0 1\n"
       "f 1/1/1 3/2/3 5/3/5\nf 3/1/3 2/2/2 5/3/5\nf 2//2 4//4 5//5\nf 4/1/4 1/2/1 5/3/5\n"
       "f 3/1/3 1/2/1 6/3/6\nf 2/1/2 3/2/3 6/3/6\nf 4/1/4 2/2/2 6/3/6\nf 1/1/1 4/2/4 6/3/6\n"},
  };
  return fixtures;
}
