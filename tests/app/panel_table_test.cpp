// The panel's control table and its clamping, checked without a window.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "app/control_panel.h"
#include "platform/panel/panel.h"

namespace {

using panel::ControlKind;

// Parent of a row that sits directly on the panel rather than under another row.
const int kNone = -1;
// Filler for rows without limits; lo and hi are compared for spinners only.
const float kNoLimit = 0.0f;

// One expected row. The field is an address inside the ControlPanel under test, null for rows that
// hold no value, and def is a double so that it can carry both int and float defaults.
struct Want {
  ControlKind kind;
  const char* label;
  int parent;  // row
  const void* field;
  bool isFloat;
  double def;
  float lo, hi;
  int id;
};

// Turns the row's pointer to member into an address within cp, so that int and float fields can be
// compared in one way. Null when the row has neither.
const void* fieldOf(const ControlPanel& cp, const PanelControlRow& row) {
  if (row.intField) return &(cp.*row.intField);
  if (row.floatField) return &(cp.*row.floatField);
  return nullptr;
}

// The row must have a field: without an int one, the float member pointer is dereferenced
// unchecked. Callers test for a field first.
double valueOf(const ControlPanel& cp, const PanelControlRow& row) {
  if (row.intField) return cp.*row.intField;
  return cp.*row.floatField;
}

// Returns the first match, so it suits unique labels only; "Metaball Chain", for one, appears
// twice in the table.
const PanelControlRow& rowNamed(const std::string& label) {
  for (const PanelControlRow& r : panelControls())
    if (label == r.label) return r;
  // ADD_FAILURE records the failure but does not leave the function, so a reference must still be
  // returned. The static empty row outlives the call.
  ADD_FAILURE() << "no control " << label;
  static PanelControlRow none{};
  return none;
}

TEST(PanelTable, RowsInOrderWithLabelsFieldsDefaultsLimitsAndIds) {
  ControlPanel& cp = ControlPanel::instance();
  // The instance is shared with the other tests, which change its fields, so the defaults are set
  // again before they are read.
  cp.setDefaults();
  const ControlKind CB = ControlKind::Checkbox, PN = ControlKind::Panel, RG = ControlKind::RadioGroup,
                    RB = ControlKind::RadioButton, SP = ControlKind::Spinner, BT = ControlKind::Button;
  // Parents are row indexes counted from 0: 1 is the "Primitive" panel, 2 the unlabelled radio
  // group inside it, 13 "Freeform Drawing" and 14 its group. Inserting or removing a row shifts
  // the numbers after it, and the parents that refer to them must follow.
  const Want want[] = {
      {CB, "CreateMode", kNone, &cp.createMode, false, 0, kNoLimit, kNoLimit, -1},
      {PN, "Primitive", kNone, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RG, "", 1, &cp.primitiveType, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Particle", 2, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Particle Chain", 2, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Collision Chain", 2, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Metaball", 2, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Metaball Chain", 2, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {SP, "Spring K:", kNone, &cp.springK, true, 6.0, 0.0f, 25.0f, -1},
      {SP, "Spring B:", kNone, &cp.springB, true, 0.12, 0.0f, 5.0f, -1},
      {SP, "Particle Mass:", kNone, &cp.particleMass, true, 0.01, 0.0f, 5000.0f, -1},
      {SP, "Particle Radius:", kNone, &cp.particleRadius, true, 0.001, 0.001f, 1.0f, -1},
      {CB, "Particle Fixed", kNone, &cp.particleFixed, false, 0, kNoLimit, kNoLimit, -1},
      {PN, "Freeform Drawing", kNone, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RG, "", 13, &cp.freeformMode, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "No FreeForm", 14, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Single Particle", 14, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Single Chain", 14, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Box Chain", 14, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {RB, "Metaball Chain", 14, nullptr, false, 0, kNoLimit, kNoLimit, -1},
      {SP, "Spring Fineness:", 13, &cp.springFineness, false, 5, 2.0f, 25.0f, -1},
      {SP, "Box Size:", 13, &cp.boxSize, true, 0.1, 0.0001f, 3.0f, -1},
      {BT, "FLUSH!", kNone, nullptr, false, 0, kNoLimit, kNoLimit, 4},
      {SP, "Collision Restitution:", kNone, &cp.collisionRestitution, true, 0.9, 0.0001f, 10.0f, -1},
      {SP, "Gravity:", kNone, &cp.gravity, true, 0.0, -5.0f, 5.0f, 0},
      {SP, "Viscosity", kNone, &cp.viscosity, true, 0.0005, 0.0f, 5.0f, 1},
      {SP, "Metaball Threshold", kNone, &cp.metaballThreshold, true, 0.75, 0.0001f, 5.0f, -1},
      {SP, "Metaball Size", kNone, &cp.metaballSize, true, 0.01, 0.0001f, 1.0f, -1},
      {CB, "Metaball Fixed", kNone, &cp.metaballFixed, false, 0, kNoLimit, kNoLimit, -1},
      {CB, "Metaball Display", kNone, &cp.metaballDisplay, false, 1, kNoLimit, kNoLimit, -1},
      {CB, "Metaball Spring Display", kNone, &cp.metaballSpringDisplay, false, 1, kNoLimit, kNoLimit, -1},
      {CB, "Spring Muscle", kNone, &cp.springMuscle, false, 0, kNoLimit, kNoLimit, -1},
      {SP, "Phase", kNone, &cp.phase, true, 0.001, 0.0f, 25.0f, -1},
      {SP, "Amplitude", kNone, &cp.amplitude, true, 0.00002, 0.0f, 0.005f, -1},
      {SP, "Freq", kNone, &cp.freq, true, 0.01287, 0.0f, 1.0f, -1},
      {CB, "WireFrame", kNone, &cp.wireFrame, false, 0, kNoLimit, kNoLimit, 2},
  };
  const std::vector<PanelControlRow>& rows = panelControls();
  // Fatal on purpose: the loop below indexes want by the size of rows.
  ASSERT_EQ(rows.size(), sizeof(want) / sizeof(want[0]));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + want[i].label);
    const PanelControlRow& r = rows[i];
    const Want& w = want[i];
    EXPECT_EQ(r.kind, w.kind);
    EXPECT_STREQ(r.label, w.label);
    EXPECT_EQ(r.parent, w.parent);
    // Comparing addresses catches a row bound to the wrong member even when both members hold the
    // same value.
    EXPECT_EQ(fieldOf(cp, r), w.field);
    EXPECT_EQ(r.floatField != nullptr, w.isFloat);
    EXPECT_EQ(r.id, w.id);
    bool spinner = w.kind == ControlKind::Spinner;
    EXPECT_EQ(r.hasLimits, spinner);
    if (spinner) {
      EXPECT_EQ(r.lo, w.lo);
      EXPECT_EQ(r.hi, w.hi);
      EXPECT_GT(r.step, 0.0f);
    }
    if (w.field) {
      // A float default is rounded to float before it is widened, as the field itself was: 0.12 as
      // a double differs from 0.12f widened, and the exact comparison would fail.
      EXPECT_EQ(valueOf(cp, r), w.isFloat ? (double)(float)w.def : w.def);
      // A default outside its limits would jump at the first touch.
      if (spinner) {
        // Equality is allowed: "Particle Radius:" starts at 0.001, exactly its lower limit.
        EXPECT_GE(valueOf(cp, r), r.lo);
        EXPECT_LE(valueOf(cp, r), r.hi);
      }
    }
  }
  // The rows and defaults were all checked with no panel built.
  EXPECT_EQ(cp.glui, nullptr);
}

TEST(PanelTable, FreshDefaultsSelectFirstRadiosAndOnlyTheTwoDisplayChecks) {
  ControlPanel& cp = ControlPanel::instance();
  // The checkboxes expected to be off and both radio groups get values that are not their
  // defaults, so the test passes only if setDefaults() really writes them.
  cp.createMode = cp.metaballFixed = cp.particleFixed = cp.springMuscle = cp.wireFrame = 7;
  cp.primitiveType = cp.freeformMode = 3;
  cp.setDefaults();
  int checked = 0;
  // The kind is tested first because rows such as panels and buttons have no int field to
  // dereference.
  for (const PanelControlRow& r : panelControls())
    if (r.kind == ControlKind::Checkbox && cp.*r.intField) {
      EXPECT_TRUE(std::string(r.label) == "Metaball Display" || std::string(r.label) == "Metaball Spring Display")
          << r.label;
      ++checked;
    }
  // The check inside the loop would also pass with nothing ticked; the count requires both display
  // boxes to be on.
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(cp.primitiveType, 0);  // "Particle"
  EXPECT_EQ(cp.freeformMode, 0);   // "No FreeForm"
}

// Covers values above, below, on and between the limits, and both infinities. NaN compares false
// with everything, so it needs a case of its own: it must come out as the lower limit, 0.001 for
// "Particle Radius:".
TEST(PanelTable, SpinnersClampToTheirLimits) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    float in, out;
  } cases[] = {
      {"Spring K:", 30.0f, 25.0f},         {"Spring K:", 25.0f, 25.0f},       {"Spring K:", -0.5f, 0.0f},
      {"Spring K:", inf, 25.0f},           {"Gravity:", -6.0f, -5.0f},        {"Gravity:", 6.0f, 5.0f},
      {"Gravity:", -inf, -5.0f},           {"Gravity:", 0.5f, 0.5f},          {"Particle Radius:", 0.0f, 0.001f},
      {"Particle Radius:", -1.0f, 0.001f}, {"Particle Radius:", nan, 0.001f}, {"Particle Radius:", 0.5f, 0.5f},
      {"Amplitude", 0.01f, 0.005f},        {"Box Size:", 0.0f, 0.0001f},
  };
  for (const Case& c : cases) {
    const PanelControlRow& r = rowNamed(c.label);
    // Exact comparison is right here: the result is either the limit itself or the input
    // unchanged.
    EXPECT_EQ(panel::clampToLimits(c.in, r.lo, r.hi), c.out) << c.label << " " << c.in;
  }
  // The same for the int spinner with limits 2 to 25: 1 becomes 2, 26 becomes 25, 5 stays. INT_MIN
  // and INT_MAX cover the ends of the type.
  struct IntCase {
    int in, out;
  } fineness[] = {{1, 2}, {2, 2}, {0, 2}, {-100, 2}, {INT_MIN, 2}, {26, 25}, {INT_MAX, 25}, {5, 5}};
  const PanelControlRow& r = rowNamed("Spring Fineness:");
  // Confirms that this spinner is bound to an int field, which is why its float limits are
  // converted to int below; 2 and 25 convert exactly.
  ASSERT_NE(r.intField, nullptr);
  for (const IntCase& c : fineness) EXPECT_EQ(panel::clampToLimits(c.in, (int)r.lo, (int)r.hi), c.out) << c.in;
}

}  // namespace
