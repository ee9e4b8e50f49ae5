// The title screen in a real GLUT window: the program's own start-up builds
// it from a crafted title file, the display callback draws it.
#include <GL/freeglut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/camera.h"
#include "app/control_panel.h"
#include "app/input_handler.h"
#include "app/world_shell.h"
#include "metaball/metaball_field.h"
#include "sim/world.h"

// Checks the title picture by comparing back-buffer pixels with values computed from a ramp image.
// The fixture writes that image where the start-up looks for it, opens one window and initialises
// the application once, and the tests share the resulting GL context. A test sets the viewport or
// the title flag and calls drawFrame, which installs a hook here so the pixels reach gFrame before
// the buffers swap. The createTexture tests skip drawing and use their own TitleImage in the same
// context.
extern void (*gBeforeSwapHook)();

namespace {

// Must equal the width and height buildTitle passes to loadRaw, since the raw file carries no size
// of its own.
const int kImage = 1024;
// Viewports used by the tests must fit inside this square, because the capture reads exactly this
// many pixels each way.
const int kWindow = 800;
// Each component is scaled by 255 and rounded: 0.531 gives 135.4, so 135; 0.4341 gives 110.7, so
// 111.
const unsigned char kClear[3] = {135, 111, 162};  // glClearColor(0.531, 0.4341, 0.63631)
const unsigned char kBlue = 77;

// Title file whose red grows with the column and green with the file row:
// any flip, mirror or shift of the picture shows in the read-back pixels.
unsigned char rampValue(int texel) { return (unsigned char)(texel / 4); }

std::vector<unsigned char> craftedTitle() {
  std::vector<unsigned char> raw((size_t)kImage * kImage * 3);
  for (int row = 0; row < kImage; ++row)
    for (int col = 0; col < kImage; ++col) {
      unsigned char* p = &raw[((size_t)row * kImage + col) * 3];
      // Column 1023 gives 1023 / 4 = 255, so the ramp covers the byte range without wrapping, four
      // texels to a level.
      p[0] = rampValue(col);
      p[1] = rampValue(row);
      p[2] = kBlue;
    }
  return raw;
}

// Linear filtering with clamp to edge, at texture coordinate u in [0, 1].
float filteredRamp(float u) {
  // Texel centres sit at half positions. For u = 0.5, c is 511.5, so texels 511 (127) and 512
  // (128) mix equally to 127.5.
  float c = u * kImage - 0.5f;
  // Floor, not a cast: u = 0 gives c = -0.5, which must become i = -1 with f = 0.5. Truncation
  // would give 0 and a negative weight.
  int i = (int)std::floor(c);
  float f = c - (float)i;
  auto texel = [](int k) { return (float)rampValue(k < 0 ? 0 : (k >= kImage ? kImage - 1 : k)); };
  return texel(i) * (1.0f - f) + texel(i + 1) * f;
}

struct Frame {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // bottom row first, as OpenGL reads it
  // No bounds check. The stride is the captured width, not the viewport's: in an 800-wide frame,
  // (2, 1) starts at byte (800 + 2) * 3 = 2406.
  const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
};

// The hook takes no arguments, so the captured pixels pass through this global.
Frame gFrame;

void captureBackBuffer() {
  gFrame.w = kWindow;
  gFrame.h = kWindow;
  gFrame.rgb.assign((size_t)kWindow * kWindow * 3, 0);
  // Frame::at assumes rows without padding. At 800 pixels a row is 2400 bytes, which needs none
  // anyway, but another width could.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, kWindow, kWindow, GL_RGB, GL_UNSIGNED_BYTE, gFrame.rgb.data());
}

// One frame through the display callback, read before the swap.
Frame drawFrame() {
  gBeforeSwapHook = captureBackBuffer;
  AppState::instance().display();
  // Cleared so that a later display call does not overwrite gFrame.
  gBeforeSwapHook = nullptr;
  return gFrame;
}

void noDisplay() {}

class TitleScreen : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GLUT must not be initialised twice, and the suite set-up runs again when tests are repeated.
    // The flag is set before the assertions, so a failed set-up is not retried.
    static bool started = false;
    if (started) return;
    started = true;
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "GUI test: needs an X display";

    char pattern[] = "/tmp/kelvane-title-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    ASSERT_EQ(system(("mkdir -p " + dir + "/image_data").c_str()), 0);
    std::vector<unsigned char> raw = craftedTitle();
    FILE* f = fopen((dir + "/image_data/title.raw").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(raw.data(), 1, raw.size(), f);
    fclose(f);

    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The start-up opens ./image_data/title.raw relative to the working directory, and buildTitle
    // exits the process if it is missing. The change must therefore come before initialise and be
    // undone only after it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    int argc = 1;
    char name[] = "title_gui_tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(kWindow, kWindow);
    int window = glutCreateWindow("Kelvane Systems Editor");
    glutDisplayFunc(noDisplay);
    AppState::instance().initialise(window, kWindow, kWindow);
    // The tests' GL calls go to the current window's context, so this one is selected whatever
    // initialise left current.
    glutSetWindow(window);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
  }

  // Tests change both the title flag and the viewport, so each starts from a shown title and the
  // full window.
  void SetUp() override {
    InputHandler::instance().titleShown = 1;
    Camera::instance().reshape(kWindow, kWindow);
  }
  void TearDown() override {
    InputHandler::instance().titleShown = 1;
    Camera::instance().reshape(kWindow, kWindow);
  }
};

// In a viewport of another shape the picture keeps the full height and is
// centred; outside it the clear colour shows.
TEST_F(TitleScreen, PictureIsUprightUnmirroredAndFillsTheViewHeight) {
  struct Case {
    int w, h;
  };
  // Square, wide, tall and small. At 800 x 600 the picture is 600 wide from x = 100, with clear
  // colour on both sides; at 600 x 800 left is -100, so its sides are cut off.
  const Case cases[] = {{800, 800}, {800, 600}, {600, 800}, {500, 360}};
  const float samples[] = {0.0f, 0.004f, 0.1f, 0.25f, 0.499f, 0.5f, 0.73f, 0.9f, 0.996f, 0.999f};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "viewport " << c.w << " x " << c.h);
    Camera::instance().reshape(c.w, c.h);
    Frame fr = drawFrame();
    float side = (float)c.h, left = 0.5f * (float)(c.w - c.h);
    for (float sx : samples)
      for (float sy : samples) {
        int x = (int)(sx * (c.w - 1)), y = (int)(sy * (c.h - 1));
        // Sampled at the pixel centre. At 800 x 600, x = 399 gives u = (399.5 - 100) / 600, about
        // 0.499.
        float u = ((float)x + 0.5f - left) / side, v = ((float)y + 0.5f) / side;
        const unsigned char* p = fr.at(x, y);
        if (u * side < -1.0f || u * side > side + 1.0f) {  // off the picture, clear of its edge
          EXPECT_EQ(p[0], kClear[0]) << "x " << x << " y " << y;
          EXPECT_EQ(p[1], kClear[1]) << "x " << x << " y " << y;
          EXPECT_EQ(p[2], kClear[2]) << "x " << x << " y " << y;
          continue;
        }
        if (u * side < 1.0f || u * side > side - 1.0f) continue;  // on the edge pixel itself
        // One pixel step changes the ramp by 1024 / 800 / 4 = 0.32 levels at height 800 and 0.71
        // at 360; the tolerance leaves room for filtering and rounding.
        EXPECT_NEAR(p[0], filteredRamp(u), 1.6f) << "red (column) at x " << x << " y " << y;
        EXPECT_NEAR(p[1], filteredRamp(v), 1.6f) << "green (file row) at x " << x << " y " << y;
        EXPECT_NEAR(p[2], kBlue, 1) << "x " << x << " y " << y;
      }
  }
}

TEST_F(TitleScreen, TextureIsBuiltOnceAndDrawingRestoresTheSceneState) {
  const AppState& app = AppState::instance();
  EXPECT_EQ(app.titleImage.pixels, nullptr);  // released after the upload
  ASSERT_NE(app.titleImage.textureId, 0u);
  ASSERT_TRUE(glIsList(app.titleList));

  // The level and parameter queries below read whichever texture is bound.
  glBindTexture(GL_TEXTURE_2D, app.titleImage.textureId);
  GLint value = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &value);
  EXPECT_EQ(value, kImage);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &value);
  EXPECT_EQ(value, kImage);
  const struct {
    GLenum name;
    GLint expected;
  } params[] = {{GL_TEXTURE_MAG_FILTER, GL_LINEAR},
                {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}};
  for (const auto& p : params) {
    glGetTexParameteriv(GL_TEXTURE_2D, p.name, &value);
    EXPECT_EQ(value, p.expected) << "parameter 0x" << std::hex << p.name;
  }

  drawFrame();
  // The scene drawn after the title is lit and untextured.
  EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(TitleScreen, DismissedTitleLeavesTheClearColourOverAnEmptyScene) {
  // The world is replaced and the metaball elements removed so that no scene content covers the
  // background.
  World::instance() = worldWithPanelPhysics();
  MetaballField::instance().clearElements();
  InputHandler::instance().titleShown = 0;
  Frame fr = drawFrame();
  // Counted and checked once, as a wrong background could otherwise report up to 640000 separate
  // failures.
  size_t off = 0;
  for (int y = 0; y < kWindow; ++y)
    for (int x = 0; x < kWindow; ++x) {
      const unsigned char* p = fr.at(x, y);
      if (p[0] != kClear[0] || p[1] != kClear[1] || p[2] != kClear[2]) ++off;
    }
  EXPECT_EQ(off, 0u) << "pixels other than the clear colour; centre is " << (int)fr.at(400, 400)[0] << ","
                     << (int)fr.at(400, 400)[1] << "," << (int)fr.at(400, 400)[2];
}

// createTexture on its own, with tight rows of odd byte counts.
TEST_F(TitleScreen, CreateTextureUploadsEachValidChannelCount) {
  // Rows take 3, 9 or 12 bytes. The first two are not multiples of 4, so an upload with the
  // default row alignment would misread the second row.
  const int w = 3, h = 2;
  const struct {
    int channels;
    GLenum format;
  } cases[] = {{1, GL_LUMINANCE}, {3, GL_RGB}, {4, GL_RGBA}};
  char dir[] = "/tmp/kelvane-tex-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.raw";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " channels");
    std::vector<unsigned char> bytes((size_t)w * h * c.channels);
    // The largest case has 24 bytes, ending at 10 + 9 * 23 = 217, so values stay distinct and do
    // not wrap.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (unsigned char)(10 + 9 * i);
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);

    TitleImage img;
    ASSERT_TRUE(img.loadRaw(path.c_str(), w, h, c.channels));
    ASSERT_TRUE(img.createTexture(w, h, c.channels));
    EXPECT_EQ(img.pixels, nullptr);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // buildTitle relies on the texture staying bound, because it sets the wrap modes right after
    // createTexture returns.
    EXPECT_EQ((GLuint)bound, img.textureId);
    std::vector<unsigned char> back(bytes.size(), 0);
    // With 4-byte packing the one-channel case would put its second row at offset 4 and write 7
    // bytes into a 6-byte buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, c.format, GL_UNSIGNED_BYTE, back.data());
    EXPECT_EQ(back, bytes);
    GLint unpack = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(unpack, 4);  // left as OpenGL's default for everyone else
  }
  remove(path.c_str());
  rmdir(dir);
}

TEST_F(TitleScreen, CreateTextureRejectsOtherChannelCounts) {
  char dir[] = "/tmp/kelvane-tex-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/t.raw";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  for (int channels : {0, 2, 5, -1}) {
    SCOPED_TRACE(testing::Message() << channels << " channels");
    TitleImage img;
    // Loading with 3 channels turns the empty file into 48 zero bytes, so the rejected call has a
    // real buffer to release.
    ASSERT_TRUE(img.loadRaw(path.c_str(), 4, 4, 3));
    testing::internal::CaptureStdout();
    bool ok = img.createTexture(4, 4, channels);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Number of Channels\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(img.pixels, nullptr);
    // The name is made and bound, with no image.
    ASSERT_NE(img.textureId, 0u);
    // Width starts at -1 so that the expected 0 can only come from the query.
    GLint bound = 0, width = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ((GLuint)bound, img.textureId);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    // A later call finds nothing to release twice.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(img.createTexture(4, 4, channels));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(img.pixels, nullptr);
  }
  // GL keeps an error flag until it is read, so this also covers the calls made in the loop.
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  remove(path.c_str());
  rmdir(dir);
}

}  // namespace
