/*
 * Turns mouse points into rotations by way of a unit sphere laid over the window. setBounds fixes
 * the scale from pixels to sphere coordinates, click stores the start of a drag as a vector, and
 * drag compares a later point with it to give a quaternion. matrixFromQuaternion makes that a 3x3
 * matrix, accumulateRotation adds the rotation held before, and setRotationKeepScale writes a
 * rotation into a 4x4 matrix. A click must come before its drags, since they measure from
 * startVector.
 */
#include "app/arcball.h"

#include <cmath>
#include <cstring>

#include "app/app_state.h"
#include "common/singleton.h"

static const float kIdentity3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
static const float kIdentity4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

ArcBall::ArcBall() {
  memcpy(transform, kIdentity4, sizeof transform);
  memcpy(lastRotation, kIdentity3, sizeof lastRotation);
  memcpy(thisRotation, kIdentity3, sizeof thisRotation);
  mousePoint[0] = mousePoint[1] = 0.0f;
  clicked = dragging = false;
  startVector[0] = startVector[1] = startVector[2] = 0.0f;
  endVector[0] = endVector[1] = endVector[2] = 0.0f;
  const AppState& app = AppState::instance();
  setBounds((float)app.windowWidth, (float)app.windowHeight);
}

ArcBall& ArcBall::instance() { return singletonInstance<ArcBall>(); }

void ArcBall::setBounds(float width, float height) {
  // A window 1 pixel wide (or less) would make the scale infinite; treat the
  // span as at least one pixel so the sphere mapping stays finite.
  float spanX = width - 1.0f, spanY = height - 1.0f;
  // Written as a negated test so that a NaN span also becomes 1.
  if (!(spanX >= 1.0f)) spanX = 1.0f;
  if (!(spanY >= 1.0f)) spanY = 1.0f;
  widthScale = 1.0f / (spanX * 0.5f);
  heightScale = 1.0f / (spanY * 0.5f);
}

void ArcBall::mapToSphere(const float point[2], float out[3]) const {
  // With a width of 800 the scale is 1 / 399.5, so pixel 0 maps to -1 and pixel 799 to 1. y is
  // flipped because window rows count downwards.
  float x = point[0] * widthScale - 1.0f;
  float y = 1.0f - point[1] * heightScale;
  float d = x * x + y * y;
  // Outside the sphere's outline the point is pulled back to the rim, where z is 0, so the result
  // is a unit vector in both branches.
  if (d > 1.0f) {
    float n = 1.0f / std::sqrt(d);
    out[0] = x * n;
    out[1] = y * n;
    out[2] = 0.0f;
  } else {
    out[0] = x;
    out[1] = y;
    out[2] = std::sqrt(1.0f - d);
  }
}

void ArcBall::click(const float point[2]) { mapToSphere(point, startVector); }

void ArcBall::drag(const float point[2], float q[4]) {
  mapToSphere(point, endVector);
  const float* s = startVector;
  const float* e = endVector;
  // The cross product is the axis and the dot product below is w, so the rotation is twice the
  // angle between the vectors. From the centre (0, 0, 1) to the right edge (1, 0, 0) this gives
  // (0, 1, 0) with w = 0, a half turn about y.
  float p[3] = {s[1] * e[2] - s[2] * e[1], s[2] * e[0] - s[0] * e[2], s[0] * e[1] - s[1] * e[0]};
  float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  if (len > 0.00001f) {
    q[0] = p[0];
    q[1] = p[1];
    q[2] = p[2];
    q[3] = s[0] * e[0] + s[1] * e[1] + s[2] * e[2];
  } else {
    q[0] = q[1] = q[2] = q[3] = 0.0f;
  }
}

void ArcBall::matrixFromQuaternion(const float q[4], float m[9]) {
  float x = q[0], y = q[1], z = q[2], w = q[3];
  float n = x * x + y * y + z * z + w * w;
  // The factor 2 / n makes normalising q unnecessary. The zero quaternion that drag gives for a
  // negligible movement gets s = 0 and so the identity matrix.
  float s = n > 0.0f ? 2.0f / n : 0.0f;
  float xs = x * s, ys = y * s, zs = z * s;
  float wx = w * xs, wy = w * ys, wz = w * zs;
  float xx = x * xs, xy = x * ys, xz = x * zs;
  float yy = y * ys, yz = y * zs, zz = z * zs;
  // Column-major: (r, c) at 3c + r.
  m[0] = 1.0f - (yy + zz);
  m[1] = xy + wz;
  m[2] = xz - wy;
  m[3] = xy - wz;
  m[4] = 1.0f - (xx + zz);
  m[5] = yz + wx;
  m[6] = xz + wy;
  m[7] = yz - wx;
  m[8] = 1.0f - (xx + yy);
}

void ArcBall::accumulateRotation() {
  float result[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      float sum = 0.0f;
      // The product is thisRotation * lastRotation: the older rotation applies first. It is
      // collected in result because thisRotation is still being read.
      for (int k = 0; k < 3; ++k) sum += thisRotation[3 * k + r] * lastRotation[3 * c + k];
      result[3 * c + r] = sum;
    }
  memcpy(thisRotation, result, sizeof result);
}

void ArcBall::setRotationKeepScale(float m[16], const float r[9]) {
  float sum = 0.0f;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) sum += m[4 * c + row] * m[4 * c + row];
  // For a rotation scaled evenly by k the nine squares sum to 3k², so this recovers k. Uneven axis
  // scales would be averaged into one.
  float scale = std::sqrt(sum * 0.33333334f);
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[4 * c + row] = r[3 * c + row] * scale;
}
