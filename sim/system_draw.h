#pragma once
// Drawing of a spring system: the only OpenGL of the simulation, in its own
// library beside the headless one.

#include "sim/force_settings.h"
#include "sim/spring_system.h"

namespace sim {

// The line from an open chain's last click to the mouse.
struct RubberBand {
  bool shown;
  float fromX, fromY;
  float toX, toY;
};

}  // namespace sim

// One frame of a system: advance, then the rubber band, springs and particles.
void advanceAndDraw(SpringSystem& system, const sim::ForceSettings& set, const sim::RubberBand& band);
