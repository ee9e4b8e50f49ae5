// Half-edge records of the level-0 build and of the rebuild after a step.
#include <gtest/gtest.h>

#include "subdiv/literal_scan.h"
#include "subdiv_test_support.h"

namespace {

// The links every build must leave, group by group.
void expectInvariants(const HalfEdgeMesh& mesh, const std::string& what) {
  for (const MeshGroup& g : mesh.groups) {
    const auto& he = g.halfEdges;
    ASSERT_EQ(he.size(), g.faces.size() * 3) << what;
    // Face f owns the half-edges 3f, 3f + 1 and 3f + 2, and its record points at the first of
    // them.
    for (size_t f = 0; f < g.faces.size(); ++f) EXPECT_EQ(g.faces[f].edge, (int32_t)(3 * f)) << what;
    for (size_t i = 0; i < he.size(); ++i) {
      const HalfEdge& h = he[i];
      // Three steps along next must return to the start, which closes each face's walk within its
      // own three half-edges.
      EXPECT_EQ(he[he[h.next].next].next, (int32_t)i) << what;
      EXPECT_EQ(h.prev, he[h.next].next) << what;
      EXPECT_EQ(he[h.next].origin, h.target) << what;
      // Both are bools, so this demands that exactly one is set: a half-edge is either paired or
      // on the boundary.
      EXPECT_NE(h.onBoundary, h.paired) << what;
      EXPECT_EQ(h.face, (int32_t)(i / 3)) << what;
      if (h.paired) {
        EXPECT_EQ(he[h.twin].twin, (int32_t)i) << what;
        // Twins run along the same edge in opposite directions, so each starts where the other
        // ends.
        EXPECT_EQ(he[h.twin].origin, h.target) << what;
        EXPECT_EQ(he[h.twin].target, h.origin) << what;
      } else {
        EXPECT_EQ(h.twin, kNone) << what;
      }
      // The made marks belong to a running subdivision step, so a build has to leave them clear.
      EXPECT_FALSE(h.edgePointMade) << what;
    }
    for (const MeshVertex& v : g.vertices) {
      // The pointer difference is the vertex's index in its group; the half-edge stored for it
      // must leave from that vertex.
      EXPECT_EQ(he[v.edge].origin, &v - g.vertices.data()) << what;
      if (v.onBoundary) {
        // A boundary vertex must store a boundary half-edge, not just one that leaves from it, and
        // its valence stays 0.
        EXPECT_TRUE(he[v.edge].onBoundary) << what;
        EXPECT_EQ(v.valence, 0) << what;
      }
      EXPECT_FALSE(v.pointMade) << what;
    }
  }
}

int count(const GrowableArray<HalfEdge>& he, bool boundary) {
  int n = 0;
  for (const HalfEdge& h : he) n += h.onBoundary == boundary;
  return n;
}

TEST(Connectivity, InvariantsHoldOnEveryFixture) {
  for (const Fixture& fixture : fixtureModels()) {
    HalfEdgeMesh mesh = builtFromText(fixture.obj);
    // The degenerate fixture is still built, but its links are not held to these rules.
    if (std::string(fixture.name) != "degenerate faces") expectInvariants(mesh, fixture.name);
  }
}

struct Expectation {
  const char* fixture;
  int halfEdges, boundaryEdges, vertices, boundaryVertices;
  int interiorValence;  // of every interior vertex, or -1 when they differ
};

// The disc shows how the numbers fit: six triangles give 18 half-edges, 6 of them on the rim, and
// the other 12 pair up into 6 spokes. Of its 7 vertices only the centre is interior, with valence
// 6.
TEST(Connectivity, RecordCountsAndMarks) {
  const std::vector<Expectation> cases = {
      {"single triangle", 3, 3, 3, 3, -1}, {"two triangles", 6, 4, 4, 4, -1}, {"opposite orientations", 6, 6, 4, 4, -1},
      {"tetrahedron", 12, 0, 4, 0, 3},     {"octahedron", 24, 0, 6, 0, 4},    {"disc", 18, 6, 7, 6, 6},
      {"cube of quads", 36, 0, 8, 0, -1},  // twelve triangles: a closed surface
  };
  for (const Expectation& c : cases) {
    const Fixture* fixture = nullptr;
    for (const Fixture& f : fixtureModels())
      if (std::string(f.name) == c.fixture) fixture = &f;
    ASSERT_NE(fixture, nullptr) << c.fixture;
    HalfEdgeMesh mesh = builtFromText(fixture->obj);
    const MeshGroup& g = mesh.groups[0];
    EXPECT_EQ((int)g.halfEdges.size(), c.halfEdges) << c.fixture;
    EXPECT_EQ(count(g.halfEdges, true), c.boundaryEdges) << c.fixture;
    EXPECT_EQ((int)g.vertices.size(), c.vertices) << c.fixture;
    int boundaryVertices = 0;
    for (const MeshVertex& v : g.vertices) {
      boundaryVertices += v.onBoundary;
      // Skips the fixtures marked -1, which have no interior vertex or interior vertices of
      // differing valence.
      if (!v.onBoundary && c.interiorValence > 0) {
        EXPECT_EQ(v.valence, c.interiorValence) << c.fixture;
      }
    }
    EXPECT_EQ(boundaryVertices, c.boundaryVertices) << c.fixture;
  }
}

TEST(Connectivity, SingleTriangleVerticesLeaveOnTheirBoundaryEdge) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  const MeshGroup& g = mesh.groups[0];
  // OBJ indices count from 1 and records from 0, so "f 1 2 3" gives the half-edges 0 -> 1, 1 -> 2
  // and 2 -> 0.
  for (int u = 0; u < 3; ++u) {
    EXPECT_EQ(g.vertices[u].positionIndex, u);
    EXPECT_EQ(g.vertices[u].edge, u);
    EXPECT_EQ(g.halfEdges[u].origin, u);
    EXPECT_EQ(g.halfEdges[u].target, (u + 1) % 3);
  }
}

TEST(Connectivity, SharedEdgeTwinsAndOppositeOrientations) {
  HalfEdgeMesh shared = builtFromText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  // Face 0 runs 3 -> 1 on its last edge, face 1 runs 1 -> 3 on its first.
  EXPECT_EQ(shared.groups[0].halfEdges[2].twin, 3);
  EXPECT_EQ(shared.groups[0].halfEdges[3].twin, 2);
  HalfEdgeMesh opposite = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nf 1 2 3\nf 1 2 4\n");
  // Both faces run 1 -> 2 in the same direction. Pairing needs the opposite direction, so the
  // shared edge finds no twin and all six half-edges stay on the boundary.
  for (const HalfEdge& h : opposite.groups[0].halfEdges) EXPECT_TRUE(h.onBoundary);
}

TEST(Connectivity, RepeatedAndDegenerateEdgesPairInListOrder) {
  // Three faces share the edge 1-2: the first 2 -> 1 pairs with the first
  // 1 -> 2; an edge from a vertex to itself is its own twin.
  HalfEdgeMesh mesh =
      builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 2 1 5\nf 1 1 3\n");
  const auto& he = mesh.groups[0].halfEdges;
  // Faces 1 and 2 both begin with 2 -> 1, at half-edges 3 and 6. Number 3 comes first in the list
  // and takes half-edge 0 as its twin, so 6 is left over.
  EXPECT_EQ(he[0].twin, 3);
  EXPECT_TRUE(he[6].onBoundary);
  EXPECT_EQ(he[9].twin, 9);
  // Same answer as the scan-by-scan build.
  HalfEdgeMesh reference =
      meshFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 2 1 5\nf 1 1 3\n");
  // Silences the reference build's progress text; the console is put back to stdout afterwards
  // because the setting outlasts this test.
  setMeshConsole(nullptr);
  literal::buildConnectivity(reference);
  setMeshConsole(stdout);
  EXPECT_EQ(meshDifference(mesh, reference), "");
}

TEST(Connectivity, GroupWithoutFacesKeepsEmptyListsAndPrintsNothing) {
  HalfEdgeMesh mesh = meshFromText(octahedronObj() + "g empty\n");
  ConsoleCapture console;
  buildConnectivity(mesh);
  // The mesh has two groups but prints a single line, so the empty one is passed over silently.
  EXPECT_EQ(console.text(), "Building 0th Set of Half Edges...Done\n");
  HalfEdgeMesh next = subdivide(mesh);
  ASSERT_EQ(next.groups.size(), 2u);
  // The empty group is kept through the step, so group indices mean the same at both levels.
  EXPECT_TRUE(next.groups[1].halfEdges.empty() && next.groups[1].faces.empty());
  ConsoleCapture rebuilt;
  rebuildConnectivity(next);
  const std::vector<std::string> out = lines(rebuilt.text());
  ASSERT_EQ(out.size(), 4u);  // the header, one group's two lines, Done
  EXPECT_EQ(out[0], "Building Half Edge...");
  EXPECT_EQ(out[3], "Done");
  EXPECT_TRUE(next.groups[1].vertices.empty());
  expectInvariants(next, "rebuilt octahedron");
}

TEST(Connectivity, RebuildTimingLinesCarryFourNumbers) {
  HalfEdgeMesh mesh = builtFromText(
      "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
      "g a\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\ng b\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n");
  setMeshConsole(nullptr);
  HalfEdgeMesh next = subdivide(mesh);
  ConsoleCapture console;
  rebuildConnectivity(next);
  const std::vector<std::string> out = lines(console.text());
  // The header, two lines for each of the two groups, and Done.
  ASSERT_EQ(out.size(), 6u);
  for (int g = 0; g < 2; ++g) {
    // Starting at -1 makes a number that sscanf did not fill fail the range check below.
    double a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(sscanf(out[1 + 2 * g].c_str(), "Total Time for Verts %lf Total Time for Pairing %lf", &a, &b), 2);
    EXPECT_EQ(sscanf(out[2 + 2 * g].c_str(), "Total Time for Bound-Sharp %lf Total Time for Valence %lf", &c, &d), 2);
    for (double v : {a, b, c, d}) EXPECT_TRUE(v >= 0.0 && v < 10.0) << v;
  }
  EXPECT_EQ(out[5], "Done");
}

TEST(Connectivity, RebuildCanBeRepeated) {
  HalfEdgeMesh mesh = builtFromText(octahedronObj());
  setMeshConsole(nullptr);
  HalfEdgeMesh once = subdivide(mesh);
  rebuildConnectivity(once);
  // Copied after the first rebuild, so the second one starts from records that are already linked
  // and must neither add to them nor change them.
  HalfEdgeMesh twice = once;
  rebuildConnectivity(twice);
  setMeshConsole(stdout);
  EXPECT_EQ(meshDifference(once, twice), "");
}

TEST(Connectivity, StepCornersWrittenOutWholeReadAndLinkTheSame) {
  // A step keeps one point per corner; written out whole, the list holds the
  // same corners and the rebuild makes the same records from it.
  HalfEdgeMesh mesh = builtFromText(octahedronObj());
  setMeshConsole(nullptr);
  HalfEdgeMesh compact = subdivide(mesh);
  setMeshConsole(stdout);
  HalfEdgeMesh whole = compact;
  // The copy must keep the one-point-per-corner form, or makeWhole() below would have nothing to
  // convert.
  ASSERT_TRUE(whole.groups[0].faceCorners.stepMade());
  whole.groups[0].faceCorners.makeWhole();
  EXPECT_FALSE(whole.groups[0].faceCorners.stepMade());
  // The octahedron's 8 faces become 8 * 4 = 32 in one step, with three corners each: 96.
  EXPECT_EQ(whole.groups[0].faceCorners.corners.size(), 3u * 32);
  // Compared once before the rebuild, for reading the corners, and again after it, for the links
  // made from them.
  EXPECT_EQ(meshDifference(compact, whole), "");
  setMeshConsole(nullptr);
  rebuildConnectivity(compact);
  rebuildConnectivity(whole);
  setMeshConsole(stdout);
  EXPECT_EQ(meshDifference(compact, whole), "");
  expectInvariants(whole, "octahedron level 1 written out whole");
}

TEST(Connectivity, RebuildDropsAFaceOfTwoCornersAddedByHand) {
  // The rebuild reads three corners per face: a face of two at the end of the
  // list is dropped with the reader's message, the others are linked.
  HalfEdgeMesh mesh = builtFromText(octahedronObj());
  setMeshConsole(nullptr);
  HalfEdgeMesh next = subdivide(mesh);
  setMeshConsole(stdout);
  FaceCornerList& list = next.groups[0].faceCorners;
  // The corners are copied out first, so addFace does not read from the list it is adding to.
  const FaceCorner two[2] = {list[0][0], list[0][1]};
  list.addFace(two, 2);
  ConsoleCapture console;
  rebuildConnectivity(next);
  // The message counts faces from 1: the step made faces 0 to 31, so the added one has index 32
  // and is printed as 33.
  EXPECT_NE(console.text().find("Face 33 of group \"default\" skipped: it has 2 corners, a face needs three\n"),
            std::string::npos)
      << console.text();
  EXPECT_EQ(next.groups[0].faceCorners.size(), 32);
  expectInvariants(next, "octahedron level 1 without the face of two corners");
}

TEST(MeshCopy, CopyAndAssignmentRules) {
  HalfEdgeMesh source = builtFromText("v 1 0 0\nv 0 1 0\nv 0 0 1\nv 1 1 1\nvn 0 0 1\nvn 0 1 0\nvt 0.5 0.5\nf 1 2 3\n");
  source.groups[0].faceNormals.push_back({0, 0, 1});
  source.subdivisionLevel = 3;

  // Construction takes positions, normals and the groups' links, while texture coordinates, path,
  // level and face normals start out empty or 0, although the source has a texture coordinate, a
  // face normal and level 3.
  HalfEdgeMesh copy(source);
  ASSERT_EQ(copy.normals.size(), 4u);  // one per position, the missing ones (0, 0, 0)
  EXPECT_TRUE(sameBits(copy.normals[1], {0, 1, 0}));
  EXPECT_TRUE(sameBits(copy.normals[3], {0, 0, 0}));
  EXPECT_TRUE(copy.texCoords.empty());
  EXPECT_TRUE(copy.sourcePath.empty());
  EXPECT_EQ(copy.subdivisionLevel, 0);
  EXPECT_TRUE(copy.groups[0].faceNormals.empty());
  EXPECT_EQ(copy.groups[0].halfEdges.size(), 3u);
  EXPECT_EQ(copy.groups[0].halfEdges[1].twin, source.groups[0].halfEdges[1].twin);

  HalfEdgeMesh target = meshFromText("v 5 0 0\nvt 1 1\nvt 2 2\n");
  target.subdivisionLevel = 7;
  target.sourcePath = "target.obj";
  // Assignment replaces positions and normals but leaves the target its own texture coordinates,
  // path, level and farthest point: two coordinates against the source's one, level 7 against 3,
  // and (5, 0, 0) from its old position.
  target = source;
  EXPECT_EQ(target.positions.size(), 4u);
  EXPECT_EQ(target.normals.size(), 4u);
  EXPECT_EQ(target.texCoords.size(), 2u);
  EXPECT_EQ(target.sourcePath, "target.obj");
  EXPECT_EQ(target.subdivisionLevel, 7);
  EXPECT_TRUE(sameBits(target.farthestPoint, {5, 0, 0}));

  HalfEdgeMesh withoutNormals = meshFromText("v 1 0 0\n");
  HalfEdgeMesh copied(withoutNormals);
  // A source without normals stays without them; zeros are filled in only when some normals exist.
  EXPECT_TRUE(copied.normals.empty());
  HalfEdgeMesh moved = meshFromText("v 1 0 0\nv 2 0 0\nvn 1 0 0\nvn 0 1 0\nvn 0 0 1\n");
  target = std::move(moved);  // assignment rules for a moved-in mesh too
  // Three normals for two positions are cut to two, just as two for four positions were filled up
  // to four above.
  EXPECT_EQ(target.normals.size(), 2u);
  EXPECT_EQ(target.subdivisionLevel, 7);
  EXPECT_EQ(target.texCoords.size(), 2u);
}

}  // namespace
