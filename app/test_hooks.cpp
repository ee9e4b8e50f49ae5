// Test-only hooks, compiled into kelvane_testhooks and never into kelvane.
// When KELVANE_HOOK_DIR names a folder, each frame (title or scene) looks for a file
// "request" there; if present, the back buffer of the main window is saved as
// frame.ppm and the program state as state.txt, then "request" is removed.
// Nothing is printed on the console.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "metaball/metaball_field.h"
#include "platform/panel/panel.h"
#include "sim/world.h"
#include "sound/sound_player.h"

// Both pointers are defined in app_state.cpp, where null means that no hook runs.
extern void (*gBeforeSwapHook)();
extern bool (*gFrameWantedHook)();
// Stays null unless installTestHooks finds a folder to work in.
void (*gPanelLayoutHook)(const char* path) = nullptr;

static std::string gDir;
// Counts every frame that reaches the swap, captured or not, so two captures show how many frames
// lie between them.
static long gFrame = 0;

// Tests by opening for reading, so a file that cannot be opened counts as absent.
static bool exists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fclose(f);
  return true;
}

// Saves the back buffer as a binary PPM at the camera's size, which follows the last usable
// reshape.
static void writeFrame(const std::string& path) {
  const Camera& cam = Camera::instance();
  int w = cam.width, h = cam.height;
  std::vector<unsigned char> rgb((size_t)w * h * 3);
  // Rows must be packed without padding to fit rgb. With the default alignment of 4, a width of
  // 801 would take 2404 bytes a row instead of 2403 and run past the end of the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The read happens before the swap, while the finished frame is still in the back buffer.
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  // Written under a temporary name and renamed when complete, so that a reader waiting for the
  // final name does not meet half a file.
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  // OpenGL returns the bottom row first and PPM wants the top row first, so the rows go out in
  // reverse.
  for (int y = h - 1; y >= 0; --y) fwrite(&rgb[(size_t)y * w * 3], 1, (size_t)w * 3, f);
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

// Writes one name and its values per line, using the same temporary file and rename as writeFrame.
static void writeState(const std::string& path) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return;
  const ControlPanel& p = ControlPanel::instance();
  const InputHandler& in = InputHandler::instance();
  const AppState& app = AppState::instance();
  // The query returns a front and a back mode. onControl sets both together, so the first one is
  // enough.
  GLint mode[2] = {0, 0};
  glGetIntegerv(GL_POLYGON_MODE, mode);
  fprintf(f, "frame %ld\n", gFrame);
  fprintf(f, "panelFrames %ld\n", panel::framesDrawn(ControlPanel::instance().glui));
  fprintf(f, "currentTime %f\n", app.currentTime);
  fprintf(f, "polygonMode %s\n", mode[0] == GL_LINE ? "line" : mode[0] == GL_FILL ? "fill" : "other");
  fprintf(f, "titleShown %d\nchainActive %d\nspectrumShown %d\nchannel %d\nvolume %d\n", in.titleShown, in.chainActive,
          in.spectrumShown, in.channel, in.volume);
  fprintf(f, "fov %f\nback %f\nlevelIndex %d\nmouseX %f\nmouseY %f\n", in.fov, in.back, in.levelIndex, in.mouseX,
          in.mouseY);
  fprintf(f, "createMode %d\nspringK %f\nspringB %f\nparticleMass %f\nparticleRadius %f\n", p.createMode, p.springK,
          p.springB, p.particleMass, p.particleRadius);
  fprintf(f, "collisionRestitution %f\ngravity %f\nviscosity %f\nmetaballThreshold %f\nmetaballSize %f\n",
          p.collisionRestitution, p.gravity, p.viscosity, p.metaballThreshold, p.metaballSize);
  fprintf(f, "phase %f\namplitude %f\nfreq %f\nmetaballFixed %d\nparticleFixed %d\n", p.phase, p.amplitude, p.freq,
          p.metaballFixed, p.particleFixed);
  fprintf(f, "metaballDisplay %d\nmetaballSpringDisplay %d\nspringMuscle %d\nwireFrame %d\n", p.metaballDisplay,
          p.metaballSpringDisplay, p.springMuscle, p.wireFrame);
  fprintf(f, "freeformMode %d\nspringFineness %d\nboxSize %f\nprimitiveType %d\n", p.freeformMode, p.springFineness,
          p.boxSize, p.primitiveType);
  const MetaballField& mf = MetaballField::instance();
  fprintf(f, "threshold %f\ntriangleCount %d\nelements %zu\nuseArcBall %d\n", mf.threshold, mf.triangleCount,
          mf.elements.size(), (int)mf.useArcBall);
  const SoundPlayer& sp = SoundPlayer::instance();
  fprintf(f, "levelLeft %f\nlevelRight %f\n", sp.levelLeft, sp.levelRight);
  World& world = World::instance();
  // The s0 and s1 prefixes keep the lines of the two systems apart.
  for (int s = 0; s < 2; ++s) {
    const SpringSystem& sys = world.system(s);
    fprintf(f, "s%d.gravity %f\ns%d.viscosity %f\n", s, sys.gravity, s, sys.viscosity);
    fprintf(f, "s%d.particles %zu\ns%d.springs %zu\ns%d.segments %zu\n", s, sys.particles.size(), s, sys.springs.size(),
            s, sys.collisionSegments.size());
    // At most 5000 particles are listed, and likewise springs below; the counts printed above
    // still give the full sizes.
    for (size_t i = 0; i < sys.particles.size() && i < 5000; ++i) {
      const Particle& q = sys.particles[i];
      fprintf(f, "s%d.p %zu %f %f %f %f %d %d %d %d\n", s, i, q.x, q.y, q.vx, q.vy, q.fixed, q.hovered, q.selected,
              q.onFloor);
    }
    for (size_t i = 0; i < sys.springs.size() && i < 5000; ++i) {
      const Spring& q = sys.springs[i];
      // Nine significant digits restore a float exactly, where %f would cut a small rest length to
      // six decimals: 0.0123456789 would become 0.012346.
      fprintf(f, "s%d.s %zu %d %d %f %f %.9g\n", s, i, q.first, q.second, q.stiffness, q.damping, q.restLength);
    }
  }
  fclose(f);
  rename(tmp.c_str(), path.c_str());
}

// Called by display() once the frame is drawn. The request is removed last, so its disappearance
// tells the requester that the writing is over.
static void beforeSwap() {
  ++gFrame;
  std::string request = gDir + "/request";
  if (!exists(request)) return;
  writeFrame(gDir + "/frame.ppm");
  writeState(gDir + "/state.txt");
  if (gPanelLayoutHook) gPanelLayoutHook((gDir + "/panel_layout.txt").c_str());
  remove(request.c_str());
}

// Lets frameTick draw a frame for a waiting request even when the scene is still; otherwise
// beforeSwap would not run and the request would go unanswered.
static bool frameWanted() { return exists(gDir + "/request"); }

void installTestHooks() {
  const char* dir = getenv("KELVANE_HOOK_DIR");
  // An unset or empty variable leaves all three hooks null, and the program runs as it would
  // without them.
  if (!dir || !*dir) return;
  // Copied into a string because the hooks use the path long after this call.
  gDir = dir;
  gBeforeSwapHook = beforeSwap;
  gFrameWantedHook = frameWanted;
  gPanelLayoutHook = panelDumpLayout;
}
