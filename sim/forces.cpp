#include <cmath>

#include "app/app_state.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "sim/force_terms.h"
#include "sim/spring_system.h"
#include "sound/sound_player.h"

namespace sim {

ForceSettings forceSettings(const SpringSystem& system) {
  const ControlPanel& panel = ControlPanel::instance();
  const InputHandler& input = InputHandler::instance();
  ForceSettings set;
  set.gravity = system.gravity;
  set.viscosity = system.viscosity;
  set.mouseX = input.mouseX;
  set.mouseY = input.mouseY;
  set.muscle = panel.springMuscle == 1;
  // The same increment for every spring: time and level only change between frames.
  set.muscleStep = 0;
  if (set.muscle)
    set.muscleStep = panel.amplitude * SoundPlayer::instance().levelRight *
                     std::sin(panel.freq * AppState::instance().currentTime + panel.phase);
  return set;
}

}  // namespace sim

void SpringSystem::computeForces(std::vector<Particle>& state) {
  const sim::ForceSettings set = sim::forceSettings(*this);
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
