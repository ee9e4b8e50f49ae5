#pragma once
// Fresh singletons for every simulation test: panel defaults, no mouse, no
// music, an empty World.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "sim/world.h"
#include "sound/sound_player.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ControlPanel::instance().setDefaults();
    InputHandler::instance() = InputHandler();
    AppState::instance().currentTime = 0;
    SoundPlayer::instance().levelRight = 0;
    World::instance() = worldWithPanelPhysics();
  }
  static ControlPanel& panel() { return ControlPanel::instance(); }
  static InputHandler& input() { return InputHandler::instance(); }
};

// A particle record as addParticle with explicit radius and mass makes it.
inline Particle freeParticle(float x, float y, float vx = 0, float vy = 0, float mass = 0.01f) {
  Particle p{};
  p.mass = mass;
  p.radius = 0.001f;
  p.x = x;
  p.y = y;
  p.vx = vx;
  p.vy = vy;
  p.flag = 1;
  return p;
}
