#pragma once

#include <vector>

#include "sim/spring_system.h"

// The two spring systems: 0 plain particles, 1 metaball particles.
struct World {
  std::vector<SpringSystem> systems;

  explicit World(float gravity = 0, float viscosity = 0);
  // The program's one World, made on first use with the panel's physics (by
  // the program around the simulation, app/world_shell.cpp).
  static World& instance();
  SpringSystem& system(int index) { return systems[index]; }
};
