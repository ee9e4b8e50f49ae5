// The spectrum bars in a real GL context, under the scene's default camera.
#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/camera.h"
#include "app/input_handler.h"
#include "platform/fsound/fsound_internal.h"
#include "sound/sound_player.h"
#include "tests/gl_window.h"

namespace {

constexpr int kSize = 800;
struct Rgb {
  int r, g, b;
};
const Rgb kBackground = {20, 20, 20};

struct Frame {
  std::vector<unsigned char> rgb;  // bottom row first, as GL reads it
  Rgb at(int x, int y) const {
    // Three bytes per pixel and kSize pixels per row: pixel (1, 2) starts at byte (2 * 800 + 1) *
    // 3 = 4803.
    const unsigned char* p = &rgb[((size_t)y * kSize + x) * 3];
    return {p[0], p[1], p[2]};
  }
  bool isBackground(int x, int y) const {
    Rgb c = at(x, y);
    return c.r == kBackground.r && c.g == kBackground.g && c.b == kBackground.b;
  }
};

// One 800 x 800 window for the whole test, with the default camera.
void ensureWindow() {
  // The static opens the window on the first call only; later calls just make it current again.
  static int window = openTestWindow("spectrum_draw_test", kSize, kSize);
  glutSetWindow(window);
  InputHandler::instance() = InputHandler();
  Camera::instance().reshape(kSize, kSize);
}

// Clears the frame, sets lighting as asked, runs draw and reads the pixels back. The callback runs
// with the context current, so it may also query GL state around its own drawing.
template <typename Draw>
Frame render(bool lighting, Draw draw) {
  ensureWindow();
  // Dividing by 255 makes the cleared pixels read back as 20, which isBackground compares exactly.
  glClearColor(kBackground.r / 255.0f, kBackground.g / 255.0f, kBackground.b / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (lighting)
    glEnable(GL_LIGHTING);
  else
    glDisable(GL_LIGHTING);
  draw();
  glFinish();
  Frame f;
  f.rgb.resize((size_t)kSize * kSize * 3);
  // at() expects rows without padding. The default alignment of 4 would pad them whenever kSize *
  // 3 is not a multiple of 4.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // The buffers are never swapped here, so the drawing is still in the back buffer.
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
  return f;
}

// Columns whose bottom pixel is drawn, left to right: one per bar.
std::vector<int> barColumns(const Frame& f) {
  std::vector<int> cols;
  for (int x = 0; x < kSize; ++x)
    if (!f.isBackground(x, 0)) cols.push_back(x);
  return cols;
}

// Counts drawn pixels upwards from the bottom edge: 0 when the bottom pixel is background, kSize
// when the column is drawn to the top.
int heightOf(const Frame& f, int x) {
  int y = 0;
  while (y < kSize && !f.isBackground(x, y)) ++y;
  return y;
}

bool near(Rgb c, Rgb want) {
  return std::abs(c.r - want.r) <= 1 && std::abs(c.g - want.g) <= 1 && std::abs(c.b - want.b) <= 1;
}

const Rgb kRed = {255, 0, 0};
// 0.3 * 255 = 76.5 and 0.5 * 255 = 127.5 may round either way, which is why near() allows a
// difference of 1.
const Rgb kBlueGrey = {77, 128, 171};  // (0.3, 0.5, 0.67)

}  // namespace

TEST(SpectrumDraw, BarsStandOnTheBottomEdgeWithThePeakInRed) {
  struct Case {
    const char* what;
    std::vector<float> spectrum;
    int peak;
  };
  std::vector<float> varied(kSpectrumBands), flat(kSpectrumBands, 1.0f), ramp(kSpectrumBands);
  for (int i = 0; i < kSpectrumBands; ++i) {
    // Scatters the heights between 0.05 and 0.446, so neighbours differ and the 0.95 set below is
    // clearly the largest. Band 1 gets 0.05 + 0.4 * 0.37 = 0.198.
    varied[i] = 0.05f + 0.4f * (float)((i * 37) % 100) / 100.0f;
    ramp[i] = 0.01f + 0.9f * (float)i / 511.0f;
  }
  varied[300] = varied[100] = 0.95f;  // a tie: the lower band is red
  const Case cases[] = {{"varied with a tie", varied, 100}, {"flat: first band", flat, 0}, {"ramp", ramp, 511}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Frame f = render(false, [&] { drawSpectrumBars(c.spectrum.data()); });
    std::vector<int> cols = barColumns(f);
    // Band 0 lies on the window's left edge, x = -1: it may fall just outside.
    if (cols.size() == (size_t)kSpectrumBands - 1) cols.insert(cols.begin(), -1);
    ASSERT_EQ(cols.size(), (size_t)kSpectrumBands) << "first columns " << cols[0] << " " << cols[1];
    for (int i = 0; i < kSpectrumBands; ++i) {
      SCOPED_TRACE(i);
      // The -1 put in for band 0 has no pixel; reading it would index before the start of the row.
      if (cols[i] < 0) continue;
      // x = i / 256 - 1 maps to pixel i * 800 / 512.
      EXPECT_NEAR(cols[i], i * 1.5625, 1.0);
      EXPECT_TRUE(near(f.at(cols[i], 0), i == c.peak ? kRed : kBlueGrey));
      // The window is 2 units high over 800 pixels, so a value of 1 covers 400 pixels and the tied
      // 0.95 covers 380.
      EXPECT_NEAR(heightOf(f, cols[i]), c.spectrum[i] * kSize / 2, 1.5);
    }
    // Band 256 stands at x = 0, the middle of the window.
    EXPECT_TRUE(cols[256] == 399 || cols[256] == 400) << cols[256];
  }
}

TEST(SpectrumDraw, KeepsLightingAndMatrixState) {
  std::vector<float> spectrum(kSpectrumBands, 0.5f);
  for (bool lighting : {false, true}) {
    GLint depthBefore = 0, depthAfter = 0;
    GLboolean lit = GL_FALSE;
    render(lighting, [&] {
      glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
      drawSpectrumBars(spectrum.data());
      glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
      lit = glIsEnabled(GL_LIGHTING);
    });
    // A push without its pop would leave the stack one deeper on every frame until it overflows.
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_EQ(lit == GL_TRUE, lighting);
  }
}

TEST(SpectrumDraw, MissingMusicDrawsNoBarAndNoRed) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  SoundPlayer& sp = SoundPlayer::instance();
  sp = SoundPlayer();
  sp.init();
  sp.loadSample("./no_such_dir/funk.mp3", "funky");
  testing::internal::CaptureStdout();
  EXPECT_EQ(sp.play("funky"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SOMETHING WRONG\nSAMPLE NOT FOUND\n");
  Frame f = render(false, [&] { sp.drawSpectrum(); });
  ASSERT_NE(sp.spectrum, nullptr);
  for (int i = 0; i < kSpectrumBands; ++i) ASSERT_EQ(sp.spectrum[i], 0.0f) << i;
  EXPECT_EQ(spectrumPeak(sp.spectrum), -999);
  // A band of 0 must not leave even one pixel in the bottom row, the only row barColumns looks at.
  EXPECT_TRUE(barColumns(f).empty());
  // Searches the whole frame, because a red pixel above the bottom row would escape barColumns.
  int red = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) red += near(f.at(x, y), kRed);
  EXPECT_EQ(red, 0);
}
