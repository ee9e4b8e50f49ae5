// Frames per second of the full display path on a heavy scene: a level of
// about 5,000 springs in system 0, 64 metaballs in system 1, music playing and
// the spectrum shown. Run from the repository root (it reads the data files).
//
//   bench_scene [frames]
//
// Prints the frame rate of AppState::display (with glFinish, so the GL work is
// counted) and the share of each stage, each stage timed alone on the same
// scene: simulation, field evaluation, polygonisation (into a sink that only
// counts), and GL submission (the rest of the frame).
#include <GL/freeglut.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"
#include "sound/sound_player.h"

using Clock = std::chrono::steady_clock;

static double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

static std::string writeHeavyLevel() {
  // Braced ladders: each rung two particles and five springs.
  const int ladders = 10, rungs = 100;
  std::string path = "/tmp/kelvane-bench-scene-level.txt";
  FILE* f = fopen(path.c_str(), "w");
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

int main(int argc, char** argv) {
  int frames = argc > 1 ? atoi(argv[1]) : 300;
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(800, 800);
  int window = glutCreateWindow("Kelvane Systems Editor");
  AppState& app = AppState::instance();
  app.initialise(window, 800, 800);
  glutSetWindow(window);
  Camera::instance().reshape(800, 800);
  InputHandler& input = InputHandler::instance();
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
  world.system(0).loadLevel(writeHeavyLevel().c_str(), true);
  for (int i = 0; i < 64; ++i) {
    float x = -0.7f + 1.4f * (i % 8) / 7.0f, y = -0.7f + 1.4f * (i / 8) / 7.0f;
    addParticleFromPanel(world.system(1), x, y, 0, 1);
    MetaballField::instance().addElement(x, y, panel.metaballSize, 0, world.system(1).particleCount() - 1);
  }
  input.titleShown = 0;
  input.onKey(' ', 0, 0);  // music on, spectrum shown
  fflush(stdout);
  dup2(savedStdout, 1);

  printf("scene: %d particles, %d springs in system 0; %zu metaballs; %d frames\n", world.system(0).particleCount(),
         world.system(0).springCount(), MetaballField::instance().elements.size(), frames);

  // Whole frames, as the display callback draws them.
  for (int i = 0; i < 10; ++i) app.display();
  glFinish();
  auto t0 = Clock::now();
  for (int i = 0; i < frames; ++i) {
    app.currentTime = (float)glutGet(GLUT_ELAPSED_TIME);
    app.display();
    glFinish();
  }
  double frameTime = seconds(t0, Clock::now()) / frames;

  // The frame again without the spectrum bars, then without the metaballs, to
  // see where the GL time goes.
  auto frameRate = [&]() {
    auto start = Clock::now();
    for (int i = 0; i < frames; ++i) {
      app.display();
      glFinish();
    }
    return seconds(start, Clock::now()) / frames;
  };
  input.spectrumShown = 0;
  double noSpectrum = frameRate();
  input.spectrumShown = 1;
  panel.metaballDisplay = 0;
  double noMetaballs = frameRate();
  panel.metaballDisplay = 1;

  // Each stage alone, on the same scene.
  t0 = Clock::now();
  for (int i = 0; i < frames; ++i)
    for (int s = 0; s < 2; ++s) {
      SpringSystem& sys = world.system(s);
      sys.advance(gatherForceSettings(sys));
    }
  double simTime = seconds(t0, Clock::now()) / frames;
  MetaballField& field = MetaballField::instance();
  t0 = Clock::now();
  for (int i = 0; i < frames; ++i) field.evaluateField(World::instance().system(1));
  double fieldTime = seconds(t0, Clock::now()) / frames;
  long vertices = 0;
  t0 = Clock::now();
  for (int i = 0; i < frames; ++i)
    field.polygonise(field.threshold, [&](float, float, float, float, float, float) { ++vertices; });
  double polyTime = seconds(t0, Clock::now()) / frames;
  double glTime = frameTime - simTime - fieldTime - polyTime;
  if (glTime < 0) glTime = 0;

  printf("frame rate: %.1f frames/s (%.3f ms per frame), %d triangles per frame\n", 1.0 / frameTime, frameTime * 1e3,
         field.triangleCount);
  printf("%-16s %10s %8s\n", "stage", "ms/frame", "share");
  const char* names[4] = {"simulation", "field", "polygonisation", "GL submission"};
  double times[4] = {simTime, fieldTime, polyTime, glTime};
  for (int i = 0; i < 4; ++i) printf("%-16s %10.3f %7.1f%%\n", names[i], times[i] * 1e3, 100.0 * times[i] / frameTime);
  printf("without the spectrum bars: %.3f ms per frame; without the metaballs: %.3f ms per frame\n", noSpectrum * 1e3,
         noMetaballs * 1e3);
  return 0;
}
