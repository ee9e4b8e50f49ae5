// Frames per second of the real program on a heavy scene: app/main.cpp with
// both windows (the panel too) and its GLUT main loop, plus this file. At the
// first frame it loads a level of 2,000 particles and 4,960 springs into
// system 0, makes 64 metaballs, starts the music with the spectrum shown and
// dismisses the title; then it times frames as the loop draws them, swap to
// swap. Run from the repository root (it reads the data files):
//
//   bench_scene --uncapped [frames]
//
// After the timed frames it times each computing stage alone on the same
// scene (simulation of both systems, field evaluation, polygonisation into a
// sink that only counts) and prints their shares of the frame; the rest is GL
// drawing, the swap and the loop around them.
#include <GL/freeglut.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/arcball.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"
#include "sound/sound_player.h"

extern void (*gBeforeSwapHook)();

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const int kWarmUpFrames = 20;
int gFrames = 600;
long gFrame = 0;
Clock::time_point gStart;

std::string writeHeavyLevel() {
  // Braced ladders: each rung two particles and five springs.
  const int ladders = 10, rungs = 100;
  std::string path = "/tmp/kelvane-bench-scene-level-" + std::to_string(getpid()) + ".txt";
  FILE* f = fopen(path.c_str(), "w");
  if (!f) {
    fprintf(stderr, "bench_scene: cannot write %s\n", path.c_str());
    exit(2);
  }
  int n = ladders * rungs * 2, m = ladders * (1 + 5 * (rungs - 1));
  fprintf(f, "%d %d\n", n, m);
  for (int l = 0; l < ladders; ++l)
    for (int r = 0; r < rungs; ++r) {
      float x = -0.95f + 1.9f * r / (rungs - 1);
      float y = 0.9f - 0.17f * l;
      int fixed = (r == 0 || r == rungs - 1) ? 1 : 0;
      fprintf(f, "%f %f %d 1 0.001 0.01\n", x, y, fixed);
      fprintf(f, "%f %f %d 1 0.001 0.01\n", x, y - 0.05f, fixed);
    }
  for (int l = 0; l < ladders; ++l) {
    int base = l * rungs * 2;
    fprintf(f, "%d %d 6 0.12 0.05\n", base, base + 1);
    for (int r = 1; r < rungs; ++r) {
      int a = base + 2 * (r - 1), b = a + 1, c = base + 2 * r, d = c + 1;
      float dx = 1.9f / (rungs - 1);
      fprintf(f, "%d %d 6 0.12 0.05\n", c, d);
      fprintf(f, "%d %d 6 0.12 %f\n", a, c, dx);
      fprintf(f, "%d %d 6 0.12 %f\n", b, d, dx);
      fprintf(f, "%d %d 6 0.12 %f\n", a, d, 0.0f + sqrtf(dx * dx + 0.0025f));
      fprintf(f, "%d %d 6 0.12 %f\n", b, c, 0.0f + sqrtf(dx * dx + 0.0025f));
    }
  }
  fclose(f);
  return path;
}

void buildScene() {
  ControlPanel& panel = ControlPanel::instance();
  panel.gravity = 1.0f;
  panel.springMuscle = 1;
  panel.onControl(0);
  // The loader prints a line per record: keep the report readable.
  fflush(stdout);
  int savedStdout = dup(1);
  int devNull = open("/dev/null", O_WRONLY);
  dup2(devNull, 1);
  World& world = World::instance();
  std::string level = writeHeavyLevel();
  world.system(0).loadLevel(level.c_str(), true);
  remove(level.c_str());
  for (int i = 0; i < 64; ++i) {
    float x = -0.7f + 1.4f * (i % 8) / 7.0f, y = -0.7f + 1.4f * (i / 8) / 7.0f;
    addParticleFromPanel(world.system(1), x, y, 0, 1);
    MetaballField::instance().addElement(x, y, panel.metaballSize, 0, world.system(1).particleCount() - 1);
  }
  InputHandler& input = InputHandler::instance();
  input.titleShown = 0;
  input.onKey(' ', 0, 0);  // music on, spectrum shown
  fflush(stdout);
  dup2(savedStdout, 1);
  close(devNull);
  close(savedStdout);
  printf("scene: %d particles, %d springs in system 0; %zu metaballs; %d frames, %s\n", world.system(0).particleCount(),
         world.system(0).springCount(), MetaballField::instance().elements.size(), gFrames,
         AppState::instance().uncapped ? "uncapped" : "capped at 60 frames/s");
}

// A difference of two noisy times: below zero means below the noise.
double atLeastZero(double t) { return t > 0 ? t : 0; }

void report(double frameTime) {
  // Each computing stage alone, on the scene as the timed frames left it.
  const int reps = gFrames < 200 ? gFrames : 200;
  World& world = World::instance();
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < reps; ++i)
    for (int s = 0; s < 2; ++s) world.system(s).advance(gatherForceSettings(world.system(s)));
  double simTime = seconds(t0, Clock::now()) / reps;
  MetaballField& field = MetaballField::instance();
  t0 = Clock::now();
  for (int i = 0; i < reps; ++i) field.evaluateField(world.system(1));
  double fieldTime = seconds(t0, Clock::now()) / reps;
  long vertices = 0;
  t0 = Clock::now();
  for (int i = 0; i < reps; ++i)
    field.polygonise(field.threshold, [&](float, float, float, float, float, float) { ++vertices; });
  double polyTime = seconds(t0, Clock::now()) / reps;
  double glTime = frameTime - simTime - fieldTime - polyTime;
  if (glTime < 0) glTime = 0;

  // The GL work of each part alone (with glFinish, so the drawing is counted),
  // the computing stages inside them taken off.
  auto glPart = [&](auto&& draw) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < reps; ++i) {
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      draw();
      glFinish();
    }
    return seconds(start, Clock::now()) / reps;
  };
  glutSetWindow(ControlPanel::instance().mainWindow);
  double clearTime = glPart([] {});
  double swapTime = glPart([] { glutSwapBuffers(); });
  double structureTime = glPart([&] {
    const sim::RubberBand band = gatherRubberBand();
    for (int s = 0; s < 2; ++s) advanceAndDraw(world.system(s), gatherForceSettings(world.system(s)), band);
  });
  double surfaceTime = glPart([&] { field.draw(world.system(1), ArcBall::instance().transform); });
  double spectrumTime = glPart([] { SoundPlayer::instance().drawSpectrum(); });

  printf("frame rate: %.1f frames/s (%.3f ms per frame), %d triangles per frame\n", 1.0 / frameTime, frameTime * 1e3,
         field.triangleCount);
  printf("%-30s %10s %8s\n", "stage", "ms/frame", "share");
  const char* names[4] = {"simulation", "field", "polygonisation", "GL drawing, swap and the loop"};
  double times[4] = {simTime, fieldTime, polyTime, glTime};
  for (int i = 0; i < 4; ++i) printf("%-30s %10.3f %7.1f%%\n", names[i], times[i] * 1e3, 100.0 * times[i] / frameTime);
  printf(
      "GL alone: clear %.3f ms, swap %.3f ms, springs and particles %.3f ms, surface %.3f ms, spectrum bars "
      "%.3f ms\n",
      clearTime * 1e3, atLeastZero(swapTime - clearTime) * 1e3, atLeastZero(structureTime - clearTime - simTime) * 1e3,
      atLeastZero(surfaceTime - clearTime - fieldTime - polyTime) * 1e3, atLeastZero(spectrumTime - clearTime) * 1e3);
  fflush(stdout);
}

void beforeSwap() {
  ++gFrame;
  if (gFrame == 1) buildScene();  // the first frame shows the title
  if (gFrame == 1 + kWarmUpFrames) gStart = Clock::now();
  if (gFrame == 1 + kWarmUpFrames + gFrames) {
    report(seconds(gStart, Clock::now()) / gFrames);
    exit(0);
  }
}

}  // namespace

// Takes the frame count (a plain number) out of the arguments; the rest are
// the program's own.
void installSceneBench(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    long n = strtol(argv[i], &end, 10);
    if (end != argv[i] && *end == '\0' && n > 0 && n < 1000000)
      gFrames = (int)n;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  gBeforeSwapHook = beforeSwap;
}
