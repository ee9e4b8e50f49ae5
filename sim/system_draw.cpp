// The only OpenGL in the simulation: one frame of a system.
#include "sim/system_draw.h"

#include <GL/gl.h>

#include <cstddef>
#include <vector>

void advanceAndDraw(SpringSystem& system, const sim::ForceSettings& set, const sim::RubberBand& band) {
  system.advance(set);
  const std::vector<Particle>& particles = system.particles;
  const std::vector<Spring>& springs = system.springs;

  // Structures show their own colours: whatever lighting the previous drawing
  // left (the title and start-up leave it on), they are drawn unlit. The
  // metaball surface switches lighting on for itself.
  glDisable(GL_LIGHTING);

  // Rubber band of an open chain, in whatever colour and width are current.
  if (band.shown) {
    glBegin(GL_LINES);
    glVertex3f(band.fromX, band.fromY, 0);
    glVertex3f(band.toX, band.toY, 0);
    glEnd();
  }

  // Springs and particles go to GL as arrays, one call each: the positions
  // straight from the particle records, the spring ends and the particle
  // colours in arrays rebuilt every frame (kept, so their memory is reused).
  static std::vector<GLuint> springEnds;
  static std::vector<GLfloat> pointColours;
  static_assert(offsetof(Particle, y) == offsetof(Particle, x) + sizeof(float), "x and y make one vertex");
  const uint32_t n = (uint32_t)particles.size();
  if (!particles.empty()) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, sizeof(Particle), &particles[0].x);
  }

  // Colour and width are the same for every spring: set once.
  if (!springs.empty()) {
    springEnds.clear();
    for (const Spring& s : springs) {
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
      springEnds.push_back((GLuint)s.first);
      springEnds.push_back((GLuint)s.second);
    }
    glColor3f(0.65f, 0.65f, 0.65f);
    glLineWidth(2);
    if (!springEnds.empty()) glDrawElements(GL_LINES, (GLsizei)springEnds.size(), GL_UNSIGNED_INT, springEnds.data());
  }

  if (!particles.empty()) {
    pointColours.resize((size_t)n * 3);
    GLfloat* c = pointColours.data();
    for (const Particle& p : particles) {
      if (p.fixed == 1) {
        c[0] = 1, c[1] = 1, c[2] = 1;
      } else if (p.hovered == 1) {
        c[0] = 0.61f, c[1] = 0.131f, c[2] = 0.74f;
      } else {
        c[0] = 1, c[1] = 0, c[2] = 0;
      }
      c += 3;
    }
    glPointSize(4.5f);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(3, GL_FLOAT, 0, pointColours.data());
    glDrawArrays(GL_POINTS, 0, (GLsizei)n);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPointSize(1);
    glColor3f(1, 1, 1);
  }
}
