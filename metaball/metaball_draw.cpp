// The only OpenGL of the metaball surface.
#include <GL/gl.h>

#include <vector>

#include "metaball/metaball_field.h"

// The triangles go to GL as one array of (normal, position) pairs, rebuilt
// every frame in memory kept between frames.
void MetaballField::polygonise(float t) {
  static std::vector<GLfloat> vertices;
  vertices.clear();
  polygonise(t, [](float nx, float ny, float nz, float x, float y, float z) {
    vertices.insert(vertices.end(), {nx, ny, nz, x, y, z});
  });
  if (vertices.empty()) return;
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_VERTEX_ARRAY);
  glNormalPointer(GL_FLOAT, 6 * sizeof(GLfloat), vertices.data());
  glVertexPointer(3, GL_FLOAT, 6 * sizeof(GLfloat), vertices.data() + 3);
  glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(vertices.size() / 6));
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  // The last normal stays current, as it did when each vertex set its own.
  const GLfloat* last = &vertices[vertices.size() - 6];
  glNormal3f(last[0], last[1], last[2]);
}

void MetaballField::draw(const SpringSystem& metaballs, const float transform[16]) {
  // With no element taking part the field is zero everywhere and crosses no
  // threshold: once the grid reads zero there is nothing to evaluate, and
  // never anything to polygonise (an editor with the display on and no
  // metaball would otherwise pay for the whole grid every frame).
  bool anyTakesPart = false;
  for (const MetaballElement& e : elements)
    if (e.particleIndex >= 0 && e.particleIndex < metaballs.particleCount()) anyTakesPart = true;
  if (anyTakesPart || !fieldIsZero) evaluateField(metaballs);
  // Lit with the default material; the normals arrive unnormalised and
  // GL_NORMALIZE (set at start-up) takes care of them.
  glEnable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  if (useArcBall) glMultMatrixf(transform);
  if (anyTakesPart)
    polygonise(threshold);
  else
    triangleCount = 0;
  glPopMatrix();
  glDisable(GL_LIGHTING);
}
