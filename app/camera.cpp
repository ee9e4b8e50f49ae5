/*
 * Rebuilds the viewport, the arcball's bounds, the projection and the modelview matrix from a
 * window size and the input record's fov and back, so a resize and a camera key share one path.
 */
#include "app/camera.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include "app/arcball.h"
#include "app/input_handler.h"
#include "common/singleton.h"

Camera& Camera::instance() { return singletonInstance<Camera>(); }

void Camera::reshape(int w, int h) {
  if (w <= 0 || h <= 0) return;  // minimised: keep the previous projection
  width = w;
  height = h;
  aspect = (float)w / (float)h;
  glViewport(0, 0, w, h);
  ArcBall::instance().setBounds((float)w, (float)h);
  InputHandler& input = InputHandler::instance();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(input.fov, aspect, 0.1, 10.0);
  // Modelview stays the current mode, as display() pushes its matrix.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, input.back);
}
