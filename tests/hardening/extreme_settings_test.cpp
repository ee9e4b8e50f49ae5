// Every panel spinner at its limits, with a scene built through the mouse:
// long runs must keep every position and velocity finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"
#include "sound/sound_player.h"

namespace {

enum class Spinners { asListed, allLow, allHigh };

struct Settings {
  const char* name;
  float mass, k, b, restitution, gravity, viscosity, amplitude, freq, phase, radius;
  bool normalRange;  // the divergence guard must never act
  // allLow / allHigh first put every spinner of the panel (box size, metaball
  // size and threshold, spring fineness too) at that limit.
  Spinners spinners = Spinners::asListed;
};

// Limits of the spinners: mass 0..5000, K 0..25, B 0..5, restitution
// 0.0001..10, gravity -5..5, viscosity 0..5, amplitude 0..0.005, freq 0..1,
// phase 0..25, radius 0.001..1. Defaults are 0.01, 6, 0.12, 0.9, 0, 0.0005,
// 0.00002, 0.01287, 0.001, 0.001.
const Settings kCases[] = {
    {"defaults", 0.01f, 6, 0.12f, 0.9f, 0, 0.0005f, 0.00002f, 0.01287f, 0.001f, 0.001f, true},
    {"defaults_with_gravity", 0.01f, 6, 0.12f, 0.9f, 1, 0.0005f, 0.00002f, 0.01287f, 0.001f, 0.001f, true},
    {"all_min", 0, 0, 0, 0.0001f, -5, 0, 0, 0, 0, 0.001f, false, Spinners::allLow},
    {"all_max", 5000, 25, 5, 10, 5, 5, 0.005f, 1, 25, 1, false, Spinners::allHigh},
    // h * viscosity / mass = 15: far outside the explicit step's stable range.
    {"light_mass_max_viscosity", 0.01f, 6, 0.12f, 0.9f, 1, 5, 0.00002f, 0.01287f, 0.001f, 0.001f, false},
    // Gravity upwards: the particles are held against the top and never rest.
    {"light_mass_max_viscosity_upward", 0.01f, 6, 0.12f, 0.9f, -5, 5, 0.005f, 1, 25, 0.001f, false},
    {"light_mass_stiff_damped", 0.01f, 25, 5, 0.9f, 5, 0, 0.005f, 1, 25, 0.001f, false},
    {"massless_stiff_bouncy", 0, 25, 5, 10, 5, 5, 0.005f, 1, 25, 1, false},
    {"heavy_upward_bouncy", 5000, 0, 0, 10, -5, 0, 0.005f, 0, 25, 0.001f, false},
    {"defaults_max_restitution", 0.01f, 6, 0.12f, 10, -5, 0.0005f, 0.00002f, 0.01287f, 0.001f, 0.001f, false},
    // freq 0: the muscle adds the same amount every evaluation, for ever.
    {"muscle_drift", 0.01f, 25, 0.12f, 0.9f, 5, 0.0005f, 0.005f, 0, 25, 0.001f, false},
};

void setEverySpinner(bool high) {
  ControlPanel& panel = ControlPanel::instance();
  for (const PanelControlRow& r : panelControls()) {
    if (r.kind != panel::ControlKind::Spinner || !r.hasLimits) continue;
    if (r.floatField) panel.*r.floatField = high ? r.hi : r.lo;
    if (r.intField) panel.*r.intField = (int)(high ? r.hi : r.lo);
  }
}

void press(int x, int y, int button = 0) { InputHandler::instance().onMouseButton(button, 0, x, y); }
void release(int x, int y, int button = 0) { InputHandler::instance().onMouseButton(button, 1, x, y); }
void click(int x, int y, int button = 0) {
  press(x, y, button);
  release(x, y, button);
}
void drag(int x0, int y0, int x1, int y1, int events) {
  press(x0, y0);
  for (int i = 1; i <= events; ++i)
    InputHandler::instance().onMouseMotion(x0 + (x1 - x0) * i / events, y0 + (y1 - y0) * i / events);
  release(x1, y1);
}

// Chains, a fixed collision ramp, a free collision chain, a braced ladder and
// metaballs, made the way a user makes them (an 800 x 800 window).
void buildScene() {
  ControlPanel& panel = ControlPanel::instance();
  panel.createMode = 1;
  panel.freeformMode = 0;
  panel.primitiveType = 1;  // particle chain
  for (int i = 0; i < 6; ++i) click(100 + 40 * i, 150 + 10 * i);
  click(700, 60, 2);        // right click on empty space closes the chain
  panel.primitiveType = 2;  // collision chain
  panel.particleFixed = 1;
  for (int i = 0; i < 4; ++i) click(80 + 200 * i, 560 + 60 * i);
  click(700, 60, 2);
  // Along the floor and up the right wall, where the bounds hold particles
  // within reach of a segment frame after frame.
  click(2, 799);
  click(400, 799);
  click(799, 799);
  click(799, 400);
  click(799, 2);
  click(700, 60, 2);
  panel.particleFixed = 0;
  for (int i = 0; i < 4; ++i) click(150 + 150 * i, 420 - 20 * i);
  click(700, 60, 2);
  panel.primitiveType = 0;
  click(400, 300);
  click(405, 310);         // on top of the last one: refused
  panel.freeformMode = 3;  // braced ladder along the stroke
  drag(150, 700, 650, 700, 24);
  panel.freeformMode = 2;  // freeform chain
  drag(200, 250, 600, 350, 24);
  panel.freeformMode = 0;
  panel.primitiveType = 3;  // single metaballs, stacked on purpose
  click(380, 380);
  click(380, 380);
  panel.primitiveType = 4;  // metaball chain
  for (int i = 0; i < 5; ++i) click(300 + 40 * i, 200 + 30 * i);
  click(700, 60, 2);
  panel.freeformMode = 4;  // metaball stroke
  drag(500, 500, 700, 450, 18);
  panel.freeformMode = 0;
  panel.createMode = 0;
  // A braced ladder through the system's own calls: with a large radius most
  // clicks above land on existing particles, this part is always there.
  SpringSystem& s = World::instance().system(0);
  const int first = s.particleCount();
  for (int i = 0; i < 8; ++i) {
    addParticleFromPanel(s, -0.8f + 0.2f * i, 0.9f, 0, 0);
    addParticleFromPanel(s, -0.8f + 0.2f * i, 0.8f, 0, 0);
    int a = first + 2 * i;
    addSpringFromPanel(s, a, a + 1, 0.1f);
    if (i == 0) continue;
    addSpringFromPanel(s, a - 2, a, 0.2f);
    addSpringFromPanel(s, a - 1, a + 1, 0.2f);
    addSpringFromPanel(s, a - 2, a + 1, 0.2236f);
  }
  // And a metaball chain the same way.
  SpringSystem& m = World::instance().system(1);
  for (int i = 0; i < 4; ++i) {
    int index = m.particleCount();
    addParticleFromPanel(m, 0.5f + 0.1f * i, 0.6f, 0, 0);
    MetaballField::instance().addElement(0.5f + 0.1f * i, 0.6f, panel.metaballSize, 0, index);
    if (i > 0) addSpringFromPanel(m, index - 1, index, 0.1f);
  }
}

bool finiteSystem(const SpringSystem& s, std::string& where) {
  for (int i = 0; i < s.particleCount(); ++i) {
    const Particle& p = s.particles[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.vx) || !std::isfinite(p.vy)) {
      char text[200];
      snprintf(text, sizeof text, "particle %d at (%g, %g) velocity (%g, %g)", i, p.x, p.y, p.vx, p.vy);
      where = text;
      return false;
    }
  }
  return true;
}

void PrintTo(const Settings& c, std::ostream* os) { *os << c.name; }

// A hundred thousand frames in the normal build; the sanitizer build, many
// times slower per frame, runs the first tenth of them.
#ifndef KELVANE_EXTREME_FRAMES
#define KELVANE_EXTREME_FRAMES 100000
#endif
const int kFrames = KELVANE_EXTREME_FRAMES;

class ExtremeSettings : public ::testing::TestWithParam<Settings> {};

TEST_P(ExtremeSettings, HundredThousandFramesStayFinite) {
  const Settings& c = GetParam();
  ControlPanel& panel = ControlPanel::instance();
  panel.setDefaults();
  World::instance() = worldWithPanelPhysics();
  MetaballField::instance() = fieldWithPanelThreshold();
  InputHandler::instance() = InputHandler();
  InputHandler::instance().titleShown = 0;
  Camera& camera = Camera::instance();
  camera.width = 800;
  camera.height = 800;
  camera.aspect = 1.0f;
  AppState::instance().currentTime = 0;
  SoundPlayer::instance().levelRight = 1.0f;

  if (c.spinners != Spinners::asListed) {
    // The table's extremes must be the panel's own limits.
    setEverySpinner(c.spinners == Spinners::allHigh);
    const float listed[] = {c.mass,      c.k,         c.b,    c.restitution, c.gravity,
                            c.viscosity, c.amplitude, c.freq, c.phase,       c.radius};
    const float limits[] = {panel.particleMass, panel.springK,       panel.springB,   panel.collisionRestitution,
                            panel.gravity,      panel.viscosity,     panel.amplitude, panel.freq,
                            panel.phase,        panel.particleRadius};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(listed[i], limits[i]) << c.name << " field " << i;
  }
  panel.particleMass = c.mass;
  panel.springK = c.k;
  panel.springB = c.b;
  panel.particleRadius = c.radius;
  panel.collisionRestitution = c.restitution;
  panel.amplitude = c.amplitude;
  panel.freq = c.freq;
  panel.phase = c.phase;
  panel.springMuscle = 1;
  panel.metaballDisplay = 1;
  buildScene();
  panel.gravity = c.gravity;
  panel.onControl(0);
  panel.viscosity = c.viscosity;
  panel.onControl(1);

  World& world = World::instance();
  ASSERT_GT(world.system(0).particleCount(), 16);  // the ladder and more
  ASSERT_GE(world.system(1).particleCount(), 5);
  ASSERT_FALSE(world.system(0).collisionSegments.empty());
  // Hold a chain particle: the mouse pull stays on for the whole run.
  press(100, 150);
  InputHandler::instance().onMouseMotion(20, 20);

  MetaballField& field = MetaballField::instance();
  for (int frame = 0; frame < kFrames; ++frame) {
    AppState::instance().currentTime += 16.0f;
    for (int k = 0; k < 2; ++k) {
      SpringSystem& s = world.system(k);
      s.advance(gatherForceSettings(s));
      std::string where;
      if (!finiteSystem(s, where)) FAIL() << c.name << ": system " << k << " frame " << frame << ": " << where;
    }
    if (frame % 1000 == 0) {
      field.evaluateField(World::instance().system(1));
      for (const MetaballGridPoint& g : field.gridPoints)
        if (!std::isfinite(g.value)) FAIL() << c.name << ": field value not finite at frame " << frame;
    }
  }
  for (const Spring& s : world.system(0).springs) EXPECT_TRUE(std::isfinite(s.restLength)) << c.name;
  if (c.normalRange) {
    EXPECT_EQ(world.system(0).unstableSteps, 0) << c.name;
    EXPECT_EQ(world.system(1).unstableSteps, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ExtremeSettings, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Settings>& info) { return std::string(info.param.name); });

}  // namespace
