/*
 * Checks the marching-cubes tables for consistency with each other, then polygonises one isolated
 * cell and compares the result with those same tables. The table tests read rows through two small
 * helpers that stop at the -1 terminator. The fixture keeps pointers to the cell's eight corner
 * grid points, so a test sets their values, calls polygoniseToList and only then reads
 * field.triangleCount, which that call updates.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/world_shell.h"
#include "metaball_test_util.h"

namespace {

// Looks only at the first entry of each triple, so it relies on the terminator sitting at a
// multiple of three: row 1 is 0, 8, 3, -1 and gives 1.
int rowTriangles(int c) {
  int n = 0;
  while (mcTriangleTable[c][3 * n] != -1) ++n;
  return n;
}

std::vector<int> row(int c) {
  std::vector<int> r;
  for (int n = 0; mcTriangleTable[c][n] != -1; ++n) r.push_back(mcTriangleTable[c][n]);
  return r;
}

TEST(MarchingCubesTables, TriangleTableRows) {
  int total = 0;
  for (int c = 0; c < 256; ++c) {
    // Five triangles fill 15 of the 16 slots, which leaves one for the terminator.
    ASSERT_LE(rowTriangles(c), 5) << "row " << c;
    ASSERT_EQ(mcTriangleTable[c][3 * rowTriangles(c)], -1);
    for (int n = 3 * rowTriangles(c); n < 16; ++n) ASSERT_EQ(mcTriangleTable[c][n], -1) << "row " << c;
    total += rowTriangles(c);
  }
  EXPECT_EQ(total, 820);
  EXPECT_EQ(row(0), std::vector<int>{});
  EXPECT_EQ(row(1), (std::vector<int>{0, 8, 3}));
  EXPECT_EQ(row(2), (std::vector<int>{0, 1, 9}));
  EXPECT_EQ(row(3), (std::vector<int>{1, 8, 3, 9, 8, 1}));
  // Row 254 is the complement of row 1: the same three edges are cut, but the winding is reversed
  // because inside and outside trade places.
  EXPECT_EQ(row(254), (std::vector<int>{0, 3, 8}));
  EXPECT_EQ(row(255), std::vector<int>{});
  // 85 sets the bits of corners 0, 2, 4 and 6, and 170 those of the other four.
  EXPECT_EQ(rowTriangles(85), 4);
  EXPECT_EQ(rowTriangles(170), 4);
}

TEST(MarchingCubesTables, EdgeTableMarksExactlyTheCrossedEdges) {
  for (int c = 0; c < 256; ++c) {
    int crossed = 0;
    for (int e = 0; e < 12; ++e) {
      // An edge is crossed when exactly one of its ends has its bit set. Configuration 1 crosses
      // edges 0, 3 and 8, giving the mask 1 + 8 + 256 = 265.
      const bool a = c & (1 << mcEdgeCorners[e][0]), b = c & (1 << mcEdgeCorners[e][1]);
      if (a != b) crossed |= 1 << e;
    }
    EXPECT_EQ(mcEdgeTable[c], crossed) << "configuration " << c;

    int used = 0;
    for (int e : row(c)) {
      ASSERT_GE(e, 0);
      ASSERT_LT(e, 12);
      used |= 1 << e;
    }
    EXPECT_EQ(used, mcEdgeTable[c]) << "row " << c << " does not use exactly the edges of its mask";
  }
}

// The polygoniser's walking form of the tables: the same masks, the same
// triangles, each with its second and third edge swapped.
TEST(MarchingCubesTables, CasesFollowTheTwoTables) {
  for (int c = 0; c < 256; ++c) {
    const McCase& m = mcCases.c[c];
    const std::vector<int> r = row(c);
    ASSERT_EQ(m.edgeMask, mcEdgeTable[c]) << "configuration " << c;
    // Must stop the test on a mismatch, since the loop below indexes vertexEdges by the row's
    // length. Row 3, {1, 8, 3, 9, 8, 1}, is expected as {1, 3, 8, 9, 1, 8}.
    ASSERT_EQ(3 * m.triangleCount, (int)r.size()) << "configuration " << c;
    for (size_t t = 0; t < r.size(); t += 3) {
      EXPECT_EQ(m.vertexEdges[t], r[t]) << "configuration " << c;
      EXPECT_EQ(m.vertexEdges[t + 1], r[t + 2]) << "configuration " << c;
      EXPECT_EQ(m.vertexEdges[t + 2], r[t + 1]) << "configuration " << c;
    }
  }
}

// One cell alone, corners valued by configuration, polygonised through the real code.
class SingleCellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetMetaballWorld();
    field = fieldWithPanelThreshold();
    // Taken by value, because the assign below overwrites the vector it comes from. The grid
    // points are all kept, so the cell's corner indices still hold.
    const MetaballCell cell = field.cells[(5 * 30 + 6) * 30 + 7];
    field.cells.assign(1, cell);
    for (int b = 0; b < 8; ++b) {
      MetaballGridPoint& g = field.gridPoints[cell.corners[b]];
      // These pointers stay valid only while field.gridPoints is neither resized nor replaced.
      corner[b] = &g;
      g.nx = 10.0f * b;  // distinct normals, so their interpolation shows
      g.ny = -1.0f;
      // Squares separate edges that nx cannot: corner pairs 0-3 and 1-2 both average 15 in nx, but
      // 4.5 and 2.5 in nz.
      g.nz = (float)(b * b);
    }
  }
  // A set bit b puts corner b below the threshold, the same convention the table index uses.
  void setConfiguration(int c, float below, float above) {
    for (int b = 0; b < 8; ++b) corner[b]->value = (c & (1 << b)) ? below : above;
  }
  MetaballField field = fieldWithPanelThreshold();
  MetaballGridPoint* corner[8];
};

TEST_F(SingleCellTest, EveryConfigurationEmitsItsRowWithSecondAndThirdSwapped) {
  for (int c = 0; c < 256; ++c) {
    setConfiguration(c, 0.0f, 1.0f);
    std::vector<SurfaceVertex> v = polygoniseToList(field, 0.5f);
    const std::vector<int> r = row(c);
    ASSERT_EQ(field.triangleCount, (int)r.size() / 3) << "configuration " << c;
    ASSERT_EQ(v.size(), r.size());
    for (size_t t = 0; t < r.size(); t += 3) {
      const int order[3] = {r[t], r[t + 2], r[t + 1]};
      for (int n = 0; n < 3; ++n) {
        const MetaballGridPoint& a = *corner[mcEdgeCorners[order[n]][0]];
        const MetaballGridPoint& b = *corner[mcEdgeCorners[order[n]][1]];
        const SurfaceVertex& got = v[t + n];
        // Values 0 and 1 at threshold 0.5: the midpoint of the edge.
        const float want[6] = {(a.nx + b.nx) / 2, (a.ny + b.ny) / 2, (a.nz + b.nz) / 2,
                               (a.x + b.x) / 2,   (a.y + b.y) / 2,   (a.z + b.z) / 2};
        // The first half of want is the normal, the second the position. Normals reach 70 here, so
        // they get the looser tolerance.
        for (int d = 0; d < 3; ++d) {
          ASSERT_NEAR(got.n[d], want[d], 1e-5f) << "configuration " << c << " vertex " << t + n;
          ASSERT_NEAR(got.p[d], want[3 + d], 1e-6f) << "configuration " << c << " vertex " << t + n;
        }
      }
    }
  }
}

TEST_F(SingleCellTest, AlternatingConfigurationsGiveFourTriangles) {
  for (int c : {85, 170}) {
    setConfiguration(c, 0.0f, 1.0f);
    EXPECT_EQ(polygoniseToList(field, 0.5f).size(), 12u) << "configuration " << c;
    EXPECT_EQ(field.triangleCount, 4);
  }
}

TEST_F(SingleCellTest, InterpolatesAlongTheEdgeAndEqualIsNotBelow) {
  // Corner 0 below: edges 0, 8 and 3 are cut a quarter of the way from it.
  setConfiguration(1, 0.2f, 1.0f);
  // The cut lies at (0.4 - 0.2) / (1.0 - 0.2) = 0.25 from corner 0.
  std::vector<SurfaceVertex> v = polygoniseToList(field, 0.4f);
  ASSERT_EQ(v.size(), 3u);
  const int edges[3] = {0, 3, 8};  // emitted as e0, e2, e1
  const MetaballGridPoint& a = *corner[0];
  for (int n = 0; n < 3; ++n) {
    const int e = edges[n];
    // Picks whichever end is not corner 0, so the quarter is measured from corner 0 however the
    // table orders the edge.
    const MetaballGridPoint& b = *corner[mcEdgeCorners[e][0] == 0 ? mcEdgeCorners[e][1] : mcEdgeCorners[e][0]];
    EXPECT_NEAR(v[n].p[0], a.x + 0.25f * (b.x - a.x), 1e-6f) << "edge " << e;
    EXPECT_NEAR(v[n].p[1], a.y + 0.25f * (b.y - a.y), 1e-6f) << "edge " << e;
    EXPECT_NEAR(v[n].p[2], a.z + 0.25f * (b.z - a.z), 1e-6f) << "edge " << e;
    EXPECT_NEAR(v[n].n[0], a.nx + 0.25f * (b.nx - a.nx), 1e-5f) << "edge " << e;
    EXPECT_NEAR(v[n].n[2], a.nz + 0.25f * (b.nz - a.nz), 1e-5f) << "edge " << e;
  }

  // A corner exactly at the threshold is not below it.
  setConfiguration(1, 0.4f, 1.0f);
  EXPECT_TRUE(polygoniseToList(field, 0.4f).empty());
  EXPECT_EQ(field.triangleCount, 0);
}

}  // namespace
