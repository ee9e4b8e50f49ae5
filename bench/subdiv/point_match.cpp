#include "bench/subdiv/point_match.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {

// Points sorted by the grid cell (of side `reach`) they fall in, so the
// nearest within reach is in one of 27 cells around a point's own.
struct Grid {
  float cell;
  std::vector<std::pair<uint64_t, int32_t>> sorted;  // cell key, point
};

int64_t cellOf(float x, float cell) { return (int64_t)std::floor(x / cell) + (1 << 20); }

uint64_t key(int64_t x, int64_t y, int64_t z) { return ((uint64_t)x << 42) | ((uint64_t)y << 21) | (uint64_t)z; }

Grid makeGrid(const std::vector<float>& p, float cell) {
  Grid g{cell, {}};
  g.sorted.reserve(p.size() / 3);
  for (size_t i = 0; i < p.size() / 3; ++i)
    g.sorted.push_back(
        {key(cellOf(p[3 * i], cell), cellOf(p[3 * i + 1], cell), cellOf(p[3 * i + 2], cell)), (int32_t)i});
  std::sort(g.sorted.begin(), g.sorted.end());
  return g;
}

double nearest(const Grid& g, const std::vector<float>& gp, const float* q) {
  double best = std::numeric_limits<double>::infinity();
  const int64_t cx = cellOf(q[0], g.cell), cy = cellOf(q[1], g.cell), cz = cellOf(q[2], g.cell);
  // z is the key's lowest part: the three cells along z lie side by side.
  for (int64_t dx = -1; dx <= 1; ++dx)
    for (int64_t dy = -1; dy <= 1; ++dy) {
      const uint64_t first = key(cx + dx, cy + dy, cz - 1), last = key(cx + dx, cy + dy, cz + 1);
      auto it = std::lower_bound(g.sorted.begin(), g.sorted.end(), std::make_pair(first, (int32_t)-1));
      for (; it != g.sorted.end() && it->first <= last; ++it) {
        const float* p = &gp[3 * (size_t)it->second];
        const double ex = p[0] - q[0], ey = p[1] - q[1], ez = p[2] - q[2];
        best = std::min(best, std::sqrt(ex * ex + ey * ey + ez * ez));
      }
    }
  return best <= g.cell ? best : std::numeric_limits<double>::infinity();
}

double farthestFrom(const std::vector<float>& from, const std::vector<float>& to, float reach) {
  const Grid g = makeGrid(to, reach);
  double worst = 0;
  for (size_t i = 0; i < from.size() / 3; ++i) worst = std::max(worst, nearest(g, to, &from[3 * i]));
  return worst;
}

}  // namespace

double farthestNearest(const std::vector<float>& a, const std::vector<float>& b, float reach) {
  return std::max(farthestFrom(a, b, reach), farthestFrom(b, a, reach));
}
