#pragma once
// The editor's own scene for the edit history: the World's two systems, the
// metaball elements and the input record's remembered indices.
#include "app/input_handler.h"
#include "history/edit_history.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

namespace edit {

// withField false leaves the metaball field alone (and unmade, if it is not
// made yet) for an edit that cannot touch it.
inline EditorScene editorScene(bool withField = true) {
  World& world = World::instance();
  InputHandler& in = InputHandler::instance();
  return EditorScene{{&world.system(0), &world.system(1)},
                     withField ? &MetaballField::instance().elements : nullptr,
                     &in.chainActive,
                     &in.lastClickX,
                     &in.lastClickY,
                     &in.lastParticle,
                     &in.chainTail,
                     &in.lastMetaball,
                     &in.metaballChainTail,
                     &in.strokeStart};
}

inline EditHistory& history() { return EditHistory::instance(); }

}  // namespace edit
