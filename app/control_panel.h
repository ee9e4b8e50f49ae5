#pragma once

#include <vector>

#include "platform/panel/panel.h"

// Ids of the controls that call onControl; the others carry None.
enum class ControlId : int { None = -1, Gravity = 0, Viscosity = 1, WireFrame = 2, Flush = 4 };
// Values of the "Primitive" radio group, primitiveType: what a click builds.
enum class PrimitiveType : int { Particle = 0, ParticleChain = 1, CollisionChain = 2, Metaball = 3, MetaballChain = 4 };
// Values of the "Freeform Drawing" radio group, freeformMode: what a drag lays.
enum class FreeformMode : int { None = 0, SingleParticle = 1, SingleChain = 2, BoxChain = 3, MetaballChain = 4 };

// User settings, each bound as the live variable of one panel control.
// Fields in record order; defaults are set by build().
struct ControlPanel {
  int createMode;
  float springK;
  float springB;
  float particleMass;
  float particleRadius;
  float collisionRestitution;
  float gravity;
  float viscosity;
  float metaballThreshold;
  float metaballSize;
  float phase;
  float amplitude;
  float freq;
  int metaballFixed;
  int particleFixed;
  int metaballDisplay;
  int metaballSpringDisplay;
  int springMuscle;
  int wireFrame;
  int freeformMode;
  int springFineness;
  float boxSize;
  int primitiveType;
  int mainWindow;
  panel::Panel* glui;

  static ControlPanel& instance();

  // Step 2 of build: every field to its default (no window is made).
  void setDefaults();
  void build(int window);
  void sync();
  void onControl(int id);
};

// The panel's controls as data, one row per control in the order they are
// added and laid out; build() makes the panel from it.
struct PanelControlRow {
  panel::ControlKind kind;
  const char* label;                // empty for radio groups
  int parent;                       // row of the enclosing panel or radio group; -1: top level
  int ControlPanel::*intField;      // live variable of int controls
  float ControlPanel::*floatField;  // live variable of float spinners
  bool hasLimits;                   // spinners: clamp to [lo, hi]
  float lo, hi;
  float step;  // spinners: the step of their - and + buttons
  int id;      // -1: no id and no callback
};

const std::vector<PanelControlRow>& panelControls();
