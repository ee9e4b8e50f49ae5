#include <GL/freeglut.h>

#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/input_handler.h"

#ifdef KELVANE_TEST_HOOKS
void installTestHooks();
#endif
#ifdef KELVANE_SCENE_BENCH
void installSceneBench(int& argc, char** argv);
#endif

// Each callback fetches its singleton and forwards the arguments unchanged;
// input and reshapes also note that the next frame must be drawn.
static void changed() { AppState::instance().sceneChanged = true; }
static void reshapeCallback(int w, int h) {
  changed();
  Camera::instance().reshape(w, h);
}
static void displayCallback() { AppState::instance().displayWhenDue(); }
static void idleCallback() { AppState::instance().idle(); }
static void motionCallback(int x, int y) {
  changed();
  InputHandler::instance().onMouseMotion(x, y);
}
static void passiveMotionCallback(int x, int y) {
  changed();
  InputHandler::instance().onPassiveMotion(x, y);
}
static void mouseCallback(int button, int state, int x, int y) {
  changed();
  InputHandler::instance().onMouseButton(button, state, x, y);
}
static void keyboardCallback(unsigned char key, int x, int y) {
  changed();
  InputHandler::instance().onKey(key, x, y);
}
static void keyboardUpCallback(unsigned char key, int x, int y) {
  changed();
  InputHandler::instance().onKeyUp(key, x, y);
}
static void specialCallback(int key, int x, int y) {
  changed();
  InputHandler::instance().onSpecialKey(key, x, y);
}
static void specialUpCallback(int key, int x, int y) {
  changed();
  InputHandler::instance().onKeyUp(key, x, y);
}

int main(int argc, char** argv) {
  glutInit(&argc, argv);
#ifdef KELVANE_SCENE_BENCH
  installSceneBench(argc, argv);
#endif
  // glutInit has taken its own options out of argv; --uncapped is ours.
  bool uncapped = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--uncapped") == 0)
      uncapped = true;
    else
      fprintf(stderr, "Ignoring unknown argument \"%s\" (the one option is --uncapped)\n", argv[i]);
  }
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(800, 800);
  int window = glutCreateWindow("Kelvane Systems Editor");
#ifdef KELVANE_TEST_HOOKS
  installTestHooks();
#endif
  AppState::instance().initialise(window, 800, 800);
  AppState::instance().uncapped = uncapped;

  glutReshapeFunc(reshapeCallback);
  glutDisplayFunc(displayCallback);
  // Uncapped: a frame whenever GLUT is idle. Otherwise the pacing timer takes
  // the idle callback's place (an idle function would keep GLUT spinning).
  if (uncapped)
    glutIdleFunc(idleCallback);
  else
    AppState::instance().startFrameTimer();
  glutMotionFunc(motionCallback);
  glutPassiveMotionFunc(passiveMotionCallback);
  glutMouseFunc(mouseCallback);
  glutKeyboardFunc(keyboardCallback);
  glutKeyboardUpFunc(keyboardUpCallback);
  glutSpecialFunc(specialCallback);
  glutSpecialUpFunc(specialUpCallback);

  glutMainLoop();
  return 0;
}
