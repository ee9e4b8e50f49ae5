#pragma once

// The metaball field and its surface in their straightforward form: every
// element over every grid point, one point at a time, then every cell
// classified through its corner references. No shortcut of any kind: the
// field falls back on it where its fast path's preconditions fail, and the
// fast paths of MetaballField are checked against it bit for bit (tests) and
// timed against it (bench).

#include <vector>

#include "metaball/mc_tables.h"
#include "metaball/metaball_field.h"
#include "sim/spring_system.h"

// The field of the elements whose particle exists in `particles`, at the
// particles' positions, into `grid` (the field's grid or a copy of it).
inline void referenceEvaluateField(std::vector<MetaballGridPoint>& grid, const std::vector<MetaballElement>& elements,
                                   const SpringSystem& particles) {
  for (MetaballGridPoint& g : grid) {
    g.value = 0.0f;
    g.nx = g.ny = g.nz = 0.0f;
  }
  for (const MetaballElement& e : elements) {
    if (e.particleIndex < 0 || e.particleIndex >= particles.particleCount()) continue;
    const float ex = particles.particles[e.particleIndex].x, ey = particles.particles[e.particleIndex].y, ez = e.z;
    for (MetaballGridPoint& g : grid) {
      const float dx = g.x - ex, dy = g.y - ey, dz = g.z - ez;
      float r2 = dx * dx + dy * dy + dz * dz;
      if (r2 == 0.0f) r2 = 0.0001f;
      g.value += e.size / r2;
      const float w = e.size / (r2 * r2);
      g.nx += dx * w;
      g.ny += dy * w;
      g.nz += dz * w;
    }
  }
}

// Marching cubes over `cells` of `grid` at threshold t: sink(nx, ny, nz, x, y,
// z) per vertex, the middle two of each table triple swapped. Returns the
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
