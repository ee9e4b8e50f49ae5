#pragma once

#include <cstdint>

// Constant data of the marching-cubes polygoniser (mc_tables.cpp).
// Edge e joins corners mcEdgeCorners[e][0] and mcEdgeCorners[e][1].
extern const int mcEdgeCorners[12][2];
// Bit e of entry c is set when edge e crosses the surface in configuration c.
extern const int mcEdgeTable[256];
// Edge indices, three per triangle, ended by -1.
extern const int mcTriangleTable[256][16];

// One configuration in the form the polygoniser walks: the crossed edges and
// the triangles' edges already in emission order (each triple's second and
// third swapped, see MetaballField::polygonise).
struct McCase {
  uint16_t edgeMask;
  uint8_t triangleCount;
  uint8_t vertexEdges[15];
};
struct McCaseTable {
  McCase c[256];
};
extern const McCaseTable mcCases;  // built from the two tables above
