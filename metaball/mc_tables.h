#pragma once

#include <cstdint>

// Constant data of the marching-cubes polygoniser (mc_tables.cpp).
// Edge e joins corners mcEdgeCorners[e][0] and mcEdgeCorners[e][1].
inline constexpr int mcEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                             {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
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
