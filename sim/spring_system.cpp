/*
 * Builds and empties the particle network and drives each frame of its motion. Springs and
 * segments hold positions in the particle vector, so particles must be added first, and clear()
 * drops all three lists together.
 */
#include "sim/spring_system.h"

#include <cstdio>

SpringSystem::SpringSystem(float gravity, float viscosity) : gravity(gravity), viscosity(viscosity) {}

void SpringSystem::addParticle(float x, float y, int32_t fixed, int32_t flag, float radius, float mass) {
  // Value-initialised, so velocity, force and the state bytes start at zero.
  Particle p{};
  p.mass = mass;
  p.radius = radius;
  p.x = x;
  p.y = y;
  p.fixed = fixed;
  p.flag = flag;
  particles.push_back(p);
}

// With 3 particles, 0 to 2 pass and 3 fails; an empty system rejects every pair. Equal ends pass.
static bool validPair(const SpringSystem& s, int32_t first, int32_t second) {
  int32_t n = s.particleCount();
  return first >= 0 && first < n && second >= 0 && second < n;
}

void SpringSystem::addSpring(int32_t first, int32_t second, float stiffness, float damping, float restLength) {
  // Rejected here so that every stored index stays valid until clear().
  if (!validPair(*this, first, second)) {
    printf("Rejected spring %d %d: no such particle\n", first, second);
    return;
  }
  springs.push_back(Spring{first, second, stiffness, damping, restLength});
}

void SpringSystem::addCollisionSegment(int32_t first, int32_t second) {
  if (!validPair(*this, first, second)) {
    printf("Rejected collision segment %d %d: no such particle\n", first, second);
    return;
  }
  collisionSegments.push_back(CollisionSegment{first, second});
}

// The lowest index wins where particles overlap; on a miss, index keeps its old value.
bool SpringSystem::pickParticle(float x, float y, int32_t& index) {
  for (int32_t i = 0; i < particleCount(); ++i) {
    Particle& p = particles[i];
    float dx = x - p.x, dy = y - p.y;
    if (dx * dx + dy * dy < p.radius) {
      p.hovered = 1;
      index = i;
      return true;
    }
    p.hovered = 0;
  }
  return false;
}

void SpringSystem::clear() {
  // Swapping with an empty temporary releases the memory; vector's own clear() would keep the
  // capacity.
  std::vector<Particle>().swap(particles);
  std::vector<Spring>().swap(springs);
  std::vector<ParticleDerivative>().swap(derivatives);
  std::vector<CollisionSegment>().swap(collisionSegments);
  std::vector<StageParticle>().swap(stageScratch);
  std::vector<ParticleDerivative>().swap(sumScratch);
  std::vector<float>().swap(springScratch);
  unstableSteps = 0;
}

void SpringSystem::advance(const sim::ForceSettings& set) {
  if (!set.createMode) {
    step(0.03f, set);
    // Needs the start positions of the step just taken, so it cannot run first.
    collideWithSegments(set.collisionRestitution);
  }
  clampToBounds();
}
