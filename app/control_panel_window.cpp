// The panel window: the control table and the controls made from it.
#include <GL/freeglut.h>

#include "app/control_panel.h"

namespace {

using panel::ControlKind;
typedef ControlPanel CP;

// The functions below each fill one kind of table row. A checkbox is always at top level, and with
// the default id it changes its field without a callback.
PanelControlRow checkbox(const char* label, int CP::*field, ControlId id = ControlId::None) {
  return {ControlKind::Checkbox, label, -1, field, nullptr, false, 0.0f, 0.0f, 0.0f, (int)id};
}
PanelControlRow group(const char* label) {
  return {ControlKind::Panel, label, -1, nullptr, nullptr, false, 0.0f, 0.0f, 0.0f, -1};
}
// The group owns the field that holds the choice; its label is empty.
PanelControlRow radioGroup(int parent, int CP::*field) {
  return {ControlKind::RadioGroup, "", parent, field, nullptr, false, 0.0f, 0.0f, 0.0f, -1};
}
// A radio button has no field of its own and names its group's row as parent.
PanelControlRow radio(int group, const char* label) {
  return {ControlKind::RadioButton, label, group, nullptr, nullptr, false, 0.0f, 0.0f, 0.0f, -1};
}
// Setting floatField and leaving intField null is what makes addRow bind the spinner to a float.
PanelControlRow spinner(const char* label, float CP::*field, float lo, float hi, float step,
                        ControlId id = ControlId::None, int parent = -1) {
  return {ControlKind::Spinner, label, parent, nullptr, field, true, lo, hi, step, (int)id};
}
// The limits travel as floats, as in the other rows, but the bound field is an int and the step is
// a whole 1.
PanelControlRow intSpinner(const char* label, int CP::*field, float lo, float hi, int parent) {
  return {ControlKind::Spinner, label, parent, field, nullptr, true, lo, hi, 1.0f, -1};
}
// A button has no value to bind, so its id is all that onControl gets to act on.
PanelControlRow button(const char* label, ControlId id) {
  return {ControlKind::Button, label, -1, nullptr, nullptr, false, 0.0f, 0.0f, 0.0f, (int)id};
}

// Row numbers of the two framed panels and their radio groups.
const int kPrimitivePanel = 1, kPrimitiveGroup = 2;
// These are positions in the table of panelControls(), counted from 0: five radio buttons at 3 to
// 7 and five single controls at 8 to 12 put this panel at 13. Adding or removing a row above means
// changing them, or children attach to the wrong parent.
const int kFreeformPanel = 13, kFreeformGroup = 14;

// A plain function, so that it can be passed as the callback pointer; it leads back to the one
// ControlPanel.
void controlCallback(int id) { ControlPanel::instance().onControl(id); }

// Here parent is the handle of a control already added, not the row number stored in row.parent.
// The panel receives addresses of fields in cp, so cp has to live as long as the panel does.
int addRow(panel::Panel* p, const PanelControlRow& row, int parent, ControlPanel& cp) {
  // ControlId::None is -1 and gets no callback, while Gravity is 0 and must get one, hence >= 0.
  panel::ControlCallback cb = row.id >= 0 ? controlCallback : nullptr;
  int c = -1;
  switch (row.kind) {
    case ControlKind::Checkbox:
      c = panel::addCheckbox(p, parent, row.label, &(cp.*row.intField), row.id, cb);
      break;
    case ControlKind::Panel:
      c = panel::addPanel(p, parent, row.label);
      break;
    case ControlKind::RadioGroup:
      c = panel::addRadioGroup(p, parent, &(cp.*row.intField), row.id, cb);
      break;
    case ControlKind::RadioButton:
      c = panel::addRadioButton(p, parent, row.label);
      break;
    case ControlKind::Spinner:
      // The two calls differ only in the pointer type, which picks the int or float overload.
      if (row.intField)
        c = panel::addSpinner(p, parent, row.label, &(cp.*row.intField), row.id, cb);
      else
        c = panel::addSpinner(p, parent, row.label, &(cp.*row.floatField), row.id, cb);
      if (row.hasLimits) panel::setLimits(p, c, row.lo, row.hi);
      panel::setStep(p, c, row.step);
      break;
    case ControlKind::Button:
      c = panel::addButton(p, parent, row.label, row.id, cb);
      break;
  }
  return c;
}

}  // namespace

// The table is built on the first call and shared afterwards. A parent row must come before its
// children, and the radio rows follow the order of PrimitiveType and FreeformMode, so a button's
// place in its group equals the enum value: "Metaball" is the fourth, value 3.
const std::vector<PanelControlRow>& panelControls() {
  static const std::vector<PanelControlRow> rows = {
      checkbox("CreateMode", &CP::createMode),
      group("Primitive"),
      radioGroup(kPrimitivePanel, &CP::primitiveType),
      radio(kPrimitiveGroup, "Particle"),
      radio(kPrimitiveGroup, "Particle Chain"),
      radio(kPrimitiveGroup, "Collision Chain"),
      radio(kPrimitiveGroup, "Metaball"),
      radio(kPrimitiveGroup, "Metaball Chain"),
      spinner("Spring K:", &CP::springK, 0.0f, 25.0f, 0.1f),
      spinner("Spring B:", &CP::springB, 0.0f, 5.0f, 0.01f),
      spinner("Particle Mass:", &CP::particleMass, 0.0f, 5000.0f, 0.001f),
      spinner("Particle Radius:", &CP::particleRadius, 0.001f, 1.0f, 0.001f),
      checkbox("Particle Fixed", &CP::particleFixed),
      group("Freeform Drawing"),
      radioGroup(kFreeformPanel, &CP::freeformMode),
      radio(kFreeformGroup, "No FreeForm"),
      radio(kFreeformGroup, "Single Particle"),
      radio(kFreeformGroup, "Single Chain"),
      radio(kFreeformGroup, "Box Chain"),
      radio(kFreeformGroup, "Metaball Chain"),
      intSpinner("Spring Fineness:", &CP::springFineness, 2.0f, 25.0f, kFreeformPanel),
      spinner("Box Size:", &CP::boxSize, 0.0001f, 3.0f, 0.01f, ControlId::None, kFreeformPanel),
      button("FLUSH!", ControlId::Flush),
      spinner("Collision Restitution:", &CP::collisionRestitution, 0.0001f, 10.0f, 0.05f),
      spinner("Gravity:", &CP::gravity, -5.0f, 5.0f, 0.1f, ControlId::Gravity),
      spinner("Viscosity", &CP::viscosity, 0.0f, 5.0f, 0.0001f, ControlId::Viscosity),
      spinner("Metaball Threshold", &CP::metaballThreshold, 0.0001f, 5.0f, 0.05f),
      spinner("Metaball Size", &CP::metaballSize, 0.0001f, 1.0f, 0.001f),
      checkbox("Metaball Fixed", &CP::metaballFixed),
      checkbox("Metaball Display", &CP::metaballDisplay),
      checkbox("Metaball Spring Display", &CP::metaballSpringDisplay),
      checkbox("Spring Muscle", &CP::springMuscle),
      spinner("Phase", &CP::phase, 0.0f, 25.0f, 0.1f),
      spinner("Amplitude", &CP::amplitude, 0.0f, 0.005f, 0.00001f),
      spinner("Freq", &CP::freq, 0.0f, 1.0f, 0.001f),
      // Added after the main window is named, below "Freq".
      checkbox("WireFrame", &CP::wireFrame, ControlId::WireFrame),
  };
  return rows;
}

void ControlPanel::build(int window) {
  mainWindow = window;
  // Has to run before createPanel, since it sets glui to null, and before the rows are added, so
  // the controls are bound to fields that already have values.
  setDefaults();
  // Right of the 800 x 800 main window, tall enough for every control.
  glui = panel::createPanel("Kelvane Panel", 810, 0, 380, 800);
  const std::vector<PanelControlRow>& rows = panelControls();
  // Translates row numbers into the handles the panel gives out. "Box Size:" at row 21 names row
  // 13 as parent, and handles[13] is filled by the time it is added.
  std::vector<int> handles(rows.size(), -1);
  for (size_t r = 0; r < rows.size(); ++r) {
    // True just before the last row, "WireFrame", is added.
    if (r + 1 == rows.size()) {
      panel::setMainWindow(glui, mainWindow);
      // main registers the idle function with GLUT itself; the panel needs no
      // idle hook of its own.
    }
    const PanelControlRow& row = rows[r];
    handles[r] = addRow(glui, row, row.parent < 0 ? -1 : handles[row.parent], *this);
  }
  // What follows (the title texture) belongs to the main window's context.
  if (glutGetWindow() != mainWindow) glutSetWindow(mainWindow);
}

// Runs at the start of each idle call or timer tick. Restoring the main window matters because the
// glutPostRedisplay that follows acts on the current window.
void ControlPanel::sync() {
  panel::syncLive(glui);
  if (glutGetWindow() != mainWindow) glutSetWindow(mainWindow);
}
