// The title picture: a raw RGB file turned into a texture on one quad that
// fills the default view, shown until the first left release.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/safe_file.h"
#include "title/title_image.h"

bool TitleImage::loadRaw(const char* path, int width, int height, int channels) {
  // Regular files only, opened without blocking: a FIFO would hold the
  // start-up, and a directory or a device is no picture.
  safefile::OpenStatus status;
  std::string reason;
  uint64_t fileSize = 0;
  int fd = safefile::openRegular(path, UINT64_MAX, status, reason, fileSize);
  if (fd < 0) {
    if (status == safefile::OpenStatus::notRegular) printf("%s: %s\n", path, reason.c_str());
    printf("Texture file not found: %s...Quitting.", path);
    fflush(stdout);  // no line end: make sure it is out before the exit
    return false;
  }
  size_t size = (size_t)width * (size_t)height * (size_t)channels;
  free(pixels);  // a second load replaces the first
  // Zero-filled, so a short file shows black where its bytes run out; a
  // longer file is read only up to size.
  pixels = (unsigned char*)calloc(size, 1);
  if (pixels) (void)safefile::readUpTo(fd, pixels, size);  // a short read leaves the zeros in place
  close(fd);
  return true;
}

bool TitleImage::createTexture(int width, int height, int channels) {
  glGenTextures(1, &textureId);
  glBindTexture(GL_TEXTURE_2D, textureId);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

  GLint internalFormat;
  GLenum format;
  switch (channels) {
    case 1:
      internalFormat = 1;
      format = GL_LUMINANCE;
      break;
    case 3:
      internalFormat = 3;
      format = GL_RGB;
      break;
    case 4:
      internalFormat = 4;
      format = GL_RGBA;
      break;
    default:
      printf("Invalid Number of Channels\n");
      free(pixels);
      pixels = nullptr;
      return false;
  }

  // Rows are packed tightly; OpenGL's default 4-byte row alignment would read
  // past the buffer for widths whose rows are not a multiple of 4 bytes.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);

  free(pixels);
  pixels = nullptr;
  return true;
}

GLuint buildTitle(TitleImage& titleImage) {
  if (!titleImage.loadRaw("./image_data/title.raw", 1024, 1024, 3)) exit(1);
  titleImage.createTexture(1024, 1024, 3);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);

  // Counter-clockwise as seen from the camera, so culling keeps it; the
  // file's first row lands at t = 0, the bottom edge.
  const GLuint titleList = glGenLists(1);
  glNewList(titleList, GL_COMPILE);
  glBegin(GL_QUADS);
  glNormal3f(0.0f, 0.0f, 1.0f);
  glTexCoord2f(0.0f, 0.0f);
  glVertex3f(-1.0f, -1.0f, 0.0f);
  glTexCoord2f(1.0f, 0.0f);
  glVertex3f(1.0f, -1.0f, 0.0f);
  glTexCoord2f(1.0f, 1.0f);
  glVertex3f(1.0f, 1.0f, 0.0f);
  glTexCoord2f(0.0f, 1.0f);
  glVertex3f(-1.0f, 1.0f, 0.0f);
  glEnd();
  glEndList();
  return titleList;
}

void drawTitle(const TitleImage& titleImage, GLuint titleList) {
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glPushMatrix();
  glBindTexture(GL_TEXTURE_2D, titleImage.textureId);
  glCallList(titleList);
  glPopMatrix();
  glEnable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
}
