// Collision segments and the bounding square, run after every step.
//
// What the program does: a free particle never passes through a collision
// segment. Its side of each segment at the start of the frame (recorded by
// step()) is kept: a particle that the step carried across is put back on
// that side, just off the segment's line; one that approaches within reach
// bounces (normal velocity times 1 - 2 r); one at rest on a chain stays on it.
// The rule for one particle is in sim/collide_rule.h.
#include <cmath>
#include <vector>

#include "sim/collide_rule.h"
#include "sim/spring_system.h"

void SpringSystem::collideWithSegments(float restitution) {
  const uint32_t n = (uint32_t)particles.size();
  const size_t segmentCount = collisionSegments.size();
  // The start of this frame, when a step has just recorded it for these
  // particles; otherwise the particles are taken as not having moved.
  const float* start = frameStart.size() == 2 * (size_t)n ? frameStart.data() : nullptr;
  if (n == 0 || segmentCount == 0) {
    frameStart.clear();
    return;
  }

  std::vector<uint32_t> firstOwn(n);
  std::vector<int32_t> lastAt(n);
  std::vector<sim::SegmentFrame> geometry(segmentCount);
  sim::buildSegmentFrames(particles.data(), n, collisionSegments.data(), (uint32_t)segmentCount, start, geometry.data(),
                          firstOwn.data(), lastAt.data());

  const float r = restitution;
  for (uint32_t i = 0; i < n; ++i) {
    Particle& P = particles[i];
    if (P.fixed != 0) continue;
    const float x0 = start ? start[2 * i] : P.x, y0 = start ? start[2 * i + 1] : P.y;
    sim::collideParticle(
        P, x0, y0, geometry.data(), firstOwn[i], [](uint32_t j) { return j; }, r);
  }
  frameStart.clear();  // used once: a second pass without a step starts from here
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
