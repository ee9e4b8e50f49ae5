#pragma once
// Record-for-record comparison of two models, for the tests and the fuzz
// target (no test framework needed).

#include <cstdio>
#include <cstring>
#include <string>

#include "subdiv/half_edge_mesh.h"

inline bool sameBits(const MeshPoint& a, const MeshPoint& b) { return memcmp(&a, &b, sizeof a) == 0; }

inline std::string str(const MeshPoint& p) {
  char b[96];
  snprintf(b, sizeof b, "(%.9g, %.9g, %.9g)", p.x, p.y, p.z);
  return b;
}

// Every field of every record, bit for bit for the floats. Empty when equal,
// else a description of the first difference.
std::string meshDifference(const HalfEdgeMesh& a, const HalfEdgeMesh& b);
