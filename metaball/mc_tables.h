#pragma once

// Constant data of the marching-cubes polygoniser (mc_tables.cpp).
// Edge e joins corners mcEdgeCorners[e][0] and mcEdgeCorners[e][1].
extern const int mcEdgeCorners[12][2];
// Bit e of entry c is set when edge e crosses the surface in configuration c.
extern const int mcEdgeTable[256];
// Edge indices, three per triangle, ended by -1.
extern const int mcTriangleTable[256][16];
