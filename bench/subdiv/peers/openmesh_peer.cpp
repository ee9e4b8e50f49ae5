// OpenMesh: LoopT on a TriMesh with float coordinates, its documented
// attach / run / detach (positions only: the default traits carry no vertex
// normals). The level-0 mesh is copied untimed for each run (the subdivision
// is in place).
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Subdivider/Uniform/LoopT.hh>

#include "bench/subdiv/bench_common.h"

namespace {
using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;

Mesh makeMesh(const BenchMesh& in) {
  Mesh m;
  std::vector<Mesh::VertexHandle> v;
  for (int i = 0; i < in.vertexCount(); ++i)
    v.push_back(m.add_vertex(Mesh::Point(in.positions[3 * i], in.positions[3 * i + 1], in.positions[3 * i + 2])));
  for (size_t f = 0; f < in.triangles.size(); f += 3)
    m.add_face(v[in.triangles[f]], v[in.triangles[f + 1]], v[in.triangles[f + 2]]);
  return m;
}

// The weight table is indexed by valence without a check: size it for the
// largest valence any level will have.
size_t weightCount(const BenchMesh& mesh) { return static_cast<size_t>(maxValence(mesh)) + 2; }

// The timed work; false if the result has the wrong number of faces.
bool refine(Mesh& m, const BenchMesh& mesh, int level, size_t weights) {
  OpenMesh::Subdivider::Uniform::LoopT<Mesh, float> loop;
  loop.init_weights(weights);
  loop.attach(m);
  loop(level);
  loop.detach();
  return m.n_faces() == static_cast<size_t>(faceCountAtLevel(mesh, level));
}
}  // namespace

void registerOpenMeshBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel) {
  for (const BenchMesh* mesh : meshes) {
    for (int level = 1; level <= maxLevel; ++level) {
      configure(benchmark::RegisterBenchmark(
          benchName("openmesh", mesh->name, level).c_str(), [mesh, level](benchmark::State& st) {
            Mesh start = makeMesh(*mesh);
            if (start.n_faces() != static_cast<size_t>(mesh->faceCount())) {
              st.SkipWithError("OpenMesh rejected a face");
              return;
            }
            const size_t weights = weightCount(*mesh);
            timeRefinement(
                st, faceCountAtLevel(*mesh, level), false, [&] { return Mesh(start); },
                [&](Mesh& m) {
                  if (!refine(m, *mesh, level, weights)) st.SkipWithError("OpenMesh face count differs");
                });
          }));
    }
  }
}

std::vector<float> openMeshPoints(const BenchMesh& mesh, int level) {
  Mesh m = makeMesh(mesh);
  if (m.n_faces() != static_cast<size_t>(mesh.faceCount()) || !refine(m, mesh, level, weightCount(mesh))) return {};
  std::vector<float> out;
  for (Mesh::VertexHandle v : m.vertices()) out.insert(out.end(), {m.point(v)[0], m.point(v)[1], m.point(v)[2]});
  return out;
}
