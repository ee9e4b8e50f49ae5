// Placeholders until the simulation lands.
#include "sim/spring_system.h"

// These bodies are all empty, so a call links and returns with the particles, springs and
// derivatives exactly as they were.
void SpringSystem::computeForces(std::vector<Particle>&) {}
void SpringSystem::computeDerivatives(const std::vector<Particle>&) {}
void SpringSystem::step(float) {}
void SpringSystem::collideWithSegments() {}
void SpringSystem::clampToBounds() {}
void SpringSystem::saveLevel() {}
void SpringSystem::loadLevel(const char*, bool) {}
void SpringSystem::advanceAndDraw() {}
