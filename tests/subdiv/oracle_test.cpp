// The fast passes against the scan-by-scan reference: same records, links,
// numbering, positions and normals bit for bit, and the same console lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>

#include "subdiv/literal_scan.h"
#include "subdiv_test_support.h"

namespace {

std::string withoutNumbers(const std::string& s) {
  static const std::regex number("-?[0-9]+\\.[0-9]+");
  return std::regex_replace(s, number, "#");
}

// Runs one operation on both meshes and compares console and records.
template <typename Fast, typename Reference>
void both(HalfEdgeMesh& a, HalfEdgeMesh& b, const std::string& what, Fast fast, Reference reference) {
  std::string fastText, referenceText;
  {
    ConsoleCapture console;
    fast(a);
    fastText = console.text();
  }
  {
    ConsoleCapture console;
    reference(b);
    referenceText = console.text();
  }
  EXPECT_EQ(withoutNumbers(fastText), withoutNumbers(referenceText)) << what;
  EXPECT_EQ(meshDifference(a, b), "") << what;
}

// Level 0 build, normals (or not), then `levels` steps with their rebuilds.
void compareThrough(HalfEdgeMesh a, HalfEdgeMesh b, const std::string& name, bool withNormals, int levels) {
  both(
      a, b, name + " build", [](HalfEdgeMesh& m) { buildConnectivity(m); },
      [](HalfEdgeMesh& m) { literal::buildConnectivity(m); });
  if (withNormals)
    both(
        a, b, name + " normals", [](HalfEdgeMesh& m) { computeVertexNormals(m); },
        [](HalfEdgeMesh& m) { literal::computeVertexNormals(m); });
  for (int level = 1; level <= levels; ++level) {
    const std::string at = name + " level " + std::to_string(level);
    HalfEdgeMesh nextA, nextB;
    both(
        a, b, at + " step", [&](HalfEdgeMesh& m) { nextA = subdivide(m); },
        [&](HalfEdgeMesh& m) { nextB = literal::subdivide(m); });  // also compares the marked inputs
    EXPECT_EQ(meshDifference(nextA, nextB), "") << at;
    a = std::move(nextA);
    b = std::move(nextB);
    both(
        a, b, at + " rebuild", [](HalfEdgeMesh& m) { rebuildConnectivity(m); },
        [](HalfEdgeMesh& m) { literal::rebuildConnectivity(m); });
  }
}

TEST(Oracle, FixturesAgreeForTwoLevels) {
  for (const Fixture& f : fixtureModels())
    for (bool withNormals : {false, true})
      compareThrough(meshFromText(f.obj), meshFromText(f.obj), f.name, withNormals, 2);
}

// Small random triangle soups: repeated, reversed and non-manifold edges,
// corners repeating a vertex, equal coordinates, several groups.
std::string randomObj(std::mt19937& rng) {
  const char* coordinates[] = {"0", "-0", "1", "-1", "0.5", "2"};
  std::uniform_int_distribution<int> coordinate(0, 5), vertexCount(4, 9), faceCount(3, 16), percent(0, 99);
  const int nv = vertexCount(rng), nf = faceCount(rng);
  std::string s;
  for (int i = 0; i < nv; ++i)
    s += std::string("v ") + coordinates[coordinate(rng)] + " " + coordinates[coordinate(rng)] + " " +
         coordinates[coordinate(rng)] + "\n";
  std::uniform_int_distribution<int> vertex(1, nv);
  for (int f = 0; f < nf; ++f) {
    if (percent(rng) < 12) s += "g group" + std::to_string(f % 3) + "\n";
    int a = vertex(rng), b = vertex(rng), c = vertex(rng);
    if (percent(rng) < 85)
      while (b == a) b = vertex(rng);
    if (percent(rng) < 85)
      while (c == a || c == b) c = vertex(rng);
    s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
    if (percent(rng) < 10) s += " " + std::to_string(vertex(rng));
    s += "\n";
  }
  return s;
}

TEST(Oracle, RandomSoupsAgreeForTwoLevels) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 60; ++i) {
    const std::string obj = randomObj(rng);
    compareThrough(meshFromText(obj), meshFromText(obj), "random " + std::to_string(i) + ":\n" + obj, i % 2 == 1, 2);
  }
}

TEST(Oracle, NaNPositionsAgree) {
  HalfEdgeMesh mesh = meshFromText(octahedronObj());
  mesh.positions[2].y = std::numeric_limits<float>::quiet_NaN();
  compareThrough(mesh, mesh, "octahedron with a NaN", true, 2);
}

TEST(Oracle, FacesOfOneRepeatedCornerAgree) {
  // Every half-edge runs from a vertex to itself (each is its own twin), alone
  // and beside an ordinary face.
  for (const char* obj : {"v 0 0 0\nf 1 1 1\nf 1 1 1\n", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 1\nf 1 2 3\nf 2 2 2\n"})
    compareThrough(meshFromText(obj), meshFromText(obj), obj, true, 2);
}

TEST(Oracle, FaceRecordsOutOfLayoutOrderAgree) {
  // Face records whose walks do not follow their list order: from the first
  // face, and from the middle of the list.
  for (int first : {0, 5}) {
    HalfEdgeMesh a = builtFromText(octahedronObj()), b = builtFromText(octahedronObj());
    std::swap(a.groups[0].faces[first].edge, a.groups[0].faces[first + 1].edge);
    std::swap(b.groups[0].faces[first].edge, b.groups[0].faces[first + 1].edge);
    HalfEdgeMesh nextA, nextB;
    both(
        a, b, "swapped faces", [&](HalfEdgeMesh& m) { nextA = subdivide(m); },
        [&](HalfEdgeMesh& m) { nextB = literal::subdivide(m); });
    EXPECT_EQ(meshDifference(nextA, nextB), "") << first;
  }
}

TEST(Oracle, LargerSphereAgrees) {
  // An octahedron refined twice by the reference, rescaled onto the sphere, then compared for two more levels.
  HalfEdgeMesh seed = meshFromText(octahedronObj());
  setMeshConsole(nullptr);
  literal::buildConnectivity(seed);
  for (int i = 0; i < 2; ++i) {
    seed = literal::subdivide(seed);
    literal::rebuildConnectivity(seed);
  }
  setMeshConsole(stdout);
  std::string obj;
  for (const MeshPoint& p : seed.positions) {
    const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    char line[128];
    snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x / r, p.y / r, p.z / r);
    obj += line;
  }
  for (int f = 0; f < seed.groups[0].faceCorners.size(); ++f) {
    FaceCornerList::Face c = seed.groups[0].faceCorners[f];
    obj += "f " + std::to_string(c[0].vertexIndex + 1) + " " + std::to_string(c[1].vertexIndex + 1) + " " +
           std::to_string(c[2].vertexIndex + 1) + "\n";
  }
  compareThrough(meshFromText(obj), meshFromText(obj), "sphere", true, 2);
}

}  // namespace
