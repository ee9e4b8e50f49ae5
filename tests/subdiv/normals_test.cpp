// Face and vertex normals of a freshly built model.
#include <gtest/gtest.h>

#include <cmath>

#include "subdiv/literal_scan.h"
#include "subdiv_test_support.h"

namespace {

void normals(HalfEdgeMesh& mesh) {
  FILE* saved = meshConsole();
  setMeshConsole(nullptr);
  computeVertexNormals(mesh);
  setMeshConsole(saved);
}

void expectNear(const MeshPoint& got, const MeshPoint& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-6) << what << " " << str(got);
  EXPECT_NEAR(got.y, want.y, 1e-6) << what << " " << str(got);
  EXPECT_NEAR(got.z, want.z, 1e-6) << what << " " << str(got);
}

TEST(Normals, SingleTriangleVerticesTakeTheFaceNormal) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 0 2 1\nf 1 2 3\n");
  ConsoleCapture console;
  computeVertexNormals(mesh);
  EXPECT_EQ(console.text(), "Calculating Normals...Done\n");
  // (1 0 0) x (0 2 1) = (0 -1 2), over sqrt 5.
  const MeshPoint unit{0.0f, -1.0f / std::sqrt(5.0f), 2.0f / std::sqrt(5.0f)};
  ASSERT_EQ(mesh.groups[0].faceNormals.size(), 1u);
  expectNear(mesh.groups[0].faceNormals[0], unit, "face");
  ASSERT_EQ(mesh.normals.size(), 3u);
  for (int i = 0; i < 3; ++i) expectNear(mesh.normals[i], unit, "vertex " + std::to_string(i));
}

TEST(Normals, FlatFanAndOctahedron) {
  HalfEdgeMesh fan = builtFromText(
      "v 0 0 0\nv 1 0 0\nv 0.5 0.8 0\nv -0.5 0.8 0\nv -1 0 0\nv -0.5 -0.8 0\nv 0.5 -0.8 0\n"
      "f 1 2 3\nf 1 3 4\nf 1 4 5\nf 1 5 6\nf 1 6 7\nf 1 7 2\n");
  normals(fan);
  for (const MeshPoint& n : fan.groups[0].faceNormals) expectNear(n, {0, 0, 1}, "fan face");
  expectNear(fan.normals[0], {0, 0, 1}, "fan centre");

  HalfEdgeMesh octahedron = builtFromText(octahedronObj());
  normals(octahedron);
  expectNear(octahedron.normals[0], {1, 0, 0}, "vertex (1 0 0)");
  expectNear(octahedron.normals[5], {0, 0, -1}, "vertex (0 0 -1)");
}

TEST(Normals, OneNormalPerPositionWhateverTheCorners) {
  // Corners without texture numbers, with them, and fewer vn lines than v lines:
  // entry i stays the normal of position i; an unused position keeps its vn.
  const char* models[] = {
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 9 9 9\nf 1 2 3\nf 1 3 4\n",
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 9 9 9\nvt 0 0\nf 1/1 2/1 3/1\nf 1/1 3/1 4/1\n",
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 9 9 9\nvn 1 0 0\nf 1//1 2//1 3//1\nf 1//1 3//1 4//1\n",
  };
  for (const char* obj : models) {
    HalfEdgeMesh mesh = builtFromText(obj);
    normals(mesh);
    ASSERT_EQ(mesh.normals.size(), 5u) << obj;
    for (int i = 0; i < 4; ++i) expectNear(mesh.normals[i], {0, 0, 1}, std::string(obj) + " " + std::to_string(i));
    EXPECT_TRUE(mesh.normals[4].y == 0 && mesh.normals[4].z == 0) << obj;
  }
}

TEST(Normals, DegenerateFacesGiveZeroNormals) {
  // Face 0 has no area; vertex 4 only lies on it.
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 2 0 0\nf 1 2 4\nf 1 2 3\n");
  normals(mesh);
  EXPECT_TRUE(sameBits(mesh.groups[0].faceNormals[0], {0, 0, 0}));
  EXPECT_TRUE(sameBits(mesh.normals[3], {0, 0, 0}));
  for (const MeshPoint& n : mesh.normals) EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
}

TEST(Normals, TinyFacesStillGetUnitNormals) {
  // Edges of 1e-11: the squared length of their cross product is below the
  // smallest normal float.
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1e-11 0 0\nv 0 1e-11 0\nv 1 0 0\nf 1 2 3\n");
  normals(mesh);
  expectNear(mesh.groups[0].faceNormals[0], {0, 0, 1}, "face");
  expectNear(mesh.normals[0], {0, 0, 1}, "vertex");
}

TEST(Normals, BoundaryVertexOffItsBoundaryEdgeSaysSoPerCorner) {
  // Records altered by hand: vertex record 0 (two corners) leaves on an interior half-edge.
  for (bool reference : {false, true}) {
    HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
    mesh.groups[0].vertices[0].edge = 3;
    ConsoleCapture console;
    reference ? literal::computeVertexNormals(mesh) : computeVertexNormals(mesh);
    EXPECT_EQ(console.text(), "Calculating Normals...bLAHbLAHDone\n") << reference;
  }
}

}  // namespace
