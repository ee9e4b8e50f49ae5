// The only OpenGL in the simulation: one frame of a system.
#include "sim/system_draw.h"

#include <GL/gl.h>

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

  // Colour and width are the same for every spring: set once, one batch.
  const uint32_t n = (uint32_t)particles.size();
  if (!springs.empty()) {
    glColor3f(0.65f, 0.65f, 0.65f);
    glLineWidth(2);
    glBegin(GL_LINES);
    for (const Spring& s : springs) {
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
      glVertex3f(particles[s.first].x, particles[s.first].y, 0);
      glVertex3f(particles[s.second].x, particles[s.second].y, 0);
    }
    glEnd();
  }

  if (!particles.empty()) {
    glPointSize(4.5f);
    glBegin(GL_POINTS);
    for (const Particle& p : particles) {
      if (p.fixed == 1)
        glColor3f(1, 1, 1);
      else if (p.hovered == 1)
        glColor3f(0.61f, 0.131f, 0.74f);
      else
        glColor3f(1, 0, 0);
      glVertex3f(p.x, p.y, 0);
    }
    glEnd();
    glPointSize(1);
    glColor3f(1, 1, 1);
  }
}
