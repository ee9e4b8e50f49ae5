#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metaball/mc_tables.h"
#include "sim/spring_system.h"

struct MetaballElement {
  float x, y, z;
  float size;
  int fixed;
  int particleIndex;
};

// One sample of the field: position, field value, unnormalised normal.
struct MetaballGridPoint {
  float x, y, z;
  float value;
  float nx, ny, nz;
};

// The eight corners of a cell, as indices into gridPoints. Indices rather than
// pointers so that a copied field still refers to its own grid.
struct MetaballCell {
  int32_t corners[8];
};

// Metaball elements, the sample grid over [-1, 1]^3 and the iso threshold.
// The polygoniser knows nothing of OpenGL: it hands every vertex to a sink.
struct MetaballField {
  static const int kResolution = 30;  // cells per axis
  static const int kAxisPoints = kResolution + 1;

  int32_t gridPointCount = 0;
  std::vector<MetaballGridPoint> gridPoints;
  int32_t cellCount = 0;
  std::vector<MetaballCell> cells;
  int32_t triangleCount = 0;
  std::vector<MetaballElement> elements;
  float threshold = 0.75f;
  int32_t selectedElement = 0;
  bool useArcBall = false;

  // Scratch of the fast field evaluation (metaball_field.cpp) and of the
  // polygoniser, sized once or when the element count grows; none of it is
  // state between frames.
  struct FastPlan {
    bool usable = false;  // the grid is a separable lattice (checked, not assumed)
    int vectorWidth = 4;  // 4 or, where the processor has AVX, 8
    float axisX[kAxisPoints], axisY[kAxisPoints], axisZ[kAxisPoints];
    int laneCount = 0;                 // multiple of 8
    int32_t laneK[kAxisPoints + 7];    // z index computed by each lane (-1: padding)
    int32_t mirrorK[kAxisPoints + 7];  // z index with the opposite dz, sharing the lane's r^2 (-1: none)
  } plan;
  struct FastScratch {
    std::vector<float> size, dx, dy, dxx, dyy;  // per element; dx, dxx, dy, dyy per axis index
    std::vector<float> spread;                  // per element, the row's terms spread over a vector
  } scratch;
  std::vector<uint8_t> below;  // per grid point: value < threshold

  explicit MetaballField(float startThreshold = 0.75f);
  // The program's one field, made on first use with the panel's threshold (by
  // the program around the simulation, app/world_shell.cpp).
  static MetaballField& instance();

  void addElement(float x, float y, float size, int fixed, int particleIndex);
  void clearElements();

  // Refreshes element positions from the metaball system (the World's
  // system 1) and recomputes every grid point's value and normal.
  void evaluateField(const SpringSystem& metaballs);
  // Marching cubes into the current OpenGL triangle list (metaball_draw.cpp).
  void polygonise(float threshold);
  // Marching cubes into any sink: sink(nx, ny, nz, x, y, z) per vertex, three
  // vertices per triangle, counter-clockwise seen from outside the blobs.
  template <typename Sink>
  void polygonise(float threshold, Sink&& sink);
  // Evaluates and draws the lit surface, turned by transform (column-major
  // 4 x 4) while useArcBall is on (metaball_draw.cpp).
  void draw(const SpringSystem& metaballs, const float transform[16]);

  // Derives the fast evaluation's lattice and lane plan from gridPoints.
  void buildFastPlan();
};

template <typename Sink>
void MetaballField::polygonise(float t, Sink&& sink) {
  triangleCount = 0;
  const MetaballGridPoint* g = gridPoints.data();
  // Each grid point is compared once; the cells then read the flags through
  // their corner references.
  const std::size_t points = gridPoints.size();  // local: the byte stores below may alias anything
  below.resize(points);
  uint8_t* under = below.data();
  for (std::size_t n = 0; n < points; ++n) under[n] = g[n].value < t;
  MetaballGridPoint edgeVertex[12] = {};  // reused from cell to cell; only the current mask is read
  for (const MetaballCell& cell : cells) {
    const int32_t* c = cell.corners;
    const int cube = under[c[0]] | under[c[1]] << 1 | under[c[2]] << 2 | under[c[3]] << 3 | under[c[4]] << 4 |
                     under[c[5]] << 5 | under[c[6]] << 6 | under[c[7]] << 7;
    const int mask = mcEdgeTable[cube];
    if (mask == 0) continue;
    for (int e = 0; e < 12; ++e) {
      if (!(mask & (1 << e))) continue;
      const MetaballGridPoint& a = g[c[mcEdgeCorners[e][0]]];
      const MetaballGridPoint& b = g[c[mcEdgeCorners[e][1]]];
      const float mu = (t - a.value) / (b.value - a.value);
      MetaballGridPoint& v = edgeVertex[e];
      v.x = a.x + mu * (b.x - a.x);
      v.y = a.y + mu * (b.y - a.y);
      v.z = a.z + mu * (b.z - a.z);
      v.nx = a.nx + mu * (b.nx - a.nx);
      v.ny = a.ny + mu * (b.ny - a.ny);
      v.nz = a.nz + mu * (b.nz - a.nz);
    }
    const int* row = mcTriangleTable[cube];
    for (int n = 0; row[n] != -1; n += 3) {
      // Second and third swapped: the tables' axes are laid mirrored onto the
      // grid, so this order is counter-clockwise from outside.
      const MetaballGridPoint& v0 = edgeVertex[row[n]];
      const MetaballGridPoint& v2 = edgeVertex[row[n + 2]];
      const MetaballGridPoint& v1 = edgeVertex[row[n + 1]];
      sink(v0.nx, v0.ny, v0.nz, v0.x, v0.y, v0.z);
      sink(v2.nx, v2.ny, v2.nz, v2.x, v2.y, v2.z);
      sink(v1.nx, v1.ny, v1.nz, v1.x, v1.y, v1.z);
      ++triangleCount;
    }
  }
}
