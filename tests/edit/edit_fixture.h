/*
 * Puts the process-wide editor singletons into a known state before each test and gives tests
 * short ways to drive and inspect them. Gestures go through the input handler's own callbacks, so
 * a test exercises the same path as real mouse events, and then reads the result from the world,
 * the field or the panel. State lives in the singletons, not in the fixture, so the helpers are
 * static and free functions can call them too.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "app/arcball.h"
#include "app/camera.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

// Fresh singletons in an 800 x 800 window, past the title screen.
struct EditTest : ::testing::Test {
  void SetUp() override {
    ControlPanel::instance().setDefaults();
    World::instance() = worldWithPanelPhysics();
    MetaballField::instance() = fieldWithPanelThreshold();
    InputHandler::instance() = InputHandler();
    input().titleShown = 0;
    resize(800, 800);
    // The bounds come after the assignment, which would otherwise overwrite them.
    ArcBall::instance() = ArcBall();
    ArcBall::instance().setBounds(800.0f, 800.0f);
  }

  static void resize(int w, int h) {
    Camera& c = Camera::instance();
    c.width = w;
    c.height = h;
    c.aspect = (float)w / (float)h;
  }

  static InputHandler& input() { return InputHandler::instance(); }
  static ControlPanel& panel() { return ControlPanel::instance(); }
  static SpringSystem& sys(int i) { return World::instance().system(i); }
  static MetaballField& field() { return MetaballField::instance(); }

  static void press(int x, int y, int button = 0) { input().onMouseButton(button, 0, x, y); }
  static void release(int x, int y, int button = 0) { input().onMouseButton(button, 1, x, y); }
  static void click(int x, int y, int button = 0) {
    press(x, y, button);
    release(x, y, button);
  }
  static void motion(int x, int y) { input().onMouseMotion(x, y); }
  static void hover(int x, int y) { input().onPassiveMotion(x, y); }

  // World position of a pixel in the 800 x 800 window.
  static float wx(int px) { return 2.0f * (float)px / 800.0f - 1.0f; }
  // Window y grows downwards, world y upwards: pixel 799 maps to -1 and pixel 0 to 0.9975.
  static float wy(int py) { return 2.0f * (800.0f - (float)py - 1.0f) / 800.0f - 1.0f; }

  static float dist(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }
  static float particleDist(const SpringSystem& s, int a, int b) {
    return dist(s.particles[a].x, s.particles[a].y, s.particles[b].x, s.particles[b].y);
  }
};
