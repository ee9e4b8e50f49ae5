// The metaball surface drawn into a real GLUT window, read back from the back buffer.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "app/app_state.h"
#include "app/arcball.h"
#include "app/camera.h"
#include "metaball/metaball_reference.h"
#include "metaball_test_util.h"
#include "tests/gl_window.h"

namespace {

const int kSize = 200;

struct Picture {
  std::vector<unsigned char> rgb;
  int covered = 0;  // pixels that are not background
  int distinctColours = 0;
  bool coveredAt(int x, int y) const { return memcmp(&rgb[(y * kSize + x) * 3], &rgb[0], 3) != 0; }
};

class MetaballDrawTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { openTestWindow("metaball draw test", kSize, kSize); }

  void SetUp() override {
    resetMetaballWorld();
    ArcBall::instance() = ArcBall();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    AppState::instance().setUpGlState();  // the main window's state at start-up
    InputHandler::instance().back = -1.0f;
    Camera::instance().reshape(kSize, kSize);
  }

  void TearDown() override { glPolygonMode(GL_FRONT_AND_BACK, GL_FILL); }

  // One scene frame of the surface alone.
  Picture drawFrame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    MetaballField::instance().draw(World::instance().system(1), ArcBall::instance().transform);
    glPopMatrix();
    glFinish();
    Picture pic;
    pic.rgb.resize(kSize * kSize * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, pic.rgb.data());
    const unsigned char* bg = &pic.rgb[0];  // the corner stays background
    std::set<int> colours;
    for (int p = 0; p < kSize * kSize; ++p) {
      const unsigned char* c = &pic.rgb[p * 3];
      if (memcmp(c, bg, 3) != 0) {
        ++pic.covered;
        colours.insert(c[0] << 16 | c[1] << 8 | c[2]);
      }
    }
    pic.distinctColours = (int)colours.size();
    return pic;
  }
};

TEST_F(MetaballDrawTest, LitSurfaceShowsOverTheBackground) {
  addMetaball(0.0f, 0.0f, 0.04f);  // radius about 0.23, so about 0.23 * 100 pixels
  glColor3f(1.0f, 0.0f, 0.0f);
  Picture red = drawFrame();
  EXPECT_GT(red.covered, 1000);
  EXPECT_LT(red.covered, kSize * kSize / 4);
  EXPECT_GT(red.distinctColours, 20) << "a lit sphere is shaded, not flat";
  EXPECT_TRUE(red.coveredAt(kSize / 2, kSize / 2)) << "the blob covers the window centre";

  // Lighting is off afterwards and the modelview matrix is as before.
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  GLfloat m[16];
  glGetFloatv(GL_MODELVIEW_MATRIX, m);
  EXPECT_FLOAT_EQ(m[14], -1.0f);
  EXPECT_FLOAT_EQ(m[0], 1.0f);

  // The default material: the drawing colour has no effect on the surface.
  glColor3f(0.0f, 1.0f, 0.0f);
  Picture green = drawFrame();
  EXPECT_EQ(red.rgb, green.rgb);
}

TEST_F(MetaballDrawTest, WireFrameLeavesOnlyOutlines) {
  addMetaball(0.0f, 0.0f, 0.04f);
  Picture filled = drawFrame();
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  Picture lines = drawFrame();
  EXPECT_GT(lines.covered, 100);
  EXPECT_LT(lines.covered, filled.covered * 3 / 4);
}

TEST_F(MetaballDrawTest, ArcBallTurnsOnlyWhenDragged) {
  // Two blobs side by side along x.
  addMetaball(-0.35f, 0.0f, 0.02f);
  addMetaball(0.35f, 0.0f, 0.02f);
  Picture plain = drawFrame();

  // Flag on, no drag yet: identity, the same picture.
  MetaballField::instance().useArcBall = true;
  Picture identity = drawFrame();
  EXPECT_EQ(plain.rgb, identity.rgb);

  // A quarter turn about y puts one blob in front of the other, in the middle.
  float* t = ArcBall::instance().transform;
  const float quarter[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  memcpy(t, quarter, sizeof quarter);
  Picture turned = drawFrame();
  const int centre = kSize / 2, side = kSize / 2 - (int)(0.35f * kSize / 2);  // pixel columns
  EXPECT_FALSE(plain.coveredAt(centre, centre));
  EXPECT_TRUE(plain.coveredAt(side, centre));
  EXPECT_TRUE(turned.coveredAt(centre, centre));
  EXPECT_FALSE(turned.coveredAt(side, centre));

  // Flag off again: unrotated, although the rotation stays stored.
  MetaballField::instance().useArcBall = false;
  EXPECT_EQ(drawFrame().rgb, plain.rgb);
  EXPECT_EQ(ArcBall::instance().transform[2], -1.0f);
}

TEST_F(MetaballDrawTest, NoElementsDrawNothing) {
  Picture pic = drawFrame();
  EXPECT_EQ(pic.covered, 0);
  EXPECT_EQ(MetaballField::instance().triangleCount, 0);
}

// With no element taking part, frames after one with a surface show nothing
// and leave the grid as the plain loop leaves it for no element (all zero),
// whatever the threshold; an element taking part again brings the surface
// back exactly.
TEST_F(MetaballDrawTest, NoElementTakingPartAfterASurface) {
  addMetaball(0.1f, -0.1f, 0.04f);
  const Picture surface = drawFrame();
  ASSERT_GT(surface.covered, 1000);
  const MetaballField fresh = MetaballField::instance();
  const SpringSystem balls = World::instance().system(1);

  struct Case {
    const char* name;
    void (*removeElements)();
    float threshold;
  };
  const Case cases[] = {
      {"elements cleared", [] { MetaballField::instance().clearElements(); }, 0.75f},
      {"particle gone", [] { World::instance().system(1).clear(); }, 0.75f},
      {"elements cleared, threshold 0", [] { MetaballField::instance().clearElements(); }, 0.0f},
      {"particle gone, threshold below 0", [] { World::instance().system(1).clear(); }, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetaballField& field = MetaballField::instance();
    field = fresh;
    World::instance().system(1) = balls;
    EXPECT_EQ(drawFrame().rgb, surface.rgb);
    c.removeElements();
    field.threshold = c.threshold;
    std::vector<MetaballGridPoint> zero = field.gridPoints;
    referenceEvaluateField(zero, {}, World::instance().system(1));
    for (int frame = 0; frame < 3; ++frame) {
      Picture pic = drawFrame();
      EXPECT_EQ(pic.covered, 0) << "frame " << frame;
      EXPECT_EQ(field.triangleCount, 0) << "frame " << frame;
      ASSERT_EQ(memcmp(field.gridPoints.data(), zero.data(), zero.size() * sizeof zero[0]), 0) << "frame " << frame;
    }
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));

    // Back: the same element on its particle again.
    World::instance().system(1) = balls;
    field.elements = fresh.elements;
    field.threshold = fresh.threshold;
    EXPECT_EQ(drawFrame().rgb, surface.rgb);
    EXPECT_GT(field.triangleCount, 0);
  }
}

}  // namespace
