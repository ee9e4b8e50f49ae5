#include <gtest/gtest.h>

#include "app/world_shell.h"
#include "sim/straightforward_step.h"
#include "sim_fixture.h"

using CollideTest = SimTest;

// One particle near a horizontal segment from (-0.5, 0) to (0.5, 0).
TEST_F(CollideTest, ReflectionOffOneSegment) {
  struct Case {
    const char* name;
    float x, y, vx, vy;
    int fixed;
    float restitution;
    float vxAfter, vyAfter;
  };
  const Case cases[] = {
      {"approaching from above", 0, 0.01f, 0, -1, 0, 0.9f, 0, 0.8f},
      {"leaving: reflected all the same", 0, 0.01f, 0, 1, 0, 0.9f, 0, -0.8f},
      {"tangential part kept", 0.2f, -0.015f, 0.5f, 1, 0, 0.9f, 0.5f, -0.8f},
      {"restitution 0.5 removes the normal part", 0, 0.01f, 0.3f, -1, 0, 0.5f, 0.3f, 0},
      {"restitution 1 mirrors", 0, 0.01f, 0, -1, 0, 1, 0, 1},
      {"beyond the end", 0.6f, 0.01f, 0, -1, 0, 0.9f, 0, -1},
      {"end point included", 0.5f, 0.01f, 0, -1, 0, 0.9f, 0, 0.8f},
      {"out of reach", 0, 0.03f, 0, -1, 0, 0.9f, 0, -1},
      {"fixed", 0, 0.01f, 0, -1, 1, 0.9f, 0, -1},
  };
  for (const Case& c : cases) {
    SimTest::SetUp();
    panel().collisionRestitution = c.restitution;
    SpringSystem s = systemWithPanelPhysics();
    s.particles = {freeParticle(-0.5f, 0), freeParticle(0.5f, 0), freeParticle(c.x, c.y, c.vx, c.vy)};
    s.particles[0].fixed = 1;
    s.particles[1].fixed = 1;
    s.particles[2].fixed = c.fixed;
    s.addCollisionSegment(0, 1);
    s.collideWithSegments(gatherForceSettings(s).collisionRestitution);
    EXPECT_NEAR(s.particles[2].vx, c.vxAfter, 1e-6) << c.name;
    EXPECT_NEAR(s.particles[2].vy, c.vyAfter, 1e-6) << c.name;
    EXPECT_EQ(s.particles[2].x, c.x) << c.name;  // position never corrected
    EXPECT_EQ(s.particles[2].y, c.y) << c.name;
  }
}

TEST_F(CollideTest, ZeroLengthSegmentReflectsNothing) {
  SpringSystem s = systemWithPanelPhysics();
  s.particles = {freeParticle(0, 0), freeParticle(0, 0), freeParticle(0, 0.005f, 0, -1), freeParticle(0, 0, 0, -1)};
  s.addCollisionSegment(0, 1);
  s.collideWithSegments(gatherForceSettings(s).collisionRestitution);
  EXPECT_EQ(s.particles[2].vy, -1);
  EXPECT_EQ(s.particles[3].vy, -1);
}

// A collision chain 0-1-2-3-4 of four horizontal links stacked closely, and a
// particle of the chain itself lying within reach of all of them.
TEST_F(CollideTest, ChainParticleStopsAtItsOwnFirstSegment) {
  SpringSystem s = systemWithPanelPhysics();
  s.particles = {freeParticle(-0.5f, 0), freeParticle(0.5f, 0), freeParticle(-0.5f, 0.002f), freeParticle(0.5f, 0.002f),
                 freeParticle(0, 0.01f, 0, -1)};
  for (int i = 0; i < 4; ++i) s.particles[i].fixed = 1;
  s.addCollisionSegment(0, 1);
  s.addCollisionSegment(2, 3);
  s.addCollisionSegment(3, 4);  // the particle's own first segment
  s.addCollisionSegment(0, 1);  // after it: never tested
  s.collideWithSegments(gatherForceSettings(s).collisionRestitution);
  // Two reflections of -1 by 0.8 each: -1 -> 0.8 -> -0.64.
  EXPECT_NEAR(s.particles[4].vy, -0.64f, 1e-6);
}

TEST_F(CollideTest, MatchesStraightforwardCollisionPass) {
  SpringSystem s = systemWithPanelPhysics();
  for (int i = 0; i <= 10; ++i) addParticleFromPanel(s, -0.9f + 0.18f * i, -0.6f + 0.05f * (i % 2), 0, 1);
  for (int i = 0; i < 10; ++i) s.addCollisionSegment(i, i + 1);
  for (int i = 0; i < 400; ++i) addParticleFromPanel(s, -1 + 0.005f * i, -0.6f + 0.001f * (i % 60) - 0.03f, 0, 1);
  for (size_t i = 0; i < s.particles.size(); ++i) {
    s.particles[i].vx = 0.3f - 0.01f * (i % 7);
    s.particles[i].vy = -1 + 0.02f * (i % 11);
  }
  SpringSystem plain = s;
  s.collideWithSegments(gatherForceSettings(s).collisionRestitution);
  straightforwardCollide(plain, panel().collisionRestitution);
  int changed = 0;
  for (size_t i = 0; i < s.particles.size(); ++i) {
    EXPECT_EQ(s.particles[i].vx, plain.particles[i].vx) << i;
    EXPECT_EQ(s.particles[i].vy, plain.particles[i].vy) << i;
    changed += s.particles[i].vy != -1 + 0.02f * (i % 11);
  }
  EXPECT_GT(changed, 20);  // the case exercises real reflections
}

TEST_F(CollideTest, ClampToBounds) {
  struct Case {
    float x, y;
    int fixed;
    float xAfter, yAfter;
    int onFloor;
  };
  const Case cases[] = {
      {1.5f, -2, 0, 1, -1, 1}, {0, -1, 0, 0, -1, 1}, {0, -0.999f, 0, 0, -0.999f, 0},
      {-3, 4, 0, -1, 1, 0},    {3, -3, 1, 3, -3, 7}, {0.2f, 0.3f, 0, 0.2f, 0.3f, 0},
  };
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.particles = {freeParticle(c.x, c.y, 0.5f, -2)};
    s.particles[0].fixed = c.fixed;
    s.particles[0].onFloor = 7;  // a fixed particle's flag is left alone
    s.clampToBounds();
    const Particle& p = s.particles[0];
    EXPECT_EQ(p.x, c.xAfter) << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.yAfter) << c.x << "," << c.y;
    EXPECT_EQ(p.onFloor, c.onFloor) << c.x << "," << c.y;
    EXPECT_EQ(p.vx, 0.5f);
    EXPECT_EQ(p.vy, -2);
  }
}
