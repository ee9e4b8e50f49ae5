// The only OpenGL of the metaball surface.
#include <GL/gl.h>

#include "metaball/metaball_field.h"

void MetaballField::polygonise(float t) {
  glBegin(GL_TRIANGLES);
  polygonise(t, [](float nx, float ny, float nz, float x, float y, float z) {
    glNormal3f(nx, ny, nz);
    glVertex3f(x, y, z);
  });
  glEnd();
}

void MetaballField::draw(const SpringSystem& metaballs, const float transform[16]) {
  evaluateField(metaballs);
  // Lit with the default material; the normals arrive unnormalised and
  // GL_NORMALIZE (set at start-up) takes care of them.
  glEnable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  if (useArcBall) glMultMatrixf(transform);
  polygonise(threshold);
  glPopMatrix();
  glDisable(GL_LIGHTING);
}
