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

}  // namespace
