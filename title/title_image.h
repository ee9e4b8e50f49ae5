#pragma once

#include <GL/gl.h>

struct TitleImage {
  unsigned char* pixels = nullptr;
  GLuint textureId = 0;

  bool loadRaw(const char* path, int width, int height, int channels);
  bool createTexture(int width, int height, int channels);
};
