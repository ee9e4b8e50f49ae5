#pragma once

#include <GL/gl.h>

#include "title/title_image.h"

struct AppState {
  int windowWidth = 0;
  int windowHeight = 0;
  GLuint titleList = 0;
  TitleImage titleImage;
  float currentTime = 0.0f;

  static AppState& instance();

  bool initialise(int window, int width, int height);
  void setUpGlState();  // part of initialise: GL state, lights, lighting on
  void display();
  void idle();

  // Title screen (title/).
  void buildTitle();
  void drawTitle();
};
