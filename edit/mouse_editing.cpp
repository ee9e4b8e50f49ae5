// Mouse editing: window-to-world mapping, button dispatch, creation by
// clicking and freeform strokes drawn with the left button held.
#include "edit/mouse_editing.h"

#include <cmath>
#include <cstdio>

#include "app/camera.h"
#include "app/control_panel.h"
#include "app/editor_scene.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

namespace edit {

void mapWindowToWorld(InputHandler& input, int x, int y) {
  const Camera& camera = Camera::instance();
  // In float from the start: pixel positions far outside the window (a held
  // button reports them) must not overflow int arithmetic.
  float w = (float)camera.width, h = (float)camera.height;
  input.mouseY = 2.0f * (h - (float)y - 1.0f) / h - 1.0f;
  input.mouseX = (2.0f * (float)x / w - 1.0f) * camera.aspect;
}

}  // namespace edit

static float distanceBetween(const SpringSystem& s, int a, int b) {
  float dx = s.particles[a].x - s.particles[b].x;
  float dy = s.particles[a].y - s.particles[b].y;
  return std::sqrt(dx * dx + dy * dy);
}

static bool validIndex(const SpringSystem& s, int i) { return i >= 0 && i < s.particleCount(); }

static int addAndIndex(SpringSystem& s, float x, float y, int fixed) {
  addParticleFromPanel(s, x, y, fixed, 1);
  return s.particleCount() - 1;
}

static void addMetaballElement(float x, float y, int particleIndex) {
  const ControlPanel& panel = ControlPanel::instance();
  MetaballField::instance().addElement(x, y, panel.metaballSize, panel.metaballFixed, particleIndex);
  fflush(stdout);
}

// Particle Chain and Collision Chain, in system 0. A chain that is open while
// its tail names no particle (after FLUSH, or opened in the metaball chain
// mode) starts afresh here rather than linking to nothing.
static void clickPlainChain(InputHandler& in, float X, float Y, bool collision) {
  SpringSystem& s = World::instance().system(0);
  int fixed = ControlPanel::instance().particleFixed;
  int hit = -1;
  if (in.chainActive == 0 || !validIndex(s, in.chainTail)) {
    in.chainActive = 1;
    if (s.pickParticle(X, Y, hit)) {
      in.chainTail = hit;
    } else {
      in.lastParticle = addAndIndex(s, X, Y, fixed);
      in.chainTail = in.lastParticle;
    }
  } else {
    int previous = in.chainTail;
    int end;
    if (s.pickParticle(X, Y, hit)) {
      end = hit;
    } else {
      end = addAndIndex(s, X, Y, fixed);
      in.lastParticle = end;
    }
    addSpringFromPanel(s, previous, end, distanceBetween(s, previous, end));
    if (collision) s.addCollisionSegment(previous, end);
    in.chainTail = end;
  }
  in.lastClickX = X;
  in.lastClickY = Y;
}

// Metaball Chain, in system 1; same rule for a tail that names no particle.
static void clickMetaballChain(InputHandler& in, float X, float Y) {
  SpringSystem& s = World::instance().system(1);
  int fixed = ControlPanel::instance().metaballFixed;
  int hit = -1;
  if (in.chainActive == 0 || !validIndex(s, in.metaballChainTail)) {
    in.chainActive = 1;
    if (s.pickParticle(X, Y, hit)) {
      in.metaballChainTail = hit;
    } else {
      in.lastMetaball = addAndIndex(s, X, Y, fixed);
      in.metaballChainTail = in.lastMetaball;
      addMetaballElement(X, Y, in.lastMetaball);
    }
  } else {
    int previous = in.metaballChainTail;
    if (s.pickParticle(X, Y, hit)) {
      addSpringFromPanel(s, previous, hit, distanceBetween(s, previous, hit));
      in.metaballChainTail = hit;
    } else {
      in.lastMetaball = addAndIndex(s, X, Y, fixed);
      addSpringFromPanel(s, previous, in.lastMetaball, distanceBetween(s, previous, in.lastMetaball));
      in.metaballChainTail = in.lastMetaball;
      addMetaballElement(X, Y, in.lastMetaball);
    }
  }
  in.lastClickX = X;
  in.lastClickY = Y;
}

static void createByPrimitive(InputHandler& in) {
  const ControlPanel& panel = ControlPanel::instance();
  World& world = World::instance();
  float X = in.mouseX, Y = in.mouseY;
  int hit = -1;
  switch ((PrimitiveType)panel.primitiveType) {
    case PrimitiveType::Particle:
      if (world.system(0).pickParticle(X, Y, hit)) {
        printf("Cannot create on top of existing particle\n");
        fflush(stdout);
      } else {
        in.lastParticle = addAndIndex(world.system(0), X, Y, panel.particleFixed);
      }
      break;
    case PrimitiveType::ParticleChain:
      clickPlainChain(in, X, Y, false);
      break;
    case PrimitiveType::CollisionChain:
      clickPlainChain(in, X, Y, true);
      break;
    case PrimitiveType::Metaball:
      // No pick: metaballs may be stacked on each other.
      in.lastMetaball = addAndIndex(world.system(1), X, Y, panel.metaballFixed);
      addMetaballElement(X, Y, in.lastMetaball);
      printf("%d\n", in.lastMetaball);
      fflush(stdout);
      break;
    case PrimitiveType::MetaballChain:
      clickMetaballChain(in, X, Y);
      break;
    default:
      break;
  }
}

// One rung of a braced ladder along the stroke. Returns false, laying
// nothing, when the stroke step has no direction (the same position twice):
// the rung then waits for the next event that moves.
static bool layBoxRung(InputHandler& in, SpringSystem& s, float boxSize, float dX, float dY) {
  float length = std::sqrt(dX * dX + dY * dY);
  if (!(length > 0.0f)) return false;
  float vx = dY / length, vy = -dX / length;
  if (!std::isfinite(vx) || !std::isfinite(vy)) return false;
  float ox = boxSize * vx, oy = boxSize * vy;
  int n = s.particleCount();
  // The previous rung must exist to be braced to (a FLUSH mid-stroke empties it).
  if (in.strokeStart || n < 2) {
    int a = addAndIndex(s, in.prevMouseX - ox, in.prevMouseY - oy, 0);
    int b = addAndIndex(s, in.mouseX + ox, in.mouseY + oy, 0);
    addSpringFromPanel(s, b, a, distanceBetween(s, b, a));
    in.lastParticle = b;
    in.strokeStart = false;
    return true;
  }
  int p1 = n - 1, p2 = n - 2;
  int b = addAndIndex(s, in.mouseX + ox, in.mouseY + oy, 0);
  int c = addAndIndex(s, in.mouseX - ox, in.mouseY - oy, 0);
  addSpringFromPanel(s, c, b, distanceBetween(s, c, b));
  addSpringFromPanel(s, p1, b, distanceBetween(s, p1, b));
  addSpringFromPanel(s, p2, c, distanceBetween(s, p2, c));
  addSpringFromPanel(s, p1, c, distanceBetween(s, p1, c));
  addSpringFromPanel(s, p2, b, distanceBetween(s, p2, b));
  in.lastParticle = c;
  return true;
}

// Lays one freeform point; returns false when nothing was laid.
static bool layFreeformPoint(InputHandler& in, const ControlPanel& panel, float dX, float dY) {
  World& world = World::instance();
  float px = in.mouseX, py = in.mouseY;
  switch ((FreeformMode)panel.freeformMode) {
    case FreeformMode::SingleParticle:
      in.lastParticle = addAndIndex(world.system(0), px, py, 0);
      return true;
    case FreeformMode::SingleChain: {
      SpringSystem& s = world.system(0);
      int last = s.particleCount() - 1;
      in.lastParticle = addAndIndex(s, px, py, 0);
      // A stroke links to the particle laid before, which a FLUSH may have removed.
      if (!in.strokeStart && last >= 0)
        addSpringFromPanel(s, last, in.lastParticle, distanceBetween(s, last, in.lastParticle));
      in.strokeStart = false;
      return true;
    }
    case FreeformMode::BoxChain:
      return layBoxRung(in, world.system(0), panel.boxSize, dX, dY);
    case FreeformMode::MetaballChain: {
      SpringSystem& s = world.system(1);
      int last = s.particleCount() - 1;
      in.lastMetaball = addAndIndex(s, px, py, 0);
      if (!in.strokeStart && last >= 0)
        addSpringFromPanel(s, last, in.lastMetaball, distanceBetween(s, last, in.lastMetaball));
      in.strokeStart = false;
      // The element carries the panel's fixed setting, the particle does not.
      addMetaballElement(px, py, in.lastMetaball);
      return true;
    }
    default:
      return true;
  }
}

void InputHandler::onMouseButton(int button, int state, int x, int y) {
  edit::mapWindowToWorld(*this, x, y);
  prevMouseX = mouseX;
  prevMouseY = mouseY;
  const ControlPanel& panel = ControlPanel::instance();
  const int kLeft = 0, kMiddle = 1, kRight = 2, kDown = 0, kUp = 1;
  if (button == kLeft && state == kDown) {
    leftHeld = true;
    edit::history().startGesture(edit::editorScene());  // what the press and its drag make is one edit
    if (panel.createMode != 0)
      createByPrimitive(*this);
    else
      edit::selectForDrag(*this);
  } else if (button == kLeft && state == kUp) {
    edit::history().endGesture(edit::editorScene());
    // The first release also dismisses the title. It creates nothing, and like
    // every release it ends the left hold: no later drag of another button
    // lays or pulls anything.
    titleShown = 0;
    strokeStart = true;
    leftHeld = false;
    if (panel.createMode == 0) edit::clearSelection();
  } else if (button == kMiddle && state == kDown) {
    edit::startArcballDrag(*this, x, y);
  } else if (button == kMiddle && state == kUp) {
    edit::endArcballDrag(*this);
  } else if (button == kRight && state == kDown) {
    edit::toggleFixed(*this);
  }
}

void InputHandler::onMouseMotion(int x, int y) {
  edit::mapWindowToWorld(*this, x, y);
  float dX = mouseX - prevMouseX, dY = mouseY - prevMouseY;
  const ControlPanel& panel = ControlPanel::instance();
  // Freeform strokes do not depend on create mode; the count carries over
  // from one stroke to the next.
  if (leftHeld && (FreeformMode)panel.freeformMode != FreeformMode::None) {
    motionCount += 1;
    if (motionCount > panel.springFineness) {
      edit::history().continueGesture(edit::editorScene());
      if (layFreeformPoint(*this, panel, dX, dY)) motionCount = 0;
    }
  }
  prevMouseX = mouseX;
  prevMouseY = mouseY;
  if (middleHeld) edit::continueArcballDrag(x, y);
}
