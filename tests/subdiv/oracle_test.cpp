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

std::string randomObj(std::mt19937& rng);

// A copy with every field, including those a copy leaves out.
HalfEdgeMesh exactCopy(const HalfEdgeMesh& m) {
  HalfEdgeMesh c = m;
  c.subdivisionLevel = m.subdivisionLevel;
  c.farthestPoint = m.farthestPoint;
  c.texCoords = m.texCoords;
  c.sourcePath = m.sourcePath;
  for (size_t g = 0; g < m.groups.size(); ++g) c.groups[g].faceNormals = m.groups[g].faceNormals;
  return c;
}

// The demo's combined step on `a` against rebuildConnectivity + subdivide on
// a copy: same lines, same result (returned).
HalfEdgeMesh compareCombinedStepOnce(HalfEdgeMesh& a, const std::string& at, StepTwins* twins = nullptr) {
  HalfEdgeMesh b = exactCopy(a), nextA, nextB;
  std::string combinedText, separateText;
  {
    ConsoleCapture console;
    nextA = rebuildAndSubdivide(a, twins, twins);
    combinedText = console.text();
  }
  {
    ConsoleCapture console;
    rebuildConnectivity(b);
    nextB = subdivide(b);
    separateText = console.text();
  }
  EXPECT_EQ(withoutNumbers(combinedText), withoutNumbers(separateText)) << at;
  EXPECT_EQ(meshDifference(nextA, nextB), "") << at;
  return nextA;
}

// From the first subdivided level on, `levels` combined steps, each leaving
// its input's records as they were; with and without the twins each step
// leaves for the next.
void compareCombinedStep(const HalfEdgeMesh& built, const std::string& name, int levels) {
  for (bool withTwins : {false, true}) {
    HalfEdgeMesh a = exactCopy(built);
    StepTwins twins;
    setMeshConsole(nullptr);
    a = subdivide(a, &twins);
    setMeshConsole(stdout);
    for (int level = 2; level <= levels + 1; ++level) {
      const HalfEdgeMesh before = exactCopy(a);
      const std::string at = name + " level " + std::to_string(level) + (withTwins ? " with twins" : "");
      HalfEdgeMesh next = compareCombinedStepOnce(a, at, withTwins ? &twins : nullptr);
      EXPECT_EQ(meshDifference(a, before), "") << at << ": the input's records changed";
      a = std::move(next);
    }
  }
}

TEST(Oracle, CombinedStepAgreesWithRebuildThenSubdivide) {
  for (const Fixture& f : fixtureModels())
    for (bool withNormals : {false, true}) {
      HalfEdgeMesh m = builtFromText(f.obj);
      if (withNormals) {
        setMeshConsole(nullptr);
        computeVertexNormals(m);
        setMeshConsole(stdout);
      }
      compareCombinedStep(m, f.name, 2);
    }
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    const std::string obj = randomObj(rng);
    compareCombinedStep(builtFromText(obj), "random " + std::to_string(i) + ":\n" + obj, 1);
  }
  HalfEdgeMesh withNaN = builtFromText(octahedronObj());
  withNaN.positions[2].y = std::numeric_limits<float>::quiet_NaN();
  compareCombinedStep(withNaN, "octahedron with a NaN", 1);
}

TEST(Oracle, AVertexWithTwoRingsKeepsItsWalkedValence) {
  // A tetrahedron and a square pyramid touching at one vertex: its walk sees
  // a ring of three or of four, whichever holds its edge. The combined steps
  // with twins take the valences of the other vertices from the ring sizes
  // they hand on; this one must be walked at every level, as the separate
  // calls walk it. Both orders of the two shells put its edge in each ring.
  const std::string tetrahedron = "f 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n";
  const std::string pyramid = "f 1 5 6\nf 1 6 7\nf 1 7 8\nf 1 8 5\nf 5 8 7\nf 5 7 6\n";
  const std::string positions = "v 1 1 1\nv 1 -1 -1\nv -1 1 -1\nv -1 -1 1\nv 0 0 3\nv 2 0 3\nv 2 2 3\nv 0 2 3\n";
  for (const std::string& faces : {tetrahedron + pyramid, pyramid + tetrahedron})
    compareCombinedStep(builtFromText(positions + faces), "touching shells:\n" + faces, 3);
}

TEST(Oracle, CombinedStepTakesTheRecordsWhenAFaceCannotBeLinked) {
  // A corner past the positions, a face of two corners, and a group with face
  // records but no corners: the two calls run, with their messages.
  for (int broken = 0; broken < 3; ++broken) {
    HalfEdgeMesh a = builtFromText(octahedronObj());
    setMeshConsole(nullptr);
    a = subdivide(a);
    setMeshConsole(stdout);
    FaceCornerList& list = a.groups[0].faceCorners;
    if (broken == 0) list.childPoints[7] = 1000;
    if (broken == 1) {
      // Adding a face writes the step's corners out whole first.
      FaceCorner two[2] = {list[0][0], list[0][1]};
      list.addFace(two, 2);
    }
    if (broken == 2) {
      // Linked records of the first level, positions within the second's.
      const HalfEdgeMesh level0 = builtFromText(octahedronObj());
      a.groups.emplace_back("records only");
      a.groups.back().faces = level0.groups[0].faces;
      a.groups.back().halfEdges = level0.groups[0].halfEdges;
      a.groups.back().vertices = level0.groups[0].vertices;
    }
    compareCombinedStepOnce(a, "broken " + std::to_string(broken));
  }
}

// The octahedron's level 2 by two combined steps, with the parent twins the
// second one left.
HalfEdgeMesh octahedronLevel2(StepTwins& twins) {
  HalfEdgeMesh m = builtFromText(octahedronObj());
  setMeshConsole(nullptr);
  m = subdivide(m, &twins);
  m = rebuildAndSubdivide(m, &twins, &twins);
  setMeshConsole(stdout);
  return m;
}

TEST(Oracle, TwinsLeftByAStepGiveWayToChangedCorners) {
  // Two combined steps leave the octahedron's level 2 with its parent twins;
  // then the corners change (a face turned around, so that two half-edges
  // run the same way; a face moved to another vertex) or the face starts do,
  // and the rebuild must pair by rule, as the reference does.
  for (int change = 0; change < 3; ++change) {
    StepTwins twins;
    HalfEdgeMesh a = octahedronLevel2(twins);
    ASSERT_EQ(twins.groups.size(), 1u);
    ASSERT_EQ(twins.groups[0].size(), 3u * 32);
    FaceCornerList& list = a.groups[0].faceCorners;
    list.makeWhole();
    if (change == 0) std::swap(list.corners[7], list.corners[8]);
    if (change == 1) list.corners[7].vertexIndex = list.corners[0].vertexIndex;
    if (change == 2) {
      // Same corners, one face starting one corner later: its corners are
      // read from 3f+1 on, which the step's layout does not give.
      FaceCorner extra = list.corners[0];
      list.corners.push_back(extra);
      list.faceStart.back() += 1;
    }
    HalfEdgeMesh b = exactCopy(a);
    both(
        a, b, "change " + std::to_string(change), [&](HalfEdgeMesh& m) { rebuildConnectivity(m, twins); },
        [](HalfEdgeMesh& m) { literal::rebuildConnectivity(m); });
  }
}

TEST(Oracle, StepPointsOrTwinsChangedByHandGiveWay) {
  // The step's own corner points changed while the twins it left are handed
  // on: a corner moved to another point of its face (the corners naming one
  // point no longer agree), the first edge points of two faces swapped in
  // all their corners (only the twins across faces no longer run between the
  // same points), a point past the positions; or one of the twins handed on
  // changed (twins are checked once per pair only where they point at each
  // other). On one thread (one sweep over the children) and on several, the
  // rebuild gives what the reference gives and the combined step what the
  // two calls give.
  for (int threads : {1, 3})
    for (int change = 0; change < 4; ++change) {
      setSubdivisionThreads(threads);
      StepTwins twins;
      HalfEdgeMesh a = octahedronLevel2(twins);
      GrowableArray<int32_t>& points = a.groups[0].faceCorners.childPoints;
      ASSERT_EQ(points.size(), 3u * 128);
      if (change == 0) points[12 * 31 + 3] = points[12 * 31 + 4];  // in the last face, whose vertex edges stand
      if (change == 1)
        for (int slot : {1, 3, 6}) std::swap(points[slot], points[12 * 5 + slot]);  // both faces' E0, whole
      if (change == 2) points[7] = 100000;
      if (change == 3) {
        // One twin pointing one way only at a later half-edge of another edge.
        GrowableArray<int32_t>& parentTwins = twins.groups[0];
        ASSERT_NE(parentTwins[0], 31);
        ASSERT_NE(parentTwins[31], 0);
        parentTwins[0] = 31;
      }
      const std::string at = "change " + std::to_string(change) + " on " + std::to_string(threads) + " threads";
      HalfEdgeMesh combined = exactCopy(a);
      StepTwins combinedTwins = twins;
      compareCombinedStepOnce(combined, at + ", combined step", &combinedTwins);
      if (change == 2) continue;  // the reference takes no corner past the positions
      HalfEdgeMesh b = exactCopy(a);
      both(
          a, b, at, [&](HalfEdgeMesh& m) { rebuildConnectivity(m, twins); },
          [](HalfEdgeMesh& m) { literal::rebuildConnectivity(m); });
    }
  setSubdivisionThreads(0);
}

TEST(Oracle, HandMadeTwinsAgreeThroughAStepAndItsRebuild) {
  // Twins changed by hand before a step: one pointing elsewhere one way only,
  // two swapped one way, one half-edge its own twin, two pairs crossed both
  // ways (twins that point back but do not run between the same vertices).
  for (int change = 0; change < 4; ++change) {
    HalfEdgeMesh a = builtFromText(octahedronObj()), b = builtFromText(octahedronObj());
    for (HalfEdgeMesh* m : {&a, &b}) {
      GrowableArray<HalfEdge>& he = m->groups[0].halfEdges;
      if (change == 0) he[0].twin = he[4].twin;
      if (change == 1) std::swap(he[0].twin, he[1].twin);
      if (change == 2) he[5].twin = 5;
      if (change == 3) {
        const int32_t t0 = he[0].twin, t1 = he[1].twin;
        he[0].twin = t1;
        he[t1].twin = 0;
        he[1].twin = t0;
        he[t0].twin = 1;
      }
    }
    HalfEdgeMesh nextA, nextB;
    const std::string at = "twins changed " + std::to_string(change);
    both(
        a, b, at, [&](HalfEdgeMesh& m) { nextA = subdivide(m); },
        [&](HalfEdgeMesh& m) { nextB = literal::subdivide(m); });
    both(
        nextA, nextB, at + " rebuild", [](HalfEdgeMesh& m) { rebuildConnectivity(m); },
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

namespace {

// A level of `faces` or more faces: the octahedron refined, or an open grid
// of n x n squares, each with normals.
HalfEdgeMesh largeLevel(bool open) {
  std::string obj;
  if (open) {
    const int n = 128;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        obj += "v " + std::to_string(i) + " " + std::to_string(j) + " " + std::to_string((i * j) % 7) + "\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
        obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
        obj += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
      }
  } else {
    obj = octahedronObj();
  }
  HalfEdgeMesh m = builtFromText(obj);
  setMeshConsole(nullptr);
  computeVertexNormals(m);
  while (m.groups[0].faceCorners.size() < 32768) {
    m = rebuildAndSubdivide(m);
    rebuildConnectivity(m);
  }
  setMeshConsole(stdout);
  return m;
}

template <typename T>
bool sameLists(const std::vector<GrowableArray<T>>& a, const std::vector<GrowableArray<T>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!std::equal(a[i].begin(), a[i].end(), b[i].begin(), b[i].end())) return false;
  return true;
}
bool sameTwins(const StepTwins& a, const StepTwins& b) {
  return sameLists(a.groups, b.groups) && sameLists(a.ringSizes, b.ringSizes);
}

TEST(Oracle, EveryThreadCountGivesTheSameBits) {
  // Levels of 32,768 faces or more, split into ranges of their own threads:
  // the step from records, the combined step (with and without the twins
  // left by the step before) and the rebuild agree with one thread, and the
  // step with the rule form, at both levels. So does the rebuild of a level
  // whose corners were changed by hand, which the record table's ranges
  // cannot take: a far point swapped into the first face, or a corner of a
  // middle face past the positions.
  for (bool open : {false, true}) {
    const HalfEdgeMesh level = largeLevel(open);
    const std::string name = open ? "grid" : "sphere";
    setMeshConsole(nullptr);
    HalfEdgeMesh ruleInput = exactCopy(level);
    const HalfEdgeMesh byRule = literal::subdivide(ruleInput);
    HalfEdgeMesh reference[4];
    StepTwins referenceTwins[2];
    for (int threads : {1, 2, 5}) {
      setSubdivisionThreads(threads);
      const std::string at = name + " with " + std::to_string(threads) + " threads";
      HalfEdgeMesh records = exactCopy(level);
      StepTwins twins, twinsAgain;
      HalfEdgeMesh first = subdivide(records, &twins);
      HalfEdgeMesh combined = rebuildAndSubdivide(first, &twins, &twinsAgain);
      HalfEdgeMesh rebuilt = exactCopy(first);
      rebuildConnectivity(rebuilt, twins);
      HalfEdgeMesh changed = exactCopy(first);
      GrowableArray<int32_t>& points = changed.groups[0].faceCorners.childPoints;
      std::swap(points[1], points[points.size() - 2]);
      rebuildConnectivity(changed, twins);
      HalfEdgeMesh stray = exactCopy(first);
      GrowableArray<int32_t>& strayPoints = stray.groups[0].faceCorners.childPoints;
      strayPoints[12 * (strayPoints.size() / 24) + 4] = (int32_t)stray.positions.size() + 5;
      rebuildConnectivity(stray, twins);
      if (threads == 1) {
        reference[0] = exactCopy(first);
        reference[1] = exactCopy(combined);
        reference[2] = exactCopy(changed);
        reference[3] = exactCopy(stray);
        referenceTwins[0] = twins;
        referenceTwins[1] = twinsAgain;
        EXPECT_EQ(meshDifference(first, byRule), "") << at;
        EXPECT_FALSE(twins.groups[0].empty()) << at;
        // The combined step's level has over 65,536 vertices: its vertex
        // points are made with its edge points, and must match the rule too.
        HalfEdgeMesh ruleNext = exactCopy(rebuilt);
        EXPECT_EQ(meshDifference(combined, literal::subdivide(ruleNext)), "") << at << ", the level after";
      }
      EXPECT_EQ(meshDifference(first, reference[0]), "") << at;
      EXPECT_EQ(meshDifference(combined, reference[1]), "") << at;
      EXPECT_EQ(meshDifference(changed, reference[2]), "") << at << ", corners changed";
      EXPECT_EQ(meshDifference(stray, reference[3]), "") << at << ", a corner past the positions";
      EXPECT_TRUE(sameTwins(twins, referenceTwins[0])) << at;
      EXPECT_TRUE(sameTwins(twinsAgain, referenceTwins[1])) << at;
      HalfEdgeMesh byRuleRebuild = exactCopy(first);
      rebuildConnectivity(byRuleRebuild);
      EXPECT_EQ(meshDifference(rebuilt, byRuleRebuild), "") << at;
    }
    setSubdivisionThreads(0);
    setMeshConsole(stdout);
  }
}

}  // namespace

namespace {

TEST(Oracle, ATwinPointingOneWayAtAPairGetsItsRingsWalked) {
  // Three faces on one edge: the rule pairs the first two, the third is left
  // on the boundary. Its twin is then pointed by hand at the second, and its
  // children made to share that edge's point, so that every derived twin runs
  // between the right points but the third does not point back. Without ring
  // sizes handed on, the rings around the shared edge point are walked: the
  // step's own corners give what the same corners written out whole give
  // (which walk every ring), on one thread and on several.
  for (int threads : {1, 3}) {
    setSubdivisionThreads(threads);
    HalfEdgeMesh compact = builtFromText("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\nf 1 2 5\n");
    StepTwins twins;
    setMeshConsole(nullptr);
    compact = subdivide(compact, &twins);
    ASSERT_EQ(twins.groups[0].size(), 9u);
    ASSERT_TRUE(twins.ringSizes[0].empty());
    ASSERT_EQ(twins.groups[0][0], 3);
    ASSERT_EQ(twins.groups[0][6], kNone);
    twins.groups[0][6] = 3;
    GrowableArray<int32_t>& points = compact.groups[0].faceCorners.childPoints;
    for (int slot : {1, 3, 6}) points[12 * 2 + slot] = points[12 * 1 + slot];  // face 2's first edge point
    HalfEdgeMesh whole = exactCopy(compact);
    whole.groups[0].faceCorners.makeWhole();
    HalfEdgeMesh compactStep = exactCopy(compact), wholeStep = exactCopy(whole);
    rebuildConnectivity(compact, twins);
    rebuildConnectivity(whole, twins);
    StepTwins compactLeft, wholeLeft;
    const HalfEdgeMesh compactNext = rebuildAndSubdivide(compactStep, &twins, &compactLeft);
    const HalfEdgeMesh wholeNext = rebuildAndSubdivide(wholeStep, &twins, &wholeLeft);
    setMeshConsole(stdout);
    const std::string at = "on " + std::to_string(threads) + " threads";
    EXPECT_EQ(meshDifference(compact, whole), "") << at;
    EXPECT_EQ(meshDifference(compactNext, wholeNext), "") << at;
    EXPECT_TRUE(sameTwins(compactLeft, wholeLeft)) << at;
  }
  setSubdivisionThreads(0);
}

TEST(Oracle, CombinedStepThatReleasesItsInputGivesTheSameResult) {
  for (const Fixture& f : fixtureModels()) {
    HalfEdgeMesh built = builtFromText(f.obj);
    StepTwins twins;
    setMeshConsole(nullptr);
    HalfEdgeMesh level = subdivide(built, &twins);
    HalfEdgeMesh kept = exactCopy(level), released = exactCopy(level);
    StepTwins keptTwins, releasedTwins;
    std::string keptText, releasedText;
    setMeshConsole(stdout);
    HalfEdgeMesh a, b;
    {
      ConsoleCapture console;
      a = rebuildAndSubdivide(kept, &twins, &keptTwins, false);
      keptText = console.text();
    }
    {
      ConsoleCapture console;
      b = rebuildAndSubdivide(released, &twins, &releasedTwins, true);
      releasedText = console.text();
    }
    EXPECT_EQ(withoutNumbers(keptText), withoutNumbers(releasedText)) << f.name;
    EXPECT_EQ(meshDifference(a, b), "") << f.name;
    EXPECT_TRUE(sameTwins(keptTwins, releasedTwins)) << f.name;
    EXPECT_EQ(meshDifference(kept, level), "") << f.name << ": kept input changed";
    ASSERT_EQ(released.groups.size(), level.groups.size()) << f.name;
    for (const MeshGroup& g : released.groups) EXPECT_TRUE(g.faceCorners.empty() && g.halfEdges.empty()) << f.name;
    EXPECT_EQ(released.positions.size(), level.positions.size()) << f.name;
  }
}

}  // namespace
