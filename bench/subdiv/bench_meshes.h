#pragma once

// Starting meshes of the subdivision benchmark, as plain triangle lists that
// every implementation (ours and the peers) is built from.
#include <string>
#include <vector>

struct BenchMesh {
  std::string name;
  std::vector<float> positions;  // x, y, z per vertex
  std::vector<int> triangles;    // three vertex indices per face, counter-clockwise seen from outside
  int vertexCount() const { return static_cast<int>(positions.size() / 3); }
  int faceCount() const { return static_cast<int>(triangles.size() / 3); }
};

// Unit sphere from an icosahedron by midpoint splits: 20 * 4^splits faces.
BenchMesh makeIcosphere(int splits);

// Upper unit hemisphere with one boundary loop on the equator: a hexagonal
// patch of 6 * rings^2 faces (valence 6 inside) mapped onto the sphere.
BenchMesh makeHemisphere(int rings);

// Largest number of faces around one vertex.
int maxValence(const BenchMesh& mesh);
