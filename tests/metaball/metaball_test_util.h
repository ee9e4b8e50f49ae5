#pragma once

#include <vector>

#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

struct SurfaceVertex {
  float n[3], p[3];
};

// Fresh singletons: panel defaults, empty world, new field.
inline void resetMetaballWorld() {
  ControlPanel::instance().setDefaults();
  World::instance() = worldWithPanelPhysics();
  InputHandler::instance() = InputHandler();
  MetaballField::instance() = fieldWithPanelThreshold();
}

// A metaball as the mouse makes one: particle in system 1, then its element.
inline int addMetaball(float x, float y, float size) {
  SpringSystem& balls = World::instance().system(1);
  addParticleFromPanel(balls, x, y, 0, 1);
  const int index = balls.particleCount() - 1;
  MetaballField::instance().addElement(x, y, size, 0, index);
  return index;
}

inline std::vector<SurfaceVertex> polygoniseToList(MetaballField& field, float threshold) {
  std::vector<SurfaceVertex> out;
  field.polygonise(threshold, [&](float nx, float ny, float nz, float x, float y, float z) {
    out.push_back(SurfaceVertex{{nx, ny, nz}, {x, y, z}});
  });
  return out;
}
