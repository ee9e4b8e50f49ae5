/*
 * Bridges the program's singletons and the simulation, which receives its inputs as arguments. The
 * gather functions and the FromPanel helpers read the panel, input, clock and sound level at each
 * call, whereas World and MetaballField take the panel's values once, when instance() first builds
 * them. Each frame drawWorld gathers fresh settings and passes them on with the systems.
 */
#include "app/world_shell.h"

#include <cmath>

#include "app/app_state.h"
#include "app/arcball.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "sound/sound_player.h"

sim::ForceSettings gatherForceSettings(const SpringSystem& system) {
  const ControlPanel& panel = ControlPanel::instance();
  const InputHandler& input = InputHandler::instance();
  sim::ForceSettings set;
  // Read from the system, not the panel, so the two systems can differ.
  set.gravity = system.gravity;
  set.viscosity = system.viscosity;
  set.mouseX = input.mouseX;
  set.mouseY = input.mouseY;
  set.muscle = panel.springMuscle == 1;
  // The same increment for every spring: time and level only change between frames.
  set.muscleStep = 0;
  // When off, the step stays 0. With amplitude 2, level 0.5 and a sine of 1 it is 1.
  if (set.muscle)
    set.muscleStep = panel.amplitude * SoundPlayer::instance().levelRight *
                     std::sin(panel.freq * AppState::instance().currentTime + panel.phase);
  set.collisionRestitution = panel.collisionRestitution;
  set.createMode = panel.createMode != 0;
  return set;
}

sim::RubberBand gatherRubberBand() {
  const InputHandler& input = InputHandler::instance();
  // Filled by position, so the click point must stay ahead of the mouse point.
  return sim::RubberBand{input.chainActive == 1, input.lastClickX, input.lastClickY, input.mouseX, input.mouseY};
}

void addParticleFromPanel(SpringSystem& system, float x, float y, int32_t fixed, int32_t flag) {
  const ControlPanel& panel = ControlPanel::instance();
  system.addParticle(x, y, fixed, flag, panel.particleRadius, panel.particleMass);
}

void addSpringFromPanel(SpringSystem& system, int32_t first, int32_t second, float restLength) {
  const ControlPanel& panel = ControlPanel::instance();
  system.addSpring(first, second, panel.springK, panel.springB, restLength);
}

void clearSystem(SpringSystem& system) {
  system.clear();
  InputHandler& input = InputHandler::instance();
  // -1 means no particle. A stale index could later name an unrelated new one. All four are reset
  // whichever system is passed.
  input.lastParticle = -1;
  input.chainTail = -1;
  input.lastMetaball = -1;
  input.metaballChainTail = -1;
}

SpringSystem systemWithPanelPhysics() {
  const ControlPanel& panel = ControlPanel::instance();
  return SpringSystem(panel.gravity, panel.viscosity);
}

World worldWithPanelPhysics() {
  const ControlPanel& panel = ControlPanel::instance();
  return World(panel.gravity, panel.viscosity);
}

MetaballField fieldWithPanelThreshold() { return MetaballField(ControlPanel::instance().metaballThreshold); }

// Made on first use and never destroyed, like every long-lived object; the
// panel is built before either is first used.
World& World::instance() {
  static World* world = new World(worldWithPanelPhysics());
  return *world;
}

MetaballField& MetaballField::instance() {
  static MetaballField* field = new MetaballField(fieldWithPanelThreshold());
  return *field;
}

void drawWorld(World& world) {
  const sim::RubberBand band = gatherRubberBand();
  advanceAndDraw(world.system(0), gatherForceSettings(world.system(0)), band);
  // While this is off, system 1 is not advanced either, so it stands still.
  if (ControlPanel::instance().metaballDisplay == 1) {
    advanceAndDraw(world.system(1), gatherForceSettings(world.system(1)), band);
    MetaballField::instance().draw(world.system(1), ArcBall::instance().transform);
  }
}
