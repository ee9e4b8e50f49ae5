// The panel window: placeholder until the panel layer lands.
#include "app/control_panel.h"

void ControlPanel::build(int window) {
  mainWindow = window;
  setDefaults();
}

void ControlPanel::sync() {}
