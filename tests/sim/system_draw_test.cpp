// Drawing in a real GL context: a GLUT window under the test display, read
// back from the back buffer.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim_fixture.h"
#include "tests/gl_window.h"

namespace {

// Draws spring systems and the whole world in a real GL window, then checks pixels or how far
// particles moved. Tests fill a system, set shared panel() and input() state, and need a Frame
// before they draw: its constructor opens the window on first use, resets the matrices and clears
// the buffer. Colour tests call read() after drawing and sample with at(); motion tests need the
// Frame just for its context and look at particle positions. Window and GL state carry over from
// one test to the next.
const int kSize = 100;

void ensureWindow() {
  static bool made = false;
  if (made) return;
  // Set before opening, so a process makes one attempt at most and later frames reuse the context.
  made = true;
  openTestWindow("system draw test", kSize, kSize);
}

struct Rgb {
  int r, g, b;
};

// A frame of the given system with plain matrices: world (x, y) lands on
// pixel ((x + 1) * 50, (y + 1) * 50), origin bottom left.
class Frame {
 public:
  Frame() {
    ensureWindow();
    glViewport(0, 0, kSize, kSize);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);  // colours show only without lighting
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glColor3f(1, 1, 1);
  }
  void read() {
    glFinish();
    pixels.resize(kSize * kSize * 3);
    // Unpadded rows, because at() steps by exactly kSize * 3 bytes per row; a width whose row is
    // no multiple of four would otherwise shift.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A buffer swap leaves the back buffer undefined, so read() has to come before one.
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
  }
  // Needs read() first, and x and y in [-1, 1): 1 gives index 100, one past the last pixel.
  Rgb at(float x, float y) const {
    int px = (int)((x + 1) * 50), py = (int)((y + 1) * 50);
    const unsigned char* p = &pixels[(py * kSize + px) * 3];
    return Rgb{p[0], p[1], p[2]};
  }
  std::vector<unsigned char> pixels;
};

// One step of tolerance per channel absorbs the rounding of float colours to 8 bits.
void expectColour(Rgb got, Rgb want, const char* what) {
  EXPECT_NEAR(got.r, want.r, 1) << what;
  EXPECT_NEAR(got.g, want.g, 1) << what;
  EXPECT_NEAR(got.b, want.b, 1) << what;
}

}  // namespace

using SystemDrawTest = SimTest;

TEST_F(SystemDrawTest, ParticleAndSpringColours) {
  panel().createMode = 1;  // nothing moves
  struct Case {
    const char* name;
    float x, y;
    int fixed, hovered;
    Rgb colour;
  };
  // Fixed wins over hovered: the last two cases are both white.
  const Case cases[] = {
      {"free", -0.6f, 0.6f, 0, 0, {255, 0, 0}},
      {"hovered", -0.2f, 0.6f, 0, 1, {156, 33, 189}},
      {"fixed", 0.2f, 0.6f, 1, 0, {255, 255, 255}},
      {"fixed and hovered", 0.6f, 0.6f, 1, 1, {255, 255, 255}},
  };
  SpringSystem s = systemWithPanelPhysics();
  for (const Case& c : cases) {
    addParticleFromPanel(s, c.x, c.y, c.fixed, 1);
    s.particles.back().hovered = (uint8_t)c.hovered;
  }
  addParticleFromPanel(s, -0.6f, -0.5f, 1, 1);
  addParticleFromPanel(s, 0.6f, -0.5f, 1, 1);
  // Indices 4 and 5 are the two fixed particles added after the four cases; 1.2 is exactly their
  // distance apart.
  addSpringFromPanel(s, 4, 5, 1.2f);
  Frame f;
  advanceAndDraw(s, gatherForceSettings(s), gatherRubberBand());
  f.read();
  // The 0.01 offset samples mid-pixel: -0.6 + 0.01 gives 20.5, so column 20, whereas -0.6 itself
  // sits on a pixel edge where rounding could pick 19.
  for (const Case& c : cases) expectColour(f.at(c.x + 0.01f, c.y + 0.01f), c.colour, c.name);
  // The 2-pixel line covers the rows either side of y = -0.5.
  expectColour(f.at(0, -0.51f), {166, 166, 166}, "spring");
  expectColour(f.at(0, -0.49f), {166, 166, 166}, "spring");
  expectColour(f.at(0, 0), {0, 0, 0}, "background");
}

// Start-up, the title frames and a hidden metaball surface all leave lighting
// on; the structures keep their colours anyway, and leave lighting off for
// what follows (the spectrum bars).
TEST_F(SystemDrawTest, ColoursWhateverLightingWasLeftOn) {
  panel().createMode = 1;
  struct Case {
    const char* name;
    bool lit;
  };
  const Case cases[] = {{"lighting left on", true}, {"lighting left off", false}};
  for (const Case& c : cases) {
    SpringSystem s = systemWithPanelPhysics();
    addParticleFromPanel(s, -0.6f, 0.6f, 0, 1);
    addParticleFromPanel(s, 0.2f, 0.6f, 1, 1);
    addParticleFromPanel(s, -0.6f, -0.5f, 1, 1);
    addParticleFromPanel(s, 0.6f, -0.5f, 1, 1);
    addSpringFromPanel(s, 2, 3, 1.2f);
    input().chainActive = 1;
    input().lastClickX = -0.8f;
    // 0.305 maps to 65.25, inside row 65 and off the pixel edge, so the band's row is unambiguous.
    input().lastClickY = 0.305f;
    input().mouseX = 0.8f;
    input().mouseY = 0.305f;
    Frame f;
    glColor3f(0, 1, 0);  // the rubber band takes the current colour
    // Has to follow the Frame, whose constructor turns lighting off.
    if (c.lit) {
      glEnable(GL_LIGHT0);
      glEnable(GL_LIGHTING);
    }
    advanceAndDraw(s, gatherForceSettings(s), gatherRubberBand());
    f.read();
    expectColour(f.at(-0.59f, 0.61f), {255, 0, 0}, c.name);
    expectColour(f.at(0.21f, 0.61f), {255, 255, 255}, c.name);
    expectColour(f.at(0, -0.51f), {166, 166, 166}, c.name);
    expectColour(f.at(0, 0.305f), {0, 255, 0}, c.name);
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << c.name;
    // The Frame constructor does not reset this light, so it would stay on for later cases.
    glDisable(GL_LIGHT0);
  }
  input().chainActive = 0;
}

TEST_F(SystemDrawTest, RubberBandOnlyWhileAChainIsOpen) {
  panel().createMode = 1;
  SpringSystem s = systemWithPanelPhysics();
  input().lastClickX = -0.8f;
  input().lastClickY = 0.305f;
  input().mouseX = 0.8f;
  input().mouseY = 0.305f;
  for (int open = 0; open < 2; ++open) {
    input().chainActive = open;
    Frame f;
    advanceAndDraw(s, gatherForceSettings(s), gatherRubberBand());
    f.read();
    Rgb mid = f.at(0, 0.305f);
    // Compares two truths, so a band drawn with no chain open fails just as a missing one does.
    EXPECT_EQ(mid.r + mid.g + mid.b > 0, open == 1) << "chainActive " << open;
  }
}

TEST_F(SystemDrawTest, CreateModeStopsTimeButNotTheBounds) {
  struct Case {
    int createMode;
    float xAfter;    // free particle starting at 0.1 with velocity (1, 0)
    float outsideX;  // particle placed at 1.7
  };
  // One step is 0.03: at velocity 1, 0.1 becomes 0.13, or stays 0.1 in create mode. The particle
  // at 1.7 is pulled back to 1 either way.
  const Case cases[] = {{0, 0.13f, 1}, {1, 0.1f, 1}};
  for (const Case& c : cases) {
    panel().createMode = c.createMode;
    SpringSystem s = systemWithPanelPhysics();
    // Without drag the velocity stays exactly 1, which the equality check below relies on.
    s.viscosity = 0;
    addParticleFromPanel(s, 0.1f, 0, 0, 1);
    s.particles[0].vx = 1;
    addParticleFromPanel(s, 1.7f, 0.5f, 0, 1);
    Frame f;
    advanceAndDraw(s, gatherForceSettings(s), gatherRubberBand());
    EXPECT_FLOAT_EQ(s.particles[0].x, c.xAfter) << c.createMode;
    EXPECT_EQ(s.particles[0].vx, 1) << c.createMode;
    EXPECT_EQ(s.particles[1].x, c.outsideX) << c.createMode;
  }
}

TEST_F(SystemDrawTest, WorldAdvancesMetaballSystemOnlyWhileShown) {
  World& w = World::instance();
  for (int i = 0; i < 2; ++i) {
    w.system(i).viscosity = 0;
    addParticleFromPanel(w.system(i), 0, 0, 0, 1);
    // Index 0 is the particle just added only if the world's system was empty before.
    w.system(i).particles[0].vx = 1;
  }
  Frame f;
  panel().metaballDisplay = 0;
  drawWorld(w);
  EXPECT_FLOAT_EQ(w.system(0).particles[0].x, 0.03f);
  EXPECT_EQ(w.system(1).particles[0].x, 0);
  // The second draw moves both by one step: system 1 reaches 0.03, not 0.06, so it does not catch
  // up on time spent hidden.
  panel().metaballDisplay = 1;
  drawWorld(w);
  EXPECT_FLOAT_EQ(w.system(0).particles[0].x, 0.06f);
  EXPECT_FLOAT_EQ(w.system(1).particles[0].x, 0.03f);
}
