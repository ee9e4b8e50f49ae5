#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "metaball/mc_tables.h"
#include "sim/spring_system.h"

struct MetaballElement {
  float x, y, z;
  float size;
  int fixed;
  int particleIndex;
};

// One sample of the field: position, field value, unnormalised normal.
struct MetaballGridPoint {
  float x, y, z;
  float value;
  float nx, ny, nz;
};

static_assert(sizeof(MetaballGridPoint) == 7 * sizeof(float) && offsetof(MetaballGridPoint, value) == 3 * sizeof(float),
              "x y z value nx ny nz, packed: the polygoniser loads four of them at a time");

// a + mu * (b - a) for the position and the normal: the one form of an edge
// vertex, so that every polygonising path gives the same bits.
template <typename Vertex>
inline void interpolateEdge(const MetaballGridPoint& a, const MetaballGridPoint& b, float mu, Vertex& v) {
  v.x = a.x + mu * (b.x - a.x);
  v.y = a.y + mu * (b.y - a.y);
  v.z = a.z + mu * (b.z - a.z);
  v.nx = a.nx + mu * (b.nx - a.nx);
  v.ny = a.ny + mu * (b.ny - a.ny);
  v.nz = a.nz + mu * (b.nz - a.nz);
}

// The eight corners of a cell, as indices into gridPoints. Indices rather than
// pointers so that a copied field still refers to its own grid.
struct MetaballCell {
  int32_t corners[8];
};

// Marching cubes in its straightforward form (see metaball_reference.h), over
// `cells` of `grid` at threshold t: sink(nx, ny, nz, x, y, z) per vertex, the
// middle two of each table triple swapped (the tables' axes are laid mirrored
// onto the grid, so this order is counter-clockwise from outside). Returns the
// number of triangles.
template <typename Sink>
int referencePolygonise(const std::vector<MetaballGridPoint>& grid, const std::vector<MetaballCell>& cells, float t,
                        Sink&& sink) {
  int triangles = 0;
  MetaballGridPoint edgeVertex[12] = {};
  for (const MetaballCell& cell : cells) {
    int cube = 0;
    for (int b = 0; b < 8; ++b)
      if (grid[cell.corners[b]].value < t) cube |= 1 << b;
    const int mask = mcEdgeTable[cube];
    if (mask == 0) continue;
    for (int e = 0; e < 12; ++e) {
      if (!(mask & (1 << e))) continue;
      const MetaballGridPoint& a = grid[cell.corners[mcEdgeCorners[e][0]]];
      const MetaballGridPoint& b = grid[cell.corners[mcEdgeCorners[e][1]]];
      const float mu = (t - a.value) / (b.value - a.value);
      interpolateEdge(a, b, mu, edgeVertex[e]);
    }
    const int* row = mcTriangleTable[cube];
    for (int n = 0; row[n] != -1; n += 3) {
      const int order[3] = {row[n], row[n + 2], row[n + 1]};
      for (int e : order) {
        const MetaballGridPoint& v = edgeVertex[e];
        sink(v.nx, v.ny, v.nz, v.x, v.y, v.z);
      }
      ++triangles;
    }
  }
  return triangles;
}

// Metaball elements, the sample grid over [-1, 1]^3 and the iso threshold.
// The polygoniser knows nothing of OpenGL: it hands every vertex to a sink.
struct MetaballField {
  static const int kResolution = 30;  // cells per axis
  static const int kAxisPoints = kResolution + 1;
  static const int kMaxLanes = (kAxisPoints + 15) / 16 * 16;
  // Corner b of a cell built by the constructor, as an offset from its corner
  // 0 in gridPoints.
  static constexpr int kCornerOffset[8] = {0,
                                           1,
                                           kAxisPoints + 1,
                                           kAxisPoints,
                                           (kAxisPoints * kAxisPoints),
                                           (kAxisPoints * kAxisPoints) + 1,
                                           (kAxisPoints * kAxisPoints) + kAxisPoints + 1,
                                           (kAxisPoints * kAxisPoints) + kAxisPoints};

  int32_t gridPointCount = 0;
  std::vector<MetaballGridPoint> gridPoints;
  int32_t cellCount = 0;
  std::vector<MetaballCell> cells;
  int32_t triangleCount = 0;
  std::vector<MetaballElement> elements;
  float threshold = 0.75f;
  int32_t selectedElement = 0;
  bool useArcBall = false;
  // Set by evaluateField when no element took part: every value and normal of
  // the grid is then zero, so the field crosses no threshold.
  bool fieldIsZero = false;

  // Scratch of the fast field evaluation (metaball_field.cpp) and of the
  // polygoniser, sized once or when the element count grows; none of it is
  // state between frames.
  struct FastPlan {
    bool usable = false;        // the grid is a separable lattice (checked, not assumed)
    bool latticeCells = false;  // cells are the construction's, in its order (checked)
    int vectorWidth = 4;        // lanes per vector: 4, or 8 with AVX, or 16 with AVX-512
    float axisX[kAxisPoints], axisY[kAxisPoints], axisZ[kAxisPoints];
    int laneCount = 0;           // multiple of 16
    int32_t laneK[kMaxLanes];    // z index computed by each lane (-1: padding)
    int32_t mirrorK[kMaxLanes];  // z index with the opposite dz, sharing the lane's r^2 (-1: none)
  } plan;
  struct FastScratch {
    std::vector<float> size;  // per element
    std::vector<float> xs;    // per x index, per element: dx, dx^2
    std::vector<float> ys;    // per y index, per element: dy, dy^2
  } scratch;

  // The polygoniser's scratch, sized at construction. On the lattice of cells
  // built there, each crossed edge is interpolated once per direction the
  // cells read it in (the two directions do not round alike) and shared by
  // the cells around it; only two planes of the grid are kept at a time.
  // A slot holds normal, then position, each in the lanes where a 16-byte
  // load of a grid point puts them (value nx ny nz | x y z value; the
  // fillers get the interpolated value). Normal and position so follow each
  // other as the sink takes them.
  struct alignas(16) EdgeVertex {
    float filler0, nx, ny, nz;
    float x, y, z, filler1;
  };
  struct EdgeCache {
    static const int kPlane = kAxisPoints * kAxisPoints;
    // Slots: two planes of four kinds of edges (along z up and down, along y
    // up and down), then the edges along x between them.
    static const int kSlots = 9 * kPlane;
    std::vector<EdgeVertex> vertex;
  } edgeCache;
  std::vector<uint32_t> lineBelow;  // per grid line (i, j): bit k set where value (i, j, k) < threshold

  explicit MetaballField(float startThreshold = 0.75f);
  // The program's one field, made on first use with the panel's threshold (by
  // the program around the simulation, app/world_shell.cpp).
  static MetaballField& instance();

  void addElement(float x, float y, float size, int fixed, int particleIndex);
  void clearElements();

  // Refreshes element positions from the metaball system (the World's
  // system 1) and recomputes every grid point's value and normal.
  void evaluateField(const SpringSystem& metaballs);
  // Marching cubes into the current OpenGL triangle list (metaball_draw.cpp).
  void polygonise(float threshold);
  // Marching cubes into any sink: sink(nx, ny, nz, x, y, z) per vertex, three
  // vertices per triangle, counter-clockwise seen from outside the blobs.
  template <typename Sink>
  void polygonise(float threshold, Sink&& sink);
  // Evaluates and draws the lit surface, turned by transform (column-major
  // 4 x 4) while useArcBall is on (metaball_draw.cpp). With no element taking
  // part it neither evaluates (once the grid reads zero) nor polygonises.
  void draw(const SpringSystem& metaballs, const float transform[16]);

  // Derives the fast paths' lattice, lane plan and cell layout from
  // gridPoints and cells; call it again after changing either.
  void buildFastPlan();
  // Fills lineBelow for threshold t (the lattice polygoniser's classification).
  void classifyLines(float t);
};

template <typename Sink>
void MetaballField::polygonise(float t, Sink&& sink) {
  triangleCount = 0;
  const MetaballGridPoint* g = gridPoints.data();
  const int n = kAxisPoints, r = kResolution;
  if (!plan.latticeCells || (int)cells.size() != r * r * r || (int)gridPoints.size() != n * n * n) {
    // Any other cells: each one classified through its corner references.
    triangleCount = referencePolygonise(gridPoints, cells, t, sink);
    return;
  }

  // The construction's lattice: cell (i, j, k) has corner 0 at grid point
  // (i, j, k), and a row of cells along k is classified from four lines of
  // below-flags at once, so only cells the surface passes are visited.
  classifyLines(t);
  const uint32_t* lines = lineBelow.data();
  const int plane = EdgeCache::kPlane;
  // Per edge: the grid points it runs from and to, relative to the cell's
  // corner 0; its region (0: plane i, 1: plane i + 1, 2: along x between
  // them) and its slot there relative to the cell's (j, k), by the grid point
  // where the edge starts on the lower side.
  static constexpr int kEdgeFrom[12] = {
      kCornerOffset[mcEdgeCorners[0][0]], kCornerOffset[mcEdgeCorners[1][0]],  kCornerOffset[mcEdgeCorners[2][0]],
      kCornerOffset[mcEdgeCorners[3][0]], kCornerOffset[mcEdgeCorners[4][0]],  kCornerOffset[mcEdgeCorners[5][0]],
      kCornerOffset[mcEdgeCorners[6][0]], kCornerOffset[mcEdgeCorners[7][0]],  kCornerOffset[mcEdgeCorners[8][0]],
      kCornerOffset[mcEdgeCorners[9][0]], kCornerOffset[mcEdgeCorners[10][0]], kCornerOffset[mcEdgeCorners[11][0]]};
  static constexpr int kEdgeTo[12] = {
      kCornerOffset[mcEdgeCorners[0][1]], kCornerOffset[mcEdgeCorners[1][1]],  kCornerOffset[mcEdgeCorners[2][1]],
      kCornerOffset[mcEdgeCorners[3][1]], kCornerOffset[mcEdgeCorners[4][1]],  kCornerOffset[mcEdgeCorners[5][1]],
      kCornerOffset[mcEdgeCorners[6][1]], kCornerOffset[mcEdgeCorners[7][1]],  kCornerOffset[mcEdgeCorners[8][1]],
      kCornerOffset[mcEdgeCorners[9][1]], kCornerOffset[mcEdgeCorners[10][1]], kCornerOffset[mcEdgeCorners[11][1]]};
  static constexpr int kEdgeRegion[12] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
  static constexpr int kEdgeSlot[12] = {0,         2 * plane + 1, plane + n, 3 * plane, 0,     2 * plane + 1,
                                        plane + n, 3 * plane,     0,         1,         n + 1, n};
  edgeCache.vertex.resize(EdgeCache::kSlots);  // sized at construction; a no-op then
  EdgeVertex* cache = edgeCache.vertex.data();
  for (int i = 0; i < r; ++i) {
    // Plane i holds what slab i - 1 found on it as its plane i + 1.
    const int base[3] = {(i & 1) * 4 * plane, ((i + 1) & 1) * 4 * plane, 8 * plane};
    int edgeSlot[12];
    for (int e = 0; e < 12; ++e) edgeSlot[e] = base[kEdgeRegion[e]] + kEdgeSlot[e];
    for (int j = 0; j < r; ++j) {
      const uint32_t a = lines[i * n + j], b = lines[i * n + j + 1];
      const uint32_t c = lines[(i + 1) * n + j], d = lines[(i + 1) * n + j + 1];
      const uint32_t any = a | b | c | d, all = a & b & c & d;
      // Cells k whose eight corners are neither all below nor all above.
      uint32_t active = (any | any >> 1) & ~(all & all >> 1) & ((1u << r) - 1);
      // A crossed edge makes every cell around it active, so an edge some
      // earlier cell shares has been interpolated by it already. New to this
      // cell are the edges on plane i + 1 and the one along x at (j + 1,
      // k + 1); those on plane i only in slab 0; the other three along x
      // only on the first row or column.
      const unsigned rowNew = 0x4f0u | (i == 0 ? 0xfu : 0u) | (j == 0 ? 0x200u : 0u);
      while (active) {
        const int k = __builtin_ctz(active);
        active &= active - 1;
        const uint32_t a0 = a >> k, b0 = b >> k, c0 = c >> k, d0 = d >> k;
        const int cube =
            (int)((a0 & 3) | (b0 & 2) << 1 | (b0 & 1) << 3 | (c0 & 3) << 4 | (d0 & 2) << 5 | (d0 & 1) << 7);
        const McCase& mc = mcCases.c[cube];
        const MetaballGridPoint* corner = g + (i * n + j) * n + k;
        EdgeVertex* at = cache + j * n + k;
        const unsigned fresh = rowNew | (k == 0 ? (j == 0 ? 0x900u : 0x800u) : 0u);
        for (unsigned mask = mc.edgeMask & fresh; mask; mask &= mask - 1) {
          const int e = __builtin_ctz(mask);
          const MetaballGridPoint& p = corner[kEdgeFrom[e]];
          const MetaballGridPoint& q = corner[kEdgeTo[e]];
          const float mu = (t - p.value) / (q.value - p.value);
          EdgeVertex& v = at[edgeSlot[e]];
#if defined(__SSE2__)
          // The same a + mu * (b - a) per component, four lanes at a time.
          const __m128 m = _mm_set1_ps(mu);
          const __m128 pa = _mm_loadu_ps(&p.x), qa = _mm_loadu_ps(&q.x);
          const __m128 pb = _mm_loadu_ps(&p.value), qb = _mm_loadu_ps(&q.value);
          _mm_store_ps(&v.filler0, _mm_add_ps(pb, _mm_mul_ps(m, _mm_sub_ps(qb, pb))));
          _mm_store_ps(&v.x, _mm_add_ps(pa, _mm_mul_ps(m, _mm_sub_ps(qa, pa))));
#else
          interpolateEdge(p, q, mu, v);
#endif
        }
        for (int v = 0; v < 3 * mc.triangleCount; ++v) {
          const EdgeVertex& p = at[edgeSlot[mc.vertexEdges[v]]];
          sink(p.nx, p.ny, p.nz, p.x, p.y, p.z);
        }
        triangleCount += mc.triangleCount;
      }
    }
  }
}
