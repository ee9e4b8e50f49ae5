// Loop subdivision, side by side: our library (as the demo runs it), its
// literal linear-scan form, and the peer libraries that were found at
// configure time. Time is cumulative from level 0 to level L; building the
// level-0 mesh is not timed. Results table on stderr; stdout carries only
// the library's own console lines (the "ours-console" runs).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "bench/subdiv/bench_common.h"
#include "bench/subdiv/point_match.h"
#include "subdiv/half_edge_mesh.h"
#include "subdiv/literal_scan.h"

namespace {

const int kMaxLevel = 4;
// Ours goes one level further, for the thread rows at icosphere level 5.
const int kOursMaxLevel = 5;
const int kLiteralMaxLevel = 3;

// Points stdout at /dev/null while alive, so the library's progress lines
// cost no terminal or file output inside timed code.
struct QuietStdout {
  int saved = -1;
  explicit QuietStdout(bool on) {
    if (!on) return;
    std::fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    if (saved < 0) return;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
};

HalfEdgeMesh modelFromBenchMesh(const BenchMesh& in) {
  HalfEdgeMesh m;
  for (int i = 0; i < in.vertexCount(); ++i)
    m.positions.push_back({in.positions[3 * i], in.positions[3 * i + 1], in.positions[3 * i + 2]});
  m.normals.resize(m.positions.size());
  m.groups.emplace_back("default");
  for (size_t f = 0; f < in.triangles.size(); f += 3) {
    FaceCorner c[3];
    for (int k = 0; k < 3; ++k) {
      // As a face of v/t/n corners with one texture number per vertex.
      c[k].vertexIndex = in.triangles[f + k];
      c[k].texCoordIndex = in.triangles[f + k];
    }
    m.groups.back().faceCorners.addFace(c, 3);
  }
  return m;
}

BenchMesh benchMeshFromModel(const std::string& name, const HalfEdgeMesh& m) {
  BenchMesh out;
  out.name = name;
  for (const MeshPoint& p : m.positions) out.positions.insert(out.positions.end(), {p.x, p.y, p.z});
  for (const MeshGroup& g : m.groups) {
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      for (int k = 0; k < 3; ++k) out.triangles.push_back(g.faceCorners[f][k].vertexIndex);
    }
  }
  return out;
}

// The level-0 model of one mesh, built and given normals as the demo does;
// bare: the same without normals, so every step interpolates positions only.
struct OurStart {
  const BenchMesh* mesh;
  HalfEdgeMesh fast, literal, bare;
};

// quiet: the demo's steps (rebuildAndSubdivide after the first); positions:
// the same steps from the model without normals; records: the public calls
// rebuildConnectivity and subdivide instead, which also write and mark the
// records of every level; console: the demo's steps with the library's lines
// printed; withFinalRebuild: the demo's steps, then the records of the last
// level built as well.
enum class OurVariant { quiet, positions, records, console, withFinalRebuild };

const char* variantName(OurVariant variant) {
  switch (variant) {
    case OurVariant::quiet:
      return "ours";
    case OurVariant::positions:
      return "ours-positions";
    case OurVariant::records:
      return "ours-records";
    case OurVariant::console:
      return "ours-console";
    case OurVariant::withFinalRebuild:
      return "ours+rebuild";
  }
  return "";
}

// The timed steps of one variant, level 0 to `level`.
HalfEdgeMesh oursToLevel(OurStart& start, int level, OurVariant variant) {
  StepTwins twins;
  HalfEdgeMesh m = subdivide(variant == OurVariant::positions ? start.bare : start.fast, &twins);
  for (int l = 2; l <= level; ++l) {
    if (variant == OurVariant::records) {
      rebuildConnectivity(m, twins);
      m = subdivide(m, &twins);
      continue;
    }
    // A step writes (0, 0, 0) normals where none were carried: dropping
    // them keeps the next step to positions.
    if (variant == OurVariant::positions) PointList().swap(m.normals);
    m = rebuildAndSubdivide(m, &twins, &twins);
  }
  if (variant == OurVariant::withFinalRebuild) rebuildConnectivity(m);
  return m;
}

int64_t faceCount(const HalfEdgeMesh& m) {
  int64_t n = 0;
  for (const MeshGroup& g : m.groups) n += g.faceCorners.size();
  return n;
}

void registerOurs(OurStart* start, OurVariant variant) {
  for (int level = 1; level <= kOursMaxLevel; ++level) {
    const double faces = faceCountAtLevel(*start->mesh, level);
    configure(benchmark::RegisterBenchmark(benchName(variantName(variant), start->mesh->name, level).c_str(),
                                           [start, level, variant, faces](benchmark::State& st) {
                                             QuietStdout quiet(variant != OurVariant::console);
                                             timeRefinement(
                                                 st, faces, false, [] { return HalfEdgeMesh(); },
                                                 [&](HalfEdgeMesh& m) {
                                                   m = oursToLevel(*start, level, variant);
                                                   if (faceCount(m) != (int64_t)faces)
                                                     st.SkipWithError("face count differs");
                                                 });
                                           }));
  }
}

void registerLiteral(OurStart* start) {
  for (int level = 1; level <= kLiteralMaxLevel; ++level) {
    configure(benchmark::RegisterBenchmark(benchName("literal", start->mesh->name, level).c_str(),
                                           [start, level](benchmark::State& st) {
                                             QuietStdout quiet(true);
                                             timeRefinement(
                                                 st, faceCountAtLevel(*start->mesh, level), true,
                                                 [] { return HalfEdgeMesh(); },
                                                 [&](HalfEdgeMesh& m) {
                                                   m = literal::subdivide(start->literal);
                                                   for (int l = 2; l <= level; ++l) {
                                                     literal::rebuildConnectivity(m);
                                                     m = literal::subdivide(m);
                                                   }
                                                   benchmark::DoNotOptimize(m.positions.data());
                                                 });
                                           }))
        ->Iterations(1);
  }
}

// The demo's steps on the bird to level 2 against the literal form, bit for
// bit: positions, normals and every corner.
bool oursEqualsLiteral(const OurStart& bird) {
  HalfEdgeMesh fast = bird.fast, literalMesh = bird.literal;
  QuietStdout quiet(true);
  StepTwins twins;
  fast = subdivide(fast, &twins);
  fast = rebuildAndSubdivide(fast, &twins, &twins);
  literalMesh = literal::subdivide(literalMesh);
  literal::rebuildConnectivity(literalMesh);
  literalMesh = literal::subdivide(literalMesh);
  auto sameBits = [](const PointList& a, const PointList& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(MeshPoint)) == 0;
  };
  bool same = sameBits(fast.positions, literalMesh.positions) && sameBits(fast.normals, literalMesh.normals) &&
              fast.groups.size() == literalMesh.groups.size();
  for (size_t g = 0; same && g < fast.groups.size(); ++g) {
    const FaceCornerList& a = fast.groups[g].faceCorners;
    const FaceCornerList& b = literalMesh.groups[g].faceCorners;
    same = a.size() == b.size();
    for (int32_t f = 0; same && f < a.size(); ++f)
      for (int32_t u = 0; same && u < 3; ++u) {
        const FaceCorner x = a[f][u], y = b[f][u];
        same = a[f].size() == 3 && b[f].size() == 3 && x.vertexIndex == y.vertexIndex &&
               x.texCoordIndex == y.texCoordIndex && x.vertexFlag == y.vertexFlag;
      }
  }
  return same;
}

const int kCheckLevel = 3;

std::vector<float> flatPositions(const HalfEdgeMesh& m) {
  std::vector<float> out;
  out.reserve(3 * m.positions.size());
  for (const MeshPoint& p : m.positions) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

// Ours without normals gives the positions of ours with them, bit for bit,
// and (0, 0, 0) normals.
bool positionsAlone(OurStart& start) {
  QuietStdout quiet(true);
  const HalfEdgeMesh full = oursToLevel(start, kCheckLevel, OurVariant::quiet);
  const HalfEdgeMesh bare = oursToLevel(start, kCheckLevel, OurVariant::positions);
  bool same = full.positions.size() == bare.positions.size() &&
              std::memcmp(full.positions.data(), bare.positions.data(), full.positions.size() * sizeof(MeshPoint)) == 0;
  for (const MeshPoint& n : bare.normals) same = same && n.x == 0 && n.y == 0 && n.z == 0;
  return same;
}

// Every peer's points against ours at kCheckLevel: the same number, each
// within a millionth of the mesh's size of one of the other's (the peers
// number their points in their own orders and add in their own orders).
bool peersAgree(OurStart& start) {
  std::vector<float> ours;
  {
    QuietStdout quiet(true);
    ours = flatPositions(oursToLevel(start, kCheckLevel, OurVariant::quiet));
  }
  const BenchMesh& mesh = *start.mesh;
  float size = 0;
  for (size_t i = 0; i < mesh.positions.size(); ++i) size = std::max(size, std::fabs(mesh.positions[i]));
  const float reach = 1e-6f * 2 * size;
  std::vector<std::pair<const char*, std::vector<float>>> peers;
#ifdef KV_BENCH_OPENSUBDIV
  peers.push_back({"opensubdiv", openSubdivPoints(mesh, kCheckLevel, false)});
  peers.push_back({"opensubdiv+normals", openSubdivPoints(mesh, kCheckLevel, true)});
#endif
#ifdef KV_BENCH_CGAL
  peers.push_back({"cgal", cgalPoints(mesh, kCheckLevel)});
#endif
#ifdef KV_BENCH_OPENMESH
  peers.push_back({"openmesh", openMeshPoints(mesh, kCheckLevel)});
#endif
  bool all = true;
  for (const auto& [name, points] : peers) {
    const double worst = points.size() == ours.size() ? farthestNearest(ours, points, reach) : INFINITY;
    const bool near = worst <= reach;
    std::fprintf(stderr, "check: %s level %d: %s %zu points, farthest from ours %.2g (%s)\n", mesh.name.c_str(),
                 kCheckLevel, name, points.size() / 3, worst, near ? "same points" : "DIFFERENT");
    all = all && near;
  }
  return all;
}

// Our own options, taken out of argv before the benchmark library reads it:
// --cold, --threads N, --check (the reference check alone), --write-icosphere
// PATH (the starting icosphere as OBJ, for timing the tool).
struct BenchOptions {
  bool check = false;
  const char* icospherePath = nullptr;
};

BenchOptions takeOwnOptions(int& argc, char** argv) {
  BenchOptions o;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--cold") {
      gColdRun = true;
    } else if (arg == "--check") {
      o.check = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      setSubdivisionThreads(std::atoi(argv[++i]));
    } else if (arg == "--write-icosphere" && i + 1 < argc) {
      o.icospherePath = argv[++i];
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return o;
}

bool writeObj(const BenchMesh& mesh, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (!out) return false;
  for (int i = 0; i < mesh.vertexCount(); ++i)
    std::fprintf(out, "v %.9g %.9g %.9g\n", mesh.positions[3 * i], mesh.positions[3 * i + 1],
                 mesh.positions[3 * i + 2]);
  for (int f = 0; f < mesh.faceCount(); ++f)
    std::fprintf(out, "f %d %d %d\n", mesh.triangles[3 * f] + 1, mesh.triangles[3 * f + 1] + 1,
                 mesh.triangles[3 * f + 2] + 1);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const BenchOptions options = takeOwnOptions(argc, argv);
  // Warm runs: freed memory stays in the process for reuse (no trimming, no
  // mmap per large block), so every implementation is timed on warm memory.
  // Cold runs keep the allocator's defaults, as a tool has them.
  if (!gColdRun) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
  }

  static OurStart bird, ico, hemi;
  static BenchMesh birdMesh, icoMesh = makeIcosphere(5), hemiMesh = makeHemisphere(18);
  {
    QuietStdout quiet(true);
    HalfEdgeMesh read = readModel(KELVANE_SOURCE_DIR "/model_data/bird.obj");
    birdMesh = benchMeshFromModel("bird", read);
    bird.fast = read;
    bird.literal = read;
    ico.fast = ico.literal = modelFromBenchMesh(icoMesh);
    hemi.fast = hemi.literal = modelFromBenchMesh(hemiMesh);
    for (OurStart* s : {&bird, &ico, &hemi}) {
      buildConnectivity(s->fast);
      s->bare = s->fast;
      s->bare.normals.clear();
      computeVertexNormals(s->fast);
    }
    literal::buildConnectivity(bird.literal);
    literal::computeVertexNormals(bird.literal);
  }
  bird.mesh = &birdMesh;
  ico.mesh = &icoMesh;
  hemi.mesh = &hemiMesh;
  std::vector<const BenchMesh*> meshes{&birdMesh, &icoMesh, &hemiMesh};
  std::fprintf(stderr, "meshes:");
  for (const BenchMesh* m : meshes)
    std::fprintf(stderr, " %s %d faces %d vertices (max valence %d);", m->name.c_str(), m->faceCount(),
                 m->vertexCount(), maxValence(*m));
  std::fprintf(stderr, "\n");
  if (options.icospherePath) return writeObj(icoMesh, options.icospherePath) ? 0 : 1;
  if (options.check) {
    bool same = oursEqualsLiteral(bird);
    std::fprintf(stderr, "check: the demo's steps to bird level 2 %s the literal form bit for bit\n",
                 same ? "equal" : "DIFFER FROM");
    for (OurStart* s : {&bird, &ico, &hemi}) {
      const bool alone = positionsAlone(*s);
      std::fprintf(stderr, "check: %s level %d: ours without normals %s ours' positions bit for bit\n",
                   s->mesh->name.c_str(), kCheckLevel, alone ? "gives" : "DIFFERS FROM");
      same = peersAgree(*s) && alone && same;
    }
    return same ? 0 : 1;
  }

  for (OurStart* s : {&bird, &ico, &hemi}) registerOurs(s, OurVariant::quiet);
  for (OurStart* s : {&bird, &ico, &hemi}) registerOurs(s, OurVariant::positions);
#ifdef KV_BENCH_OPENSUBDIV
  registerOpenSubdivBenchmarks(meshes, kMaxLevel);
#endif
#ifdef KV_BENCH_CGAL
  registerCgalBenchmarks(meshes, kMaxLevel);
#endif
#ifdef KV_BENCH_OPENMESH
  registerOpenMeshBenchmarks(meshes, kMaxLevel);
#endif
  for (OurStart* s : {&bird, &ico, &hemi}) registerOurs(s, OurVariant::records);
  for (OurStart* s : {&bird, &ico, &hemi}) registerOurs(s, OurVariant::withFinalRebuild);
  for (OurStart* s : {&bird, &ico, &hemi}) registerOurs(s, OurVariant::console);
  registerLiteral(&bird);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter table(benchmark::ConsoleReporter::OO_Tabular);  // no colour codes in logs
  table.SetOutputStream(&std::cerr);
  table.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}
