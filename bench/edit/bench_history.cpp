// What undo costs on large scenes. A FLUSH! hands the scene's arrays to its
// record instead of copying them, so recording it costs what the clear alone
// costs, and its undo is a swap; a copy of the scene (what an undo by
// snapshots would pay on every edit) is the row beside them. Level append:
// undo cuts the appended tail, redo appends it again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "history/edit_history.h"

namespace {

struct Scene {
  SpringSystem systems[2];
  std::vector<MetaballElement> elements;
  int chainActive = 0;
  float lastClickX = 0, lastClickY = 0;
  int lastParticle = -1, chainTail = -1, lastMetaball = -1, metaballChainTail = -1;
  bool strokeStart = true;

  edit::EditorScene view() {
    return edit::EditorScene{{&systems[0], &systems[1]},
                             &elements,
                             &chainActive,
                             &lastClickX,
                             &lastClickY,
                             &lastParticle,
                             &chainTail,
                             &lastMetaball,
                             &metaballChainTail,
                             &strokeStart};
  }
};

// n plain particles in a chain, n / 10 metaballs in a chain with their elements.
void build(Scene& s, int n) {
  for (int k = 0; k < 2; ++k) {
    SpringSystem& sys = s.systems[k];
    sys.particles.clear();
    sys.springs.clear();
    sys.collisionSegments.clear();
    int count = k == 0 ? n : n / 10;
    for (int i = 0; i < count; ++i) {
      sys.addParticle(-0.9f + 1.8f * (float)i / (float)count, 0.1f * (float)k, 0, 1, 0.001f, 0.01f);
      if (i > 0) sys.addSpring(i - 1, i, 6.0f, 0.12f, 1.8f / (float)count);
    }
  }
  s.elements.clear();
  for (int i = 0; i < n / 10; ++i) s.elements.push_back(MetaballElement{0, 0, 0, 0.01f, 0, i});
}

void clearScene(Scene& s) {
  for (SpringSystem& sys : s.systems) {
    std::vector<Particle>().swap(sys.particles);
    std::vector<Spring>().swap(sys.springs);
    std::vector<CollisionSegment>().swap(sys.collisionSegments);
  }
  std::vector<MetaballElement>().swap(s.elements);
}

size_t particles(const Scene& s) { return s.systems[0].particles.size() + s.systems[1].particles.size(); }

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "bench_history: %s\n", what);
    exit(1);
  }
}

// The clear alone, as FLUSH! did before it was recorded.
void BM_FlushPlain(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    build(s, (int)state.range(0));
    auto t0 = Clock::now();
    clearScene(s);
    state.SetIterationTime(seconds(t0, Clock::now()));
  }
  check(particles(s) == 0, "plain flush left particles");
}

// FLUSH! as the program does it now: recorded, then cleared.
void BM_FlushRecorded(benchmark::State& state) {
  Scene s;
  for (auto _ : state) {
    build(s, (int)state.range(0));
    edit::EditHistory h;
    auto t0 = Clock::now();
    h.beginFlush(s.view());
    clearScene(s);
    h.endFlush(s.view());
    state.SetIterationTime(seconds(t0, Clock::now()));
    check(h.undoCount() == 1 && particles(s) == 0, "recorded flush is not one edit");
  }
}

// Undo of that FLUSH!: the whole scene back.
void BM_FlushUndo(benchmark::State& state) {
  Scene s;
  const int n = (int)state.range(0);
  for (auto _ : state) {
    build(s, n);
    edit::EditHistory h;
    h.beginFlush(s.view());
    clearScene(s);
    h.endFlush(s.view());
    auto t0 = Clock::now();
    bool ok = h.undo(s.view());
    state.SetIterationTime(seconds(t0, Clock::now()));
    check(ok && particles(s) == (size_t)(n + n / 10), "undo did not bring the scene back");
  }
}

// A copy of the whole scene: what keeping a snapshot per edit would cost.
void BM_SceneCopy(benchmark::State& state) {
  Scene s;
  build(s, (int)state.range(0));
  for (auto _ : state) {
    auto t0 = Clock::now();
    Scene copy;
    for (int k = 0; k < 2; ++k) {
      copy.systems[k].particles = s.systems[k].particles;
      copy.systems[k].springs = s.systems[k].springs;
      copy.systems[k].collisionSegments = s.systems[k].collisionSegments;
    }
    copy.elements = s.elements;
    benchmark::DoNotOptimize(copy.elements.data());
    state.SetIterationTime(seconds(t0, Clock::now()));
    check(particles(copy) == particles(s), "copy differs");
  }
}

// Undo and redo of a level of n / 10 particles appended to a scene of n.
void BM_LevelUndoRedo(benchmark::State& state) {
  Scene s;
  const int n = (int)state.range(0);
  build(s, n);
  edit::EditHistory h;
  h.beginLevel(s.view(), "level.txt");
  for (int i = 0; i < n / 10; ++i) s.systems[0].addParticle(0.5f, 0.5f, 0, 1, 0.001f, 0.01f);
  h.endLevel(s.view());
  for (auto _ : state) {
    auto t0 = Clock::now();
    h.undo(s.view());
    h.redo(s.view());
    state.SetIterationTime(seconds(t0, Clock::now()));
  }
  check(s.systems[0].particles.size() == (size_t)(n + n / 10), "level not back after redo");
}

}  // namespace

// Rows interleaved, ours beside the plain clear and the copy, twice over. The
// scene is rebuilt for every timed operation, so the counts are fixed.
#define ROW(f, n) \
  BENCHMARK(f)->Arg(n)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(n >= 100000 ? 40 : 4000)
#define ROWS(n)             \
  ROW(BM_FlushRecorded, n); \
  ROW(BM_FlushPlain, n);    \
  ROW(BM_FlushUndo, n);     \
  ROW(BM_SceneCopy, n);     \
  ROW(BM_LevelUndoRedo, n);
ROWS(1000)
ROWS(100000)
ROWS(1000)
ROWS(100000)

BENCHMARK_MAIN();
