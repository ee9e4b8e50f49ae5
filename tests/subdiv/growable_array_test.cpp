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
    EXPECT_TRUE(a.hasDeferred());
    EXPECT_EQ(a.size(), 101u);
    EXPECT_EQ(a.data()[0].origin, 1);  // a const read writes them too
    EXPECT_FALSE(a.hasDeferred());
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
    EXPECT_TRUE(moved.hasDeferred());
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
    EXPECT_FALSE(shrunk.hasDeferred());
    shrunk.appendUninitialized(1)->twin = 3;
    EXPECT_EQ(shrunk[1].twin, 3);
  }
  {
    GrowableArray<HalfEdge> a = deferred(100);
    HalfEdge* all = a.dataForOverwrite();
    EXPECT_FALSE(a.hasDeferred());
    for (size_t i = 0; i < a.size(); ++i) all[i].twin = (int32_t)i;
    EXPECT_EQ(a[0].origin, 1);
    EXPECT_EQ(a[77].twin, 77);
  }
}

// A pass notes version() and later trusts what it worked out only while the
// version is the same: every way to change the elements must give a new one,
// reading must not, and a move hands the number over with the elements.
TEST(GrowableArray, EveryChangeGivesANewVersion) {
  using Array = GrowableArray<FaceCorner>;
  const std::pair<const char*, void (*)(Array&)> changes[] = {
      {"data", [](Array& a) { a.data()->vertexIndex = 9; }},
      {"operator[]", [](Array& a) { a[1].vertexIndex = 9; }},
      {"begin", [](Array& a) { a.begin()->vertexIndex = 9; }},
      {"back", [](Array& a) { a.back().vertexIndex = 9; }},
      {"push_back", [](Array& a) { a.push_back(FaceCorner()); }},
      {"resize", [](Array& a) { a.resize(2); }},
      {"clear", [](Array& a) { a.clear(); }},
      {"appendUninitialized", [](Array& a) { a.appendUninitialized(1)->vertexIndex = 9; }},
      {"dataForOverwrite", [](Array& a) { a.dataForOverwrite()->vertexIndex = 9; }},
      {"copy assignment", [](Array& a) { a = Array(a); }},
      {"swap",
       [](Array& a) {
         Array other;
         a.swap(other);
         a.swap(other);
       }},
  };
  for (const auto& change : changes) {
    Array a;
    a.resize(3);
    const uint64_t before = a.version();
    const Array& reader = a;
    EXPECT_EQ(reader[1].vertexIndex, 0);
    EXPECT_EQ(reader.data(), reader.begin());
    EXPECT_EQ(a.version(), before) << "reading, before " << change.first;
    change.second(a);
    EXPECT_NE(a.version(), before) << change.first;
  }
  Array a;
  a.resize(3);
  const uint64_t version = a.version();
  Array moved(std::move(a));
  EXPECT_EQ(moved.version(), version);
  EXPECT_NE(a.version(), version);
  Array copy(moved);
  EXPECT_NE(copy.version(), version);
}

}  // namespace
