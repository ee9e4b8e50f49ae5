#pragma once

#include <vector>

struct MetaballElement {
  float x, y, z;
  float size;
  int fixed;
  int particleIndex;
};

// Metaball elements, the sample grid over [-1, 1]^3 and the iso threshold.
// (Grid, cells and polygoniser are filled in by the metaball subsystem.)
struct MetaballField {
  int triangleCount = 0;
  std::vector<MetaballElement> elements;
  float threshold = 0.75f;
  int selectedElement = 0;
  bool useArcBall = false;

  MetaballField();
  static MetaballField& instance();

  void addElement(float x, float y, float size, int fixed, int particleIndex);
  void clearElements();
  void draw();
};
