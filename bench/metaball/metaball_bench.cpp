// One frame of the metaball field: evaluation over the grid plus marching cubes
// into a vertex list. "Plain" is the straightforward form (metaball_reference.h:
// every element over every grid point, then every cell through its corner
// references); "Fast" is MetaballField::evaluateField and polygonise with the
// widest vectors the processor has, "Fast8" and "Fast4" the same held to AVX
// and to the baseline instruction set. Every fast run checks its last frame
// against the plain form bit for bit and fails the benchmark if they differ.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "metaball/metaball_field.h"
#include "metaball/metaball_reference.h"
#include "sim/spring_system.h"

namespace {

struct Vertex {
  float nx, ny, nz, x, y, z;
};

// n metaballs spread over the square on a jittered lattice. Up to 64 they have
// the default size; more share the strength of 64 (size 0.64 / n), so the
// field still falls below the threshold between and around them and there is
// a surface to polygonise (256 of the default size lift the whole grid above
// it).
float sceneSize(int n) { return n <= 64 ? 0.01f : 0.64f / n; }

// The metaball system and its field, as the program's system 1 and surface.
SpringSystem balls;
MetaballField surface;

MetaballField& setUpField(int n) {
  balls = SpringSystem();
  surface = MetaballField();
  MetaballField& field = surface;
  const int side = (int)std::ceil(std::sqrt((double)n));
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  for (int e = 0; e < n; ++e) {
    const float x = -0.9f + 1.8f * ((e % side) + 0.5f) / side + jitter(rng);
    const float y = -0.9f + 1.8f * ((e / side) + 0.5f) / side + jitter(rng);
    balls.addParticle(x, y, 0, 1, 0.001f, 0.01f);
    field.elements.push_back(MetaballElement{x, y, 0.0f, sceneSize(n), 0, balls.particleCount() - 1});
  }
  return field;
}

enum Kind { kPlain, kFast, kFast8, kFast4 };

MetaballField& setUpKind(benchmark::State& state, Kind kind) {
  MetaballField& field = setUpField((int)state.range(0));
  if (kind == kFast4) field.plan.vectorWidth = 4;
  if (kind == kFast8) {
    if (field.plan.vectorWidth < 8) state.SkipWithError("no AVX on this processor");
    field.plan.vectorWidth = 8;
  }
  state.counters["width"] = kind == kPlain ? 1 : field.plan.vectorWidth;
  return field;
}

void evaluate(MetaballField& field, Kind kind) {
  if (kind == kPlain)
    referenceEvaluateField(field.gridPoints, field.elements, balls);
  else
    field.evaluateField(balls);
}

void polygonise(MetaballField& field, Kind kind, std::vector<Vertex>& out) {
  out.clear();
  auto sink = [&](float nx, float ny, float nz, float x, float y, float z) {
    out.push_back(Vertex{nx, ny, nz, x, y, z});
  };
  if (kind == kPlain)
    field.triangleCount = referencePolygonise(field.gridPoints, field.cells, field.threshold, sink);
  else
    field.polygonise(field.threshold, sink);
}

bool sameGrid(const std::vector<MetaballGridPoint>& a, const std::vector<MetaballGridPoint>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

bool sameVertices(const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// The plain frame of the same scene, for the checks.
void plainFrame(const MetaballField& field, std::vector<MetaballGridPoint>& grid, std::vector<Vertex>& vertices) {
  grid = field.gridPoints;
  referenceEvaluateField(grid, field.elements, balls);
  vertices.clear();
  referencePolygonise(grid, field.cells, field.threshold, [&](float nx, float ny, float nz, float x, float y, float z) {
    vertices.push_back(Vertex{nx, ny, nz, x, y, z});
  });
}

template <Kind kKind>
void frame(benchmark::State& state) {
  MetaballField& field = setUpKind(state, kKind);
  std::vector<Vertex> vertices;
  vertices.reserve(1 << 20);
  for (auto _ : state) {
    evaluate(field, kKind);
    polygonise(field, kKind, vertices);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["triangles"] = field.triangleCount;
  if (kKind == kPlain) return;
  std::vector<MetaballGridPoint> grid;
  std::vector<Vertex> expected;
  plainFrame(field, grid, expected);
  if (!sameGrid(field.gridPoints, grid)) state.SkipWithError("field differs from the plain form");
  if (!sameVertices(vertices, expected)) state.SkipWithError("surface differs from the plain form");
}

template <Kind kKind>
void evaluateOnly(benchmark::State& state) {
  MetaballField& field = setUpKind(state, kKind);
  for (auto _ : state) {
    evaluate(field, kKind);
    benchmark::DoNotOptimize(field.gridPoints.data());
  }
  if (kKind == kPlain) return;
  std::vector<MetaballGridPoint> grid;
  std::vector<Vertex> expected;
  plainFrame(field, grid, expected);
  if (!sameGrid(field.gridPoints, grid)) state.SkipWithError("field differs from the plain form");
}

template <Kind kKind>
void polygoniseOnly(benchmark::State& state) {
  MetaballField& field = setUpKind(state, kKind);
  field.evaluateField(balls);
  std::vector<Vertex> vertices;
  vertices.reserve(1 << 20);
  for (auto _ : state) {
    polygonise(field, kKind, vertices);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["triangles"] = field.triangleCount;
  if (kKind == kPlain) return;
  std::vector<Vertex> expected;
  referencePolygonise(field.gridPoints, field.cells, field.threshold,
                      [&](float nx, float ny, float nz, float x, float y, float z) {
                        expected.push_back(Vertex{nx, ny, nz, x, y, z});
                      });
  if (!sameVertices(vertices, expected)) state.SkipWithError("surface differs from the plain form");
}

void counts(benchmark::internal::Benchmark* b) {
  for (int n : {1, 8, 64, 256}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(frame<kPlain>)->Name("Frame/Plain")->Apply(counts);
BENCHMARK(frame<kFast>)->Name("Frame/Fast")->Apply(counts);
BENCHMARK(frame<kFast8>)->Name("Frame/Fast8")->Apply(counts);
BENCHMARK(frame<kFast4>)->Name("Frame/Fast4")->Apply(counts);
BENCHMARK(evaluateOnly<kPlain>)->Name("Field/Plain")->Apply(counts);
BENCHMARK(evaluateOnly<kFast>)->Name("Field/Fast")->Apply(counts);
BENCHMARK(evaluateOnly<kFast8>)->Name("Field/Fast8")->Apply(counts);
BENCHMARK(evaluateOnly<kFast4>)->Name("Field/Fast4")->Apply(counts);
BENCHMARK(polygoniseOnly<kPlain>)->Name("Polygonise/Plain")->Apply(counts);
BENCHMARK(polygoniseOnly<kFast>)->Name("Polygonise/Fast")->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
