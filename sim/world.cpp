/*
 * Builds both systems as equals, from one gravity and one viscosity.
 */
#include "sim/world.h"

World::World(float gravity, float viscosity) : systems(2, SpringSystem(gravity, viscosity)) {}
