// OpenSubdiv Far: Loop scheme, uniform refinement of the topology, then the
// primvars interpolated level by level with PrimvarRefiner, as its tutorials
// do (the last level without its full topology, the factory without
// validation: both options' defaults). Set-up (the level-0 refiner) is
// untimed, like the level-0 build of the other implementations.
#include <opensubdiv/far/primvarRefiner.h>
#include <opensubdiv/far/topologyDescriptor.h>

#include <memory>

#include "bench/subdiv/bench_common.h"

using namespace OpenSubdiv;

namespace {

// A primvar of N floats: position (3) or position plus normal (6).
template <int N>
struct Primvar {
  float v[N];
  void Clear() {
    for (float& x : v) x = 0;
  }
  void AddWithWeight(const Primvar& src, float w) {
    for (int i = 0; i < N; ++i) v[i] += w * src.v[i];
  }
};

std::unique_ptr<Far::TopologyRefiner> makeRefiner(const BenchMesh& mesh, const std::vector<int>& vertsPerFace) {
  Far::TopologyDescriptor desc;
  desc.numVertices = mesh.vertexCount();
  desc.numFaces = mesh.faceCount();
  desc.numVertsPerFace = vertsPerFace.data();
  desc.vertIndicesPerFace = mesh.triangles.data();
  Sdc::Options options;
  options.SetVtxBoundaryInterpolation(Sdc::Options::VTX_BOUNDARY_EDGE_ONLY);
  using Factory = Far::TopologyRefinerFactory<Far::TopologyDescriptor>;
  return std::unique_ptr<Far::TopologyRefiner>(Factory::Create(desc, Factory::Options(Sdc::SCHEME_LOOP, options)));
}

template <int N>
struct OsdRun {
  std::unique_ptr<Far::TopologyRefiner> refiner;
  std::vector<Primvar<N>> primvars;
};

// Level-0 primvars: the position, then (for N = 6) three more floats, as our
// demo carries a normal (the work does not depend on their values).
template <int N>
std::vector<Primvar<N>> basePrimvars(const BenchMesh& mesh) {
  std::vector<Primvar<N>> base(mesh.vertexCount());
  for (int i = 0; i < mesh.vertexCount(); ++i) {
    for (int k = 0; k < N; ++k) base[i].v[k] = mesh.positions[3 * i + k % 3];
  }
  return base;
}

// The timed work: topology to `level`, then every level's primvars.
// Returns the first primvar of the last level.
template <int N>
const Primvar<N>* refine(OsdRun<N>& run, const std::vector<Primvar<N>>& base, int level) {
  run.refiner->RefineUniform(Far::TopologyRefiner::UniformOptions(level));
  run.primvars.resize(run.refiner->GetNumVerticesTotal());
  std::copy(base.begin(), base.end(), run.primvars.begin());
  Far::PrimvarRefinerReal<float> interpolator(*run.refiner);
  Primvar<N>* src = run.primvars.data();
  for (int l = 1; l <= level; ++l) {
    Primvar<N>* dst = src + run.refiner->GetLevel(l - 1).GetNumVertices();
    interpolator.Interpolate(l, src, dst);
    src = dst;
  }
  return src;
}

template <int N>
void registerWidth(const char* impl, const std::vector<const BenchMesh*>& meshes, int maxLevel) {
  for (const BenchMesh* mesh : meshes) {
    for (int level = 1; level <= maxLevel; ++level) {
      configure(
          benchmark::RegisterBenchmark(benchName(impl, mesh->name, level).c_str(), [mesh, level](benchmark::State& st) {
            std::vector<int> vertsPerFace(mesh->faceCount(), 3);
            const std::vector<Primvar<N>> base = basePrimvars<N>(*mesh);
            timeRefinement(
                st, faceCountAtLevel(*mesh, level), false,
                [&] {
                  OsdRun<N> run;
                  run.refiner = makeRefiner(*mesh, vertsPerFace);
                  return run;
                },
                [&](OsdRun<N>& run) {
                  benchmark::DoNotOptimize(refine(run, base, level));
                  if (run.refiner->GetLevel(level).GetNumFaces() != static_cast<int>(faceCountAtLevel(*mesh, level)))
                    st.SkipWithError("OpenSubdiv face count differs");
                });
          }));
    }
  }
}

template <int N>
std::vector<float> pointsOfWidth(const BenchMesh& mesh, int level) {
  std::vector<int> vertsPerFace(mesh.faceCount(), 3);
  OsdRun<N> run;
  run.refiner = makeRefiner(mesh, vertsPerFace);
  if (!run.refiner) return {};
  const Primvar<N>* last = refine(run, basePrimvars<N>(mesh), level);
  std::vector<float> out;
  for (int i = 0; i < run.refiner->GetLevel(level).GetNumVertices(); ++i)
    out.insert(out.end(), last[i].v, last[i].v + 3);
  return out;
}

}  // namespace

void registerOpenSubdivBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel) {
  registerWidth<3>("opensubdiv", meshes, maxLevel);
  registerWidth<6>("opensubdiv+normals", meshes, maxLevel);
}

std::vector<float> openSubdivPoints(const BenchMesh& mesh, int level, bool withNormals) {
  return withNormals ? pointsOfWidth<6>(mesh, level) : pointsOfWidth<3>(mesh, level);
}
