// CGAL: Loop_subdivision on a Surface_mesh with float coordinates, its
// documented call (positions only: the mesh's point map). The level-0 mesh is
// copied untimed for each run (the subdivision is in place).
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/subdivision_method_3.h>

#include "bench/subdiv/bench_common.h"

namespace {
using Kernel = CGAL::Simple_cartesian<float>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

Mesh makeMesh(const BenchMesh& in) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (int i = 0; i < in.vertexCount(); ++i)
    v.push_back(m.add_vertex(Kernel::Point_3(in.positions[3 * i], in.positions[3 * i + 1], in.positions[3 * i + 2])));
  for (size_t f = 0; f < in.triangles.size(); f += 3)
    m.add_face(v[in.triangles[f]], v[in.triangles[f + 1]], v[in.triangles[f + 2]]);
  return m;
}

// The timed work; false if the result has the wrong number of faces.
bool refine(Mesh& m, const BenchMesh& mesh, int level) {
  CGAL::Subdivision_method_3::Loop_subdivision(m, CGAL::parameters::number_of_iterations(level));
  return m.number_of_faces() == static_cast<size_t>(faceCountAtLevel(mesh, level));
}
}  // namespace

void registerCgalBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel) {
  for (const BenchMesh* mesh : meshes) {
    for (int level = 1; level <= maxLevel; ++level) {
      configure(benchmark::RegisterBenchmark(
          benchName("cgal", mesh->name, level).c_str(), [mesh, level](benchmark::State& st) {
            Mesh start = makeMesh(*mesh);
            if (start.number_of_faces() != static_cast<size_t>(mesh->faceCount())) {
              st.SkipWithError("CGAL rejected a face");
              return;
            }
            timeRefinement(
                st, faceCountAtLevel(*mesh, level), false, [&] { return Mesh(start); },
                [&](Mesh& m) {
                  if (!refine(m, *mesh, level)) st.SkipWithError("CGAL face count differs");
                });
          }));
    }
  }
}

std::vector<float> cgalPoints(const BenchMesh& mesh, int level) {
  Mesh m = makeMesh(mesh);
  if (m.number_of_faces() != static_cast<size_t>(mesh.faceCount()) || !refine(m, mesh, level)) return {};
  std::vector<float> out;
  for (Mesh::Vertex_index v : m.vertices()) out.insert(out.end(), {m.point(v).x(), m.point(v).y(), m.point(v).z()});
  return out;
}
