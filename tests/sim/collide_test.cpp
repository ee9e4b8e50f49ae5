#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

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
      {"leaving: not reflected", 0, 0.01f, 0, 1, 0, 0.9f, 0, 1},
      {"tangential part kept", 0.2f, -0.015f, 0.5f, 1, 0, 0.9f, 0.5f, -0.8f},
      {"from below, leaving downwards", 0.2f, -0.015f, 0.5f, -1, 0, 0.9f, 0.5f, -1},
      {"moving along the segment", 0, 0.01f, 0.7f, 0, 0, 0.9f, 0.7f, 0},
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
    EXPECT_EQ(s.particles[2].x, c.x) << c.name;  // nothing crossed, nothing moved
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

// Four horizontal links, one 0.01 below and one 0.01 above a particle of the
// chain itself (so each reflection turns it towards the next link), then its
// own link and one more that it would reach.
TEST_F(CollideTest, ChainParticleStopsAtItsOwnFirstSegment) {
  SpringSystem s = systemWithPanelPhysics();
  s.particles = {freeParticle(-0.5f, 0), freeParticle(0.5f, 0), freeParticle(-0.5f, 0.02f), freeParticle(0.5f, 0.02f),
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
  straightforwardCollide(plain, {}, panel().collisionRestitution);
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
      {1.5f, -2, 0, 1, -1, 1},
      {0, -1, 0, 0, -1, 1},
      {0, -0.999f, 0, 0, -0.999f, 0},
      {-3, 4, 0, -1, 1, 0},
      {3, -3, 1, 3, -3, 7},
      {0.2f, 0.3f, 0, 0.2f, 0.3f, 0},
      // Not a number stays as it is (and is not on the floor); -0 keeps its sign.
      {NAN, 2, 0, NAN, 1, 0},
      {-0.0f, NAN, 0, -0.0f, NAN, 0},
      {-0.0f, -1.5f, 0, -0.0f, -1, 1},
      {1, 1, 0, 1, 1, 0},
      {-1.0000001f, 1.0000001f, 0, -1, 1, 0},
  };
  auto sameBits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    s.particles = {freeParticle(c.x, c.y, 0.5f, -2)};
    s.particles[0].fixed = c.fixed;
    s.particles[0].onFloor = 7;  // a fixed particle's flag is left alone
    s.clampToBounds();
    const Particle& p = s.particles[0];
    EXPECT_TRUE(sameBits(p.x, c.xAfter)) << c.x << "," << c.y << ": " << p.x;
    EXPECT_TRUE(sameBits(p.y, c.yAfter)) << c.x << "," << c.y << ": " << p.y;
    EXPECT_EQ(p.onFloor, c.onFloor) << c.x << "," << c.y;
    EXPECT_EQ(p.vx, 0.5f);
    EXPECT_EQ(p.vy, -2);
  }
}

// --- collision chains hold what falls on them --------------------------------

namespace {

// One frame as the editor runs it with CreateMode off.
void frame(SpringSystem& s) {
  sim::ForceSettings set = gatherForceSettings(s);
  set.createMode = false;
  s.advance(set);
}

// The same frame the plain way.
void plainFrame(SpringSystem& s) {
  sim::ForceSettings set = gatherForceSettings(s);
  set.createMode = false;
  straightforwardAdvance(s, set);
}

// The first particle whose position or velocity differs in a bit, or -1.
int firstDifference(const SpringSystem& a, const SpringSystem& b) {
  for (size_t i = 0; i < a.particles.size(); ++i) {
    const Particle &p = a.particles[i], &q = b.particles[i];
    const float u[4] = {p.x, p.y, p.vx, p.vy}, v[4] = {q.x, q.y, q.vx, q.vy};
    if (std::memcmp(u, v, sizeof u) != 0) return (int)i;
  }
  return -1;
}

// A fixed collision chain through the given points, wider than the square so
// that nothing can go round its ends; returns the index of its first particle.
int addFixedChain(SpringSystem& s, const std::vector<std::pair<float, float>>& points) {
  const int first = s.particleCount();
  for (const auto& [x, y] : points) s.addParticle(x, y, 1, 1, 0.001f, 0.01f);
  for (int k = 0; k + 1 < (int)points.size(); ++k) {
    s.addSpring(first + k, first + k + 1, 6, 0.12f, 0);
    s.addCollisionSegment(first + k, first + k + 1);
  }
  return first;
}

// Height of the chain's line below or above x (the chain runs left to right),
// from the system's current positions of its particles.
float chainHeight(const SpringSystem& s, int first, int count, float x) {
  for (int k = 0; k + 1 < count; ++k) {
    const Particle &a = s.particles[first + k], &b = s.particles[first + k + 1];
    if (x >= a.x && x <= b.x) return a.y + (b.y - a.y) * ((x - a.x) / (b.x - a.x));
  }
  return NAN;
}

bool finiteParticle(const Particle& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.vx) && std::isfinite(p.vy);
}

// A zigzag of 12 links from x = -1.2 to 1.2 around y = -0.3, slopes both ways.
std::vector<std::pair<float, float>> zigzag(float y, float amplitude, int links) {
  std::vector<std::pair<float, float>> points;
  for (int k = 0; k <= links; ++k) points.push_back({-1.2f + 2.4f * k / links, y + (k % 2 ? amplitude : -amplitude)});
  return points;
}

}  // namespace

// Particles dropped from all over the square onto a fixed zigzag chain, at
// every kind of setting the panel allows: none ever ends a frame on the other
// side of the chain, and where the bounce takes the normal speed away they
// end the run lying on it.
TEST_F(CollideTest, DropsOntoAFixedChainAreHeld) {
  struct Case {
    float gravity, restitution, mass;
    bool settles;  // the run is long enough for every drop to come to rest
  };
  const Case cases[] = {
      {0.2f, 0.9f, 0.01f, false}, {1, 0.9f, 0.01f, false},    {5, 0.9f, 5000, false},    {0.2f, 0.0001f, 5000, true},
      {1, 0.0001f, 0.01f, true},  {5, 0.0001f, 0.01f, true},  {0.2f, 0.5f, 0.01f, true}, {1, 0.5f, 5000, true},
      {5, 0.5f, 0.01f, true},     {1, 1, 0.01f, false},       {5, 10, 0.01f, false},     {0.2f, 10, 5000, false},
      {-5, 0.9f, 0.01f, false},   {-1, 0.0001f, 0.01f, true}, {-5, 10, 5000, false},
  };
  for (const Case& c : cases) {
    SimTest::SetUp();
    panel().collisionRestitution = c.restitution;
    SpringSystem s;
    s.gravity = c.gravity;
    s.viscosity = 0.0005f;
    // Drops on the side that gravity pulls towards the chain, from next to it
    // (inside its reach) out to the edge of the square.
    const float towards = c.gravity > 0 ? 1 : -1;
    const float offsets[] = {0.005f, 0.03f, 0.2f, 0.7f, 1.5f};
    for (int i = 0; i < 9; ++i)
      for (float d : offsets) {
        float x = -0.96f + 0.24f * i;
        float y = -0.3f + towards * (0.1f + d);
        if (y > 1) y = 1;
        if (y < -1) y = -1;
        s.addParticle(x, y, 0, 1, 0.001f, c.mass);
      }
    const int drops = s.particleCount();
    const int first = addFixedChain(s, zigzag(-0.3f, 0.1f, 12));
    std::vector<float> side(drops);
    for (int i = 0; i < drops; ++i) side[i] = s.particles[i].y - chainHeight(s, first, 13, s.particles[i].x);
    for (int f = 0; f < 1000; ++f) {
      frame(s);
      for (int i = 0; i < drops; ++i) {
        const Particle& p = s.particles[i];
        ASSERT_TRUE(finiteParticle(p)) << "g " << c.gravity << " r " << c.restitution << " frame " << f;
        const float above = p.y - chainHeight(s, first, 13, p.x);
        ASSERT_GT(above * side[i], 0) << "g " << c.gravity << " r " << c.restitution << " m " << c.mass << " drop " << i
                                      << " crossed in frame " << f << " at (" << p.x << ", " << p.y << ")";
      }
    }
    if (c.settles)
      for (int i = 0; i < drops; ++i) {
        const Particle& p = s.particles[i];
        EXPECT_LT(std::fabs(p.y - chainHeight(s, first, 13, p.x)), 0.03f)
            << "g " << c.gravity << " r " << c.restitution << " drop " << i << " not lying on the chain";
      }
  }
}

// A particle put at rest just above a flat chain stays there: it neither
// sinks through nor drifts along.
TEST_F(CollideTest, RestingParticleDoesNotCreep) {
  const float gravities[] = {0.2f, 1, 5};
  const float restitutions[] = {0.0001f, 0.5f, 0.9f};
  for (float g : gravities)
    for (float r : restitutions) {
      SimTest::SetUp();
      panel().collisionRestitution = r;
      SpringSystem s;
      s.gravity = g;
      s.viscosity = 0.0005f;
      s.addParticle(0.013f, 0.001f, 0, 1, 0.001f, 0.01f);
      addFixedChain(s, {{-1.2f, 0}, {-0.4f, 0}, {0.4f, 0}, {1.2f, 0}});
      float lowest = 1;
      for (int f = 0; f < 1000; ++f) {
        frame(s);
        lowest = std::min(lowest, s.particles[0].y);
        ASSERT_LT(s.particles[0].y, 0.02f) << "g " << g << " r " << r << " frame " << f;
      }
      EXPECT_GT(lowest, 0) << "g " << g << " r " << r;
      EXPECT_EQ(s.particles[0].x, 0.013f) << "g " << g << " r " << r;
      EXPECT_EQ(s.particles[0].vx, 0) << "g " << g << " r " << r;
    }
}

// A particle far too fast for the reach (it would cross the whole square in a
// frame) against a chain of short links: it is stopped on its own side and
// bounces by the usual rule. Without the chain the same throw ends on the floor.
TEST_F(CollideTest, FastParticleAgainstAThinChain) {
  struct Case {
    const char* name;
    float x, y, vx, vy;
    float restitution;
    float vxAfter, vyAfter;  // the normal part (1 - 2 r) times itself
  };
  const Case cases[] = {
      {"straight down", 0.013f, 0.5f, 0, -60, 0.9f, 0, 48},
      {"straight down onto a joint", 0.05f, 0.5f, 0, -60, 0.9f, 0, 48},
      {"slanting", -0.4f, 0.6f, 20, -60, 0.9f, 20, 48},
      {"slanting, no bounce at r 0.5", -0.4f, 0.6f, 20, -60, 0.5f, 20, 0},
      {"straight down, r 0.0001: stopped", 0.013f, 0.5f, 0, -60, 0.0001f, 0, 0},
      {"up from below", 0.2f, -0.5f, 0, 60, 0.9f, 0, -48},
  };
  for (const Case& c : cases) {
    for (bool withChain : {true, false}) {
      SimTest::SetUp();
      panel().collisionRestitution = c.restitution;
      SpringSystem s;
      s.gravity = 0;
      s.viscosity = 0;
      s.addParticle(c.x, c.y, 0, 1, 0.001f, 0.01f);
      s.particles[0].vx = c.vx;
      s.particles[0].vy = c.vy;
      if (withChain) {
        std::vector<std::pair<float, float>> links;
        for (int k = 0; k <= 40; ++k) links.push_back({-1 + 0.05f * k, 0});
        addFixedChain(s, links);
      }
      frame(s);
      const Particle& p = s.particles[0];
      if (!withChain) {
        EXPECT_EQ(std::fabs(p.y), 1) << c.name << ": the throw crosses the square";
        continue;
      }
      EXPECT_GT(p.y * c.y, 0) << c.name;
      EXPECT_LT(std::fabs(p.y), 0.001f) << c.name;
      EXPECT_NEAR(p.vx, c.vxAfter, 1e-4) << c.name;
      EXPECT_NEAR(p.vy, c.vyAfter, 1e-4) << c.name;
    }
  }
}

// Particles dropped onto every joint of a chain of many links, peaks and
// valleys alike: for 1,000 frames none crosses, and in the end they lie in
// the valleys on the chain.
TEST_F(CollideTest, ParticlesRestOnTheJointsOfALongChain) {
  for (float r : {0.0001f, 0.5f, 0.9f}) {
    SimTest::SetUp();
    panel().collisionRestitution = r;
    SpringSystem s;
    s.gravity = 1;
    s.viscosity = 0.0005f;
    const int links = 40;
    const std::vector<std::pair<float, float>> points = zigzag(-0.5f, 0.03f, links);
    for (int k = 1; k < links; ++k) s.addParticle(points[k].first, points[k].second + 0.05f, 0, 1, 0.001f, 0.01f);
    const int drops = s.particleCount();
    const int first = addFixedChain(s, points);
    for (int f = 0; f < 1000; ++f) {
      frame(s);
      for (int i = 0; i < drops; ++i) {
        const Particle& p = s.particles[i];
        ASSERT_TRUE(finiteParticle(p));
        ASSERT_GT(p.y - chainHeight(s, first, links + 1, p.x), 0) << "r " << r << " drop " << i << " frame " << f;
      }
    }
    if (r > 0.5f) continue;  // still bouncing
    for (int i = 0; i < drops; ++i) {
      const Particle& p = s.particles[i];
      float valley = 1;  // distance to the nearest valley joint
      for (int k = 0; k <= links; k += 2)
        valley = std::min(valley, std::hypot(p.x - points[k].first, p.y - points[k].second));
      EXPECT_LT(valley, 0.02f) << "r " << r << " drop " << i << " at (" << p.x << ", " << p.y << ")";
    }
  }
}

// A segment whose ends move (fixed particles keep their velocity) sweeps down
// at 0.3 a frame over a particle at rest: the particle is pushed ahead of it,
// never left behind, until the floor takes over.
TEST_F(CollideTest, MovingSegmentPushesWhatItMeets) {
  SpringSystem s;
  s.gravity = 0;
  s.viscosity = 0;
  s.addParticle(0.1f, 0, 0, 1, 0.001f, 0.01f);
  s.addParticle(-0.5f, 0.5f, 1, 1, 0.001f, 0.01f);
  s.addParticle(0.5f, 0.45f, 1, 1, 0.001f, 0.01f);
  s.particles[1].vy = -10;
  s.particles[2].vy = -10;
  s.addCollisionSegment(1, 2);
  for (int f = 0; f < 4; ++f) {
    frame(s);
    const float line = chainHeight(s, 1, 2, s.particles[0].x);
    EXPECT_LT(s.particles[0].y, line) << "frame " << f;
    if (line < 0) {
      EXPECT_GT(s.particles[0].y, line - 0.001f) << "frame " << f;
    }
    EXPECT_EQ(s.particles[0].vy, 0);
  }
}

// An unfixed collision chain hanging between two posts sags and swings under
// gravity while particles fall onto it and slide along it: none passes
// through it.
TEST_F(CollideTest, HangingFreeChainHoldsDrops) {
  for (float g : {1.0f, 5.0f})
    for (float r : {0.0001f, 0.5f, 0.9f, 10.0f}) {
      SimTest::SetUp();
      panel().collisionRestitution = r;
      SpringSystem s;
      s.gravity = g;
      s.viscosity = 0.0005f;
      for (int i = 0; i < 24; ++i) s.addParticle(-0.8f + 0.07f * i, 0.1f + 0.3f * (i % 3), 0, 1, 0.001f, 0.01f);
      const int drops = s.particleCount();
      const int first = s.particleCount(), links = 20;
      for (int k = 0; k <= links; ++k)
        s.addParticle(-0.9f + 1.8f * k / links, 0, k == 0 || k == links ? 1 : 0, 1, 0.001f, 0.01f);
      for (int k = 0; k < links; ++k) {
        s.addSpring(first + k, first + k + 1, 6, 0.12f, 0.09f);
        s.addCollisionSegment(first + k, first + k + 1);
      }
      for (int f = 0; f < 1000; ++f) {
        frame(s);
        for (int i = 0; i < drops; ++i) {
          const Particle& p = s.particles[i];
          ASSERT_TRUE(finiteParticle(p));
          const float line = chainHeight(s, first, links + 1, p.x);
          if (!std::isnan(line)) {
            ASSERT_GT(p.y - line, 0) << "g " << g << " r " << r << " drop " << i << " frame " << f;
          }
        }
      }
    }
}

// The collision pass looks only at segments near each particle; frame by
// frame it must give exactly the bits of testing every segment, with chains
// that move, drops that land and slide, and particles pressed into walls.
TEST_F(CollideTest, NearbySegmentsGiveTheBitsOfEverySegment) {
  for (float r : {0.0001f, 0.9f, 10.0f}) {
    SimTest::SetUp();
    panel().collisionRestitution = r;
    SpringSystem a;
    a.gravity = 3;
    a.viscosity = 0.0005f;
    for (int i = 0; i < 300; ++i)
      a.addParticle(-0.99f + 0.0066f * i, -0.2f + 0.9f * ((i * 37) % 100) / 100.0f, 0, 1, 0.001f, 0.01f);
    for (int chain = 0; chain < 3; ++chain) {
      const int first = a.particleCount(), links = 25;
      for (int k = 0; k <= links; ++k)
        a.addParticle(-1.1f + 2.2f * k / links, -0.6f + 0.3f * chain + 0.05f * (k % 2),
                      chain == 1 || k == 0 || k == links ? 1 : 0, 1, 0.001f, 0.01f);
      for (int k = 0; k < links; ++k) {
        a.addSpring(first + k, first + k + 1, 6, 0.12f, 0.085f);
        a.addCollisionSegment(first + k, first + k + 1);
      }
    }
    SpringSystem b = a;
    for (int f = 0; f < 400; ++f) {
      frame(a);
      plainFrame(b);
      ASSERT_EQ(firstDifference(a, b), -1) << "r " << r << " frame " << f;
    }
  }
}

// Every way the collision pass can go (sixteen or eight particles to a
// register or one by one; up to 64, up to 256 segments or more) against testing every
// segment, frame by frame: piles resting on a fixed chain for hundreds of
// frames, steep valleys of short links near the walls, swinging chains whose
// own particles are free, a segment far outside the square that passes
// through it, and drops that start outside the square.
TEST_F(CollideTest, EveryWayOfThePassGivesTheBitsOfEverySegment) {
  struct Scene {
    const char* name;
    int drops;          // free particles dropped over the square
    int chainLinks;     // a fixed chain across the lower half
    float linkSlope;    // its zigzag amplitude
    int hangingChains;  // free chains of 20 links hanging between fixed ends
    bool farSegment;    // a fixed segment from (-60, 0.2) to (60, -0.2)
    int frames;
  };
  const Scene scenes[] = {
      {"pile on a chain", 400, 16, 0.05f, 0, false, 700},
      {"steep short links at the walls", 300, 60, 0.04f, 0, false, 500},
      {"swinging chains and a far segment", 200, 8, 0.02f, 2, true, 400},
      {"more than 64 segments", 150, 70, 0.03f, 0, false, 300},
      {"more than 256 segments", 150, 300, 0.01f, 0, false, 200},
  };
#ifdef KELVANE_SHORT_COMPARISONS
  const std::vector<float> restitutions = {0.9f};
#else
  const std::vector<float> restitutions = {0.0001f, 0.9f, 10.0f};
#endif
  for (const Scene& scene : scenes)
    for (float r : restitutions)
      for (int lanes : {16, 8, 4}) {
        SimTest::SetUp();
        SpringSystem::maxLanes = lanes;
        panel().collisionRestitution = r;
        SpringSystem a;
        a.gravity = 3;
        a.viscosity = 0.0005f;
        for (int i = 0; i < scene.drops; ++i) {
          // A few start outside the square; the bounds pass brings them in.
          const float x = -1.05f + 2.1f * ((i * 61) % scene.drops) / scene.drops;
          a.addParticle(x, 0.95f - 0.8f * ((i * 37) % 100) / 100.0f + (i % 50 == 0 ? 0.2f : 0), 0, 1, 0.001f, 0.01f);
        }
        const int links = scene.chainLinks;
        const int first = a.particleCount();
        for (int k = 0; k <= links; ++k)
          a.addParticle(-1.05f + 2.1f * k / links, -0.5f + scene.linkSlope * (k % 2), 1, 1, 0.001f, 0.01f);
        for (int k = 0; k < links; ++k) a.addCollisionSegment(first + k, first + k + 1);
        for (int c = 0; c < scene.hangingChains; ++c) {
          const int start = a.particleCount();
          for (int k = 0; k <= 20; ++k)
            a.addParticle(-0.8f + 0.08f * k, 0.1f - 0.3f * c, k == 0 || k == 20 ? 1 : 0, 1, 0.001f, 0.01f);
          for (int k = 0; k < 20; ++k) {
            a.addSpring(start + k, start + k + 1, 6, 0.12f, 0.07f);
            a.addCollisionSegment(start + k, start + k + 1);
          }
        }
        if (scene.farSegment) {
          a.addParticle(-60, 0.2f, 1, 1, 0.001f, 0.01f);
          a.addParticle(60, -0.2f, 1, 1, 0.001f, 0.01f);
          a.addCollisionSegment(a.particleCount() - 2, a.particleCount() - 1);
        }
        SpringSystem b = a;
        for (int f = 0; f < scene.frames; ++f) {
          frame(a);
          plainFrame(b);
          ASSERT_EQ(firstDifference(a, b), -1) << scene.name << ", r " << r << ", " << lanes << " lanes"
                                               << ", frame " << f;
        }
      }
  SpringSystem::maxLanes = 16;
}
