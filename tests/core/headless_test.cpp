// The cores on their own: the simulation, the metaball field and the
// subdivision, linked without the program around them (no GL, no window, no
// panel, no sound). Every value they read arrives in the frame's settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "metaball/metaball_field.h"
#include "sim/force_settings.h"
#include "sim/spring_system.h"
#include "sim/world.h"
#include "subdiv/half_edge_mesh.h"

namespace {

const std::string kSource = KELVANE_SOURCE_DIR;

// A frame as the program hands it over with the panel untouched: no mouse,
// no muscle drive.
sim::ForceSettings quietFrame(const SpringSystem& s, bool createMode = false) {
  sim::ForceSettings set{};
  set.gravity = s.gravity;
  set.viscosity = s.viscosity;
  set.collisionRestitution = 0.9f;
  set.createMode = createMode;
  return set;
}

bool allFinite(const SpringSystem& s) {
  for (const Particle& p : s.particles)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.vx) || !std::isfinite(p.vy)) return false;
  return true;
}

}  // namespace

// Both sample levels, loaded and run for a few frames: free particles sag
// under gravity and stay in the square, fixed ones stay put; in create mode
// nothing moves.
TEST(Headless, SampleLevelsRunAFewFrames) {
  for (const char* level : {"level1.txt", "level2.txt"}) {
    SCOPED_TRACE(level);
    SpringSystem s(1.0f, 0.0005f);
    testing::internal::CaptureStdout();
    s.loadLevel((kSource + "/" + level).c_str(), false);
    testing::internal::GetCapturedStdout();
    ASSERT_GT(s.particleCount(), 10);
    ASSERT_GT(s.springCount(), 10);
    const SpringSystem start = s;

    s.advance(quietFrame(s, true));
    for (int i = 0; i < s.particleCount(); ++i) {
      EXPECT_EQ(s.particles[i].x, start.particles[i].x) << i;
      EXPECT_EQ(s.particles[i].y, start.particles[i].y) << i;
    }

    for (int frame = 0; frame < 20; ++frame) s.advance(quietFrame(s));
    ASSERT_TRUE(allFinite(s));
    int fell = 0;
    for (int i = 0; i < s.particleCount(); ++i) {
      const Particle &p = s.particles[i], &q = start.particles[i];
      if (p.fixed) {
        EXPECT_EQ(p.x, q.x) << i;
        EXPECT_EQ(p.y, q.y) << i;
        continue;
      }
      EXPECT_LE(std::fabs(p.x), 1.0f) << i;
      EXPECT_LE(std::fabs(p.y), 1.0f) << i;
      if (p.y < q.y) ++fell;
    }
    EXPECT_GT(fell, 0);
  }
}

// The metaball system moves under the same frames and the field follows its
// particles; the surface is polygonised into a plain vertex sink.
TEST(Headless, MetaballFieldFollowsTheMetaballSystem) {
  World world(1.0f, 0.0005f);
  SpringSystem& balls = world.system(1);
  MetaballField field;
  for (int i = 0; i < 4; ++i) {
    balls.addParticle(-0.3f + 0.2f * i, 0.5f, 0, 1, 0.001f, 0.01f);
    if (i > 0) balls.addSpring(i - 1, i, 6.0f, 0.12f, 0.2f);
    field.elements.push_back(MetaballElement{0, 0, 0, 0.01f, 0, i});
  }
  for (int frame = 0; frame < 10; ++frame) balls.advance(quietFrame(balls));
  ASSERT_TRUE(allFinite(balls));
  EXPECT_LT(balls.particles[0].y, 0.5f);

  field.evaluateField(balls);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(field.elements[i].x, balls.particles[i].x);
    EXPECT_EQ(field.elements[i].y, balls.particles[i].y);
  }
  int vertices = 0;
  field.polygonise(field.threshold, [&](float, float, float, float, float, float) { ++vertices; });
  EXPECT_GT(field.triangleCount, 0);
  EXPECT_EQ(vertices, 3 * field.triangleCount);
}

// The bird read and refined once: four faces for every face.
TEST(Headless, BirdIsSubdividedOnce) {
  setMeshConsole(stderr);
  HalfEdgeMesh mesh;
  ASSERT_EQ(readModelFile((kSource + "/model_data/bird.obj").c_str(), mesh), ModelReadStatus::ok);
  buildConnectivity(mesh);
  size_t faces = 0;
  for (const MeshGroup& g : mesh.groups) faces += g.faces.size();
  HalfEdgeMesh next = subdivide(mesh);
  size_t refined = 0;
  for (const MeshGroup& g : next.groups) refined += g.faces.size();
  EXPECT_EQ(refined, 4 * faces);
}
