#pragma once

#include <GL/gl.h>

struct TitleImage {
  unsigned char* pixels = nullptr;
  GLuint textureId = 0;

  bool loadRaw(const char* path, int width, int height, int channels);
  bool createTexture(int width, int height, int channels);
};

// Loads ./image_data/title.raw into image (ending the program with status 1
// when it is missing) and returns the display list of the textured quad.
GLuint buildTitle(TitleImage& image);
// The title quad, unlit and textured; lighting is on again afterwards.
void drawTitle(const TitleImage& image, GLuint titleList);
