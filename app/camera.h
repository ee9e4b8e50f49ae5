#pragma once

struct Camera {
  // The start-up window size until the first reshape, so a mouse event that
  // comes before it never divides by zero in the window-to-world mapping.
  int width = 800;
  int height = 800;
  float aspect = 1.0f;

  static Camera& instance();
  void reshape(int width, int height);
};
