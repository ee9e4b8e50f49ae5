#pragma once

// Turns a middle-button drag into a rotation of the metaball surface.
// Matrices are column-major: element (r, c) at index 3c + r or 4c + r.
struct ArcBall {
  float transform[16];
  float lastRotation[9];
  float thisRotation[9];
  float mousePoint[2];
  bool clicked;
  bool dragging;
  float startVector[3];
  float endVector[3];
  float widthScale;
  float heightScale;

  ArcBall();  // identity matrices, bounds from the start-up window size
  static ArcBall& instance();

  void setBounds(float width, float height);
  void mapToSphere(const float point[2], float out[3]) const;
  void click(const float point[2]);
  void drag(const float point[2], float quat[4]);
  static void matrixFromQuaternion(const float quat[4], float m[9]);
  void accumulateRotation();
  static void setRotationKeepScale(float m[16], const float r[9]);
};
