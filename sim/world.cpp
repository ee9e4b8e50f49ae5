#include "sim/world.h"

#include "app/control_panel.h"
#include "common/singleton.h"
#include "metaball/metaball_field.h"

World::World() : systems(2) {}

World& World::instance() { return singletonInstance<World>(); }

void World::draw() {
  systems[0].advanceAndDraw();
  if (ControlPanel::instance().metaballDisplay == 1) {
    systems[1].advanceAndDraw();
    MetaballField::instance().draw();
  }
}
