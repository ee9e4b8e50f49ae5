#pragma once

// Shared shape of every refinement benchmark: an untimed set-up that makes a
// fresh level-0 mesh of the implementation under test, the timed refinement
// to the requested level, and an untimed release. Heap use is measured in a
// separate pass (or in the single timed run for very slow ones).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/subdiv/alloc_counter.h"
#include "bench/subdiv/bench_meshes.h"

// Name scheme read by the summary script: <implementation>/<mesh>/<level>.
inline std::string benchName(const std::string& impl, const std::string& mesh, int level) {
  return impl + "/" + mesh + "/" + std::to_string(level);
}

inline double faceCountAtLevel(const BenchMesh& mesh, int level) {
  double f = mesh.faceCount();
  for (int i = 0; i < level; ++i) f *= 4;
  return f;
}

inline void setMemoryCounters(benchmark::State& state, double peakBytes, double keptBytes, double facesOut) {
  state.counters["faces"] = facesOut;
  state.counters["peak_MB"] = peakBytes / (1024.0 * 1024.0);
  state.counters["kept_MB"] = keptBytes / (1024.0 * 1024.0);
  state.counters["B_per_face"] = keptBytes / facesOut;
  state.counters["peakB_per_face"] = peakBytes / facesOut;
}

// A cold run (--cold): one timed refinement in a fresh process, as a real
// run of a tool pays it (first touches of every page), with no untimed
// pass before it.
inline bool gColdRun = false;

// setup() returns a run context by value; refine(ctx) is what is timed.
template <class Setup, class Refine>
void timeRefinement(benchmark::State& state, double facesOut, bool measureInTimedRun, Setup setup, Refine refine) {
  double peak = 0, kept = 0;
  auto measuredRun = [&](auto&& body) {
    std::size_t base = allocCurrentBytes();
    allocResetPeak();
    allocCountingEnable(true);
    body();
    peak = static_cast<double>(allocPeakBytes() - base);
    allocCountingEnable(false);
  };
  if (!measureInTimedRun && !gColdRun) {
    measuredRun([&] {
      std::size_t base = allocCurrentBytes();
      auto ctx = setup();
      refine(ctx);
      kept = static_cast<double>(allocCurrentBytes() - base);
    });
  }
  for (auto _ : state) {
    if (measureInTimedRun) {
      state.PauseTiming();
      measuredRun([&] {
        std::size_t base = allocCurrentBytes();
        auto ctx = setup();
        state.ResumeTiming();
        refine(ctx);
        state.PauseTiming();
        kept = static_cast<double>(allocCurrentBytes() - base);
      });
      state.ResumeTiming();
    } else {
      state.PauseTiming();
      {
        auto ctx = setup();
        state.ResumeTiming();
        refine(ctx);
        state.PauseTiming();
      }
      state.ResumeTiming();
    }
  }
  setMemoryCounters(state, peak, kept, facesOut);
}

// Every benchmark registered here shares these settings.
inline benchmark::internal::Benchmark* configure(benchmark::internal::Benchmark* b) {
  if (gColdRun) b->Iterations(1);
  return b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", [](const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
  });
}

// Peers, each in its own file, compiled only when the library was found.
void registerOpenSubdivBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel);
void registerCgalBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel);
void registerOpenMeshBenchmarks(const std::vector<const BenchMesh*>& meshes, int maxLevel);

// A peer's points at one level (x, y, z per point), refined by the same code
// as its timed rows, for the output check against ours; empty if it failed.
std::vector<float> openSubdivPoints(const BenchMesh& mesh, int level, bool withNormals);
std::vector<float> cgalPoints(const BenchMesh& mesh, int level);
std::vector<float> openMeshPoints(const BenchMesh& mesh, int level);
