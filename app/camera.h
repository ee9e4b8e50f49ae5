#pragma once

struct Camera {
  int width;
  int height;
  float aspect;

  static Camera& instance();
  void reshape(int width, int height);
};
