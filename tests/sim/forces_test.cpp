/*
 * Checks the force totals that a single evaluation leaves in fx and fy, using systems of one to
 * three particles whose results can be worked out by hand. A test builds a system, overrides its
 * gravity and viscosity where they would blur the sum, places particles and springs, then gathers
 * settings and calls computeForces. Panel, input, clock and sound level are shared singletons, so
 * they are set before the evaluation that should see them. The last test also runs whole steps,
 * because the muscle drive changes the springs themselves and its effect adds up from one
 * evaluation to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/world_shell.h"
#include "sim_fixture.h"

using ForcesTest = SimTest;

// Two particles (A first) and optional springs between them, forces evaluated once.
struct PairCase {
  const char* name;
  Particle a, b;
  float stiffness, damping, rest;
  // When false, no spring is added and the three constants above are ignored.
  bool spring;
  float gravity, viscosity;
  float afx, afy, bfx, bfy;
};

TEST_F(ForcesTest, SingleEvaluationExamples) {
  Particle fixedA = freeParticle(0.2f, 0);
  fixedA.fixed = 1;
  // The flag is set by hand because the bounds pass does not run here.
  Particle onFloor = freeParticle(0, -1);
  onFloor.onFloor = 1;
  const float k = 6, b = 0.12f;
  // Gravity 2 on a mass of 0.01 gives -0.02. A spring pulls with k times its stretch, 6 * (0.2 -
  // 0.1) = 0.6, with opposite signs on the two ends. A fixed end keeps zero force but still pulls
  // its partner. Coincident ends have no direction to pull along, so the result must be zero and
  // not NaN.
  const PairCase cases[] = {
      {"gravity", freeParticle(0, 0), freeParticle(0.5f, 0.5f), 0, 0, 0, false, 2, 0, 0, -0.02f, 0, -0.02f},
      {"no gravity on the floor", onFloor, freeParticle(0.5f, 0.5f), 0, 0, 0, false, 2, 0, 0, 0, 0, -0.02f},
      {"drag", freeParticle(0, 0, 1, 0), freeParticle(0.5f, 0.5f), 0, 0, 0, false, 0, 0.0005f, -0.0005f, 0, 0, 0},
      {"stretched spring", freeParticle(0.2f, 0), freeParticle(0, 0), k, b, 0.1f, true, 0, 0.0005f, -0.6f, 0, 0.6f, 0},
      {"compressed spring", freeParticle(0.05f, 0), freeParticle(0, 0), k, b, 0.1f, true, 0, 0.0005f, 0.3f, 0, -0.3f,
       0},
      {"clamped spring", freeParticle(1, 0), freeParticle(0, 0), 25, b, 0.1f, true, 0, 0.0005f, -1, 0, 1, 0},
      {"coincident ends", freeParticle(0.3f, 0.3f), freeParticle(0.3f, 0.3f), k, b, 0.1f, true, 0, 0, 0, 0, 0, 0},
      {"fixed end", fixedA, freeParticle(0, 0), k, b, 0.1f, true, 2, 0.0005f, 0, 0, 0.6f, -0.02f},
      // Damping per axis: A slides along x on a diagonal spring at rest length.
      // Only Fx is damped, by -b (dx/L)^2 = -0.06; a projection would damp y too.
      {"per-axis damping", freeParticle(0.1f, 0.1f, 1, 0), freeParticle(0, 0), k, b, std::sqrt(0.02f), true, 0, 0,
       -0.06f, 0, 0.06f, 0},
  };
  for (const PairCase& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.gravity = c.gravity;
    s.viscosity = c.viscosity;
    s.particles = {c.a, c.b};
    if (c.spring) s.addSpring(0, 1, c.stiffness, c.damping, c.rest);
    s.computeForces(s.particles, gatherForceSettings(s));
    EXPECT_NEAR(s.particles[0].fx, c.afx, 1e-6) << c.name;
    EXPECT_NEAR(s.particles[0].fy, c.afy, 1e-6) << c.name;
    EXPECT_NEAR(s.particles[1].fx, c.bfx, 1e-6) << c.name;
    EXPECT_NEAR(s.particles[1].fy, c.bfy, 1e-6) << c.name;
  }
}

TEST_F(ForcesTest, SpringToItselfExertsNothing) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 0;
  s.viscosity = 0;
  s.particles = {freeParticle(0.3f, 0.1f, 0.5f, -0.2f)};
  // Both ends are one particle, so length and relative velocity are zero although the rest length
  // is 0.4.
  s.addSpring(0, 0, 25, 5, 0.4f);
  s.computeForces(s.particles, gatherForceSettings(s));
  EXPECT_EQ(s.particles[0].fx, 0);
  EXPECT_EQ(s.particles[0].fy, 0);
}

TEST_F(ForcesTest, AccumulatorsAreClampedAfterEverySpringSoOrderMatters) {
  // On A: a strong spring (-10, clamped total -1) and a weak one (+0.6).
  auto run = [](bool strongFirst) {
    SpringSystem s = systemWithPanelPhysics();
    s.gravity = 0;
    s.viscosity = 0;
    s.particles = {freeParticle(0, 0), freeParticle(-1, 0), freeParticle(0.2f, 0)};
    // Spring 0-1, stretched by 0.9 with k 25: -10 on A. Spring 0-2, stretched
    // by 0.1 with k 6: +0.6 on A.
    if (strongFirst) {
      s.addSpring(0, 1, 25, 0, 0.1f);
      s.addSpring(0, 2, 6, 0, 0.1f);
    } else {
      s.addSpring(0, 2, 6, 0, 0.1f);
      s.addSpring(0, 1, 25, 0, 0.1f);
    }
    s.computeForces(s.particles, gatherForceSettings(s));
    return s.particles[0].fx;
  };
  // Strong first: the total is cut to -1, then +0.6 gives -0.4. Weak first: +0.6 is swamped and
  // the total ends at -1. Clamping just once, after both springs, would give -1 either way.
  EXPECT_NEAR(run(true), -0.4f, 1e-6);
  EXPECT_NEAR(run(false), -1.0f, 1e-6);
}

TEST_F(ForcesTest, UntouchedParticleKeepsUnclampedForce) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 5;
  s.viscosity = 0;
  // With no spring and no mouse pull nothing clamps the total, so 5 * 1000 arrives whole.
  s.particles = {freeParticle(0, 0, 0, 0, 1000)};
  s.computeForces(s.particles, gatherForceSettings(s));
  EXPECT_EQ(s.particles[0].fy, -5000);
}

TEST_F(ForcesTest, MousePull) {
  struct Case {
    const char* name;
    float x, y, vx, vy, mouseX, mouseY;
    float fx, fy;
  };
  // The pull is the offset to the mouse times s = d / r, with d the distance to the mouse and r
  // the particle's distance from the origin. In the far case the offset is -1.4 per axis and s is
  // 2.8, so about -3.9 is cut to -1. The 0.2 drag applies even at d = 0 and with viscosity zero.
  const Case cases[] = {
      // d = 0.1, r = 0.5: s = 0.2, pull 0.2 * (0.1, 0) = (0.02, 0); drag -0.2 v.
      {"near", 0.5f, 0, 0, 0.1f, 0.6f, 0, 0.02f, -0.02f},
      {"far: clamped per axis", 0.5f, 0.5f, 0, 0, -0.9f, -0.9f, -1, -1},
      // At the origin the pull stays finite (and clamped).
      {"at the origin", 0, 0, 0, 0, 0.5f, 0, 1, 0},
      {"origin, mouse there too", 0, 0, 0.5f, 0, 0, 0, -0.1f, 0},
  };
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.gravity = 0;
    s.viscosity = 0;
    s.particles = {freeParticle(c.x, c.y, c.vx, c.vy)};
    s.particles[0].selected = 1;
    input().mouseX = c.mouseX;
    input().mouseY = c.mouseY;
    s.computeForces(s.particles, gatherForceSettings(s));
    EXPECT_TRUE(std::isfinite(s.particles[0].fx) && std::isfinite(s.particles[0].fy)) << c.name;
    EXPECT_NEAR(s.particles[0].fx, c.fx, 1e-6) << c.name;
    EXPECT_NEAR(s.particles[0].fy, c.fy, 1e-6) << c.name;
  }
}

TEST_F(ForcesTest, SelectedPullIsClampedBeforeSpringsAreAdded) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 0;
  s.viscosity = 0;
  s.particles = {freeParticle(0.1f, 0), freeParticle(-0.1f, 0)};
  s.particles[0].selected = 1;
  input().mouseX = 0.9f;  // pull on A of 6.4: clamped to +1
  input().mouseY = 0;
  s.addSpring(0, 1, 6, 0, 0.1f);  // stretched by 0.1: -0.6 on A
  s.computeForces(s.particles, gatherForceSettings(s));
  // The clamped pull of 1 less 0.6 leaves 0.4; clamping only after the spring would turn 6.4 - 0.6
  // into 1.
  EXPECT_NEAR(s.particles[0].fx, 0.4f, 1e-6);
}

TEST_F(ForcesTest, MuscleDriveMovesEveryRestLengthOncePerEvaluation) {
  panel().springMuscle = 1;
  panel().amplitude = 0.004f;
  panel().freq = 0.01f;
  panel().phase = 0.5f;
  AppState::instance().currentTime = 100;  // sin(1.5)
  SpringSystem s = systemWithPanelPhysics();
  s.particles = {freeParticle(0, 0), freeParticle(0.2f, 0), freeParticle(0.4f, 0)};
  addSpringFromPanel(s, 0, 1, 0.2f);
  addSpringFromPanel(s, 1, 2, 0.3f);

  s.computeForces(s.particles, gatherForceSettings(s));  // levelRight 0: nothing moves
  EXPECT_EQ(s.springs[0].restLength, 0.2f);
  EXPECT_EQ(s.springs[1].restLength, 0.3f);

  SoundPlayer::instance().levelRight = 0.5f;
  // Amplitude times level times sin(freq * time + phase), about 0.002, is added to both springs
  // whatever their length.
  const float inc = 0.004f * 0.5f * std::sin(1.5f);
  s.computeForces(s.particles, gatherForceSettings(s));
  EXPECT_FLOAT_EQ(s.springs[0].restLength, 0.2f + inc);
  EXPECT_FLOAT_EQ(s.springs[1].restLength, 0.3f + inc);

  // The clock stands still, so the four evaluations add the same increment; with the earlier one
  // that makes five.
  s.step(0.03f, gatherForceSettings(s));  // four evaluations
  EXPECT_NEAR(s.springs[0].restLength, 0.2f + 5 * inc, 1e-7);
  EXPECT_NEAR(s.springs[1].restLength, 0.3f + 5 * inc, 1e-7);

  panel().springMuscle = 0;
  // Switching the drive off freezes the rest length where it got to; it does not return to 0.2.
  const float before = s.springs[0].restLength;
  s.step(0.03f, gatherForceSettings(s));
  EXPECT_EQ(s.springs[0].restLength, before);
}
