/*
 * Drives SpringSystem::step on small hand-made systems and compares the result with closed-form
 * motion, a single force evaluation and a second implementation. A typical test makes a system
 * from the panel's settings, sets gravity, viscosity and particles directly, then steps it by
 * 0.03. Force settings are gathered anew for each step from the system being stepped, and clamping
 * to the square is a separate call after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/world_shell.h"
#include "sim/straightforward_step.h"
#include "sim_fixture.h"

using IntegrateTest = SimTest;

TEST_F(IntegrateTest, EmptySystemStepDoesNothing) {
  SpringSystem s = systemWithPanelPhysics();
  s.step(0.03f, gatherForceSettings(s));
  EXPECT_EQ(s.particleCount(), 0);
}

// Without drag, a step h under gravity g must give dy = -g h² / 2 and vy = -g h: for g = 1 and h =
// 0.03, -0.00045 and -0.03. The gravity rows differ in mass alone, so they also show that mass
// cancels out.
TEST_F(IntegrateTest, ConstantVelocityAndConstantAccelerationAreExact) {
  struct Case {
    float mass, gravity, vx;
    float dx, dy, vyAfter;
  };
  const Case cases[] = {
      {0.01f, 0, 1, 0.03f, 0, 0},
      {0.01f, 1, 0, 0, -0.00045f, -0.03f},
      {1, 1, 0, 0, -0.00045f, -0.03f},
      {5000, 1, 0, 0, -0.00045f, -0.03f},
  };
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.gravity = c.gravity;
    s.viscosity = 0;
    s.particles = {freeParticle(0.1f, 0.2f, c.vx, 0, c.mass)};
    s.step(0.03f, gatherForceSettings(s));
    const Particle& p = s.particles[0];
    EXPECT_FLOAT_EQ(p.x - 0.1f, c.dx) << c.mass;
    // Floats near 0.2 lie about 1.5e-8 apart, so 1e-8 leaves room for little more than the
    // rounding of the stored position.
    EXPECT_NEAR(p.y - 0.2f, c.dy, 1e-8) << c.mass;
    EXPECT_FLOAT_EQ(p.vx, c.vx) << c.mass;
    EXPECT_FLOAT_EQ(p.vy, c.vyAfter) << c.mass;
  }
}

// Springs and gravity pull throughout, yet a fixed particle's velocity must not change. Particle 1
// covers 2 * 0.03 = 0.06 a step and ends near 6.9, since the clamp leaves it alone too.
TEST_F(IntegrateTest, FixedParticlesGetNoForceButKeepTheirVelocity) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 3;
  s.particles = {freeParticle(0.5f, 0.5f), freeParticle(0.9f, 0, 2, 0), freeParticle(0, 0)};
  s.particles[0].fixed = 1;
  s.particles[1].fixed = 1;
  s.addSpring(0, 2, 25, 1, 0.01f);
  s.addSpring(1, 2, 25, 1, 0.01f);
  for (int i = 0; i < 100; ++i) {
    s.step(0.03f, gatherForceSettings(s));
    s.clampToBounds();
  }
  EXPECT_EQ(s.particles[0].x, 0.5f);
  EXPECT_EQ(s.particles[0].y, 0.5f);
  EXPECT_NEAR(s.particles[1].x, 0.9f + 100 * 0.06f, 1e-4);  // straight on, out of the square
  EXPECT_EQ(s.particles[1].y, 0);
  EXPECT_EQ(s.particles[1].vx, 2);
}

// After a step, fx and fy must hold the forces of the state it started from, not those at the new
// positions. The copy is therefore taken before stepping.
TEST_F(IntegrateTest, SystemForcesAreThoseOfTheFirstEvaluation) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 1;
  s.particles = {freeParticle(0, 0, 0.3f, 0), freeParticle(0.25f, 0.1f)};
  s.addSpring(0, 1, 6, 0.12f, 0.1f);
  std::vector<Particle> start = s.particles;
  s.computeForces(start, gatherForceSettings(s));
  s.step(0.03f, gatherForceSettings(s));
  EXPECT_EQ(s.particles[0].fx, start[0].fx);
  EXPECT_EQ(s.particles[0].fy, start[0].fy);
  EXPECT_EQ(s.particles[1].fx, start[1].fx);
  EXPECT_EQ(s.particles[1].fy, start[1].fy);
}

// A mass of zero or below must not be used as a divisor: velocity still passes through,
// acceleration is 0. Particle 0 is the normal case, 0.25 / 0.5 = 0.5 and -1 / 0.5 = -2. The system
// is empty, so derivatives must take their size from the state passed in.
TEST_F(IntegrateTest, DerivativeOfMasslessParticleIsThatOfAFixedOne) {
  SpringSystem s = systemWithPanelPhysics();
  std::vector<Particle> state = {freeParticle(0, 0, 0.5f, -0.25f, 0.5f), freeParticle(0, 0, 1, 2, 0),
                                 freeParticle(0, 0, 1, 2, -3)};
  for (Particle& p : state) {
    p.fx = 0.25f;
    p.fy = -1;
  }
  s.computeDerivatives(state);
  ASSERT_EQ(s.derivatives.size(), 3u);
  EXPECT_EQ(s.derivatives[0].velocityX, 0.5f);
  EXPECT_EQ(s.derivatives[0].velocityY, -0.25f);
  EXPECT_EQ(s.derivatives[0].accelerationX, 0.5f);
  EXPECT_EQ(s.derivatives[0].accelerationY, -2);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(s.derivatives[i].velocityX, 1);
    EXPECT_EQ(s.derivatives[i].velocityY, 2);
    EXPECT_EQ(s.derivatives[i].accelerationX, 0);
    EXPECT_EQ(s.derivatives[i].accelerationY, 0);
  }
}

static bool allFinite(const SpringSystem& s) {
  for (const Particle& p : s.particles)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.vx) || !std::isfinite(p.vy)) return false;
  return true;
}

TEST_F(IntegrateTest, ExtremeMassAndViscosityNeverProduceNonFiniteValues) {
  struct Case {
    const char* name;
    float mass, viscosity;
  };
  const Case cases[] = {{"mass 0", 0, 0.0005f},
                        {"negative mass", -1, 0.0005f},
                        {"top viscosity", 0.01f, 5},
                        {"tiny mass", 1e-7f, 0.0005f},
                        {"tiny mass, top viscosity", 1e-7f, 5}};
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.gravity = 5;
    s.viscosity = c.viscosity;
    s.particles = {freeParticle(0, 0.5f, 1, 0, c.mass), freeParticle(0.2f, 0.5f, 0, 0.5f, c.mass),
                   freeParticle(-0.3f, 0.2f, -1, 1, c.mass)};
    s.addSpring(0, 1, 25, 5, 0.05f);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 500; ++i) {
      s.step(0.03f, gatherForceSettings(s));
      s.clampToBounds();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(allFinite(s)) << c.name;
  }
}

// Drag acceleration is 5 / 0.01 = 500 times the speed, and 500 * 0.03 = 15, so a single evaluation
// asks for a change fifteen times the velocity. Particle 1 rests without forces and shows that
// stopping is done per particle.
TEST_F(IntegrateTest, DivergingParticleIsStoppedWithAMessage) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 0;
  s.viscosity = 5;  // drag -5 v on mass 0.01: far beyond what a step of 0.03 can follow
  s.particles = {freeParticle(0, 0, 1, 0), freeParticle(0.5f, 0.5f)};
  testing::internal::CaptureStdout();
  for (int i = 0; i < 200; ++i) s.step(0.03f, gatherForceSettings(s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(allFinite(s));
  EXPECT_EQ(s.particles[0].vx, 0);
  EXPECT_EQ(s.particles[1].x, 0.5f);  // the resting one is untouched
  EXPECT_NE(out.find("Simulation unstable"), std::string::npos) << out;
}

// Comparing bytes tells 0 from -0 and accepts NaNs with equal bits; == would do the opposite in
// both cases.
static bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every register width of the packed step must equal the plain step bit for
// bit, frame after frame, on a braced ladder with every flag the force model
// reads: the muscle drive on, a selected (under the mouse), a floored, a fast,
// a massless and a fixed particle, a spring from a particle to itself, loose
// particles and a count that is not a multiple of eight.
TEST_F(IntegrateTest, PackedStepMatchesStraightforwardStepBitForBit) {
  for (int width : {16, 8, 4}) {
    // The loop body changes the shared panel, sound, clock and mouse, so each width needs a new
    // setup.
    SimTest::SetUp();
    SpringSystem::maxLanes = width;
    panel().springMuscle = 1;
    SoundPlayer::instance().levelRight = 0.8f;
    AppState::instance().currentTime = 1234;
    input().mouseX = 0.7f;
    input().mouseY = -0.2f;
    SpringSystem a = systemWithPanelPhysics();
    a.gravity = 1.3f;
    a.viscosity = 0.02f;
    const int rungs = 40;
    for (int i = 0; i < rungs; ++i) {
      float x = -0.9f + i * 0.045f;
      a.addParticle(x, 0.3f + 0.01f * (i % 3), i == 0 ? 1 : 0, 1, 0.001f, 0.01f + 0.001f * i);
      a.addParticle(x, 0.2f, 0, 1, 0.001f, 0.02f);
    }
    // Rung i joins particles 2i and 2i + 1, and its springs start at index 4i: the rung, upper
    // rail, lower rail and diagonal. The last rung has no neighbour, which gives 40 + 3 * 39 = 157
    // springs.
    for (int i = 0; i < rungs; ++i) {
      a.addSpring(2 * i, 2 * i + 1, 6, 0.12f, 0.1f);
      if (i + 1 < rungs) {
        a.addSpring(2 * i, 2 * i + 2, 25, 0.5f, 0.04f);
        a.addSpring(2 * i + 1, 2 * i + 3, 6, 0.12f, 0.045f);
        a.addSpring(2 * i, 2 * i + 3, 6, 0.12f, 0.1f);
      }
    }
    a.particles[5].selected = 1;
    a.particles[7].onFloor = 1;
    a.particles[9].vx = 3;
    a.particles[11].mass = 0;
    a.addSpring(13, 13, 6, 0.12f, 0.05f);
    // These bring the count to 83, which leaves a remainder of 3 for blocks of 16, 8 and 4.
    for (int i = 0; i < 3; ++i) a.addParticle(0.5f, 0.5f + 0.1f * i, 0, 1, 0.001f, 0.01f);
    SpringSystem b = a;
    for (int frame = 0; frame < 300; ++frame) {
      AppState::instance().currentTime = 1234 + 16.0f * frame;
      // The springs change under the step: an end moved in place (past the
      // first block of sixteen), then a spring added, then one past the end.
      for (SpringSystem* s : {&a, &b}) {
        // Spring 37 = 4 * 9 + 1 is the upper rail of rung 9, from 18 to 20 until now. During
        // frames 200 to 219 spring 40 names particle 83, one past the last, and both steps must
        // treat it alike.
        if (frame == 100) s->springs[37].second = 60;
        if (frame == 150) s->addSpring(2, 70, 6, 0.12f, 0.3f);
        if (frame == 200) s->springs[40].first = s->particleCount();
        if (frame == 220) s->springs[40].first = 3;
      }
      a.step(0.03f, gatherForceSettings(a));
      straightforwardStep(b, 0.03f, gatherForceSettings(b));
      for (size_t i = 0; i < a.particles.size(); ++i) {
        const Particle &p = a.particles[i], &q = b.particles[i];
        ASSERT_TRUE(sameBits(p.x, q.x) && sameBits(p.y, q.y) && sameBits(p.vx, q.vx) && sameBits(p.vy, q.vy) &&
                    sameBits(p.fx, q.fx) && sameBits(p.fy, q.fy))
            << "frame " << frame << " particle " << i;
      }
      for (size_t j = 0; j < a.springs.size(); ++j)
        ASSERT_TRUE(sameBits(a.springs[j].restLength, b.springs[j].restLength)) << "frame " << frame;
      // Clamping follows the comparison, so the raw result of the step is what gets compared.
      a.clampToBounds();
      b.clampToBounds();
    }
  }
  // maxLanes is static and would otherwise carry the last width, 4, into later tests.
  SpringSystem::maxLanes = 16;
}
