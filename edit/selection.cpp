// Hover, selection for dragging, the fixed toggle and the arcball input.
#include <cstring>

#include "app/arcball.h"
#include "app/control_panel.h"
#include "app/editor_scene.h"
#include "app/input_handler.h"
#include "edit/mouse_editing.h"
#include "sim/world.h"

// Selects the first unfixed particle within r * r + margin of (x, y), in
// index order; particles tested before it lose their selection, fixed ones
// keep their flags.
static void selectInSystem(SpringSystem& s, float x, float y, float margin) {
  for (Particle& p : s.particles) {
    float dx = x - p.x, dy = y - p.y;
    if (dx * dx + dy * dy < p.radius * p.radius + margin) {
      if (p.fixed != 0) continue;
      p.selected = 1;
      return;
    }
    p.selected = 0;
  }
}

namespace edit {

void selectForDrag(const InputHandler& input) {
  World& world = World::instance();
  selectInSystem(world.system(0), input.mouseX, input.mouseY, 0.005f);
  // Metaballs are only grabbed while they are shown.
  if (ControlPanel::instance().metaballDisplay != 0) selectInSystem(world.system(1), input.mouseX, input.mouseY, 0.02f);
}

void clearSelection() {
  World& world = World::instance();
  for (int i = 0; i < 2; ++i)
    for (Particle& p : world.system(i).particles) p.selected = 0;
}

void toggleFixed(InputHandler& input) {
  SpringSystem& s = World::instance().system(0);
  int hit = -1;
  if (s.pickParticle(input.mouseX, input.mouseY, hit)) {
    int before = s.particles[hit].fixed;
    s.particles[hit].fixed = before == 0 ? 1 : 0;
    edit::history().recordFixedToggle(edit::editorScene(), hit, before, s.particles[hit].fixed);
  }
  input.chainActive = 0;
}

void startArcballDrag(InputHandler& input, int x, int y) {
  ArcBall& ball = ArcBall::instance();
  input.middleHeld = true;
  ball.mousePoint[0] = (float)x;
  ball.mousePoint[1] = (float)y;
  ball.clicked = true;
  ball.click(ball.mousePoint);
  memcpy(ball.lastRotation, ball.thisRotation, sizeof ball.lastRotation);
}

void continueArcballDrag(int x, int y) {
  ArcBall& ball = ArcBall::instance();
  ball.mousePoint[0] = (float)x;
  ball.mousePoint[1] = (float)y;
  ball.dragging = true;
  float q[4];
  ball.drag(ball.mousePoint, q);
  ArcBall::matrixFromQuaternion(q, ball.thisRotation);
  ball.accumulateRotation();
  ArcBall::setRotationKeepScale(ball.transform, ball.thisRotation);
}

void endArcballDrag(InputHandler& input) {
  ArcBall& ball = ArcBall::instance();
  input.middleHeld = false;
  ball.clicked = false;
  ball.dragging = false;
}

}  // namespace edit

void InputHandler::onPassiveMotion(int x, int y) {
  edit::mapWindowToWorld(*this, x, y);
  ArcBall& ball = ArcBall::instance();
  ball.mousePoint[0] = (float)x;
  ball.mousePoint[1] = (float)y;
  // Only the hover side effect of the pick is wanted.
  World& world = World::instance();
  int hit = -1;
  world.system(0).pickParticle(mouseX, mouseY, hit);
  world.system(1).pickParticle(mouseX, mouseY, hit);
}
