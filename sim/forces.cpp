#include "sim/force_terms.h"
#include "sim/spring_system.h"

void SpringSystem::computeForces(std::vector<Particle>& state, const sim::ForceSettings& set) {
  for (Particle& p : state)
    sim::particleForce(set, p.mass, p.fixed, p.onFloor, p.selected, p.x, p.y, p.vx, p.vy, p.fx, p.fy);
  const uint32_t n = (uint32_t)state.size();
  for (Spring& s : springs) {
    sim::driveMuscle(set, s);
    // Stored indices are valid for the system's own array; a state of another
    // size must still never be read outside.
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
    sim::applySpring(s, state[s.first], state[s.second]);
  }
}
