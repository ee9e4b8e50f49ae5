#pragma once
// Helpers shared by the subsystem's passes (and the literal reference passes).

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "subdiv/half_edge_mesh.h"

namespace meshdetail {

// Integer milliseconds of a monotonic clock since the subsystem first asked,
// like GLUT's elapsed time (whose query needs glutInit, which the tools and
// tests never call). Only differences are printed.
inline int32_t elapsedMilliseconds() {
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  return (int32_t)duration_cast<milliseconds>(steady_clock::now() - origin).count();
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
say(const char* format, ...) {
  FILE* out = meshConsole();
  if (!out) return;
  va_list args;
  va_start(args, format);
  vfprintf(out, format, args);
  va_end(args);
}

// Ends the process the way the subsystem's fatal errors do.
[[noreturn]] void quit(int status);

// Half-edge 3f+u runs from corner u to corner u+1 of face f: the following and
// the preceding half-edge of the same face.
// (h is never negative: the remainder is taken unsigned, which is cheaper.)
inline int32_t nextInFace(int32_t h) { return (uint32_t)h % 3u == 2 ? h - 2 : h + 1; }
inline int32_t prevInFace(int32_t h) { return (uint32_t)h % 3u == 0 ? h + 2 : h - 1; }

inline bool isZero(const MeshPoint& p) { return p.x == 0.0f && p.y == 0.0f && p.z == 0.0f; }

// Vectors scaled by the inverse length; (0, 0, 0) when there is no direction.
// The length is taken in double: the square of a short float vector can
// underflow and lose the precision a unit result needs.
inline MeshPoint normalised(MeshPoint p) {
  const double x = p.x, y = p.y, z = p.z;
  const double lengthSquared = x * x + y * y + z * z;
  if (lengthSquared == 0.0) return MeshPoint{};
  const double inverse = 1.0 / std::sqrt(lengthSquared);
  return {(float)(x * inverse), (float)(y * inverse), (float)(z * inverse)};
}

inline MeshPoint faceNormal(const MeshPoint& x0, const MeshPoint& x1, const MeshPoint& x2) {
  MeshPoint a{x1.x - x0.x, x1.y - x0.y, x1.z - x0.z};
  MeshPoint b{x2.x - x0.x, x2.y - x0.y, x2.z - x0.z};
  return normalised({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x});
}

// Loop's vertex weight, computed in double and stored as float.
inline float loopBeta(int32_t valence) {
  double n = valence;
  double c = 3.0 + 2.0 * std::cos(2.0 * 3.14159265358979323846 / n);
  return (float)((0.625 - c * c * 0.015625) / n);
}

// Normals indexed like positions for reading: the mesh's own when it has one
// per position, else a padded copy in `padded` ((0, 0, 0) for missing ones).
const MeshPoint* normalsPerPosition(const HalfEdgeMesh& mesh, std::vector<MeshPoint>& padded);

// One group's connectivity in compact lists instead of half-edge records:
// half-edge 3f+u runs from corner u to corner u+1 of face f; its origin is a
// vertex record, its twin a half-edge or kNone; a half-edge is on the
// boundary exactly when it has no twin. Vertex records are numbered in the
// order the corners first meet them (as both builds make them).
// ringSize: per half-edge, the size of its ring as StepTwins describes it
// (empty when not worked out).
// counts: what the step's counting pass finds for each range of faces
// (rangeStarts), when the pass that made the lists found it on the way;
// empty otherwise. The step takes them and leaves them empty.
struct RangeCounts {
  std::vector<int64_t> starts;
  std::vector<int32_t> newEdges;  // half-edges with no twin or a twin not before them
  std::vector<int32_t> highest;   // highest vertex record of the range and those before it
  std::vector<char> derivable;    // derivableFace for every face of the range
  bool empty() const { return starts.empty(); }
};
// Whether no half-edge of faces [first, last) of a triangle list runs from a
// vertex to itself (origin: vertex record per half-edge).
bool cornersDistinct(const int32_t* origin, int32_t first, int32_t last);

// twinsDerived: every twin was derived from those a step left (StepTwins,
// which a step leaves only where it found every face derivable), and they
// fit. A face's twins then lie in the children of distinct faces, or in its
// own inner child: three distinct faces, none its own.
struct GroupLinks {
  VertexList vertices;
  GrowableArray<int32_t> origin, twin;
  GrowableArray<uint8_t> ringSize;
  RangeCounts counts;
  bool twinsDerived = false;
};

// The rebuild's work and console lines for every group, kept in `links`
// instead of the records (which are left as they are), the twins taken from
// `left` where it has them. False, with nothing printed, when some face
// cannot be linked (only records made by hand).
bool rebuildLinks(const HalfEdgeMesh& mesh, const StepTwins* left, std::vector<GroupLinks>& links);

// Swaps the build's working origin and twin lists (contents not kept) with
// these: a step that follows a build takes memory already in use instead of
// fresh pages.
void takeBuildLists(GrowableArray<int32_t>& origin, GrowableArray<int32_t>& twin);

// The step by its rule, over the records and their marks (loop_rule.cpp).
HalfEdgeMesh subdivideByRule(HalfEdgeMesh& mesh);

// The ranges [starts[i], starts[i + 1]) that split [0, count) into
// consecutive ranges: one for one thread, a few per thread for more
// (subdivisionThreads(); fewer for small counts).
std::vector<int64_t> rangeStarts(int64_t count);
// Whether rangeStarts(count) makes more than one range: a pass over fewer
// items runs on the calling thread, and its ranged form only costs.
bool severalRanges(int64_t count);
// Runs body(i) for every range i of `starts` on up to subdivisionThreads()
// threads, each taking the next range left, and returns when all are done.
// Threads that cannot be started leave their ranges to the others; after an
// exception of a body no further range is begun, and it is passed on once
// all have ended.
void runRanges(const std::vector<int64_t>& starts, const std::function<void(size_t)>& body);
// body(first, last) over the ranges of rangeStarts(count).
void parallelRanges(int64_t count, const std::function<void(int64_t, int64_t)>& body);
// Maps in the pages of [at, at + bytes) ready for writing, a share of them
// per thread, ahead of the passes that write them: fresh pages are then
// faulted in side by side, not by whichever thread first writes each. Pages
// already there are left alone; contents are kept. Does nothing where the
// pages would make one range (on one thread, or under 64 MB): the writing
// passes then fault them in as fast.
void prefault(void* at, size_t bytes);

}  // namespace meshdetail
