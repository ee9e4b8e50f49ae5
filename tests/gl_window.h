#pragma once

#include <GL/freeglut.h>

// A real window for drawing tests: the main window's display mode at (0, 0),
// with nothing drawn by GLUT itself. glutInit runs once per process; the
// window is current on return.
inline int openTestWindow(const char* title, int width, int height) {
  static bool initialised = false;
  if (!initialised) {
    int argc = 1;
    char name[] = "kelvane_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    initialised = true;
  }
  glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowPosition(0, 0);
  glutInitWindowSize(width, height);
  int window = glutCreateWindow(title);
  glutDisplayFunc([] {});
  for (int i = 0; i < 10; ++i) glutMainLoopEvent();  // let it map
  glutSetWindow(window);
  return window;
}
