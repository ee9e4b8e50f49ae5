#pragma once

// Pieces of the mouse handling shared between mouse_editing.cpp (mapping,
// dispatch, creation, freeform strokes) and selection.cpp (hover, selection,
// fixed toggle, arcball input).
struct InputHandler;

namespace edit {

// Window pixel (origin top-left, y down) to world coordinates in mouseX, mouseY.
void mapWindowToWorld(InputHandler& input, int x, int y);

// Left press with create mode off: select the first unfixed particle in reach.
void selectForDrag(const InputHandler& input);
// Left release with create mode off: nothing stays selected in either system.
void clearSelection();
// Right press: toggle the fixed flag of the particle under the mouse and close
// any open chain.
void toggleFixed(InputHandler& input);

void startArcballDrag(InputHandler& input, int x, int y);
void continueArcballDrag(int x, int y);
void endArcballDrag(InputHandler& input);

}  // namespace edit
