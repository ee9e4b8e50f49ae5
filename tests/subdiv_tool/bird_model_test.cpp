// The shipped model: the generator reproduces it, and every group is made of
// closed, consistently outward-facing, manifold triangle shells, written with
// one texture number and one normal per vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <utility>

#include "subdiv/half_edge_mesh.h"
#include "tests/subdiv_tool/tool_test_util.h"

namespace {

const std::string kBird = std::string(KELVANE_SOURCE_DIR) + "/model_data/bird.obj";

HalfEdgeMesh readBird() {
  setMeshConsole(nullptr);
  HalfEdgeMesh mesh;
  EXPECT_EQ(readModelFile(kBird.c_str(), mesh), ModelReadStatus::ok);
  setMeshConsole(stdout);
  return mesh;
}

TEST(BirdModel, GeneratorReproducesCommittedFile) {
  std::string dir = makeTempDir();
  std::string out = dir + "/bird.obj";
  CommandResult r = runCommand(std::string(MAKE_BIRD_TOOL) + " " + shellQuoted(out), dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readWholeFile(out) == readWholeFile(kBird)) << "model_data/bird.obj is not make_bird's output";
}

TEST(BirdModel, SizeAndVertexData) {
  HalfEdgeMesh mesh = readBird();
  int faces = 0;
  for (const MeshGroup& g : mesh.groups) faces += g.faceCorners.size();
  EXPECT_GE(faces, 1000);
  EXPECT_LE(faces, 3000);
  EXPECT_GE(mesh.groups.size(), 2u);
  EXPECT_EQ(mesh.texCoords.size(), mesh.positions.size());
  EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
  std::set<std::string> names;
  for (const MeshGroup& g : mesh.groups) {
    EXPECT_TRUE(names.insert(g.name).second) << "group name used twice: " << g.name;
    EXPECT_GT(g.faceCorners.size(), 0) << g.name;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      ASSERT_EQ(g.faceCorners[f].size(), 3) << g.name << " face " << f;
      for (const FaceCorner& c : g.faceCorners[f]) {
        ASSERT_GE(c.vertexIndex, 0);
        ASSERT_LT(c.vertexIndex, static_cast<int32_t>(mesh.positions.size()));
        EXPECT_EQ(c.texCoordIndex, c.vertexIndex);  // v/t/n with t = v
      }
    }
  }
  // The reader scales by the largest |x|, so the model spans x up to exactly 1.
  float maxX = 0;
  for (const MeshPoint& p : mesh.positions) maxX = std::max(maxX, std::fabs(p.x));
  EXPECT_FLOAT_EQ(maxX, 1.0f);
}

// Per group: every directed edge once and its reverse once (closed, edge
// manifold, consistently oriented); each vertex's faces form one fan (vertex
// manifold); each connected shell encloses positive volume (faces outward).
TEST(BirdModel, GroupsAreClosedOutwardManifoldShells) {
  HalfEdgeMesh mesh = readBird();
  for (const MeshGroup& g : mesh.groups) {
    SCOPED_TRACE(g.name);
    std::map<std::pair<int, int>, int> directed;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      for (int k = 0; k < 3; ++k)
        ++directed[{g.faceCorners[f][k].vertexIndex, g.faceCorners[f][(k + 1) % 3].vertexIndex}];
    }
    for (const auto& [edge, count] : directed) {
      EXPECT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " used " << count << " times this way";
      auto reverse = directed.find({edge.second, edge.first});
      EXPECT_TRUE(reverse != directed.end() && reverse->second == 1)
          << "edge " << edge.first << "-" << edge.second << " has no single opposite";
    }

    // Vertex fans: walking next(twin) from any corner of a vertex visits all its faces.
    std::map<int, std::vector<int>> facesAt;
    std::map<std::pair<int, int>, int> faceOfEdge;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      for (int k = 0; k < 3; ++k) {
        facesAt[g.faceCorners[f][k].vertexIndex].push_back(f);
        faceOfEdge[{g.faceCorners[f][k].vertexIndex, g.faceCorners[f][(k + 1) % 3].vertexIndex}] = f;
      }
    }
    for (const auto& [v, around] : facesAt) {
      int f = around[0];
      size_t steps = 0;
      do {
        // The edge of f leaving v, then the face across the edge entering v before it.
        int k = 0;
        while (g.faceCorners[f][k].vertexIndex != v) ++k;
        int previous = g.faceCorners[f][(k + 2) % 3].vertexIndex;
        f = faceOfEdge.at({v, previous});
        ++steps;
      } while (f != around[0] && steps <= around.size());
      EXPECT_EQ(steps, around.size()) << "vertex " << v << " is not a single fan";
    }

    // Connected shells by shared vertices, each with positive signed volume.
    std::vector<int> parent(mesh.positions.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int a) {
      while (parent[a] != a) a = parent[a] = parent[parent[a]];
      return a;
    };
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      parent[find(g.faceCorners[f][1].vertexIndex)] = find(g.faceCorners[f][0].vertexIndex);
      parent[find(g.faceCorners[f][2].vertexIndex)] = find(g.faceCorners[f][0].vertexIndex);
    }
    std::map<int, double> volume;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      const MeshPoint& a = mesh.positions[g.faceCorners[f][0].vertexIndex];
      const MeshPoint& b = mesh.positions[g.faceCorners[f][1].vertexIndex];
      const MeshPoint& c = mesh.positions[g.faceCorners[f][2].vertexIndex];
      double det = a.x * (double(b.y) * c.z - double(b.z) * c.y) - a.y * (double(b.x) * c.z - double(b.z) * c.x) +
                   a.z * (double(b.x) * c.y - double(b.y) * c.x);
      volume[find(g.faceCorners[f][0].vertexIndex)] += det / 6.0;
    }
    for (const auto& [shell, v] : volume) EXPECT_GT(v, 1e-5) << "shell at vertex " << shell << " faces inward";
  }
}

// The library's view of the same: no boundary anywhere after the level-0
// build, and the file's normals point the way the computed ones do.
TEST(BirdModel, LibraryBuildsItWithoutBoundaryAndAgreesOnNormals) {
  HalfEdgeMesh mesh = readBird();
  PointList fileNormals = mesh.normals;
  setMeshConsole(nullptr);
  buildConnectivity(mesh);
  computeVertexNormals(mesh);
  setMeshConsole(stdout);
  for (const MeshGroup& g : mesh.groups) {
    SCOPED_TRACE(g.name);
    for (const HalfEdge& h : g.halfEdges) ASSERT_FALSE(h.onBoundary);
    for (const MeshVertex& v : g.vertices) {
      EXPECT_FALSE(v.onBoundary);
      EXPECT_GE(v.valence, 3);
    }
  }
  ASSERT_EQ(mesh.normals.size(), fileNormals.size());
  for (size_t i = 0; i < fileNormals.size(); ++i) {
    const MeshPoint &a = fileNormals[i], &b = mesh.normals[i];
    EXPECT_NEAR(a.x * a.x + a.y * a.y + a.z * a.z, 1.0f, 1e-4f) << "file normal " << i;
    EXPECT_GT(a.x * b.x + a.y * b.y + a.z * b.z, 0.8f) << "normal " << i;
  }
}

}  // namespace
