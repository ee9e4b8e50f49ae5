// Placeholder until mouse editing lands.
#include "app/input_handler.h"

void InputHandler::onMouseButton(int button, int state, int, int) {
  if (button == 0 && state == 1 && titleShown) titleShown = 0;
}
void InputHandler::onMouseMotion(int, int) {}
void InputHandler::onPassiveMotion(int, int) {}
