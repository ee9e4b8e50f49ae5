/*
 * Covers how a SpringSystem is filled, picked from, cleared and tied to the control panel.
 * Particles and springs are named by their index in the order of adding, so the tests watch which
 * indices are accepted, returned or forgotten. The fixture resets the shared panel, input and
 * World before each test, which lets tests change them freely.
 */
#include <gtest/gtest.h>

#include "app/world_shell.h"
#include "sim_fixture.h"

using SpringSystemTest = SimTest;

// The squared distance is compared with the radius itself, so a radius of 0.001 reaches about
// 0.0316: 0.0316² = 0.00099856 hits, 0.032² = 0.001024 misses. On a miss the index argument keeps
// its value, here 42.
TEST_F(SpringSystemTest, PickComparesSquaredDistanceWithRadius) {
  struct Case {
    float distance;
    bool hit;
  };
  const Case cases[] = {{0.0f, true}, {0.03f, true}, {0.0316f, true}, {0.032f, false}, {0.5f, false}};
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    addParticleFromPanel(s, 0.2f, -0.1f, 0, 1);  // panel radius 0.001
    int32_t index = 42;
    EXPECT_EQ(s.pickParticle(0.2f + c.distance, -0.1f, index), c.hit) << c.distance;
    EXPECT_EQ(index, c.hit ? 0 : 42) << c.distance;
    EXPECT_EQ(s.particles[0].hovered, c.hit ? 1 : 0) << c.distance;
  }
}

// The search stops at the first particle in reach, even if a later one is nearer. Hovered flags
// are therefore updated up to the hit and not beyond it.
TEST_F(SpringSystemTest, PickReturnsFirstHitInIndexOrder) {
  SpringSystem s = systemWithPanelPhysics();
  int32_t index = -1;
  EXPECT_FALSE(s.pickParticle(0, 0, index));
  EXPECT_EQ(index, -1);

  addParticleFromPanel(s, 0.5f, 0.5f, 0, 1);  // 0: far away, hovered from an earlier pick
  addParticleFromPanel(s, 0.02f, 0, 0, 1);    // 1: in reach but farther than 2
  addParticleFromPanel(s, 0.001f, 0, 0, 1);   // 2: nearest
  s.particles[0].hovered = 1;
  s.particles[2].hovered = 1;
  EXPECT_TRUE(s.pickParticle(0, 0, index));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(s.particles[0].hovered, 0);  // missed before the hit: cleared
  EXPECT_EQ(s.particles[1].hovered, 1);
  EXPECT_EQ(s.particles[2].hovered, 1);  // after the hit: left as it was
}

// Panel values are copied into the record when it is made, so a later change of the panel leaves
// particle 0 at its mass of 0.01.
TEST_F(SpringSystemTest, AddTakesPanelValuesAtCreation) {
  SpringSystem s = systemWithPanelPhysics();
  addParticleFromPanel(s, 0, 0, 0, 1);
  panel().particleMass = 2.5f;
  panel().particleRadius = 0.04f;
  panel().springK = 11;
  panel().springB = 0.5f;
  addParticleFromPanel(s, 0.1f, 0, 1, 7);
  addSpringFromPanel(s, 0, 1, 0.1f);
  EXPECT_EQ(s.particles[0].mass, 0.01f);
  EXPECT_EQ(s.particles[1].mass, 2.5f);
  EXPECT_EQ(s.particles[1].radius, 0.04f);
  EXPECT_EQ(s.particles[1].fixed, 1);
  EXPECT_EQ(s.particles[1].flag, 7);
  EXPECT_EQ(s.springs[0].stiffness, 11);
  EXPECT_EQ(s.springs[0].damping, 0.5f);
  EXPECT_EQ(s.springs[0].restLength, 0.1f);
}

// With two particles the valid indices are 0 and 1. A bad pair is reported and dropped, so the
// counts below include just the two valid additions.
TEST_F(SpringSystemTest, OutOfRangeIndicesAreRejectedWhenAdded) {
  SpringSystem s = systemWithPanelPhysics();
  addParticleFromPanel(s, 0, 0, 0, 1);
  addParticleFromPanel(s, 0.1f, 0, 0, 1);
  testing::internal::CaptureStdout();
  addSpringFromPanel(s, 0, 2, 0.1f);
  s.addSpring(-1, 0, 6, 0.12f, 0.1f);
  s.addCollisionSegment(1, 5);
  addSpringFromPanel(s, 1, 1, 0.1f);  // to itself: allowed
  s.addCollisionSegment(0, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.springCount(), 1);
  EXPECT_EQ(s.collisionSegments.size(), 1u);
  EXPECT_NE(out.find("Rejected spring 0 2"), std::string::npos) << out;
  EXPECT_NE(out.find("Rejected spring -1 0"), std::string::npos) << out;
  EXPECT_NE(out.find("Rejected collision segment 1 5"), std::string::npos) << out;
}

TEST_F(SpringSystemTest, ClearEmptiesAndForgetsRememberedParticles) {
  SpringSystem s = systemWithPanelPhysics();
  s.gravity = 1.5f;
  s.viscosity = 0.25f;
  addParticleFromPanel(s, 0, 0, 0, 1);
  addParticleFromPanel(s, 0.1f, 0, 0, 1);
  addSpringFromPanel(s, 0, 1, 0.1f);
  s.addCollisionSegment(0, 1);
  // A step fills derivatives, so that the check for an empty list after clearing means something.
  s.step(0.03f, gatherForceSettings(s));
  input().lastParticle = 1;
  input().chainTail = 1;
  input().lastMetaball = 0;
  input().metaballChainTail = 0;
  // Clearing also resets the particle indices held by the input handler to -1, since they would
  // name particles that no longer exist. Gravity and viscosity are settings, not content, and
  // stay.
  clearSystem(s);
  EXPECT_EQ(s.particleCount(), 0);
  EXPECT_EQ(s.springCount(), 0);
  EXPECT_TRUE(s.collisionSegments.empty());
  EXPECT_TRUE(s.derivatives.empty());
  EXPECT_EQ(s.gravity, 1.5f);
  EXPECT_EQ(s.viscosity, 0.25f);
  EXPECT_EQ(input().lastParticle, -1);
  EXPECT_EQ(input().chainTail, -1);
  EXPECT_EQ(input().lastMetaball, -1);
  EXPECT_EQ(input().metaballChainTail, -1);
  // Numbering starts again at 0 after clearing, and picking must find the new particle there.
  addParticleFromPanel(s, 0.3f, 0, 0, 1);
  int32_t index = -1;
  EXPECT_TRUE(s.pickParticle(0.3f, 0, index));
  EXPECT_EQ(index, 0);
}

TEST_F(SpringSystemTest, WorldHasTwoSystemsWithPanelPhysics) {
  panel().gravity = 0.7f;
  panel().viscosity = 0.2f;
  World w = worldWithPanelPhysics();
  ASSERT_EQ(w.systems.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(w.system(i).particleCount(), 0);
    EXPECT_EQ(w.system(i).gravity, 0.7f);
    EXPECT_EQ(w.system(i).viscosity, 0.2f);
  }
}

TEST_F(SpringSystemTest, PanelPushesGravityViscosityAndFlushIntoBothSystems) {
  World& w = World::instance();
  addParticleFromPanel(w.system(0), 0, 0, 0, 1);
  addParticleFromPanel(w.system(1), 0, 0, 0, 1);
  // The panel field is set first and onControl then passes it on: 0 for gravity, 1 for viscosity.
  // Control 4 empties both systems but keeps their physics, so gravity is still -3 at the end.
  panel().gravity = -3;
  panel().onControl(0);
  panel().viscosity = 0.4f;
  panel().onControl(1);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(w.system(i).gravity, -3);
    EXPECT_EQ(w.system(i).viscosity, 0.4f);
  }
  panel().onControl(4);
  EXPECT_EQ(w.system(0).particleCount(), 0);
  EXPECT_EQ(w.system(1).particleCount(), 0);
  EXPECT_EQ(w.system(0).gravity, -3);
}
