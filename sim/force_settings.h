#pragma once

namespace sim {

// Everything one frame of a spring system reads from outside it: gathered
// once per frame by the program around the simulation (panel, mouse, clock,
// music level) and handed in, so the simulation itself reads no other object.
struct ForceSettings {
  float gravity;
  float viscosity;
  float mouseX, mouseY;
  bool muscle;
  float muscleStep;  // added to every rest length per evaluation when muscle is on
  float collisionRestitution;
  bool createMode;  // while on, a frame does not move the system in time
};

}  // namespace sim
