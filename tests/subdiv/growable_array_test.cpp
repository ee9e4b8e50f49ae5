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

TEST(GrowableArray, CallerFilledGrowth) {
  GrowableArray<FaceCorner> corners;
  corners.push_back(FaceCorner());
  FaceCorner* filled = corners.appendUninitialized(24);
  for (int i = 0; i < 24; ++i) {
    filled[i] = FaceCorner();
    filled[i].vertexIndex = 40 + i % 12;
  }
  ASSERT_EQ(corners.size(), 25u);
  EXPECT_EQ(corners[0].vertexIndex, 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(corners[1 + i].vertexIndex, 40 + i % 12);
}

// Deferred copies read like written ones through every way in (element,
// data, iteration, copy, move, growth, shrinking), and an overwrite skips them.
TEST(GrowableArray, DeferredCopiesReadAsWritten) {
  HalfEdge fresh;
  fresh.twin = 5;
  fresh.edgePointIndex = 9;
  auto deferred = [&](size_t kept) {
    GrowableArray<HalfEdge> a;
    a.push_back(HalfEdge());
    a.back().origin = 1;
    a.appendDeferred(kept, fresh);
    return a;
  };
  auto expectFresh = [&](const GrowableArray<HalfEdge>& a, size_t from, size_t to, const char* how) {
    ASSERT_GE(a.size(), to) << how;
    for (size_t i = from; i < to; ++i) {
      ASSERT_EQ(a[i].twin, 5) << how << " " << i;
      ASSERT_EQ(a[i].edgePointIndex, 9) << how << " " << i;
      ASSERT_TRUE(a[i].onBoundary && !a[i].paired) << how << " " << i;
    }
  };
  {
    const GrowableArray<HalfEdge> a = deferred(100);
    EXPECT_EQ(a.size(), 101u);
    EXPECT_EQ(a.data()[0].origin, 1);  // a const read writes them too
    expectFresh(a, 1, 101, "const read");
  }
  {
    GrowableArray<HalfEdge> a = deferred(100);
    size_t count = 0;
    for (const HalfEdge& h : a) count += h.twin == 5;
    EXPECT_EQ(count, 100u);
  }
  {
    GrowableArray<HalfEdge> source = deferred(50);
    GrowableArray<HalfEdge> copy(source), assigned;
    assigned = source;
    expectFresh(copy, 1, 51, "copy");
    expectFresh(assigned, 1, 51, "assigned");
    GrowableArray<HalfEdge> moved(deferred(50));
    expectFresh(moved, 1, 51, "moved");
  }
  {
    GrowableArray<HalfEdge> a = deferred(50);
    a.push_back(HalfEdge());  // growth writes the deferred ones first
    a.resize(60);
    expectFresh(a, 1, 51, "grown");
    EXPECT_EQ(a[55].twin, kNone);
    GrowableArray<HalfEdge> shrunk = deferred(50);
    shrunk.resize(20);
    expectFresh(shrunk, 1, 20, "shrunk");
    shrunk.resize(1);
    shrunk.appendUninitialized(1)->twin = 3;
    EXPECT_EQ(shrunk[1].twin, 3);
  }
  {
    // Copies deferred into an empty array take no memory until used.
    GrowableArray<HalfEdge> read, overwritten;
    read.appendDeferred(1000, fresh);
    overwritten.appendDeferred(1000, fresh);
    EXPECT_EQ(read.capacity(), 0u);
    EXPECT_EQ(read.size(), 1000u);
    expectFresh(read, 0, 1000, "first read");
    EXPECT_GE(read.capacity(), 1000u);
    HalfEdge* all = overwritten.dataForOverwrite();
    EXPECT_GE(overwritten.capacity(), 1000u);
    for (size_t i = 0; i < 1000; ++i) all[i].twin = (int32_t)i;
    EXPECT_EQ(overwritten[999].twin, 999);
  }
  {
    GrowableArray<HalfEdge> a = deferred(100);
    HalfEdge* all = a.dataForOverwrite();
    for (size_t i = 0; i < a.size(); ++i) all[i].twin = (int32_t)i;
    EXPECT_EQ(a[0].origin, 1);
    EXPECT_EQ(a[77].twin, 77);
  }
}

// Numbered deferred copies: element i is the copy numbered i, counted from
// the start of the array, through a read, a copy and growth after them.
TEST(GrowableArray, NumberedDeferredCopiesReadAsWritten) {
  GrowableArray<MeshFace> faces;
  faces.push_back(MeshFace{7, 7});
  faces.appendDeferred(50, MeshFace{kNone, 0}, [](MeshFace& f, size_t i) { f.index = (int32_t)(2 * i); });
  EXPECT_EQ(faces.capacity(), 8u);  // nothing allocated for them yet
  const GrowableArray<MeshFace> copy(faces);
  faces.push_back(MeshFace{3, 3});
  for (const GrowableArray<MeshFace>* a : {(const GrowableArray<MeshFace>*)&faces, &copy}) {
    EXPECT_EQ((*a)[0].index, 7);
    for (size_t i = 1; i <= 50; ++i) {
      ASSERT_EQ((*a)[i].edge, kNone) << i;
      ASSERT_EQ((*a)[i].index, (int32_t)(2 * i)) << i;
    }
  }
  EXPECT_EQ(faces.size(), 52u);
  EXPECT_EQ(faces.back().index, 3);
}

// Growing without zeroing keeps what the array held, also after pending
// copies and a shrink.
TEST(GrowableArray, ResizeUninitializedKeepsWhatItHolds) {
  GrowableArray<int32_t> a{1, 2, 3};
  a.appendDeferred(2, 9);
  a.resizeUninitialized(4);
  a.resizeUninitialized(1000);
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a[0] + a[1] + a[2], 6);
  EXPECT_EQ(a[3], 9);
  for (size_t i = 4; i < 1000; ++i) a[i] = (int32_t)i;
  EXPECT_EQ(a[999], 999);
}

}  // namespace
