// One Loop step: point rules, numbering, child faces, normals carried, marks.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "subdiv/mesh_internal.h"
#include "subdiv_test_support.h"
#include "tests/bounded_run.h"

namespace {

HalfEdgeMesh step(HalfEdgeMesh& mesh) {
  FILE* saved = meshConsole();
  setMeshConsole(nullptr);
  HalfEdgeMesh next = subdivide(mesh);
  setMeshConsole(saved);
  return next;
}

MeshPoint lerp3(MeshPoint a, float wa, MeshPoint b, float wb) {
  return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

TEST(LoopStep, BetaForValences3_4_6) {
  EXPECT_EQ(meshdetail::loopBeta(3), 0.1875f);
  EXPECT_EQ(meshdetail::loopBeta(4), 0.12109375f);
  EXPECT_EQ(meshdetail::loopBeta(6), 0.0625f);
  EXPECT_EQ(1.0f - 3 * meshdetail::loopBeta(3), 0.4375f);
  EXPECT_EQ(1.0f - 6 * meshdetail::loopBeta(6), 0.625f);
}

// Every place a repeated corner can take in the four-face lanes and in the
// faces after them: ranges of 1 to 11 faces, from face 0 and from face 2.
TEST(LoopStep, CornersDistinctFindsEveryRepeatedCorner) {
  const int pairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
  for (int32_t first : {0, 2})
    for (int32_t count = 1; count <= 11; ++count) {
      const int32_t last = first + count;
      std::vector<int32_t> origin(3 * (size_t)last + 3);
      for (size_t h = 0; h < origin.size(); ++h) origin[h] = (int32_t)h;
      // Repeats just outside the range are not its faces'.
      if (first > 0) origin[3 * first - 1] = origin[3 * first - 2];
      origin[3 * last + 1] = origin[3 * last];
      EXPECT_TRUE(meshdetail::cornersDistinct(origin.data(), first, last)) << first << " " << count;
      for (int32_t f = first; f < last; ++f)
        for (const auto& pair : pairs) {
          std::vector<int32_t> repeated = origin;
          repeated[3 * f + pair[1]] = repeated[3 * f + pair[0]];
          EXPECT_FALSE(meshdetail::cornersDistinct(repeated.data(), first, last))
              << "faces " << first << "-" << last << ", face " << f << ", corners " << pair[0] << pair[1];
        }
    }
}

struct VertexCase {
  const char* fixture;
  int position;  // an interior vertex
  int valence;
  float beta;
};

TEST(LoopStep, InteriorVertexPointWeighsItsRing) {
  const std::vector<VertexCase> cases = {
      {"tetrahedron", 0, 3, 0.1875f}, {"octahedron", 4, 4, 0.12109375f}, {"hexagonal bipyramid", 6, 6, 0.0625f}};
  for (const VertexCase& c : cases) {
    const Fixture* fixture = nullptr;
    for (const Fixture& f : fixtureModels())
      if (std::string(f.name) == c.fixture) fixture = &f;
    HalfEdgeMesh mesh = builtFromText(fixture->obj);
    const MeshGroup& g = mesh.groups[0];
    int record = -1;
    for (size_t i = 0; i < g.vertices.size(); ++i)
      if (g.vertices[i].positionIndex == c.position) record = (int)i;
    ASSERT_GE(record, 0);
    EXPECT_EQ(g.vertices[record].valence, c.valence) << c.fixture;
    // The ring: targets of the out-going half-edges of the vertex.
    MeshPoint ring;
    for (const HalfEdge& h : g.halfEdges)
      if (h.origin == record) {
        const MeshPoint& t = mesh.positions[g.vertices[h.target].positionIndex];
        ring = {ring.x + t.x, ring.y + t.y, ring.z + t.z};
      }
    MeshPoint expected = lerp3(mesh.positions[c.position], 1.0f - c.valence * c.beta, ring, c.beta);
    HalfEdgeMesh next = step(mesh);
    // Child 0 of every face starts at the vertex point of the face's first corner.
    for (int f = 0; f < g.faceCorners.size(); ++f) {
      if (g.faceCorners[f][0].vertexIndex != c.position) continue;
      const MeshPoint& got = next.positions[next.groups[0].faceCorners[4 * f][0].vertexIndex];
      EXPECT_NEAR(got.x, expected.x, 1e-6) << c.fixture;
      EXPECT_NEAR(got.y, expected.y, 1e-6) << c.fixture;
      EXPECT_NEAR(got.z, expected.z, 1e-6) << c.fixture;
    }
  }
}

TEST(LoopStep, OneTriangleMakesSixPointsInOrder) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  HalfEdgeMesh next = step(mesh);
  const MeshPoint P[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  ASSERT_EQ(next.positions.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    const MeshPoint &a = P[k], &b = P[(k + 1) % 3], &c = P[(k + 2) % 3];
    MeshPoint edge = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f};
    MeshPoint vertex = lerp3(a, 0.75f, {b.x + c.x, b.y + c.y, b.z + c.z}, 0.125f);
    EXPECT_TRUE(sameBits(next.positions[k], edge)) << k << " " << str(next.positions[k]);
    EXPECT_TRUE(sameBits(next.positions[3 + k], vertex)) << k << " " << str(next.positions[3 + k]);
  }
  // E0..E2 = 0..2, V0..V2 = 3..5; children V0 E0 E2, E0 V1 E1, E0 E1 E2, E2 E1 V2.
  const int32_t expected[4][3] = {{3, 0, 2}, {0, 4, 1}, {0, 1, 2}, {2, 1, 5}};
  const MeshGroup& g = next.groups[0];
  ASSERT_EQ(g.faceCorners.size(), 4);
  ASSERT_EQ(g.faces.size(), 4u);
  ASSERT_EQ(g.halfEdges.size(), 12u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.faces[k].index, k);
    EXPECT_EQ(g.faces[k].edge, kNone);
    for (int u = 0; u < 3; ++u) {
      const FaceCorner& c = g.faceCorners[k][u];
      EXPECT_EQ(c.vertexIndex, expected[k][u]);
      EXPECT_EQ(c.texCoordIndex, expected[k][u]);
      EXPECT_EQ(c.vertexFlag, expected[k][u] < 3);
      EXPECT_FALSE(c.spareFlag);
      EXPECT_EQ(c.spareIndex, 0);
      EXPECT_TRUE(c.texCoordFlag);
    }
  }
  for (const HalfEdge& h : g.halfEdges) {
    EXPECT_EQ(h.origin, kNone);
    EXPECT_TRUE(h.onBoundary);
    EXPECT_EQ(h.edgePointIndex, -999);
  }
  EXPECT_TRUE(g.vertices.empty() && g.faceNormals.empty());
  EXPECT_TRUE(next.texCoords.empty() && next.sourcePath.empty());
}

TEST(LoopStep, InteriorEdgeWeightsAndSharedEdgePoint) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 1\nf 1 2 3\nf 1 3 4\n");
  HalfEdgeMesh next = step(mesh);
  const MeshGroup& g = mesh.groups[0];
  // Edge 3 -> 1 of face 0 (its third half-edge) and 1 -> 3 of face 1.
  EXPECT_EQ(g.halfEdges[2].edgePointIndex, g.halfEdges[3].edgePointIndex);
  EXPECT_FALSE(g.halfEdges[2].edgePointMade || g.halfEdges[3].edgePointMade);
  const int32_t e = g.halfEdges[2].edgePointIndex;
  // 3/8 of (1 1 0) and (0 0 0), 1/8 of (1 0 0) and (0 1 1).
  EXPECT_TRUE(sameBits(next.positions[e], {0.5f, 0.5f, 0.125f})) << str(next.positions[e]);
  // Face 0's child 2 and face 1's child 0 both use it.
  EXPECT_EQ(next.groups[0].faceCorners[2][2].vertexIndex, e);
  EXPECT_EQ(next.groups[0].faceCorners[4][1].vertexIndex, e);
  EXPECT_EQ(next.positions.size(), 9u);  // 5 edges and 4 vertices
}

TEST(LoopStep, OctahedronGives18PointsAnd32Faces) {
  HalfEdgeMesh mesh = builtFromText(octahedronObj());
  HalfEdgeMesh next = step(mesh);
  EXPECT_EQ(next.positions.size(), 18u);
  EXPECT_EQ(next.normals.size(), 18u);  // placeholders keep the lists parallel
  for (const MeshPoint& n : next.normals) EXPECT_TRUE(sameBits(n, {0, 0, 0}));
  EXPECT_EQ(next.groups[0].faceCorners.size(), 32);
  setMeshConsole(nullptr);
  rebuildConnectivity(next);
  setMeshConsole(stdout);
  int valence4 = 0, valence6 = 0;
  for (const MeshVertex& v : next.groups[0].vertices) {
    EXPECT_FALSE(v.onBoundary);
    valence4 += v.valence == 4;
    valence6 += v.valence == 6;
  }
  EXPECT_EQ(valence4, 6);
  EXPECT_EQ(valence6, 12);
}

TEST(LoopStep, GroupsSharingPositionsMakeTheirOwnPoints) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\ng a\nf 1 2 3\ng b\nf 2 4 3\n");
  HalfEdgeMesh next = step(mesh);
  EXPECT_EQ(next.positions.size(), 12u);
  for (const FaceCorner& c : allCorners(next.groups[0].faceCorners)) EXPECT_LT(c.vertexIndex, 6);
  for (const FaceCorner& c : allCorners(next.groups[1].faceCorners)) EXPECT_GE(c.vertexIndex, 6);
  EXPECT_EQ(next.groups[1].name, "b");
}

TEST(LoopStep, NormalsAreCarriedWithThePositionWeights) {
  HalfEdgeMesh mesh = meshFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  mesh.normals = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
  setMeshConsole(nullptr);
  buildConnectivity(mesh);
  HalfEdgeMesh next = subdivide(mesh);
  setMeshConsole(stdout);
  ASSERT_EQ(next.normals.size(), 6u);
  EXPECT_TRUE(sameBits(next.normals[0], {0.5f, 0, 0.5f}));          // E0 between normals 0 and 1
  EXPECT_TRUE(sameBits(next.normals[3], {0.125f, 0.125f, 0.75f}));  // V0
  const MeshPoint& n = next.normals[0];
  EXPECT_GT(std::fabs(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z) - 1.0f), 0.1f);  // not normalised
}

TEST(LoopStep, CoincidentVerticesKeepTheirOwnPoints) {
  // Two equal discs in one group, the second written with -0: the second
  // disc's vertex points have the first's coordinates, but every corner takes
  // the point made for its own vertex.
  const Fixture* fixture = nullptr;
  for (const Fixture& f : fixtureModels())
    if (std::string(f.name) == "equal copies") fixture = &f;
  HalfEdgeMesh mesh = builtFromText(fixture->obj);
  HalfEdgeMesh next = step(mesh);
  const MeshGroup& g = next.groups[0];
  // Face 6 (first of the second disc) makes the centre's point; face 7 uses it again.
  const int32_t made = g.faceCorners[4 * 6][0].vertexIndex;
  const int32_t again = g.faceCorners[4 * 7][0].vertexIndex;
  const int32_t first = g.faceCorners[0][0].vertexIndex;
  EXPECT_NE(made, first);
  EXPECT_EQ(again, made);
  EXPECT_TRUE(next.positions[made].x == next.positions[first].x);
  // Rim vertex 8 (the second disc's copy of vertex 1): made by face 6, used
  // again by face 11; its z is -0 where the first disc's is +0.
  const int32_t rimMade = g.faceCorners[4 * 6 + 1][1].vertexIndex;
  const int32_t rimAgain = g.faceCorners[4 * 11 + 3][2].vertexIndex;
  const int32_t rimFirst = g.faceCorners[1][1].vertexIndex;
  EXPECT_TRUE(std::signbit(next.positions[rimMade].z));
  EXPECT_FALSE(std::signbit(next.positions[rimFirst].z));
  EXPECT_NE(rimMade, rimFirst);
  EXPECT_EQ(rimAgain, rimMade);
}

// Distinct vertices, undirected edges and faces of a group's corner lists.
struct Census {
  int64_t vertices = 0, edges = 0, faces = 0;
  int64_t euler() const { return vertices - edges + faces; }
};

Census census(const HalfEdgeMesh& mesh) {
  std::set<int32_t> vertices;
  std::set<std::pair<int32_t, int32_t>> edges;
  Census c;
  for (const MeshGroup& g : mesh.groups)
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face face = g.faceCorners[f];
      for (int u = 0; u < 3; ++u) {
        const int32_t a = face[u].vertexIndex, b = face[(u + 1) % 3].vertexIndex;
        vertices.insert(a);
        edges.insert({std::min(a, b), std::max(a, b)});
      }
      ++c.faces;
    }
  c.vertices = (int64_t)vertices.size();
  c.edges = (int64_t)edges.size();
  return c;
}

TEST(LoopStep, SplitSeamsKeepTheirTopology) {
  // Models exported with a seam repeat the seam's positions as distinct
  // vertices. Their vertex points coincide, and so do their edge points; both
  // must stay distinct, so that each level has V + E points, 2E + 3F edges and
  // the Euler characteristic of the level before, as every Loop subdivider
  // gives.
  const std::string octahedron = "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n";
  const struct {
    const char* name;
    std::string obj;
    int64_t euler;
  } cases[] = {
      // Vertex 1 split along the seam 5-1-6: one disc.
      {"octahedron cut along a meridian",
       octahedron + "v 1 0 0\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 7 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 7 4 6\n", 1},
      // The equator repeated for the lower half: two discs.
      {"octahedron cut at the equator",
       octahedron + "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\n"
                    "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 9 7 6\nf 8 9 6\nf 10 8 6\nf 7 10 6\n",
       2},
  };
  for (const auto& c : cases) {
    HalfEdgeMesh mesh = builtFromText(c.obj);
    Census before = census(mesh);
    ASSERT_EQ(before.euler(), c.euler) << c.name;
    for (int level = 1; level <= 2; ++level) {
      if (level > 1) {
        setMeshConsole(nullptr);
        rebuildConnectivity(mesh);
        setMeshConsole(stdout);
      }
      HalfEdgeMesh next = step(mesh);
      const Census after = census(next);
      const std::string at = std::string(c.name) + " level " + std::to_string(level);
      EXPECT_EQ((int64_t)next.positions.size(), before.vertices + before.edges) << at;
      EXPECT_EQ(after.vertices, before.vertices + before.edges) << at;
      EXPECT_EQ(after.edges, 2 * before.edges + 3 * before.faces) << at;
      EXPECT_EQ(after.faces, 4 * before.faces) << at;
      EXPECT_EQ(after.euler(), c.euler) << at;
      mesh = std::move(next);
      before = after;
    }
  }
}

TEST(LoopStep, GroupsSharingPositionsKeepTheirPointsApart) {
  // The octahedron's halves in two groups (and an empty one between): the
  // equator's vertex points are equal in both, yet every corner of a group
  // refers to a point made by that group, V + E of them per group.
  const Fixture* fixture = nullptr;
  for (const Fixture& f : fixtureModels())
    if (std::string(f.name) == "groups sharing positions") fixture = &f;
  HalfEdgeMesh mesh = builtFromText(fixture->obj);
  for (int level = 1; level <= 2; ++level) {
    HalfEdgeMesh next = step(mesh);
    int32_t first = 0;
    for (size_t g = 0; g < mesh.groups.size(); ++g) {
      HalfEdgeMesh alone;
      alone.groups.push_back(mesh.groups[g]);
      const Census own = census(alone);
      const int32_t end = first + (int32_t)(own.vertices + own.edges);
      for (const FaceCorner& c : allCorners(next.groups[g].faceCorners)) {
        EXPECT_GE(c.vertexIndex, first) << "level " << level << " group " << g;
        EXPECT_LT(c.vertexIndex, end) << "level " << level << " group " << g;
      }
      first = end;
    }
    EXPECT_EQ(first, (int32_t)next.positions.size()) << level;
    mesh = std::move(next);
    setMeshConsole(nullptr);
    rebuildConnectivity(mesh);
    setMeshConsole(stdout);
  }
}

TEST(LoopStep, PointsEqualToNothingKeepTheirOwnIndex) {
  HalfEdgeMesh mesh = meshFromText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  mesh.positions[0].x = std::numeric_limits<float>::quiet_NaN();
  setMeshConsole(nullptr);
  buildConnectivity(mesh);
  HalfEdgeMesh next = subdivide(mesh);
  rebuildConnectivity(next);
  HalfEdgeMesh third = subdivide(next);
  setMeshConsole(stdout);
  for (const HalfEdgeMesh* m : {&next, &third})
    for (const FaceCorner& c : allCorners(m->groups[0].faceCorners)) {
      EXPECT_GE(c.vertexIndex, 0);
      EXPECT_LT(c.vertexIndex, (int32_t)m->positions.size());
    }
  // Vertex 1's point is made by face 0 and used again by face 1.
  EXPECT_EQ(next.groups[0].faceCorners[0][0].vertexIndex, next.groups[0].faceCorners[4][0].vertexIndex);
}

TEST(LoopStep, MarksAreClearedAndEdgePointIndicesKept) {
  HalfEdgeMesh mesh = builtFromText(octahedronObj());
  HalfEdgeMesh first = step(mesh);
  for (const HalfEdge& h : mesh.groups[0].halfEdges) {
    EXPECT_FALSE(h.edgePointMade);
    EXPECT_GE(h.edgePointIndex, 0);
  }
  for (const MeshVertex& v : mesh.groups[0].vertices) EXPECT_FALSE(v.pointMade);
  HalfEdgeMesh second = step(mesh);  // the same input again gives the same step
  EXPECT_EQ(meshDifference(first, second), "");
}

TEST(LoopStep, ThreadCountDefaultsToTheCoresTheProcessMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  setSubdivisionThreads(0);
  EXPECT_EQ(subdivisionThreads(), 1);
  setSubdivisionThreads(3);
  EXPECT_EQ(subdivisionThreads(), 3);
  setSubdivisionThreads(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(subdivisionThreads(), CPU_COUNT(&saved));
}

// Every range of `ranges` run once by runRanges, `times` times over.
bool everyRangeRunsOnce(size_t ranges, int times) {
  std::vector<int64_t> starts(ranges + 1);
  for (size_t i = 0; i <= ranges; ++i) starts[i] = (int64_t)i;
  for (int time = 0; time < times; ++time) {
    std::vector<std::atomic<int>> runs(ranges);
    meshdetail::runRanges(starts, [&](size_t r) { runs[r].fetch_add(1); });
    for (const std::atomic<int>& n : runs)
      if (n.load() != 1) return false;
  }
  return true;
}

// The threads that run the ranges are kept between calls: each call still
// runs every range once, whatever the thread count, from inside a range, after
// a failed range, and in a process forked from one that has the threads.
TEST(Ranges, EveryRangeRunsOnceAcrossCallsNestingFailuresAndForks) {
  for (int threads : {1, 2, 4, 7, 3}) {
    setSubdivisionThreads(threads);
    EXPECT_TRUE(everyRangeRunsOnce(1, 5)) << threads;
    EXPECT_TRUE(everyRangeRunsOnce(64, 200)) << threads;
  }
  setSubdivisionThreads(4);
  std::atomic<int> inner{0};
  const std::vector<int64_t> four = {0, 1, 2, 3, 4};
  meshdetail::runRanges(four, [&](size_t) {
    if (everyRangeRunsOnce(16, 3)) inner.fetch_add(1);
  });
  EXPECT_EQ(inner.load(), 4);

  EXPECT_THROW(meshdetail::runRanges(four,
                                     [&](size_t r) {
                                       if (r == 2) throw std::runtime_error("range 2");
                                     }),
               std::runtime_error);
  EXPECT_TRUE(everyRangeRunsOnce(64, 20));

  const BoundedRun child = runBounded([] {
    if (!everyRangeRunsOnce(64, 20)) printf("a range ran other than once\n");
  });
  EXPECT_TRUE(child.finished);
  EXPECT_EQ(child.exitStatus, 0);
  EXPECT_EQ(child.output, "");
  setSubdivisionThreads(0);
}

// Faulting pages in ahead of a pass keeps what they hold: pages in use,
// fresh ones (zero) and a mix of both in one mapping, with unaligned ends.
TEST(Ranges, PrefaultKeepsWhatThePagesHold) {
  setSubdivisionThreads(4);
  const size_t size = 16 << 20, page = 4096;
  char* mapped = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(mapped, MAP_FAILED);
  for (size_t i = 0; i < size; i += 3 * page) mapped[i] = (char)(1 + i / page);  // every third page in use
  meshdetail::prefault(mapped + 5, size - 10);
  size_t differing = 0;
  for (size_t i = 0; i < size; ++i) differing += mapped[i] != (i % (3 * page) == 0 ? (char)(1 + i / page) : 0);
  EXPECT_EQ(differing, 0u);
  std::vector<int> used(1 << 20);
  for (size_t i = 0; i < used.size(); ++i) used[i] = (int)(i * 7);
  meshdetail::prefault(used.data(), used.size() * sizeof(int));
  differing = 0;
  for (size_t i = 0; i < used.size(); ++i) differing += used[i] != (int)(i * 7);
  EXPECT_EQ(differing, 0u);
  munmap(mapped, size);
  setSubdivisionThreads(0);
}

TEST(LoopStepDeathTest, AFaceWalkOfFourEdgesEndsTheProcess) {
  HalfEdgeMesh mesh = builtFromText("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n");
  mesh.groups[0].halfEdges[2].next = 3;
  EXPECT_EXIT(
      {
        setMeshConsole(stderr);
        subdivide(mesh);
      },
      ::testing::ExitedWithCode(1), "Face cannot have more than three edges!!");
}

}  // namespace
