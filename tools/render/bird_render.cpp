/*
 * Draws a row of triangle models into one memory buffer with OSMesa and legacy OpenGL, then
 * shrinks it and saves it as a PNG. The view is fitted once, to the first tile, and reused, so
 * models of one shape stay comparable in size. Vertices are rotated on the CPU by the same
 * function that measures the bounds, which keeps fit and drawing in step. Each tile gets a lit 3D
 * pass and then a flat label pass, and the second must undo state that the next tile relies on.
 */
#include "tools/render/bird_render.h"

#include <GL/gl.h>
#include <GL/osmesa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_easy_font.h>
#include <stb/stb_image_write.h>

namespace {

// Rendered this many times larger, then box-filtered down: cheap anti-aliasing.
const int kSupersample = 3;

struct Colour {
  float r, g, b;
};

// Matches the name exactly, including case; other names get a neutral grey.
Colour groupColour(const std::string& name) {
  if (name == "body") return {0.80f, 0.45f, 0.20f};
  if (name == "wings") return {0.45f, 0.28f, 0.16f};
  if (name == "tail") return {0.38f, 0.24f, 0.14f};
  if (name == "beak") return {0.98f, 0.76f, 0.12f};
  if (name == "eyes") return {0.06f, 0.06f, 0.08f};
  if (name == "legs") return {0.55f, 0.45f, 0.38f};
  return {0.7f, 0.7f, 0.7f};
}

// The view: a quarter turn away from the side so head and breast show.
void viewRotate(const float in[3], float out[3]) {
  // Yaw about the y axis comes first, then pitch about x using the yawed z. The point (1, 0, 0)
  // ends near (0.85, -0.11, 0.52), so the +x end swings towards the viewer, who looks down -z.
  const float yaw = -32.0f * 3.14159265f / 180.0f, pitch = 12.0f * 3.14159265f / 180.0f;
  float x = in[0] * std::cos(yaw) + in[2] * std::sin(yaw);
  float z = -in[0] * std::sin(yaw) + in[2] * std::cos(yaw);
  float y = in[1] * std::cos(pitch) - z * std::sin(pitch);
  out[2] = in[1] * std::sin(pitch) + z * std::cos(pitch);
  out[0] = x;
  out[1] = y;
}

// Centres the text on x, with y as its top edge, because the negative y scale makes the glyphs run
// downwards from there. The result depends on the current projection and on lighting being off.
void drawLabel(const std::string& text, float x, float y, float scale) {
  static char buffer[60000];
  int quads = stb_easy_font_print(0, 0, const_cast<char*>(text.c_str()), nullptr, buffer, sizeof(buffer));
  int width = stb_easy_font_width(const_cast<char*>(text.c_str()));
  glPushMatrix();
  glTranslatef(x - 0.5f * width * scale, y, 0);
  glScalef(scale, -scale, 1);  // easy_font's y grows downwards
  glColor3f(0.15f, 0.15f, 0.18f);
  glEnableClientState(GL_VERTEX_ARRAY);
  // Each vertex takes 16 bytes: three floats and a packed colour. Only x and y are read, and the
  // stride skips the rest.
  glVertexPointer(2, GL_FLOAT, 16, buffer);
  glDrawArrays(GL_QUADS, 0, quads * 4);
  glDisableClientState(GL_VERTEX_ARRAY);
  glPopMatrix();
}

}  // namespace

bool renderTilesToPng(const std::vector<RenderTile>& tiles, int tileWidth, int tileHeight, const std::string& path) {
  if (tiles.empty()) return false;
  const int tw = tileWidth * kSupersample, th = tileHeight * kSupersample;
  const int width = tw * static_cast<int>(tiles.size()), height = th;
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
  if (!context) {
    std::fprintf(stderr, "render: cannot create an OSMesa context\n");
    return false;
  }
  // OSMesa renders straight into this vector, so it must stay alive and unresized while the
  // context draws.
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 4);
  if (!OSMesaMakeCurrent(context, pixels.data(), GL_UNSIGNED_BYTE, width, height)) {
    std::fprintf(stderr, "render: cannot bind the OSMesa buffer (%d x %d)\n", width, height);
    OSMesaDestroyContext(context);
    return false;
  }

  // One view for every tile, fitted to the first model's rotated bounds.
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (const RenderGroup& g : tiles[0].groups) {
    for (size_t i = 0; i + 2 < g.triangles.size(); i += 3) {
      float r[3];
      viewRotate(&g.triangles[i], r);
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], r[k]), hi[k] = std::max(hi[k], r[k]);
    }
  }
  float cx = 0.5f * (lo[0] + hi[0]), cy = 0.5f * (lo[1] + hi[1]);
  float labelSpace = 0.16f;  // share of the tile height kept for the label
  // Half the visible width, leaving 4% margin at either side of the tighter dimension. With 400 x
  // 330 tiles, a model 2 wide and 1 tall compares 2 with 1.44, so the width decides: half is 1.08
  // and halfH 0.89.
  float half = 0.54f * std::max(hi[0] - lo[0], (hi[1] - lo[1]) * tw / (th * (1 - labelSpace)));
  float halfH = half * th / tw;

  glClearColor(0.96f, 0.96f, 0.94f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_FLAT);
  // The face normals below are raw cross products whose length varies with triangle area, so GL
  // must rescale them or brightness would depend on triangle size.
  glEnable(GL_NORMALIZE);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
  const float ambient[] = {0.25f, 0.25f, 0.25f, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  const float keyDir[] = {-0.4f, 0.7f, 0.8f, 0}, keyColour[] = {0.85f, 0.85f, 0.80f, 1};
  const float fillDir[] = {0.7f, -0.2f, 0.5f, 0}, fillColour[] = {0.30f, 0.32f, 0.38f, 1};
  // Lets glColor3f set the ambient and diffuse material; without it the group colours would have
  // no effect under lighting.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);

  for (size_t t = 0; t < tiles.size(); ++t) {
    glViewport(static_cast<int>(t) * tw, 0, tw, th);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The visible range works out as cy - 1.032 halfH to cy + 0.968 halfH. If height decided the
    // fit, the first model's lowest point lies about 13% up the tile, just above the label's top
    // at 10%.
    float bottom = cy - halfH + labelSpace * 2 * halfH * 0.9f;
    glOrtho(cx - half, cx + half, bottom - labelSpace * 2 * halfH, bottom + 2 * halfH - labelSpace * 2 * halfH, -10,
            10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // GL transforms light directions by the current modelview matrix, so they are set while it is
    // the identity. This fixes them relative to the viewer, in the same space as the rotated
    // vertices.
    glLightfv(GL_LIGHT0, GL_POSITION, keyDir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, keyColour);
    glLightfv(GL_LIGHT1, GL_POSITION, fillDir);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, fillColour);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
    glBegin(GL_TRIANGLES);
    for (const RenderGroup& g : tiles[t].groups) {
      Colour c = groupColour(g.name);
      glColor3f(c.r, c.g, c.b);
      for (size_t i = 0; i + 8 < g.triangles.size(); i += 9) {
        float a[3], b[3], d[3];
        viewRotate(&g.triangles[i], a);
        viewRotate(&g.triangles[i + 3], b);
        viewRotate(&g.triangles[i + 6], d);
        float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        // The cross product points at the viewer for corners that run counter-clockwise on screen,
        // so the winding of the input decides which side is lit.
        glNormal3f(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
        glVertex3fv(a);
        glVertex3fv(b);
        glVertex3fv(d);
      }
    }
    glEnd();

    // Label in pixel units of the tile.
    glDisable(GL_LIGHTING);
    // Keeps the model's depth values from hiding the label; it is switched back on afterwards for
    // the next tile.
    glDisable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, tw, 0, th, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawLabel(tiles[t].label, 0.5f * tw, 0.10f * th, 2.0f * kSupersample);
    glEnable(GL_DEPTH_TEST);
  }
  // Drawing must be complete before the pixels are read directly from memory.
  glFinish();

  // Box filter down and flip (GL rows run bottom to top).
  int outW = width / kSupersample, outH = height / kSupersample;
  std::vector<unsigned char> rgb(static_cast<size_t>(outW) * outH * 3);
  for (int y = 0; y < outH; ++y) {
    for (int x = 0; x < outW; ++x) {
      for (int k = 0; k < 3; ++k) {
        int sum = 0;
        for (int sy = 0; sy < kSupersample; ++sy) {
          for (int sx = 0; sx < kSupersample; ++sx) {
            int px = x * kSupersample + sx, py = y * kSupersample + sy;
            sum += pixels[(static_cast<size_t>(py) * width + px) * 4 + k];
          }
        }
        // Averages nine samples per channel, dropping the fraction. With outH 330, y = 0 is the
        // bottom row and lands in row 329 of the PNG.
        rgb[(static_cast<size_t>(outH - 1 - y) * outW + x) * 3 + k] =
            static_cast<unsigned char>(sum / (kSupersample * kSupersample));
      }
    }
  }
  OSMesaDestroyContext(context);
  if (!stbi_write_png(path.c_str(), outW, outH, 3, rgb.data(), outW * 3)) {
    std::fprintf(stderr, "render: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}
