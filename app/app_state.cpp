#include "app/app_state.h"

#include <GL/freeglut.h>

#include <cmath>

#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "common/singleton.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"
#include "sound/sound_player.h"

// Set only by the test-hook build, to capture the back buffer before the swap,
// and to ask for a frame (a capture) while the scene is still.
void (*gBeforeSwapHook)() = nullptr;
bool (*gFrameWantedHook)() = nullptr;

AppState& AppState::instance() { return singletonInstance<AppState>(); }

// The main window's OpenGL state and its three lights. Runs while the
// modelview matrix is the identity, so the lights stay fixed in eye space.
void AppState::setUpGlState() {
  glClearColor(0.531f, 0.4341f, 0.63631f, 1.0f);
  glShadeModel(GL_SMOOTH);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glClearDepth(1.0);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // w = 1: the lights sit at the given points (positional), fixed in eye space.
  struct Light {
    GLenum id;
    GLfloat position[4], ambient[4], diffuse[4], specular[4];
  };
  static const Light lights[3] = {
      {GL_LIGHT0, {1, 1, 1, 1}, {0.5f, 0.1f, 0.4f, 1}, {0.2f, 0.2f, 0.245f, 1}, {0.4f, 0.5f, 0.2f, 1}},
      {GL_LIGHT1, {-1, 1, 1, 1}, {0.12f, 0.3f, 0.3f, 1}, {0.34f, 0.45f, 0.2f, 1}, {0.1f, 0.2f, 0.3f, 1}},
      {GL_LIGHT2, {1, 1.5f, -1, 1}, {0.42f, 0.4f, 0.44f, 1}, {0.46f, 0.45f, 0.5f, 1}, {0.7f, 0.4f, 0.4f, 1}},
  };
  for (const Light& l : lights) {
    glLightfv(l.id, GL_POSITION, l.position);
    glLightfv(l.id, GL_AMBIENT, l.ambient);
    glLightfv(l.id, GL_DIFFUSE, l.diffuse);
    glLightfv(l.id, GL_SPECULAR, l.specular);
    glEnable(l.id);
  }
  glEnable(GL_LIGHTING);
}

bool AppState::initialise(int window, int width, int height) {
  windowWidth = width;
  windowHeight = height;

  setUpGlState();

  ControlPanel::instance().build(window);
  buildTitle();
  SoundPlayer::instance().init();
  SoundPlayer::instance().loadSample("./sound_data/funk.mp3", "funky");
  return true;
}

// Paced: only the timer's frames are drawn. A redisplay asked for by anything
// else (an expose, a panel change, input) is noted and drawn at the next tick,
// at most one period away, so the simulation never takes more than one step
// per period.
void AppState::displayWhenDue() {
  if (!uncapped) {
    if (!frameDue) {
      sceneChanged = true;
      return;
    }
    frameDue = false;
  }
  sceneChanged = false;
  display();
}

void AppState::display() {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glPushMatrix();
  InputHandler& input = InputHandler::instance();
  if (input.titleShown) {
    drawTitle();
  } else {
    drawWorld(World::instance());
    if (input.spectrumShown) SoundPlayer::instance().drawSpectrum();
  }
  if (gBeforeSwapHook) gBeforeSwapHook();
  glutSwapBuffers();
  glPopMatrix();
}

void AppState::buildTitle() { titleList = ::buildTitle(titleImage); }

void AppState::drawTitle() { ::drawTitle(titleImage, titleList); }

void AppState::idle() {
  ControlPanel::instance().sync();
  currentTime = (float)glutGet(GLUT_ELAPSED_TIME);
  glutPostRedisplay();
}

static void frameTimerCallback(int) { AppState::instance().frameTick(); }

void AppState::startFrameTimer() {
  nextFrameMs = glutGet(GLUT_ELAPSED_TIME);
  glutTimerFunc(0, frameTimerCallback, 0);
}

bool AppState::sceneIsStill() const {
  const InputHandler& input = InputHandler::instance();
  if (input.titleShown) return true;
  if (input.spectrumShown || input.chainActive) return false;
  World& world = World::instance();
  if (world.system(0).particleCount() > 0) return false;
  if (!ControlPanel::instance().metaballDisplay) return true;
  return world.system(1).particleCount() == 0 && MetaballField::instance().elements.empty();
}

// With no idle function GLUT sleeps between events and timers: an editor with
// nothing to draw costs a tick per period and nothing else.
void AppState::frameTick() {
  ControlPanel::instance().sync();
  currentTime = (float)glutGet(GLUT_ELAPSED_TIME);
  if (sceneChanged || !sceneIsStill() || (gFrameWantedHook && gFrameWantedHook())) {
    frameDue = true;
    glutPostRedisplay();  // the main window, made current by sync()
  }
  const double now = glutGet(GLUT_ELAPSED_TIME);
  nextFrameMs += 1000.0 / kFramesPerSecond;
  // After a frame that took longer than a period, go on from now instead of
  // drawing the missed frames back to back.
  if (nextFrameMs < now) nextFrameMs = now;
  glutTimerFunc((unsigned)std::lround(nextFrameMs - now), frameTimerCallback, 0);
}
