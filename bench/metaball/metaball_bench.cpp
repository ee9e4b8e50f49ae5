// One frame of the metaball field: evaluation over the grid plus marching cubes
// into a vertex list. "Plain" is the field loop as defined (every element over
// every grid point, one point at a time); "Fast" is MetaballField::evaluateField.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "app/control_panel.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

namespace {

struct Vertex {
  float nx, ny, nz, x, y, z;
};

// n metaballs of the default size spread over the square, a little jittered.
MetaballField& setUpField(int n) {
  ControlPanel::instance().setDefaults();
  World::instance() = worldWithPanelPhysics();
  MetaballField& field = MetaballField::instance();
  field = fieldWithPanelThreshold();
  SpringSystem& balls = World::instance().system(1);
  const int side = (int)std::ceil(std::sqrt((double)n));
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  for (int e = 0; e < n; ++e) {
    const float x = -0.9f + 1.8f * ((e % side) + 0.5f) / side + jitter(rng);
    const float y = -0.9f + 1.8f * ((e / side) + 0.5f) / side + jitter(rng);
    addParticleFromPanel(balls, x, y, 0, 1);
    field.elements.push_back(MetaballElement{x, y, 0.0f, 0.01f, 0, balls.particleCount() - 1});
  }
  return field;
}

void evaluatePlain(MetaballField& f) {
  const SpringSystem& balls = World::instance().system(1);
  for (MetaballGridPoint& g : f.gridPoints) {
    g.value = 0.0f;
    g.nx = g.ny = g.nz = 0.0f;
  }
  for (MetaballElement& e : f.elements) {
    e.x = balls.particles[e.particleIndex].x;
    e.y = balls.particles[e.particleIndex].y;
    for (MetaballGridPoint& g : f.gridPoints) {
      const float dx = g.x - e.x, dy = g.y - e.y, dz = g.z - e.z;
      float r2 = dx * dx + dy * dy + dz * dz;
      if (r2 == 0.0f) r2 = 0.0001f;
      g.value += e.size / r2;
      const float w = e.size / (r2 * r2);
      g.nx += dx * w;
      g.ny += dy * w;
      g.nz += dz * w;
    }
  }
}

enum Kind { kPlain, kFast, kFastBaseline };

// kFastBaseline: the fast evaluation held to the baseline instruction set
// (what a processor without AVX runs).
MetaballField& setUpKind(benchmark::State& state, Kind kind) {
  MetaballField& field = setUpField((int)state.range(0));
  if (kind == kFastBaseline) field.plan.vectorWidth = 4;
  state.counters["width"] = kind == kPlain ? 1 : field.plan.vectorWidth;
  return field;
}

template <Kind kKind>
void frame(benchmark::State& state) {
  MetaballField& field = setUpKind(state, kKind);
  std::vector<Vertex> vertices;
  vertices.reserve(1 << 20);
  for (auto _ : state) {
    if (kKind != kPlain)
      field.evaluateField(World::instance().system(1));
    else
      evaluatePlain(field);
    vertices.clear();
    field.polygonise(field.threshold, [&](float nx, float ny, float nz, float x, float y, float z) {
      vertices.push_back(Vertex{nx, ny, nz, x, y, z});
    });
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["triangles"] = field.triangleCount;
}

template <Kind kKind>
void evaluateOnly(benchmark::State& state) {
  MetaballField& field = setUpKind(state, kKind);
  for (auto _ : state) {
    if (kKind != kPlain)
      field.evaluateField(World::instance().system(1));
    else
      evaluatePlain(field);
    benchmark::DoNotOptimize(field.gridPoints.data());
  }
}

void polygoniseOnly(benchmark::State& state) {
  MetaballField& field = setUpField((int)state.range(0));
  field.evaluateField(World::instance().system(1));
  std::vector<Vertex> vertices;
  vertices.reserve(1 << 20);
  for (auto _ : state) {
    vertices.clear();
    field.polygonise(field.threshold, [&](float nx, float ny, float nz, float x, float y, float z) {
      vertices.push_back(Vertex{nx, ny, nz, x, y, z});
    });
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["triangles"] = field.triangleCount;
}

void counts(benchmark::internal::Benchmark* b) {
  for (int n : {1, 16, 64, 256}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(frame<kPlain>)->Name("Frame/Plain")->Apply(counts);
BENCHMARK(frame<kFast>)->Name("Frame/Fast")->Apply(counts);
BENCHMARK(frame<kFastBaseline>)->Name("Frame/FastNoAvx")->Apply(counts);
BENCHMARK(evaluateOnly<kPlain>)->Name("Evaluate/Plain")->Apply(counts);
BENCHMARK(evaluateOnly<kFast>)->Name("Evaluate/Fast")->Apply(counts);
BENCHMARK(evaluateOnly<kFastBaseline>)->Name("Evaluate/FastNoAvx")->Apply(counts);
BENCHMARK(polygoniseOnly)->Name("Polygonise")->Apply(counts);

}  // namespace

BENCHMARK_MAIN();
