/*
 * Generates sphere and hemisphere meshes as indexed triangle lists, and finds the largest vertex
 * valence of a mesh. Both generators take the vertex count as the next index just before they
 * append its coordinates. A map from an integer pair to that index lets neighbouring faces share
 * vertices instead of duplicating them.
 */
#include "bench/subdiv/bench_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

void normalizeAt(std::vector<float>& p, int i) {
  float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
  float s = 1.0f / std::sqrt(x * x + y * y + z * z);
  p[3 * i] = x * s, p[3 * i + 1] = y * s, p[3 * i + 2] = z * s;
}

}  // namespace

BenchMesh makeIcosphere(int splits) {
  BenchMesh m;
  m.name = "icosphere";
  const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
  m.positions = {-1, t,  0,  1, t, 0,  -1, -t, 0,  1, -t, 0, 0,  -1, t,  0,  1, t,
                 0,  -1, -t, 0, 1, -t, t,  0,  -1, t, 0,  1, -t, 0,  -1, -t, 0, 1};
  m.triangles = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                 3, 9,  4, 3, 4, 2, 3, 2, 6, 3, 6, 8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
  for (int i = 0; i < 12; ++i) normalizeAt(m.positions, i);
  for (int s = 0; s < splits; ++s) {
    std::map<std::pair<int, int>, int> midpoints;
    auto midpoint = [&](int a, int b) {
      // The smaller end goes first because the two faces on an edge walk it in opposite
      // directions: 5, 0 and 0, 5 must find the same midpoint.
      auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = midpoints.find(key);
      if (it != midpoints.end()) return it->second;
      int index = m.vertexCount();
      for (int k = 0; k < 3; ++k) m.positions.push_back(0.5f * (m.positions[3 * a + k] + m.positions[3 * b + k]));
      normalizeAt(m.positions, index);
      midpoints[key] = index;
      return index;
    };
    std::vector<int> finer;
    for (size_t f = 0; f < m.triangles.size(); f += 3) {
      int a = m.triangles[f], b = m.triangles[f + 1], c = m.triangles[f + 2];
      int ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
      // Three corner faces and the middle one, all with the parent's winding, so 20 faces become
      // 80 after one split.
      finer.insert(finer.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    m.triangles.swap(finer);
  }
  return m;
}

BenchMesh makeHemisphere(int rings) {
  BenchMesh m;
  m.name = "hemisphere";
  // Axial lattice (q, r) of a hexagon with `rings` points per side; the hex
  // distance from the centre becomes the polar angle.
  const int n = rings;
  // Lattice steps from the centre: (1, -1) gives (1 + 1 + 0) / 2 = 1, while (1, 1) gives 2.
  auto hexDistance = [](int q, int r) { return (std::abs(q) + std::abs(r) + std::abs(q + r)) / 2; };
  std::map<std::pair<int, int>, int> index;
  for (int r = -n; r <= n; ++r) {
    for (int q = -n; q <= n; ++q) {
      int d = hexDistance(q, r);
      if (d > n) continue;
      float px = q + 0.5f * r, py = 0.8660254f * r;
      float len = std::sqrt(px * px + py * py);
      // The centre has no direction; its phi is 0, so it lands on the pole (0, 0, 1).
      float theta = len > 0 ? std::atan2(py, px) : 0.0f;
      // The float factor comes first, which avoids integer division: with n = 2, d = 1 gives 45
      // degrees and d = 2 the equator.
      float phi = 1.5707963f * d / n;
      index[{q, r}] = m.vertexCount();
      m.positions.insert(m.positions.end(),
                         {std::sin(phi) * std::cos(theta), std::sin(phi) * std::sin(theta), std::cos(phi)});
    }
  }
  auto inside = [&](int q, int r) { return hexDistance(q, r) <= n; };
  for (int r = -n; r < n; ++r) {
    for (int q = -n; q < n; ++q) {
      // A lattice cell holds up to two triangles; at the rim some corners fall outside. They must
      // be tested before the lookup, since index[] would insert a missing key with vertex 0.
      if (inside(q, r) && inside(q + 1, r) && inside(q, r + 1))
        m.triangles.insert(m.triangles.end(), {index[{q, r}], index[{q + 1, r}], index[{q, r + 1}]});
      if (inside(q + 1, r) && inside(q + 1, r + 1) && inside(q, r + 1))
        m.triangles.insert(m.triangles.end(), {index[{q + 1, r}], index[{q + 1, r + 1}], index[{q, r + 1}]});
    }
  }
  return m;
}

int maxValence(const BenchMesh& mesh) {
  std::vector<int> count(mesh.vertexCount(), 0);
  // A face names each of its corners once, so a vertex's occurrences equal the faces around it.
  for (int v : mesh.triangles) ++count[v];
  return count.empty() ? 0 : *std::max_element(count.begin(), count.end());
}
