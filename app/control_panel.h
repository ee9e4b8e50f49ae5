#pragma once

namespace panel {
struct Panel;
}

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
