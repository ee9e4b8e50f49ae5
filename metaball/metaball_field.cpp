#include "metaball/metaball_field.h"

#include <cstdio>
#include <cstring>

#include "app/control_panel.h"
#include "app/singleton.h"
#include "sim/world.h"

static const float kCentreR2 = 0.0001f;  // r^2 used where a grid point sits on an element's centre

static bool sameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

MetaballField::MetaballField() {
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

  threshold = ControlPanel::instance().metaballThreshold;
  selectedElement = 0;
  useArcBall = false;
  triangleCount = 0;
  buildFastPlan();
}

MetaballField& MetaballField::instance() { return singletonInstance<MetaballField>(); }

void MetaballField::addElement(float x, float y, float size, int fixed, int particleIndex) {
  printf("Ball At: %f %f\n", x, y);
  elements.push_back(MetaballElement{x, y, 0.0f, size, fixed, particleIndex});
}

void MetaballField::clearElements() { std::vector<MetaballElement>().swap(elements); }

void MetaballField::buildFastPlan() {
  const int n = kAxisPoints;
  plan = FastPlan();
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

  // Elements lie in z = 0, so z indices k and R - k share r^2 wherever their dz^2
  // agree bit for bit: one lane computes both and keeps a separate nz for each.
  bool taken[kAxisPoints] = {};
  int lanes = 0;
  for (int k = 0; k < n; ++k) {
    if (taken[k]) continue;
    taken[k] = true;
    const int m = n - 1 - k;
    const float dz = plan.axisZ[k] - 0.0f, dzm = plan.axisZ[m] - 0.0f;
    const bool share = m > k && sameBits(dz * dz, dzm * dzm);
    if (share) taken[m] = true;
    plan.laneK[lanes] = k;
    plan.mirrorK[lanes] = share ? m : -1;
    ++lanes;
  }
  while (lanes % 4 != 0) {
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

typedef float Float4 __attribute__((vector_size(16)));

static inline Float4 load4(const float* p) {
  Float4 v;
  memcpy(&v, p, sizeof v);
  return v;
}

void MetaballField::evaluateField() {
  const SpringSystem& metaballs = World::instance().system(1);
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

  // Same operations in the same order per grid point as evaluatePlain, with the
  // loops turned round (elements innermost) and four grid points per vector:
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
  const int count = (int)s.size.size();
  s.rowR2.resize(count);
  s.rowDx.resize(count);
  s.rowDy.resize(count);

  const int lanes = plan.laneCount;
  float laneDz[kAxisPoints + 3], laneDzz[kAxisPoints + 3], laneDzMirror[kAxisPoints + 3];
  for (int l = 0; l < lanes; ++l) {
    const int k = plan.laneK[l], m = plan.mirrorK[l];
    const float dz = k >= 0 ? plan.axisZ[k] - 0.0f : 1.0f;  // padding lanes: any harmless r^2
    laneDz[l] = dz;
    laneDzz[l] = dz * dz;
    laneDzMirror[l] = m >= 0 ? plan.axisZ[m] - 0.0f : 0.0f;
  }

  const Float4 centre = {kCentreR2, kCentreR2, kCentreR2, kCentreR2};
  const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      for (int e = 0; e < count; ++e) {
        s.rowR2[e] = s.dxx[(size_t)e * n + i] + s.dyy[(size_t)e * n + j];
        s.rowDx[e] = s.dx[(size_t)e * n + i];
        s.rowDy[e] = s.dy[(size_t)e * n + j];
      }
      const float* rowR2 = s.rowR2.data();
      const float* rowDx = s.rowDx.data();
      const float* rowDy = s.rowDy.data();
      const float* size = s.size.data();
      MetaballGridPoint* row = &gridPoints[((size_t)i * n + j) * n];
      for (int q = 0; q < lanes; q += 4) {
        const Float4 dzz = load4(laneDzz + q), dz = load4(laneDz + q), dzm = load4(laneDzMirror + q);
        Float4 value = zero, nx = zero, ny = zero, nz = zero, nzm = zero;
        for (int e = 0; e < count; ++e) {
          Float4 r2 = rowR2[e] + dzz;
          r2 = (r2 == zero) ? centre : r2;
          const float sz = size[e];
          value += sz / r2;
          const Float4 w = sz / (r2 * r2);
          nx += rowDx[e] * w;
          ny += rowDy[e] * w;
          nz += dz * w;
          nzm += dzm * w;
        }
        for (int l = 0; l < 4; ++l) {
          const int k = plan.laneK[q + l], m = plan.mirrorK[q + l];
          if (k < 0) continue;
          MetaballGridPoint& g = row[k];
          g.value = value[l];
          g.nx = nx[l];
          g.ny = ny[l];
          g.nz = nz[l];
          if (m < 0) continue;
          MetaballGridPoint& h = row[m];
          h.value = value[l];
          h.nx = nx[l];
          h.ny = ny[l];
          h.nz = nzm[l];
        }
      }
    }
}
