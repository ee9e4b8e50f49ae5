#include "metaball/metaball_field.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "metaball/metaball_reference.h"

static const float kCentreR2 = 0.0001f;  // r^2 used where a grid point sits on an element's centre

static bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

MetaballField::MetaballField(float startThreshold) {
  const int n = kAxisPoints;
  // (2i - R) / R rounds once, so the lattice is an exact mirror about 0.
  float coord[kAxisPoints];
  for (int i = 0; i < n; ++i) coord[i] = (float)(2 * i - kResolution) / (float)kResolution;

  gridPointCount = n * n * n;
  gridPoints.reserve(gridPointCount);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) gridPoints.push_back(MetaballGridPoint{coord[i], coord[j], coord[k], 0, 1, 0, 0});

  // Corner b of cell (i, j, k) is grid point (i + di, j + dj, k + dk).
  static const int offset[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0},
                                   {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}};
  const int r = kResolution;
  cellCount = r * r * r;
  cells.reserve(cellCount);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < r; ++j)
      for (int k = 0; k < r; ++k) {
        MetaballCell cell;
        for (int b = 0; b < 8; ++b)
          cell.corners[b] = ((i + offset[b][0]) * n + (j + offset[b][1])) * n + (k + offset[b][2]);
        cells.push_back(cell);
      }

  // The polygoniser's scratch, sized once.
  lineBelow.assign((size_t)n * n, 0);
  edgeCache.vertex.assign(EdgeCache::kSlots, EdgeVertex{});

  threshold = startThreshold;
  selectedElement = 0;
  useArcBall = false;
  triangleCount = 0;
  buildFastPlan();
}

void MetaballField::addElement(float x, float y, float size, int fixed, int particleIndex) {
  printf("Ball At: %f %f\n", x, y);
  elements.push_back(MetaballElement{x, y, 0.0f, size, fixed, particleIndex});
}

void MetaballField::clearElements() { std::vector<MetaballElement>().swap(elements); }

// Widest vectors the processor (and its operating system) supports.
static int widestVectors() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx")) return 8;
#endif
  return 4;
}

void MetaballField::buildFastPlan() {
  const int n = kAxisPoints, r = kResolution;
  plan = FastPlan();
  plan.vectorWidth = widestVectors();

  // The polygoniser's row walk needs the construction's cells, in its order.
  if ((int)cells.size() == r * r * r && (int)gridPoints.size() == n * n * n) {
    bool same = true;
    for (int i = 0; i < r && same; ++i)
      for (int j = 0; j < r && same; ++j)
        for (int k = 0; k < r && same; ++k) {
          const MetaballCell& cell = cells[((size_t)i * r + j) * r + k];
          for (int b = 0; b < 8; ++b) same = same && cell.corners[b] == (i * n + j) * n + k + kCornerOffset[b];
        }
    plan.latticeCells = same;
  }
  if (gridPointCount != n * n * n || (int)gridPoints.size() != gridPointCount) return;
  for (int i = 0; i < n; ++i) {
    plan.axisX[i] = gridPoints[(size_t)i * n * n].x;
    plan.axisY[i] = gridPoints[(size_t)i * n].y;
    plan.axisZ[i] = gridPoints[i].z;
  }
  // The fast path builds r^2 from per-axis terms; that is exact only if every
  // point really sits on the lattice of these three axes.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) {
        const MetaballGridPoint& g = gridPoints[((size_t)i * n + j) * n + k];
        if (!sameBits(g.x, plan.axisX[i]) || !sameBits(g.y, plan.axisY[j]) || !sameBits(g.z, plan.axisZ[k])) return;
      }

  // Elements lie in z = 0, so where z index R - k has exactly the opposite dz
  // of k, both share r^2, value, nx and ny, and the mirror's nz is the negated
  // sum (see evaluateField). One lane then serves both.
  bool taken[kAxisPoints] = {};
  int lanes = 0;
  for (int k = 0; k < n; ++k) {
    if (taken[k]) continue;
    taken[k] = true;
    const int m = n - 1 - k;
    const bool share = m > k && sameBits(plan.axisZ[m] - 0.0f, -(plan.axisZ[k] - 0.0f));
    if (share) taken[m] = true;
    plan.laneK[lanes] = k;
    plan.mirrorK[lanes] = share ? m : -1;
    ++lanes;
  }
  while (lanes % 16 != 0) {
    plan.laneK[lanes] = -1;
    plan.mirrorK[lanes] = -1;
    ++lanes;
  }
  plan.laneCount = lanes;
  plan.usable = true;
}

namespace {

// Everything the vector kernels read, as plain arrays.
struct FastArgs {
  const MetaballField::FastPlan* plan;
  int count;          // elements taking part
  const float* size;  // per element
  const float* xs;    // per x index i, per element: dx, dx^2
  const float* ys;    // per y index j, per element: dy, dy^2
  const float *laneDz, *laneDzz;
  MetaballGridPoint* grid;
};

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));
typedef float Float16 __attribute__((vector_size(64)));

// Unaligned load and store; by reference, since passing wide vectors by value
// would tie the code to one calling convention.
template <typename V>
inline __attribute__((always_inline)) void load(V& v, const float* p) {
  memcpy(&v, p, sizeof v);
}
template <typename V>
inline __attribute__((always_inline)) void store(float* p, const V& v) {
  memcpy(p, &v, sizeof v);
}

// Lane l's sums go to grid point k = laneK[l] and, mirrored, to mirrorK[l].
// The mirror added the negated dz terms, from +0. Rounding to nearest is
// symmetric and such a running sum is never -0, so its nz is 0 - nz bit for
// bit (0 - 0 giving +0); value, nx and ny are the same.
inline __attribute__((always_inline)) void writeLanes(MetaballGridPoint* row, const int32_t* laneK,
                                                      const int32_t* mirrorK, const float* value, const float* nx,
                                                      const float* ny, const float* nz, int lanes) {
  static_assert(offsetof(MetaballGridPoint, nz) == offsetof(MetaballGridPoint, value) + 3 * sizeof(float),
                "value and normal are four consecutive floats");
#if defined(__SSE2__)
  // Four lanes at a time, transposed into one 16-byte store per point.
  for (int l = 0; l < lanes; l += 4) {
    __m128 v = _mm_loadu_ps(value + l), x = _mm_loadu_ps(nx + l), y = _mm_loadu_ps(ny + l), z = _mm_loadu_ps(nz + l);
    _MM_TRANSPOSE4_PS(v, x, y, z);
    const __m128 point[4] = {v, x, y, z};
    for (int u = 0; u < 4; ++u) {
      const int k = laneK[l + u], m = mirrorK[l + u];
      if (k < 0) continue;
      _mm_storeu_ps(&row[k].value, point[u]);
      if (m < 0) continue;
      const __m128 negated = _mm_sub_ps(_mm_setzero_ps(), point[u]);
      const __m128 high = _mm_shuffle_ps(point[u], negated, _MM_SHUFFLE(3, 3, 2, 2));  // p2 p2 -p3 -p3
      _mm_storeu_ps(&row[m].value, _mm_shuffle_ps(point[u], high, _MM_SHUFFLE(2, 0, 1, 0)));
    }
  }
#else
  for (int l = 0; l < lanes; ++l) {
    const int k = laneK[l], m = mirrorK[l];
    if (k < 0) continue;
    MetaballGridPoint& p = row[k];
    p.value = value[l];
    p.nx = nx[l];
    p.ny = ny[l];
    p.nz = nz[l];
    if (m < 0) continue;
    MetaballGridPoint& h = row[m];
    h.value = value[l];
    h.nx = nx[l];
    h.ny = ny[l];
    h.nz = 0.0f - nz[l];
  }
#endif
}

// The running sums of one vector of lanes.
template <typename V>
struct LaneSums {
  V value, nx, ny, nz;
};

// One element's terms added to one vector of lanes: the plain loop's
// operations, in its order.
template <typename V>
inline __attribute__((always_inline)) void addElement(LaneSums<V>& s, const V& dz, const V& dzz, float rxy, float dx,
                                                      float dy, float sz) {
  V r2 = rxy + dzz;
  // Both terms are >= 0, so r^2 can only be 0 where dx^2 + dy^2 is.
  if (__builtin_expect(rxy == 0.0f, 0)) {
    const V zero = V{} + 0.0f, centre = V{} + kCentreR2;
    r2 = (r2 == zero) ? centre : r2;
  }
  s.value += sz / r2;
  const V w = sz / (r2 * r2);
  s.nx += dx * w;
  s.ny += dy * w;
  s.nz += dz * w;
}

// Grid points along z in G (1 or 2) vectors of W lanes, elements innermost,
// so each point sees exactly the operations of the plain loop in the same
// order. The sums of both vectors stay in registers over the whole element
// loop; each element's row terms are scalars broadcast into the arithmetic.
template <typename V, int W, int G>
inline __attribute__((always_inline)) void fastRows(const FastArgs& a) {
  static_assert(G == 1 || G == 2, "one or two vectors of lanes");
  const int n = MetaballField::kAxisPoints;
  const MetaballField::FastPlan& plan = *a.plan;
  const int count = a.count;
  const float* size = a.size;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float* px = a.xs + (size_t)i * count * 2;
      const float* py = a.ys + (size_t)j * count * 2;
      MetaballGridPoint* row = a.grid + ((size_t)i * n + j) * n;
      for (int q = 0; q < plan.laneCount; q += W * G) {
        V dz0, dzz0, dz1, dzz1;
        load(dz0, a.laneDz + q);
        load(dzz0, a.laneDzz + q);
        LaneSums<V> s0 = {V{}, V{}, V{}, V{}}, s1 = s0;
        if (G == 2) {
          load(dz1, a.laneDz + q + W);
          load(dzz1, a.laneDzz + q + W);
        }
        for (int e = 0; e < count; ++e) {
          // r^2 = (dx^2 + dy^2) + dz^2, as the plain loop adds it.
          const float rxy = px[2 * e + 1] + py[2 * e + 1];
          const float dx = px[2 * e], dy = py[2 * e], sz = size[e];
          addElement(s0, dz0, dzz0, rxy, dx, dy, sz);
          if (G == 2) addElement(s1, dz1, dzz1, rxy, dx, dy, sz);
        }
        float out[4][W * G];
        store(out[0], s0.value);
        store(out[1], s0.nx);
        store(out[2], s0.ny);
        store(out[3], s0.nz);
        if (G == 2) {
          store(out[0] + W, s1.value);
          store(out[1] + W, s1.nx);
          store(out[2] + W, s1.ny);
          store(out[3] + W, s1.nz);
        }
        writeLanes(row, plan.laneK + q, plan.mirrorK + q, out[0], out[1], out[2], out[3], W * G);
      }
    }
}

// Baseline vectors (SSE2 on x86-64): two sets of four lanes, which fit the
// sixteen registers.
void fastRows4(const FastArgs& a) { fastRows<Float4, 4, 2>(a); }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Wider forms of the same code, chosen at run time: the build itself assumes
// no more than the baseline instruction set.
__attribute__((target("avx"))) void fastRows8(const FastArgs& a) { fastRows<Float8, 8, 2>(a); }
__attribute__((target("avx512f"))) void fastRows16(const FastArgs& a) { fastRows<Float16, 16, 1>(a); }
#else
void fastRows8(const FastArgs& a) { fastRows4(a); }
void fastRows16(const FastArgs& a) { fastRows4(a); }
#endif

}  // namespace

void MetaballField::evaluateField(const SpringSystem& metaballs) {
  const int particleCount = metaballs.particleCount();
  // Positions follow the particles; an element whose particle is gone is skipped.
  bool fast = plan.usable;
  bool anyTakesPart = false;
  for (MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particleCount) continue;
    anyTakesPart = true;
    e.x = metaballs.particles[e.particleIndex].x;
    e.y = metaballs.particles[e.particleIndex].y;
    if (!sameBits(e.z, 0.0f)) fast = false;
    // Where two different NaNs meet in a sum, which one comes out depends on
    // the order of the operands; only the plain loop keeps that order.
    if (e.x != e.x || e.y != e.y || e.size != e.size) fast = false;
  }
  fieldIsZero = !anyTakesPart;
  if (!fast) {  // the shortcuts' preconditions do not hold: the plain loop
    referenceEvaluateField(gridPoints, elements, metaballs);
    return;
  }

  // r^2 = (dx^2 + dy^2) + dz^2 with each term computed once per axis index.
  const int n = kAxisPoints;
  FastScratch& s = scratch;
  s.size.clear();
  for (const MetaballElement& e : elements)
    if (e.particleIndex >= 0 && e.particleIndex < particleCount) s.size.push_back(e.size);
  const size_t count = s.size.size();
  s.xs.resize(count * n * 2);
  s.ys.resize(count * n * 2);
  size_t c = 0;
  for (const MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particleCount) continue;
    for (int i = 0; i < n; ++i) {
      const float dx = plan.axisX[i] - e.x, dy = plan.axisY[i] - e.y;
      float* x = &s.xs[((size_t)i * count + c) * 2];
      float* y = &s.ys[((size_t)i * count + c) * 2];
      x[0] = dx;
      x[1] = dx * dx;
      y[0] = dy;
      y[1] = dy * dy;
    }
    ++c;
  }

  float laneDz[kMaxLanes], laneDzz[kMaxLanes];
  for (int l = 0; l < plan.laneCount; ++l) {
    const int k = plan.laneK[l];
    const float dz = k >= 0 ? plan.axisZ[k] - 0.0f : 1.0f;  // padding lanes: any harmless r^2
    laneDz[l] = dz;
    laneDzz[l] = dz * dz;
  }

  const FastArgs args = {&plan,       (int)count, s.size.data(), s.xs.data(),
                         s.ys.data(), laneDz,     laneDzz,       gridPoints.data()};
  if (plan.vectorWidth == 16)
    fastRows16(args);
  else if (plan.vectorWidth == 8)
    fastRows8(args);
  else
    fastRows4(args);
}

void MetaballField::classifyLines(float t) {
  const int n = kAxisPoints;
  lineBelow.resize((size_t)n * n);  // sized at construction; a no-op then
  const MetaballGridPoint* g = gridPoints.data();
  uint32_t* lines = lineBelow.data();
  for (int l = 0; l < n * n; ++l) {
    const MetaballGridPoint* p = g + (size_t)l * n;
    uint32_t bits = 0;
    int k = 0;
#if defined(__SSE2__)
    // Four values gathered into one comparison (NaN compares false, as in the plain test).
    const __m128 level = _mm_set1_ps(t);
    for (; k + 4 <= n; k += 4) {
      const __m128 v = _mm_setr_ps(p[k].value, p[k + 1].value, p[k + 2].value, p[k + 3].value);
      bits |= (uint32_t)_mm_movemask_ps(_mm_cmplt_ps(v, level)) << k;
    }
#endif
    for (; k < n; ++k) bits |= (uint32_t)(p[k].value < t) << k;
    lines[l] = bits;
  }
}
