#include <cmath>
#include <vector>

#include "sim/spring_system.h"

namespace {

// A segment's geometry, fixed for one pass: only velocities change during it.
struct SegmentGeometry {
  float ax, ay, ex, ey;
  float lengthSquared;
  float nx, ny;
};

}  // namespace

void SpringSystem::collideWithSegments(float restitution) {
  const uint32_t n = (uint32_t)particles.size();
  const size_t segmentCount = collisionSegments.size();
  if (n == 0 || segmentCount == 0) return;

  // A particle is tested only against the segments before the first one it
  // belongs to; firstOwn[i] is that segment's index (or the count).
  std::vector<uint32_t> firstOwn(n, (uint32_t)segmentCount);
  std::vector<SegmentGeometry> geometry(segmentCount);
  for (size_t k = segmentCount; k-- > 0;) {
    const CollisionSegment& s = collisionSegments[k];
    SegmentGeometry& g = geometry[k];
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) {
      g.lengthSquared = 0;  // never reflects
      continue;
    }
    firstOwn[s.first] = (uint32_t)k;
    firstOwn[s.second] = (uint32_t)k;
    const Particle& A = particles[s.first];
    const Particle& B = particles[s.second];
    g.ax = A.x;
    g.ay = A.y;
    g.ex = B.x - A.x;
    g.ey = B.y - A.y;
    g.lengthSquared = g.ex * g.ex + g.ey * g.ey;
    float length = std::sqrt(g.lengthSquared);
    g.nx = g.ey / length;
    g.ny = -g.ex / length;
  }

  for (uint32_t i = 0; i < n; ++i) {
    Particle& P = particles[i];
    if (P.fixed != 0) continue;
    for (uint32_t k = 0; k < firstOwn[i]; ++k) {
      const SegmentGeometry& g = geometry[k];
      // A segment of zero length has no nearest point and reflects nothing.
      if (!(g.lengthSquared != 0)) continue;
      float t = ((P.x - g.ax) * g.ex + (P.y - g.ay) * g.ey) / g.lengthSquared;
      if (!(t >= 0 && t <= 1)) continue;
      float qx = g.ax + t * g.ex, qy = g.ay + t * g.ey;
      float dist = std::sqrt((qx - P.x) * (qx - P.x) + (qy - P.y) * (qy - P.y));
      if (!(dist < 0.02f)) continue;
      float w = 2 * (P.vx * g.nx + P.vy * g.ny);
      const float r = restitution;
      P.vx = P.vx - w * g.nx * r;
      P.vy = P.vy - w * g.ny * r;
    }
  }
}

void SpringSystem::clampToBounds() {
  for (Particle& p : particles) {
    if (p.fixed != 0) continue;
    p.onFloor = p.y <= -1 ? 1 : 0;
    if (p.x < -1)
      p.x = -1;
    else if (p.x > 1)
      p.x = 1;
    if (p.y < -1)
      p.y = -1;
    else if (p.y > 1)
      p.y = 1;
  }
}
