#include "metaball/metaball_field.h"

#include <cstdio>
#include <cstring>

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

  below.assign(gridPointCount, 0);  // the polygoniser's flags, sized once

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

static bool processorHasAvx() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

void MetaballField::buildFastPlan() {
  const int n = kAxisPoints;
  plan = FastPlan();
  plan.vectorWidth = processorHasAvx() ? 8 : 4;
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
  while (lanes % 8 != 0) {
    plan.laneK[lanes] = -1;
    plan.mirrorK[lanes] = -1;
    ++lanes;
  }
  plan.laneCount = lanes;
  plan.usable = true;
}

// The field as defined, one grid point at a time; used when the fast path's
// preconditions do not hold.
static void evaluatePlain(std::vector<MetaballGridPoint>& grid, const std::vector<MetaballElement>& elements,
                          int particleCount) {
  for (MetaballGridPoint& g : grid) {
    g.value = 0.0f;
    g.nx = g.ny = g.nz = 0.0f;
  }
  for (const MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particleCount) continue;
    for (MetaballGridPoint& g : grid) {
      const float dx = g.x - e.x, dy = g.y - e.y, dz = g.z - e.z;
      float r2 = dx * dx + dy * dy + dz * dz;
      if (r2 == 0.0f) r2 = kCentreR2;
      g.value += e.size / r2;
      const float w = e.size / (r2 * r2);
      g.nx += dx * w;
      g.ny += dy * w;
      g.nz += dz * w;
    }
  }
}

namespace {

// Everything the vector kernel reads, as plain arrays.
struct FastArgs {
  const MetaballField::FastPlan* plan;
  int count;  // elements taking part
  const float *size, *dx, *dy, *dxx, *dyy;
  float* spread;  // 4 * width floats per element
  const float *laneDz, *laneDzz;
  MetaballGridPoint* grid;
};

typedef float Float4 __attribute__((vector_size(16)));
typedef float Float8 __attribute__((vector_size(32)));

// Unaligned load; by reference, since passing wide vectors by value would tie
// the code to one calling convention.
template <typename V>
inline __attribute__((always_inline)) void load(V& v, const float* p) {
  memcpy(&v, p, sizeof v);
}

// Grid points along z in vectors of W lanes, elements innermost, so each
// point sees exactly the operations of evaluatePlain in the same order.
template <typename V, int W>
inline __attribute__((always_inline)) void fastRows(const FastArgs& a) {
  const int n = MetaballField::kAxisPoints;
  const MetaballField::FastPlan& plan = *a.plan;
  const V zero = V{} + 0.0f, centre = V{} + kCentreR2;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // This row's per-element terms, each spread over a vector:
      // dx^2 + dy^2, dx, dy, size.
      for (int e = 0; e < a.count; ++e) {
        float* t = a.spread + (size_t)e * 4 * W;
        const float r2 = a.dxx[(size_t)e * n + i] + a.dyy[(size_t)e * n + j];
        const float dx = a.dx[(size_t)e * n + i], dy = a.dy[(size_t)e * n + j], sz = a.size[e];
        for (int l = 0; l < W; ++l) {
          t[l] = r2;
          t[W + l] = dx;
          t[2 * W + l] = dy;
          t[3 * W + l] = sz;
        }
      }
      MetaballGridPoint* row = a.grid + ((size_t)i * n + j) * n;
      for (int q = 0; q < plan.laneCount; q += W) {
        V dzz, dz;
        load(dzz, a.laneDzz + q);
        load(dz, a.laneDz + q);
        V value = zero, nx = zero, ny = zero, nz = zero;
        const float* t = a.spread;
        for (int e = 0; e < a.count; ++e, t += 4 * W) {
          V r2, sz, dx, dy;
          load(r2, t);
          load(dx, t + W);
          load(dy, t + 2 * W);
          load(sz, t + 3 * W);
          r2 += dzz;
          // Both terms are >= 0, so r^2 can only be 0 where dx^2 + dy^2 is.
          if (__builtin_expect(t[0] == 0.0f, 0)) r2 = (r2 == zero) ? centre : r2;
          value += sz / r2;
          const V w = sz / (r2 * r2);
          nx += dx * w;
          ny += dy * w;
          nz += dz * w;
        }
        for (int l = 0; l < W; ++l) {
          const int k = plan.laneK[q + l], m = plan.mirrorK[q + l];
          if (k < 0) continue;
          MetaballGridPoint& g = row[k];
          g.value = value[l];
          g.nx = nx[l];
          g.ny = ny[l];
          g.nz = nz[l];
          if (m < 0) continue;
          // The mirror added the negated terms, from +0. Rounding to nearest is
          // symmetric and such a running sum is never -0, so its result is
          // 0 - nz bit for bit (0 - 0 giving +0).
          MetaballGridPoint& h = row[m];
          h.value = value[l];
          h.nx = nx[l];
          h.ny = ny[l];
          h.nz = 0.0f - nz[l];
        }
      }
    }
}

void fastRows4(const FastArgs& a) { fastRows<Float4, 4>(a); }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Same code with AVX, chosen at run time: the build itself assumes no more
// than the baseline instruction set.
__attribute__((target("avx"))) void fastRows8(const FastArgs& a) { fastRows<Float8, 8>(a); }
#else
void fastRows8(const FastArgs& a) { fastRows4(a); }
#endif

}  // namespace

void MetaballField::evaluateField(const SpringSystem& metaballs) {
  const int particleCount = metaballs.particleCount();
  // Positions follow the particles; an element whose particle is gone is skipped.
  bool fast = plan.usable;
  for (MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particleCount) continue;
    e.x = metaballs.particles[e.particleIndex].x;
    e.y = metaballs.particles[e.particleIndex].y;
    if (!sameBits(e.z, 0.0f)) fast = false;
  }
  if (!fast) {
    evaluatePlain(gridPoints, elements, particleCount);
    return;
  }

  // r^2 = (dx^2 + dy^2) + dz^2 with each term computed once per axis index.
  const int n = kAxisPoints;
  FastScratch& s = scratch;
  s.size.clear();
  s.dx.clear();
  s.dy.clear();
  s.dxx.clear();
  s.dyy.clear();
  for (const MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particleCount) continue;
    s.size.push_back(e.size);
    for (int i = 0; i < n; ++i) {
      const float dx = plan.axisX[i] - e.x, dy = plan.axisY[i] - e.y;
      s.dx.push_back(dx);
      s.dxx.push_back(dx * dx);
      s.dy.push_back(dy);
      s.dyy.push_back(dy * dy);
    }
  }
  const int width = plan.vectorWidth == 8 ? 8 : 4;
  s.spread.resize(s.size.size() * 4 * width);

  float laneDz[kAxisPoints + 7], laneDzz[kAxisPoints + 7];
  for (int l = 0; l < plan.laneCount; ++l) {
    const int k = plan.laneK[l];
    const float dz = k >= 0 ? plan.axisZ[k] - 0.0f : 1.0f;  // padding lanes: any harmless r^2
    laneDz[l] = dz;
    laneDzz[l] = dz * dz;
  }

  const FastArgs args = {&plan,        (int)s.size.size(), s.size.data(), s.dx.data(), s.dy.data(),      s.dxx.data(),
                         s.dyy.data(), s.spread.data(),    laneDz,        laneDzz,     gridPoints.data()};
  if (width == 8)
    fastRows8(args);
  else
    fastRows4(args);
}
