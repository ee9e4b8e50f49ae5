#pragma once

// The metaball field and its surface in their straightforward form: every
// element over every grid point, one point at a time, then (referencePolygonise,
// metaball_field.h) every cell classified through its corner references. No
// shortcut of any kind: the field falls back on them where its fast paths'
// preconditions fail, and the fast paths of MetaballField are checked against
// them bit for bit (tests) and timed against them (bench).

#include <vector>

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
