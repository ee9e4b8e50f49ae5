#pragma once

#include <vector>

#include "sim/spring_system.h"

// The two spring systems: 0 plain particles, 1 metaball particles.
struct World {
  std::vector<SpringSystem> systems;

  World();
  static World& instance();
  SpringSystem& system(int index) { return systems[index]; }
  void draw();
};
