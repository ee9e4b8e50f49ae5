#include <GL/freeglut.h>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/input_handler.h"

#ifdef KELVANE_TEST_HOOKS
void installTestHooks();
#endif

// Each callback fetches its singleton and forwards the arguments unchanged.
static void reshapeCallback(int w, int h) { Camera::instance().reshape(w, h); }
static void displayCallback() { AppState::instance().display(); }
static void idleCallback() { AppState::instance().idle(); }
static void motionCallback(int x, int y) { InputHandler::instance().onMouseMotion(x, y); }
static void passiveMotionCallback(int x, int y) { InputHandler::instance().onPassiveMotion(x, y); }
static void mouseCallback(int button, int state, int x, int y) {
  InputHandler::instance().onMouseButton(button, state, x, y);
}
static void keyboardCallback(unsigned char key, int x, int y) { InputHandler::instance().onKey(key, x, y); }
static void keyboardUpCallback(unsigned char key, int x, int y) { InputHandler::instance().onKeyUp(key, x, y); }
static void specialCallback(int key, int x, int y) { InputHandler::instance().onSpecialKey(key, x, y); }
static void specialUpCallback(int key, int x, int y) { InputHandler::instance().onKeyUp(key, x, y); }

int main(int argc, char** argv) {
  glutInit(&argc, argv);
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(800, 800);
  int window = glutCreateWindow("Kelvane Systems Editor");
#ifdef KELVANE_TEST_HOOKS
  installTestHooks();
#endif
  AppState::instance().initialise(window, 800, 800);

  glutReshapeFunc(reshapeCallback);
  glutDisplayFunc(displayCallback);
  glutIdleFunc(idleCallback);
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
