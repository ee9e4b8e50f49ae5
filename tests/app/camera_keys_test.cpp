// Camera::reshape and the camera keys, in a real GL context.
#include <GL/freeglut.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/input_handler.h"
#include "tests/gl_window.h"

namespace {

// The function-local static opens the window on the first call only. Later calls just make it
// current again, since the matrices and viewport the tests read belong to the current window's
// context.
void ensureWindow() {
  static int window = openTestWindow("camera test", 800, 800);
  glutSetWindow(window);
}

// Gives each case the same start, since the handler, state and camera are shared by the whole
// process. The window comes first because the rest needs a current context, and the reshape comes
// last so that the projection is rebuilt once the handler has its starting values again.
void reset() {
  ensureWindow();
  InputHandler::instance() = InputHandler();
  AppState::instance().windowWidth = 800;
  AppState::instance().windowHeight = 800;
  Camera::instance().reshape(800, 800);
}

// GL stores matrices by columns: projection[0] and [5] are the x and y scales, modelview[14] the z
// translation. The viewport is x, y, width, height.
struct GlState {
  GLdouble projection[16], modelview[16];
  GLint viewport[4];
};

GlState glState() {
  GlState s;
  glGetDoublev(GL_PROJECTION_MATRIX, s.projection);
  glGetDoublev(GL_MODELVIEW_MATRIX, s.modelview);
  glGetIntegerv(GL_VIEWPORT, s.viewport);
  return s;
}

// Window x, y of a point of the plane z = 0.
void project(double x, double y, double* wx, double* wy) {
  GlState s = glState();
  double wz;
  // ASSERT_TRUE can only be used in a function returning void, hence the out pointers. Window y
  // counts up from the bottom, so the top-right corner is (w, h).
  ASSERT_TRUE(gluProject(x, y, 0.0, s.modelview, s.projection, s.viewport, wx, wy, &wz));
}

// With a 90 degree field and the plane 1 away, the visible half height is tan 45 = 1 and the half
// width is the aspect. At 1000x500 the point (2, 1) must land on (1000, 500) and (-2, -1) on (0,
// 0).
TEST(CameraReshape, AspectViewportAndVisibleSquare) {
  struct Case {
    int w, h;
    float aspect;
    double edgeX, edgeY;  // plane point that lands on the top-right corner
  } cases[] = {{800, 800, 1.0f, 1.0, 1.0}, {1000, 500, 2.0f, 2.0, 1.0}, {300, 600, 0.5f, 0.5, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    reset();
    Camera& cam = Camera::instance();
    cam.reshape(c.w, c.h);
    EXPECT_EQ(cam.width, c.w);
    EXPECT_EQ(cam.height, c.h);
    // Exact comparison works because 1, 2 and 0.5 have exact float values.
    EXPECT_EQ(cam.aspect, c.aspect);
    GlState s = glState();
    EXPECT_EQ(s.viewport[2], c.w);
    EXPECT_EQ(s.viewport[3], c.h);
    double wx, wy;
    project(c.edgeX, c.edgeY, &wx, &wy);
    EXPECT_NEAR(wx, c.w, 1e-3);
    EXPECT_NEAR(wy, c.h, 1e-3);
    project(-c.edgeX, -c.edgeY, &wx, &wy);
    EXPECT_NEAR(wx, 0.0, 1e-3);
    EXPECT_NEAR(wy, 0.0, 1e-3);
  }
}

TEST(CameraReshape, EmptyOrNegativeSizeKeepsThePreviousProjection) {
  reset();
  Camera& cam = Camera::instance();
  // A size unlike the 800x800 of reset(), so that falling back to the starting projection would
  // show as a difference.
  cam.reshape(1000, 500);
  GlState before = glState();
  const int sizes[][2] = {{1000, 0}, {0, 500}, {-1, -1}, {0, 0}};
  for (const auto& sz : sizes) {
    cam.reshape(sz[0], sz[1]);
    EXPECT_EQ(cam.width, 1000);
    EXPECT_EQ(cam.height, 500);
    EXPECT_EQ(cam.aspect, 2.0f);
    GlState after = glState();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after.projection[i], before.projection[i]) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(after.viewport[i], before.viewport[i]) << i;
  }
}

TEST(CameraKeys, PrintAndApplyFovAndDistance) {
  struct Case {
    const char* keys;
    const char* printed;
    float fov, back;
  } cases[] = {
      {"j", "FOV:91.000000\n", 91.0f, -1.0f},
      {"jll", "FOV:91.000000\nFOV:90.000000\nFOV:89.000000\n", 89.0f, -1.0f},
      {"i", "Back:-0.900000\n", 90.0f, -0.9f},
      {"k", "Back:-1.100000\n", 90.0f, -1.1f},
      {"A", "", 90.0f, -1.0f},
      {"JLIK", "", 90.0f, -1.0f},  // upper case does nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    reset();
    // Taken before the keys, as the reference for the cases whose keys must do nothing.
    GlState start = glState();
    InputHandler& in = InputHandler::instance();
    testing::internal::CaptureStdout();
    for (const char* k = c.keys; *k; ++k) in.onKey((unsigned char)*k, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_FLOAT_EQ(in.fov, c.fov);
    // Compared within a few float steps: -1 plus or minus 0.1 need not round to the same float as
    // the literal.
    EXPECT_FLOAT_EQ(in.back, c.back);
    GlState s = glState();
    // fov * pi / 360 is half the angle in radians, and the y scale is its cotangent: 91 degrees
    // gives 1 / tan 45.5, about 0.9827.
    double f = 1.0 / std::tan(c.fov * M_PI / 360.0);
    EXPECT_NEAR(s.projection[5], f, 1e-5);
    EXPECT_NEAR(s.modelview[14], c.back, 1e-6);
    if (*c.printed == '\0') {
      for (int i = 0; i < 16; ++i) EXPECT_EQ(s.projection[i], start.projection[i]);
    }
  }
}

TEST(CameraKeys, KeepTheCurrentWindowSize) {
  // After a resize each camera key reshapes with the window's own size: same
  // viewport and aspect, and a press and its opposite give back the projection.
  const char* const pairs[] = {"jl", "lj", "ik", "ki"};
  const int sizes[][2] = {{1000, 500}, {300, 600}, {800, 800}};
  for (const auto& sz : sizes) {
    for (const char* keys : pairs) {
      SCOPED_TRACE(std::string(keys) + " at " + std::to_string(sz[0]) + "x" + std::to_string(sz[1]));
      reset();
      Camera& cam = Camera::instance();
      cam.reshape(sz[0], sz[1]);
      GlState before = glState();
      InputHandler& in = InputHandler::instance();
      testing::internal::CaptureStdout();
      in.onKey((unsigned char)keys[0], 0, 0);
      EXPECT_EQ(cam.width, sz[0]);
      EXPECT_EQ(cam.height, sz[1]);
      EXPECT_EQ(cam.aspect, (float)sz[0] / (float)sz[1]);
      GlState between = glState();
      EXPECT_EQ(between.viewport[2], sz[0]);
      EXPECT_EQ(between.viewport[3], sz[1]);
      // The x scale is the y scale divided by the aspect, so multiplying by w / h must give it
      // back. Evaluation runs left to right in double, so no integer division occurs.
      EXPECT_NEAR(between.projection[0] * sz[0] / sz[1], between.projection[5], 1e-5) << "aspect of the projection";
      in.onKey((unsigned char)keys[1], 0, 0);
      // The text is dropped, but the capture has to end here: only one can be open at a time.
      testing::internal::GetCapturedStdout();
      GlState after = glState();
      // A step and its opposite may leave a float rounding error, hence the tolerance; the
      // viewport holds integers and must match exactly.
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.projection[i], before.projection[i], 1e-6) << i;
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(after.modelview[i], before.modelview[i], 1e-6) << i;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(after.viewport[i], before.viewport[i]) << i;
    }
  }
  // A minimised window (reshape to 0) keeps the last real size for the keys.
  reset();
  Camera& cam = Camera::instance();
  cam.reshape(1000, 500);
  cam.reshape(0, 0);
  testing::internal::CaptureStdout();
  InputHandler::instance().onKey('j', 0, 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cam.width, 1000);
  EXPECT_EQ(cam.height, 500);
  EXPECT_EQ(glState().viewport[2], 1000);
}

}  // namespace
