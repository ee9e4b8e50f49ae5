#pragma once

#include <GL/gl.h>

#include "title/title_image.h"

struct AppState {
  int windowWidth = 0;
  int windowHeight = 0;
  GLuint titleList = 0;
  TitleImage titleImage;
  float currentTime = 0.0f;

  // Frame pacing. By default a timer draws at most kFramesPerSecond frames,
  // and none while the scene is still and nothing has changed; with uncapped
  // set (--uncapped) the idle callback asks for a frame whenever GLUT is idle.
  static constexpr double kFramesPerSecond = 60.0;
  bool uncapped = false;
  bool frameDue = false;     // the timer has asked for a frame not yet drawn
  bool sceneChanged = true;  // input or a redisplay request since the last frame
  double nextFrameMs = 0.0;  // when the timer ticks next

  static AppState& instance();

  bool initialise(int window, int width, int height);
  void setUpGlState();  // part of initialise: GL state, lights, lighting on
  void display();
  void displayWhenDue();  // the display callback: display() at the pace set below
  void idle();
  // Capped mode: starts the pacing timer. Each tick does what idle() does,
  // but asks for a frame only when sceneChanged is set or the scene moves.
  void startFrameTimer();
  void frameTick();
  // Nothing in the scene changes from one frame to the next on its own: the
  // title, or empty systems with no surface, no spectrum and no open chain.
  bool sceneIsStill() const;

  // Title screen (title/).
  void buildTitle();
  void drawTitle();
};
