#pragma once
// The reference form of the connectivity, subdivision and normal passes: every
// look-up (vertex record, twin) is a scan of its list from the start, first
// match wins; an already made vertex point is the one its vertex record made. Quadratic; kept to check the fast
// passes against, record for record and bit for bit, and to benchmark them.
// Same messages, same edge-case decisions as the fast passes.

#include "subdiv/half_edge_mesh.h"

namespace literal {

void buildConnectivity(HalfEdgeMesh& mesh);
void rebuildConnectivity(HalfEdgeMesh& mesh);
HalfEdgeMesh subdivide(HalfEdgeMesh& mesh);
void computeVertexNormals(HalfEdgeMesh& mesh);

}  // namespace literal
