// The arcball on its own and driven by the middle button.
#include <cmath>
#include <cstring>

#include "edit_fixture.h"

namespace {

const float kCos60 = 0.5f, kSin60 = 0.8660254f;

// Column-major 3 x 3 rotations: element (r, c) at 3c + r.
const float kRotX90[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
const float kRotY90[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
const float kRotY60[9] = {kCos60, 0, -kSin60, 0, 1, 0, kSin60, 0, kCos60};

void expectMatrix3(const float* actual, const float* expected, float tol = 2e-6f) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "element " << i;
}

// Upper-left 3 x 3 block of a 4 x 4 column-major matrix.
void block(const float m[16], float out[9]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) out[3 * c + r] = m[4 * c + r];
}

void multiply3(const float a[9], const float b[9], float out[9]) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      out[3 * c + r] = 0;
      for (int k = 0; k < 3; ++k) out[3 * c + r] += a[3 * k + r] * b[3 * c + k];
    }
}

}  // namespace

TEST(ArcBall, BoundsStayFiniteForTinyWindows) {
  struct Case {
    float width, scale;
  } cases[] = {{800, 1.0f / 399.5f}, {2, 2.0f}, {1, 2.0f}, {0, 2.0f}, {-3, 2.0f}};
  ArcBall ball;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    ball.setBounds(c.width, c.width);
    EXPECT_FLOAT_EQ(ball.widthScale, c.scale);
    EXPECT_FLOAT_EQ(ball.heightScale, c.scale);
    for (float px : {0.0f, 1.0f, 1e6f, -1e6f}) {
      float point[2] = {px, px}, v[3];
      ball.mapToSphere(point, v);
      EXPECT_TRUE(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]));
    }
  }
}

TEST(ArcBall, MapsWindowPointsOntoTheUnitSphere) {
  const float h = 0.70710678f;
  struct Case {
    float px, py, x, y, z;
  } cases[] = {
      {399.5f, 399.5f, 0, 0, 1}, {599.25f, 399.5f, 0.5f, 0, kSin60},
      {0, 0, -h, h, 0},          {799, 799, h, -h, 0},
      {799, 399.5f, 1, 0, 0},    {399.5f, 0, 0, 1, 0},
      {2000, 399.5f, 1, 0, 0},  // outside the circle: on the rim
  };
  ArcBall ball;
  ball.setBounds(800, 800);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
    float point[2] = {c.px, c.py}, v[3];
    ball.mapToSphere(point, v);
    EXPECT_NEAR(v[0], c.x, 1e-6f);
    EXPECT_NEAR(v[1], c.y, 1e-6f);
    EXPECT_NEAR(v[2], c.z, 1e-6f);
    EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0f, 1e-6f);
  }
}

TEST(ArcBall, DragFromCentreGivesSixtyDegreesAboutY) {
  ArcBall ball;
  ball.setBounds(800, 800);
  float start[2] = {399.5f, 399.5f}, end[2] = {599.25f, 399.5f}, q[4];
  ball.click(start);
  ball.drag(end, q);
  EXPECT_NEAR(q[0], 0.0f, 1e-7f);
  EXPECT_NEAR(q[1], 0.5f, 1e-6f);
  EXPECT_NEAR(q[2], 0.0f, 1e-7f);
  EXPECT_NEAR(q[3], kSin60, 1e-6f);
  float m[9];
  ArcBall::matrixFromQuaternion(q, m);
  expectMatrix3(m, kRotY60);
  // The front of the model (0, 0, 1) turns to the right: column 2.
  EXPECT_GT(m[6], 0.8f);

  // The same point twice, or opposite points, gives the zero quaternion and the identity.
  ball.click(end);
  ball.drag(end, q);
  for (float v : q) EXPECT_EQ(v, 0.0f);
  ArcBall::matrixFromQuaternion(q, m);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  expectMatrix3(m, identity, 0.0f);

  // A quaternion of any length gives the same rotation.
  float scaled[4] = {0, 1.5f, 0, 3 * kSin60};
  ArcBall::matrixFromQuaternion(scaled, m);
  expectMatrix3(m, kRotY60);
}

TEST(ArcBall, AccumulatesThisTimesLast) {
  ArcBall ball;
  memcpy(ball.thisRotation, kRotX90, sizeof kRotX90);
  memcpy(ball.lastRotation, kRotY90, sizeof kRotY90);
  ball.accumulateRotation();
  // Rx(90) Ry(90) takes x to y; the other order would take it to -z.
  EXPECT_NEAR(ball.thisRotation[0], 0.0f, 1e-7f);
  EXPECT_NEAR(ball.thisRotation[1], 1.0f, 1e-7f);
  EXPECT_NEAR(ball.thisRotation[2], 0.0f, 1e-7f);
  float expected[9];
  multiply3(kRotX90, kRotY90, expected);
  expectMatrix3(ball.thisRotation, expected);
  expectMatrix3(ball.lastRotation, kRotY90, 0.0f);
}

TEST(ArcBall, SetRotationKeepsScaleAndTheFourthRowAndColumn) {
  float m[16] = {2, 0, 0, 7, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 0, 1};
  ArcBall::setRotationKeepScale(m, kRotY90);
  float b[9], expected[9];
  block(m, b);
  for (int i = 0; i < 9; ++i) expected[i] = 2 * kRotY90[i];
  expectMatrix3(b, expected);
  EXPECT_EQ(m[3], 7.0f);
  EXPECT_EQ(m[12], 5.0f);
  EXPECT_EQ(m[13], 6.0f);
  EXPECT_EQ(m[15], 1.0f);
}

// Through the middle button of the input handler.
TEST_F(EditTest, MiddlePressAndReleaseWithoutMotionChangeNothing) {
  ArcBall& ball = ArcBall::instance();
  float before[16];
  memcpy(before, ball.transform, sizeof before);
  press(300, 500, 1);
  EXPECT_TRUE(input().middleHeld);
  EXPECT_TRUE(ball.clicked);
  EXPECT_FALSE(ball.dragging);
  EXPECT_FLOAT_EQ(ball.mousePoint[0], 300.0f);
  release(300, 500, 1);
  EXPECT_FALSE(input().middleHeld);
  EXPECT_FALSE(ball.clicked);
  EXPECT_FALSE(ball.dragging);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ball.transform[i], before[i]);
}

TEST_F(EditTest, MiddleDragsRotateComposeAndReturn) {
  ArcBall& ball = ArcBall::instance();
  // First drag: to the right, a turn about y.
  press(400, 400, 1);
  motion(500, 400);
  motion(600, 400);
  EXPECT_TRUE(ball.dragging);
  EXPECT_FLOAT_EQ(ball.mousePoint[0], 600.0f);
  release(600, 400, 1);
  float first[9];
  block(ball.transform, first);
  EXPECT_GT(first[6], 0.5f);           // front turns right
  EXPECT_NEAR(first[4], 1.0f, 1e-6f);  // y axis kept
  EXPECT_EQ(ball.transform[15], 1.0f);

  // Second drag, upwards: composes onto the first as Q2 x T1.
  press(400, 400, 1);
  motion(400, 200);
  release(400, 200, 1);
  ArcBall probe;
  probe.setBounds(800, 800);
  float a[2] = {400, 400}, b[2] = {400, 200}, q[4], q2[9], expected[9], second[9];
  probe.click(a);
  probe.drag(b, q);
  ArcBall::matrixFromQuaternion(q, q2);
  multiply3(q2, first, expected);
  block(ball.transform, second);
  expectMatrix3(second, expected, 1e-5f);

  // A drag that comes back to its press point restores the rotation it started from.
  press(300, 300, 1);
  motion(100, 600);
  motion(700, 50);
  motion(300, 300);
  float back[9];
  block(ball.transform, back);
  expectMatrix3(back, second, 1e-5f);
  release(300, 300, 1);
}

TEST_F(EditTest, ArcballInOnePixelWindowStaysFinite) {
  ArcBall& ball = ArcBall::instance();
  ball.setBounds(1, 1);
  press(0, 0, 1);
  motion(1, 1);
  motion(100000, -100000);
  for (float v : ball.transform) EXPECT_TRUE(std::isfinite(v));
}
