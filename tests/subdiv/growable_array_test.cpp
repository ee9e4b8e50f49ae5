// The record array behind the half-edge and corner lists.
#include "subdiv/growable_array.h"

#include <gtest/gtest.h>

#include "subdiv/half_edge_mesh.h"

namespace {

TEST(GrowableArray, GrowsCopiesAndMovesLikeAVector) {
  GrowableArray<FaceCorner> a;
  for (int i = 0; i < 100; ++i) {
    FaceCorner c;
    c.vertexIndex = i;
    a.push_back(c);
  }
  a.resize(120);  // new entries take the start values
  EXPECT_EQ(a[119].texCoordIndex, -1);
  EXPECT_TRUE(a[119].texCoordFlag);
  GrowableArray<FaceCorner> copy(a);
  GrowableArray<FaceCorner> moved(std::move(a));
  EXPECT_TRUE(a.empty());
  ASSERT_EQ(copy.size(), 120u);
  ASSERT_EQ(moved.size(), 120u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(copy[i].vertexIndex, i);
  EXPECT_NE(copy.data(), moved.data());
  copy.resize(10);
  copy = moved;
  EXPECT_EQ(copy.size(), 120u);
  EXPECT_EQ(copy[99].vertexIndex, 99);
}

TEST(GrowableArray, StreamedAndCallerFilledGrowth) {
  GrowableArray<HalfEdge> edges;
  edges.push_back(HalfEdge());
  edges.back().twin = 7;
  HalfEdge fresh;
  fresh.origin = 3;
  fresh.edgePointIndex = 12;
  edges.appendStreamed(1000, fresh);
  ASSERT_EQ(edges.size(), 1001u);
  EXPECT_EQ(edges[0].twin, 7);
  for (size_t i = 1; i < edges.size(); ++i) {
    ASSERT_EQ(edges[i].origin, 3) << i;
    ASSERT_EQ(edges[i].edgePointIndex, 12) << i;
    ASSERT_TRUE(edges[i].onBoundary && !edges[i].paired) << i;
  }
  GrowableArray<FaceCorner> corners;
  FaceCorner* filled = corners.appendUninitialized(24);
  FaceCorner block[12];
  for (int i = 0; i < 12; ++i) block[i].vertexIndex = 40 + i;
  streamWords(filled, block, sizeof block / 16);
  streamWords(filled + 12, block, sizeof block / 16);
  streamFence();
  for (int i = 0; i < 24; ++i) EXPECT_EQ(corners[i].vertexIndex, 40 + i % 12);
}

}  // namespace
