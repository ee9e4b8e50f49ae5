#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/world_shell.h"
#include "metaball/metaball_reference.h"
#include "metaball_test_util.h"

namespace {

const int kN = MetaballField::kAxisPoints;
const float kSpacing = 2.0f / MetaballField::kResolution;

class MetaballFieldTest : public ::testing::Test {
 protected:
  void SetUp() override { resetMetaballWorld(); }
  MetaballField& field() { return MetaballField::instance(); }
};

size_t gridIndex(int i, int j, int k) { return ((size_t)i * kN + j) * kN + k; }

// The field exactly as defined, one grid point at a time, on a copy of the grid.
std::vector<MetaballGridPoint> plainField(const MetaballField& f) {
  std::vector<MetaballGridPoint> grid = f.gridPoints;
  referenceEvaluateField(grid, f.elements, World::instance().system(1));
  return grid;
}

// First grid point whose value or normal differs in any bit, or -1.
long firstBitDifference(const std::vector<MetaballGridPoint>& a, const std::vector<MetaballGridPoint>& b) {
  for (size_t n = 0; n < a.size(); ++n)
    if (memcmp(&a[n].value, &b[n].value, 4 * sizeof(float)) != 0) return (long)n;
  return -1;
}

float length3(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Welds positions closer than eps; returns one id per vertex.
std::vector<int> weld(const std::vector<SurfaceVertex>& v, float eps) {
  std::vector<int> id(v.size(), -1);
  int next = 0;
  for (size_t a = 0; a < v.size(); ++a) {
    if (id[a] >= 0) continue;
    id[a] = next;
    for (size_t b = a + 1; b < v.size(); ++b)
      if (id[b] < 0 && std::fabs(v[a].p[0] - v[b].p[0]) < eps && std::fabs(v[a].p[1] - v[b].p[1]) < eps &&
          std::fabs(v[a].p[2] - v[b].p[2]) < eps)
        id[b] = next;
    ++next;
  }
  return id;
}

// Closed and consistently oriented: every directed edge is matched by exactly
// one edge running the other way, and no edge is used twice in one direction.
// Triangles that collapse on welding are left out: where the surface passes
// (almost) through a grid point, several edge vertices meet there.
void expectClosedAndConsistent(const std::vector<SurfaceVertex>& v) {
  std::vector<int> id = weld(v, 1e-5f);
  std::map<std::pair<int, int>, int> directed;
  for (size_t t = 0; t + 2 < v.size(); t += 3) {
    int a = id[t], b = id[t + 1], c = id[t + 2];
    if (a == b || b == c || c == a) continue;
    ++directed[{a, b}];
    ++directed[{b, c}];
    ++directed[{c, a}];
  }
  int open = 0, doubled = 0;
  for (const auto& [edge, count] : directed) {
    if (count != 1) ++doubled;
    auto back = directed.find({edge.second, edge.first});
    if (back == directed.end() || back->second != 1) ++open;
  }
  EXPECT_EQ(open, 0) << "edges without an opposite partner";
  EXPECT_EQ(doubled, 0) << "edges used twice in the same direction";
}

TEST_F(MetaballFieldTest, ConstructionBuildsGridCellsAndSettings) {
  ControlPanel::instance().metaballThreshold = 1.3f;
  MetaballField f = fieldWithPanelThreshold();
  EXPECT_EQ(f.gridPointCount, 31 * 31 * 31);
  ASSERT_EQ(f.gridPoints.size(), (size_t)f.gridPointCount);
  EXPECT_EQ(f.cellCount, 30 * 30 * 30);
  ASSERT_EQ(f.cells.size(), (size_t)f.cellCount);
  EXPECT_FLOAT_EQ(f.threshold, 1.3f);
  EXPECT_EQ(f.selectedElement, 0);
  EXPECT_FALSE(f.useArcBall);
  EXPECT_EQ(f.triangleCount, 0);
  EXPECT_TRUE(f.elements.empty());

  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j)
      for (int k = 0; k < kN; ++k) {
        const MetaballGridPoint& g = f.gridPoints[gridIndex(i, j, k)];
        ASSERT_NEAR(g.x, 2.0 * i / 30 - 1, 1e-7);
        ASSERT_NEAR(g.y, 2.0 * j / 30 - 1, 1e-7);
        ASSERT_NEAR(g.z, 2.0 * k / 30 - 1, 1e-7);
        ASSERT_EQ(g.value, 0.0f);
        ASSERT_EQ(g.nx, 1.0f);
        ASSERT_EQ(g.ny, 0.0f);
        ASSERT_EQ(g.nz, 0.0f);
      }

  // Corner b of cell (i, j, k): published numbering with its first axis on k.
  const int corner[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
  const int probe[][3] = {{0, 0, 0}, {29, 29, 29}, {3, 17, 8}, {0, 29, 1}};
  for (const auto& c : probe) {
    const MetaballCell& cell = f.cells[((size_t)c[0] * 30 + c[1]) * 30 + c[2]];
    for (int b = 0; b < 8; ++b)
      EXPECT_EQ(cell.corners[b], (int)gridIndex(c[0] + corner[b][0], c[1] + corner[b][1], c[2] + corner[b][2]))
          << "cell " << c[0] << "," << c[1] << "," << c[2] << " corner " << b;
  }
}

TEST_F(MetaballFieldTest, AddElementPrintsAndAppends) {
  testing::internal::CaptureStdout();
  field().addElement(0.25f, -0.5f, 0.02f, 1, 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Ball At: 0.250000 -0.500000\n");
  ASSERT_EQ(field().elements.size(), 1u);
  const MetaballElement& e = field().elements[0];
  EXPECT_EQ(e.x, 0.25f);
  EXPECT_EQ(e.y, -0.5f);
  EXPECT_EQ(e.z, 0.0f);
  EXPECT_EQ(e.size, 0.02f);
  EXPECT_EQ(e.fixed, 1);
  EXPECT_EQ(e.particleIndex, 7);
}

TEST_F(MetaballFieldTest, FieldValueAndNormalFollowTheParticle) {
  addMetaball(0.0f, 0.0f, 0.01f);
  // The particle moved since the element was made: the field follows it.
  World::instance().system(1).particles[0].x = 0.2f;
  field().evaluateField(World::instance().system(1));
  EXPECT_EQ(field().elements[0].x, 0.2f);

  const MetaballGridPoint& g = field().gridPoints[gridIndex(25, 15, 18)];  // (2/3, 0, 0.2)
  const double dx = g.x - 0.2, dz = g.z, r2 = dx * dx + dz * dz;
  EXPECT_NEAR(g.value, 0.01 / r2, 1e-5);
  EXPECT_NEAR(g.nx, 0.01 * dx / (r2 * r2), 1e-4);
  EXPECT_EQ(g.ny, 0.0f);
  EXPECT_NEAR(g.nz, 0.01 * dz / (r2 * r2), 1e-4);
  EXPECT_GT(g.nx, 0.0f);  // away from the centre
}

TEST_F(MetaballFieldTest, GridPointOnACentreGetsSizeOverTenThousandth) {
  addMetaball(0.0f, 0.0f, 0.01f);
  field().evaluateField(World::instance().system(1));
  const MetaballGridPoint& g = field().gridPoints[gridIndex(15, 15, 15)];
  EXPECT_EQ(g.value, 0.01f / 0.0001f);
  EXPECT_EQ(g.nx, 0.0f);
  EXPECT_EQ(g.ny, 0.0f);
  EXPECT_EQ(g.nz, 0.0f);
}

TEST_F(MetaballFieldTest, SingleElementGivesClosedSymmetricSphere) {
  addMetaball(0.0f, 0.0f, 0.01f);
  field().evaluateField(World::instance().system(1));
  std::vector<SurfaceVertex> v = polygoniseToList(field(), 0.75f);
  ASSERT_GT(field().triangleCount, 0);
  ASSERT_EQ(v.size(), 3u * field().triangleCount);

  const float radius = std::sqrt(0.01f / 0.75f);  // 0.1155
  for (const SurfaceVertex& p : v) {
    const float r = length3(p.p);
    ASSERT_GT(r, radius - kSpacing / 2) << "vertex too close to the centre";
    ASSERT_LT(r, radius + kSpacing / 2) << "vertex too far from the centre";
  }
  expectClosedAndConsistent(v);

  // Mirror images under x -> -x and y -> -y are vertices of the surface too.
  for (int axis = 0; axis < 2; ++axis)
    for (const SurfaceVertex& p : v) {
      bool found = false;
      for (const SurfaceVertex& q : v)
        if (std::fabs(q.p[axis] + p.p[axis]) < 1e-5f && std::fabs(q.p[1 - axis] - p.p[1 - axis]) < 1e-5f &&
            std::fabs(q.p[2] - p.p[2]) < 1e-5f) {
          found = true;
          break;
        }
      ASSERT_TRUE(found) << "no mirror image across axis " << axis << " of (" << p.p[0] << ", " << p.p[1] << ", "
                         << p.p[2] << ")";
    }
}

TEST_F(MetaballFieldTest, NoElementsDrawNothingForAnyThreshold) {
  field().evaluateField(World::instance().system(1));
  for (float t : {0.75f, 1e-6f, 0.0f, -1.0f}) {
    EXPECT_TRUE(polygoniseToList(field(), t).empty()) << "threshold " << t;
    EXPECT_EQ(field().triangleCount, 0) << "threshold " << t;
  }
}

TEST_F(MetaballFieldTest, FlushRemovesElementsAndKeepsGridAndThreshold) {
  addMetaball(0.1f, 0.2f, 0.01f);
  addMetaball(-0.3f, 0.0f, 0.02f);
  field().threshold = 0.95f;
  field().evaluateField(World::instance().system(1));
  std::vector<MetaballGridPoint> before = field().gridPoints;

  ControlPanel::instance().onControl(4);
  EXPECT_TRUE(field().elements.empty());
  EXPECT_EQ(World::instance().system(1).particleCount(), 0);
  EXPECT_EQ(field().threshold, 0.95f);
  ASSERT_EQ(field().gridPoints.size(), before.size());
  for (size_t n = 0; n < before.size(); ++n)
    ASSERT_TRUE(field().gridPoints[n].x == before[n].x && field().gridPoints[n].y == before[n].y &&
                field().gridPoints[n].z == before[n].z);
  EXPECT_EQ(field().cells.size(), 27000u);

  field().evaluateField(World::instance().system(1));
  EXPECT_TRUE(polygoniseToList(field(), field().threshold).empty());
}

TEST_F(MetaballFieldTest, ElementWithoutItsParticleIsSkipped) {
  addMetaball(0.3f, -0.2f, 0.01f);
  std::vector<MetaballGridPoint> alone;
  field().evaluateField(World::instance().system(1));
  alone = field().gridPoints;

  field().elements.push_back(MetaballElement{0.0f, 0.0f, 0.0f, 0.05f, 0, 1});   // one past the end
  field().elements.push_back(MetaballElement{0.0f, 0.0f, 0.0f, 0.05f, 0, -1});  // no particle
  field().elements.push_back(MetaballElement{0.0f, 0.0f, 0.0f, 0.05f, 0, 1 << 30});
  field().evaluateField(World::instance().system(1));
  EXPECT_EQ(firstBitDifference(field().gridPoints, alone), -1);
}

// The fast evaluation must match the plain loop bit for bit, on the real grid
// and on grids where its shortcuts do not apply.
TEST_F(MetaballFieldTest, FastEvaluationIsBitEqualToPlainLoop) {
  enum GridKind { kRealGrid, kUnmirroredGrid, kOffLatticeGrid, kElementOffPlane, kOverflowingSizes };
  struct Case {
    const char* name;
    GridKind grid;
    int elements;
    unsigned seed;
  };
  const Case cases[] = {
      {"one element", kRealGrid, 1, 1u},
      {"three elements", kRealGrid, 3, 2u},
      {"17 elements", kRealGrid, 17, 3u},
      {"64 elements", kRealGrid, 64, 4u},
      {"unmirrored z", kUnmirroredGrid, 9, 5u},
      {"off-lattice point", kOffLatticeGrid, 9, 6u},
      {"element off z = 0", kElementOffPlane, 9, 7u},
      {"sizes whose terms overflow", kOverflowingSizes, 9, 8u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetMetaballWorld();
    MetaballField& f = field();
    if (c.grid == kUnmirroredGrid) {
      // 2k/R - 1 rounds twice and is not an exact mirror about 0.
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j)
          for (int k = 0; k < kN; ++k) f.gridPoints[gridIndex(i, j, k)].z = 2.0f * k / 30 - 1.0f;
      f.buildFastPlan();
    } else if (c.grid == kOffLatticeGrid) {
      f.gridPoints[gridIndex(4, 5, 6)].x += 1e-3f;
      f.buildFastPlan();
    }
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<float> pos(-1.2f, 1.2f), size(-0.005f, 0.05f);
    std::uniform_int_distribution<int> axis(0, kN - 1), pick(0, 3);
    std::vector<bool> onGridPoint;
    for (int e = 0; e < c.elements; ++e) {
      float x = pos(rng), y = pos(rng), s = size(rng);
      onGridPoint.push_back(pick(rng) == 0 || e == 0);
      if (onGridPoint.back()) {  // right on a grid point: the r^2 = 0 rule
        x = f.gridPoints[gridIndex(axis(rng), 0, 0)].x;
        y = f.gridPoints[gridIndex(0, axis(rng), 0)].y;
      }
      if (pick(rng) == 0) s = 0.0f;
      addMetaball(x, y, s);
    }
    if (c.grid == kElementOffPlane) f.elements[c.elements / 2].z = 0.25f;
    if (c.grid == kOverflowingSizes) {
      // Sums that reach infinity from both sides, and a size that is not a number.
      f.elements[1].size = 1e30f;
      f.elements[2].size = -1e30f;
      f.elements[3].size = INFINITY;
      f.elements[5].size = std::nanf("");
    }
    // The other particles move after their elements were made: both forms read them.
    for (int e = 0; e < c.elements; ++e)
      if (!onGridPoint[e]) World::instance().system(1).particles[e].y -= 0.0371f;

    const std::vector<MetaballGridPoint> expected = plainField(f);
    // The baseline vectors and every wider form the processor has.
    const int widest = f.plan.vectorWidth;
    for (int width : {4, 8, 16}) {
      if (width > widest) continue;
      f.plan.vectorWidth = width;
      f.evaluateField(World::instance().system(1));
      const long diff = firstBitDifference(f.gridPoints, expected);
      EXPECT_EQ(diff, -1) << "vector width " << width << ": first differing grid point " << diff;
      // Twice in a row: nothing of the previous frame leaks in.
      f.evaluateField(World::instance().system(1));
      EXPECT_EQ(firstBitDifference(f.gridPoints, expected), -1) << "vector width " << width;
    }
  }
}

// The surface of the plain polygoniser over the field's own cells.
std::vector<SurfaceVertex> plainSurface(const MetaballField& f, float threshold, int* triangles) {
  std::vector<SurfaceVertex> out;
  *triangles = referencePolygonise(f.gridPoints, f.cells, threshold,
                                   [&](float nx, float ny, float nz, float x, float y, float z) {
                                     out.push_back(SurfaceVertex{{nx, ny, nz}, {x, y, z}});
                                   });
  return out;
}

// First vertex that differs in any bit from the plain polygoniser's, -1 if
// none; -2 when the counts differ.
long surfaceDifference(MetaballField& f, float threshold) {
  int triangles = 0;
  const std::vector<SurfaceVertex> expected = plainSurface(f, threshold, &triangles);
  const std::vector<SurfaceVertex> got = polygoniseToList(f, threshold);
  if (got.size() != expected.size() || f.triangleCount != triangles) return -2;
  for (size_t v = 0; v < got.size(); ++v)
    if (memcmp(&got[v], &expected[v], sizeof got[v]) != 0) return (long)v;
  return -1;
}

// The row walk with its shared edge vertices must emit exactly the plain
// polygoniser's vertices, in its order, for fields of every kind.
TEST_F(MetaballFieldTest, SurfaceIsBitEqualToPlainPolygoniser) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 3>> balls;  // x, y, size
    std::vector<float> thresholds;
  };
  std::vector<std::array<float, 3>> crowd;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> pos(-1.1f, 1.1f), size(-0.004f, 0.03f);
  for (int e = 0; e < 40; ++e) crowd.push_back({pos(rng), pos(rng), size(rng)});
  const Case cases[] = {
      {"one ball", {{0.0f, 0.0f, 0.01f}}, {0.75f, 1.55f, 0.05f}},
      {"ball across the low corner of the grid", {{-0.97f, -1.0f, 0.2f}}, {0.75f, 0.3f}},
      {"ball across the high corner of the grid", {{1.0f, 0.95f, 0.2f}}, {0.75f}},
      {"merging pair", {{-0.1f, 0.0f, 0.01f}, {0.1f, 0.03f, 0.01f}}, {0.75f, 0.9f}},
      {"crowd with negative and zero sizes", crowd, {0.75f, 0.2f, 0.0f, -0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetMetaballWorld();
    for (const auto& b : c.balls) addMetaball(b[0], b[1], b[2]);
    field().evaluateField(World::instance().system(1));
    for (float t : c.thresholds) {
      EXPECT_EQ(surfaceDifference(field(), t), -1) << "threshold " << t;
    }
    // A threshold equal to a grid value: that point is not below it.
    const float t = field().gridPoints[gridIndex(14, 16, 15)].value;
    EXPECT_EQ(surfaceDifference(field(), t), -1) << "threshold on a grid value";
  }

  // Every configuration alone in a cell inside the grid and in the cell at
  // its low corner (where no earlier cell shares an edge), on a field that is
  // above the threshold elsewhere; the neighbouring cells then see parts of
  // it too. Distinct normals make every interpolation show.
  resetMetaballWorld();
  MetaballField& f = field();
  for (size_t p = 0; p < f.gridPoints.size(); ++p) {
    f.gridPoints[p].nx = (float)(p % 7);
    f.gridPoints[p].ny = -(float)(p % 5);
    f.gridPoints[p].nz = (float)(p % 3) * 0.5f;
  }
  for (const int base : {(int)gridIndex(12, 7, 20), 0}) {
    for (int config = 0; config < 256; ++config) {
      for (MetaballGridPoint& g : f.gridPoints) g.value = 1.0f;
      for (int b = 0; b < 8; ++b)
        if (config & (1 << b)) f.gridPoints[f.cells[0].corners[b] + base].value = 0.25f * (float)(b % 3);
      ASSERT_EQ(surfaceDifference(f, 0.6f), -1) << "configuration " << config << " at grid point " << base;
    }
  }

  // A value that is not a number is never below the threshold.
  for (MetaballGridPoint& g : f.gridPoints) g.value = 1.0f;
  f.gridPoints[gridIndex(3, 4, 5)].value = 0.0f;
  f.gridPoints[gridIndex(3, 4, 6)].value = std::nanf("");
  EXPECT_EQ(surfaceDifference(f, 0.5f), -1) << "with a NaN value";
}

// Cells that are not the construction's are polygonised one by one through
// their corner references, and still exactly like the plain polygoniser.
TEST_F(MetaballFieldTest, OtherCellsArePolygonisedThroughTheirCorners) {
  addMetaball(0.1f, -0.2f, 0.02f);
  addMetaball(-0.3f, 0.25f, 0.01f);
  field().evaluateField(World::instance().system(1));
  const int before = (int)polygoniseToList(field(), 0.75f).size();
  ASSERT_GT(before, 0);

  struct Case {
    const char* name;
    void (*change)(std::vector<MetaballCell>&);
  };
  const Case cases[] = {
      {"reversed order", [](std::vector<MetaballCell>& c) { std::reverse(c.begin(), c.end()); }},
      {"one corner moved", [](std::vector<MetaballCell>& c) { c[(10 * 30 + 12) * 30 + 14].corners[6] += 1; }},
      {"cells dropped", [](std::vector<MetaballCell>& c) { c.resize(c.size() / 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaballField f = field();
    c.change(f.cells);
    f.buildFastPlan();
    EXPECT_FALSE(f.plan.latticeCells);
    EXPECT_EQ(surfaceDifference(f, 0.75f), -1);
    EXPECT_GT(f.triangleCount, 0);
  }
  EXPECT_TRUE(field().plan.latticeCells);
}

TEST_F(MetaballFieldTest, TrianglesFaceOutwards) {
  struct Case {
    const char* name;
    std::vector<std::array<float, 3>> balls;  // x, y, size
    float threshold;
  };
  const Case cases[] = {
      {"one ball", {{0.0f, 0.0f, 0.01f}}, 0.75f},
      {"off-centre ball", {{0.37f, -0.21f, 0.02f}}, 0.75f},
      {"two merging balls", {{-0.1f, 0.0f, 0.01f}, {0.1f, 0.03f, 0.01f}}, 0.75f},
      {"cluster", {{0.0f, 0.0f, 0.01f}, {0.2f, 0.1f, 0.015f}, {-0.15f, 0.2f, 0.01f}, {0.05f, -0.3f, 0.02f}}, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetMetaballWorld();
    for (const auto& b : c.balls) addMetaball(b[0], b[1], b[2]);
    field().evaluateField(World::instance().system(1));
    std::vector<SurfaceVertex> v = polygoniseToList(field(), c.threshold);
    ASSERT_GT(v.size(), 0u);
    int inward = 0;
    for (size_t t = 0; t + 2 < v.size(); t += 3) {
      const float* p0 = v[t].p;
      const float* p1 = v[t + 1].p;
      const float* p2 = v[t + 2].p;
      const float a[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const float b[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      const float g[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
      if (length3(g) < 1e-9f) continue;  // sliver: no direction to judge
      float field_normal[3];
      for (int d = 0; d < 3; ++d) field_normal[d] = v[t].n[d] + v[t + 1].n[d] + v[t + 2].n[d];
      if (g[0] * field_normal[0] + g[1] * field_normal[1] + g[2] * field_normal[2] <= 0.0f) ++inward;
    }
    EXPECT_EQ(inward, 0) << "of " << v.size() / 3 << " triangles";
    expectClosedAndConsistent(v);
  }
}

TEST_F(MetaballFieldTest, MetaballKeys) {
  InputHandler& input = InputHandler::instance();
  // 'r' eight times from 0.75; the panel's own value stays.
  for (int n = 0; n < 8; ++n) input.onKey('r', 0, 0);
  EXPECT_NEAR(field().threshold, 1.55f, 1e-5f);
  EXPECT_EQ(ControlPanel::instance().metaballThreshold, 0.75f);
  input.onKey('c', 0, 0);
  EXPECT_NEAR(field().threshold, 1.45f, 1e-5f);

  // No element: 'e' and 'q' write nothing.
  const float t = field().threshold;
  input.onKey('e', 0, 0);
  input.onKey('q', 0, 0);
  EXPECT_TRUE(field().elements.empty());
  EXPECT_EQ(field().threshold, t);

  // They resize the first element only.
  addMetaball(0.0f, 0.0f, 0.01f);
  addMetaball(0.5f, 0.0f, 0.01f);
  input.onKey('q', 0, 0);
  input.onKey('q', 0, 0);
  input.onKey('e', 0, 0);
  EXPECT_NEAR(field().elements[0].size, 0.011f, 1e-6f);
  EXPECT_EQ(field().elements[1].size, 0.01f);

  // 'z' flips the arcball flag; upper case does nothing.
  input.onKey('z', 0, 0);
  EXPECT_TRUE(field().useArcBall);
  input.onKey('Z', 0, 0);
  input.onKey('R', 0, 0);
  EXPECT_TRUE(field().useArcBall);
  EXPECT_EQ(field().threshold, t);
  input.onKey('z', 0, 0);
  EXPECT_FALSE(field().useArcBall);
}

TEST_F(MetaballFieldTest, RaisingThresholdShrinksTheBlob) {
  addMetaball(0.0f, 0.0f, 0.01f);
  field().evaluateField(World::instance().system(1));
  float previous = 1e9f;
  for (float t : {0.75f, 1.15f, 1.55f}) {
    std::vector<SurfaceVertex> v = polygoniseToList(field(), t);
    ASSERT_FALSE(v.empty());
    float mean = 0.0f;
    for (const SurfaceVertex& p : v) mean += length3(p.p);
    mean /= v.size();
    EXPECT_NEAR(mean, std::sqrt(0.01f / t), kSpacing / 4) << "threshold " << t;
    EXPECT_LT(mean, previous);
    previous = mean;
  }
}

}  // namespace
