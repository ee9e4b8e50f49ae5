/*
 * Supplies the panel's default settings and carries out the controls that need more than a new
 * value in their bound field. Gravity and viscosity are copied into both systems, wireframe
 * changes OpenGL state, and a flush empties the scene. Controls without an id never reach
 * onControl; their fields are simply read where needed.
 */
#include "app/control_panel.h"

#include <GL/gl.h>

#include "app/editor_scene.h"
#include "app/world_shell.h"
#include "common/singleton.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

ControlPanel& ControlPanel::instance() { return singletonInstance<ControlPanel>(); }

// Leaves mainWindow alone, because build() stores it before calling this.
void ControlPanel::setDefaults() {
  createMode = 0;
  springK = 6.0f;
  springB = 0.12f;
  particleMass = 0.01f;
  particleRadius = 0.001f;
  collisionRestitution = 0.9f;
  gravity = 0.0f;
  viscosity = 0.0005f;
  metaballThreshold = 0.75f;
  metaballSize = 0.01f;
  phase = 0.001f;
  amplitude = 0.00002f;
  freq = 0.01287f;
  metaballFixed = 0;
  particleFixed = 0;
  metaballDisplay = 1;
  metaballSpringDisplay = 1;
  springMuscle = 0;
  wireFrame = 0;
  freeformMode = 0;
  springFineness = 5;
  boxSize = 0.1f;
  primitiveType = 0;
  glui = nullptr;
}

// Reads the new value from the field the control is bound to; id only says which one changed.
void ControlPanel::onControl(int id) {
  World& world = World::instance();
  switch ((ControlId)id) {
    case ControlId::Gravity:
      world.system(0).gravity = gravity;
      world.system(1).gravity = gravity;
      break;
    case ControlId::Viscosity:
      world.system(0).viscosity = viscosity;
      world.system(1).viscosity = viscosity;
      break;
    case ControlId::WireFrame:
      glPolygonMode(GL_FRONT_AND_BACK, wireFrame == 1 ? GL_LINE : GL_FILL);
      break;
    case ControlId::Flush:
      // One edit however large the scene: the history takes the content over.
      edit::history().beginFlush(edit::editorScene());
      // These clears must stay between beginFlush and endFlush to count as part of that edit.
      clearSystem(world.system(0));
      clearSystem(world.system(1));
      MetaballField::instance().clearElements();
      edit::history().endFlush(edit::editorScene());
      break;
    default:
      break;
  }
}
