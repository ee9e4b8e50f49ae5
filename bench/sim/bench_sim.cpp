// One simulation frame (step + collideWithSegments + clampToBounds) on large
// chains and braced box ladders, the packed step beside the straightforward
// form it must equal bit for bit; and loading a 100k-particle level file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/level_file.h"
#include "sim/spring_system.h"
#include "sim/straightforward_step.h"

namespace {

enum Shape { kChain = 0, kLadder = 1 };
const char* const shapeNames[2] = {"chain", "ladder"};

float distance(const SpringSystem& s, int a, int b) {
  float dx = s.particles[a].x - s.particles[b].x, dy = s.particles[a].y - s.particles[b].y;
  return std::sqrt(dx * dx + dy * dy);
}

// n particles laid out row by row over the square, springs at their current
// lengths (as the editor makes them), a fixed post every 500 particles,
// gravity on. Chain: neighbours and second neighbours. Ladder: rungs of two
// particles with rung, two rails and a diagonal. About two springs per particle.
// With segments, a 16-link collision chain lies across the lower half.
SpringSystem makeStructure(Shape shape, int n, bool segments) {
  SpringSystem s;
  s.gravity = 1;
  s.viscosity = 0.0005f;
  const int perRow = (int)std::ceil(std::sqrt((double)n));
  const float spacing = 1.8f / perRow;
  for (int i = 0; i < n; ++i) {
    int unit = shape == kChain ? i : i / 2;
    int row = unit / perRow, col = unit % perRow;
    float x = -0.9f + spacing * col + (shape == kLadder && i % 2 ? 0.3f * spacing : 0.0f);
    float y = 0.9f - spacing * row * (shape == kLadder ? 2 : 1) - (shape == kLadder && i % 2 ? spacing : 0.0f);
    s.addParticle(x, y, i % 500 == 0 ? 1 : 0, 1, 0.001f, 0.01f);
  }
  auto join = [&s](int a, int b) { s.addSpring(a, b, 6, 0.12f, distance(s, a, b) * 0.97f); };
  if (shape == kChain) {
    for (int i = 0; i + 1 < n; ++i) join(i, i + 1);
    for (int i = 0; i + 2 < n; ++i) join(i, i + 2);
  } else {
    for (int r = 0; 2 * r + 1 < n; ++r) {
      int a = 2 * r, b = 2 * r + 1;
      join(a, b);
      if (b + 2 < n) {
        join(a, a + 2);
        join(b, b + 2);
        join(a, b + 2);
      }
    }
  }
  if (segments) {
    int first = s.particleCount();
    for (int k = 0; k <= 16; ++k) s.addParticle(-0.95f + 0.11875f * k, -0.5f + 0.05f * (k % 2), 1, 1, 0.001f, 0.01f);
    for (int k = 0; k < 16; ++k) s.addCollisionSegment(first + k, first + k + 1);
  }
  return s;
}

// A frame with no mouse and no muscle drive, the panel's start-up restitution.
sim::ForceSettings frameSettings(const SpringSystem& s) {
  sim::ForceSettings set{};
  set.gravity = s.gravity;
  set.viscosity = s.viscosity;
  set.collisionRestitution = 0.9f;
  return set;
}

void fastFrame(SpringSystem& s) { s.advance(frameSettings(s)); }

void plainFrame(SpringSystem& s) { straightforwardAdvance(s, frameSettings(s)); }

bool sameBits(const SpringSystem& a, const SpringSystem& b) {
  if (a.particles.size() != b.particles.size()) return false;
  for (size_t i = 0; i < a.particles.size(); ++i) {
    const Particle &p = a.particles[i], &q = b.particles[i];
    const float u[6] = {p.x, p.y, p.vx, p.vy, p.fx, p.fy}, v[6] = {q.x, q.y, q.vx, q.vy, q.fx, q.fy};
    if (std::memcmp(u, v, sizeof u) != 0 || p.onFloor != q.onFloor) return false;
  }
  return true;
}

// The step alone, both ways.
void fastStep(SpringSystem& s) { s.step(0.03f, frameSettings(s)); }
void plainStep(SpringSystem& s) { straightforwardStep(s, 0.03f, frameSettings(s)); }

template <void (*Run)(SpringSystem&)>
void BM_Frame(benchmark::State& state) {
  Shape shape = (Shape)state.range(0);
  int n = (int)state.range(1);
  bool segments = state.range(2) != 0;
  SpringSystem s = makeStructure(shape, n, segments);
  for (int i = 0; i < 3; ++i) Run(s);  // warm the buffers
  for (auto _ : state) {
    Run(s);
    benchmark::DoNotOptimize(s.particles.data());
  }
  double units = (double)s.particleCount() + s.springCount();
  // Seconds per (particle + spring) per frame, shown with an "n" prefix.
  state.counters["per_unit"] =
      benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::string(shapeNames[shape]) + (segments ? "+segments" : ""));
}

void frameArgs(benchmark::internal::Benchmark* b) {
  for (int segments = 0; segments < 2; ++segments)
    for (int shape = 0; shape < 2; ++shape)
      for (int n : {1000, 10000, 100000}) b->Args({shape, n, segments});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_Frame, plainFrame)->Name("plain")->Apply(frameArgs);
BENCHMARK_TEMPLATE(BM_Frame, fastFrame)->Name("packed")->Apply(frameArgs);
BENCHMARK_TEMPLATE(BM_Frame, plainStep)->Name("plain_step")->Apply(frameArgs);
BENCHMARK_TEMPLATE(BM_Frame, fastStep)->Name("packed_step")->Apply(frameArgs);

// The collision pass alone, both ways, on the scene as 600 frames leave it
// (most of what fell rests on the chain, a quarter of it pressed through by
// the step in every frame): each iteration starts from the same stepped
// particles and frame-start positions.
void fastCollide(SpringSystem& s, const std::vector<float>& start, float r) {
  s.frameStart = start;
  s.collideWithSegments(r);
}
void plainCollide(SpringSystem& s, const std::vector<float>& start, float r) { straightforwardCollide(s, start, r); }

template <void (*Run)(SpringSystem&, const std::vector<float>&, float)>
void BM_Collide(benchmark::State& state) {
  Shape shape = (Shape)state.range(0);
  int n = (int)state.range(1);
  static std::map<std::vector<int64_t>, SpringSystem> settled;  // made once for both ways
  auto it = settled.find({state.range(0), state.range(1), state.range(2)});
  if (it == settled.end()) {
    SpringSystem made = makeStructure(shape, n, state.range(2) != 0);
    for (int i = 0; i < 600; ++i) fastFrame(made);
    it = settled.emplace(std::vector<int64_t>{state.range(0), state.range(1), state.range(2)}, made).first;
  }
  SpringSystem s = it->second;
  const sim::ForceSettings set = frameSettings(s);
  const std::vector<float> start = positionsOf(s);
  s.step(0.03f, set);
  const std::vector<Particle> stepped = s.particles;
  for (auto _ : state) {
    state.PauseTiming();
    s.particles = stepped;
    state.ResumeTiming();
    Run(s, start, set.collisionRestitution);
    benchmark::DoNotOptimize(s.particles.data());
  }
  double units = (double)s.particleCount() + s.springCount();
  state.counters["per_unit"] =
      benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Scenes with segments only: without any the pass has nothing to do.
void collideArgs(benchmark::internal::Benchmark* b) {
  for (int shape = 0; shape < 2; ++shape)
    for (int n : {1000, 10000, 100000}) b->Args({shape, n, 1});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_Collide, plainCollide)->Name("plain_collide")->Apply(collideArgs);
BENCHMARK_TEMPLATE(BM_Collide, fastCollide)->Name("packed_collide")->Apply(collideArgs);

// --- level loading ---------------------------------------------------------

std::string levelPath;

const std::string& bigLevel() {
  if (levelPath.empty()) {
    char dir[] = "/tmp/kelvane-bench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd) || chdir(dir) != 0) abort();
    SpringSystem s = makeStructure(kLadder, 100000, false);
    s.saveLevel();
    if (chdir(cwd) != 0) abort();
    levelPath = std::string(dir) + "/level.txt";
  }
  return levelPath;
}

// Runs the timed loop with standard output sent to path.
template <typename F>
void withStdoutTo(const char* path, F body) {
  fflush(stdout);
  int saved = dup(1);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

void BM_LoadLevel(benchmark::State& state) {
  const std::string& path = bigLevel();
  const char* sink = state.range(0) == 0 ? "/dev/null" : "/tmp/kelvane-bench-console.txt";
  withStdoutTo(sink, [&] {
    for (auto _ : state) {
      SpringSystem s;
      s.loadLevel(path.c_str(), true);
      if (s.particleCount() != 100000) abort();
    }
  });
  if (state.range(0) == 1) remove(sink);
  state.SetLabel(state.range(0) == 0 ? "echo to /dev/null" : "echo to a file");
}
BENCHMARK(BM_LoadLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same work without the console: read, check and append.
void BM_LoadLevelQuiet(benchmark::State& state) {
  const std::string& path = bigLevel();
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "r");
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    fclose(f);
    SpringSystem s;
    sim::LevelContents level;
    std::string error;
    if (!sim::parseLevel(text.c_str(), text.size(), 0, true, false, level, error)) abort();
    for (const Particle& p : level.particles) s.addParticle(p.x, p.y, p.fixed, p.flag, p.radius, p.mass);
    for (const Spring& q : level.springs) s.addSpring(q.first, q.second, q.stiffness, q.damping, q.restLength);
    benchmark::DoNotOptimize(s.particles.data());
  }
  state.SetLabel("no echo");
}
BENCHMARK(BM_LoadLevelQuiet)->Unit(benchmark::kMillisecond);

// Keeps each frame run's best time per iteration (over repetitions) for the
// side-by-side table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::map<std::string, double>> best;  // run name -> arguments -> ns
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      const std::string &base = r.run_name.function_name, &key = r.run_name.args;
      double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1e3 : 1);
      if (base.rfind("plain", 0) != 0 && base.rfind("packed", 0) != 0) continue;
      std::map<std::string, double>& table = best[base];
      auto it = table.find(key);
      if (it == table.end() || ns < it->second) table[key] = ns;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The packed step must give the same bits as the straightforward one.
  // Every scene at 1k and 10k particles, compared after every frame; with
  // segments for 600 frames, until a quarter of what fell lies on the chain
  // and is put back in every frame.
  bool identical = true;
  for (int n : {1000, 10000})
    for (int shape = 0; shape < 2; ++shape)
      for (int segments = 0; segments < 2; ++segments) {
        SpringSystem a = makeStructure((Shape)shape, n, segments), b = a;
        for (int frame = 0; frame < (segments ? 600 : 100); ++frame) {
          fastFrame(a);
          plainFrame(b);
          identical = identical && sameBits(a, b);
        }
      }
  printf("packed frames bit-identical to plain ones in every scene, every frame (100, 600 with segments): %s\n",
         identical ? "yes" : "NO");

  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  printf("\nns per (particle + spring) per frame, plain and packed side by side (best of the repetitions)\n");
  printf("%-28s %10s %10s %8s %12s %12s %8s\n", "structure/n/segments", "frame", "packed", "ratio", "step alone",
         "packed", "ratio");
  for (const auto& [key, plainNs] : reporter.best["plain"]) {
    auto& packed = reporter.best["packed"];
    auto& plainStepNs = reporter.best["plain_step"];
    auto& packedStep = reporter.best["packed_step"];
    if (!packed.count(key)) continue;
    int shape = 0, n = 0, segments = 0;
    sscanf(key.c_str(), "%d/%d/%d", &shape, &n, &segments);
    SpringSystem s = makeStructure((Shape)shape, n, segments);
    double units = (double)s.particleCount() + s.springCount();
    const std::string name =
        std::string(shapeNames[shape]) + "/" + std::to_string(n) + (segments ? "/16 segments" : "");
    printf("%-28s %10.2f %10.2f %7.2fx", name.c_str(), plainNs / units, packed[key] / units, plainNs / packed[key]);
    if (plainStepNs.count(key) && packedStep.count(key))
      printf(" %12.2f %12.2f %7.2fx", plainStepNs[key] / units, packedStep[key] / units,
             plainStepNs[key] / packedStep[key]);
    auto &plainCollideNs = reporter.best["plain_collide"], &packedCollide = reporter.best["packed_collide"];
    if (plainCollideNs.count(key) && packedCollide.count(key))
      printf("  collisions %8.2f %8.2f %7.2fx", plainCollideNs[key] / units, packedCollide[key] / units,
             plainCollideNs[key] / packedCollide[key]);
    printf("\n");
  }
  benchmark::Shutdown();
  return identical ? 0 : 1;
}
