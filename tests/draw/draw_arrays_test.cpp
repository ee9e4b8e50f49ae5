// The scene's drawing submits vertex arrays; the pictures must be those of the
// immediate-mode drawing it replaced, to the bit. Both are rendered off-screen
// (OSMesa, no display) over several frames of the same scenes and compared:
// colour, depth and the GL state each leaves for what is drawn next.
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "metaball/metaball_field.h"
#include "sim/system_draw.h"
#include "sound/sound_player.h"

namespace {

// Renders each scene twice into an off-screen context, once with the glBegin drawing kept here as
// the reference and once with the program's own drawing functions, and compares the two. render()
// takes its scene by value, so both runs step their own copy from the same start. After each frame
// it reads colour, depth and leftover GL state into a Frame, and the test compares these frame by
// frame. A Context has to be current before render() is called, because all GL calls act on it.
const int kSize = 256;

// ---- The immediate-mode drawing, one call per vertex (the reference) ----

void referenceSystem(SpringSystem& system, const sim::ForceSettings& set, const sim::RubberBand& band) {
  system.advance(set);
  const std::vector<Particle>& particles = system.particles;
  glDisable(GL_LIGHTING);
  // The band sets neither colour nor width and takes what earlier drawing left: width 1 in the
  // first frame, and 2 once springs have been drawn.
  if (band.shown) {
    glBegin(GL_LINES);
    glVertex3f(band.fromX, band.fromY, 0);
    glVertex3f(band.toX, band.toY, 0);
    glEnd();
  }
  const uint32_t n = (uint32_t)particles.size();
  if (!system.springs.empty()) {
    glColor3f(0.65f, 0.65f, 0.65f);
    glLineWidth(2);
    glBegin(GL_LINES);
    for (const Spring& s : system.springs) {
      // The casts let one comparison catch negative indices too: -1 becomes 4294967295, which is
      // never below n.
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
      glVertex3f(particles[s.first].x, particles[s.first].y, 0);
      glVertex3f(particles[s.second].x, particles[s.second].y, 0);
    }
    glEnd();
  }
  if (!particles.empty()) {
    glPointSize(4.5f);
    glBegin(GL_POINTS);
    for (const Particle& p : particles) {
      // Fixed is tested before hovered, so a particle that is both comes out white.
      if (p.fixed == 1)
        glColor3f(1, 1, 1);
      else if (p.hovered == 1)
        glColor3f(0.61f, 0.131f, 0.74f);
      else
        glColor3f(1, 0, 0);
      glVertex3f(p.x, p.y, 0);
    }
    glEnd();
    // Point size and colour are put back only when particles were drawn; an empty system leaves
    // both as it found them. This is part of the state being compared.
    glPointSize(1);
    glColor3f(1, 1, 1);
  }
}

void referenceSurface(MetaballField& field, const SpringSystem& metaballs, const float transform[16]) {
  field.evaluateField(metaballs);
  glEnable(GL_LIGHTING);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  if (field.useArcBall) glMultMatrixf(transform);
  glBegin(GL_TRIANGLES);
  // The normal has to come before its vertex, because glVertex3f takes the normal current at that
  // moment. The last one stays current after glEnd() and is compared as leftover state.
  field.polygonise(field.threshold, [](float nx, float ny, float nz, float x, float y, float z) {
    glNormal3f(nx, ny, nz);
    glVertex3f(x, y, z);
  });
  glEnd();
  glPopMatrix();
  glDisable(GL_LIGHTING);
}

void referenceSpectrum(const float* spectrum) {
  glPushMatrix();
  const int peak = spectrumPeak(spectrum);
  for (int i = 0; i < kSpectrumBands; ++i) {
    if (i == peak)
      glColor3f(1.0f, 0.0f, 0.0f);
    else
      glColor3f(0.3f, 0.5f, 0.67f);
    // Each bar sets its own colour, and the last bar's colour stays current for whatever is drawn
    // next.
    glBegin(GL_LINES);
    // The factor is 1/256, so band 0 stands at x = -1 and band 100 at 100/256 - 1 = -0.609375.
    const float x = (float)i * 0.00390625f - 1.0f;
    glVertex3f(x, -1.0f, 0.0f);
    glVertex3f(x, spectrum[i] - 1.0f, 0.0f);
    glEnd();
  }
  glPopMatrix();
}

// ---- Scenes ----

struct Scene {
  SpringSystem plain, balls;
  MetaballField field;
  sim::RubberBand band{false, 0, 0, 0, 0};
  sim::ForceSettings set{};
  bool surface = false;
  std::vector<float> spectrum;  // empty: no bars
  float rotation[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool wireFrame = false;
};

// What a frame leaves behind, besides its pixels.
struct Leftovers {
  float colour[4], normal[3];
  float lineWidth, pointSize;
  bool lighting, vertexArray, colourArray, normalArray;
  bool operator==(const Leftovers& o) const {
    // Colour and normal are compared by their bytes, which is stricter than ==: 0.0 and -0.0 count
    // as different.
    return memcmp(colour, o.colour, sizeof colour) == 0 && memcmp(normal, o.normal, sizeof normal) == 0 &&
           lineWidth == o.lineWidth && pointSize == o.pointSize && lighting == o.lighting &&
           vertexArray == o.vertexArray && colourArray == o.colourArray && normalArray == o.normalArray;
  }
};

struct Frame {
  std::vector<unsigned char> rgb;
  std::vector<unsigned int> depth;
  Leftovers left;
  int covered = 0;  // pixels other than the clear colour
};

// Owns an OSMesa context and the memory it draws into. The buffer has to live as long as the
// context is current, so a test keeps this object in scope while it renders.
class Context {
 public:
  Context() {
    ctx = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    buffer.resize((size_t)kSize * kSize * 4);
    if (ctx) made = OSMesaMakeCurrent(ctx, buffer.data(), GL_UNSIGNED_BYTE, kSize, kSize);
  }
  ~Context() {
    if (ctx) OSMesaDestroyContext(ctx);
  }
  // Stays false when the context cannot be created or made current; tests assert it before their
  // first GL call.
  bool made = false;

 private:
  OSMesaContext ctx = nullptr;
  std::vector<unsigned char> buffer;
};

// The main window's kind of state: perspective camera at distance 1, depth
// test, culling, normalised normals, positional lights with specular parts.
void setUpState() {
  glViewport(0, 0, kSize, kSize);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // At distance 1 the view spans -1 to 1 both ways, so one unit is 128 pixels.
  glFrustum(-0.01, 0.01, -0.01, 0.01, 0.01, 100.0);  // 90 degrees, square
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const GLfloat pos0[4] = {1, 1, 1, 1}, amb0[4] = {0.5f, 0.1f, 0.4f, 1}, dif0[4] = {0.2f, 0.2f, 0.245f, 1},
                spec0[4] = {0.4f, 0.5f, 0.2f, 1};
  const GLfloat pos1[4] = {-1, 1, 1, 1}, dif1[4] = {0.34f, 0.45f, 0.2f, 1}, spec1[4] = {0.1f, 0.2f, 0.3f, 1};
  // GL transforms a light position by the modelview matrix current at this call. It is still the
  // identity here, so the later translation does not move the lights.
  glLightfv(GL_LIGHT0, GL_POSITION, pos0);
  glLightfv(GL_LIGHT0, GL_AMBIENT, amb0);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, dif0);
  glLightfv(GL_LIGHT0, GL_SPECULAR, spec0);
  glLightfv(GL_LIGHT1, GL_POSITION, pos1);
  glLightfv(GL_LIGHT1, GL_DIFFUSE, dif1);
  glLightfv(GL_LIGHT1, GL_SPECULAR, spec1);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHT1);
  glEnable(GL_LIGHTING);
  glTranslatef(0, 0, -1);
  glClearColor(0.531f, 0.4341f, 0.63631f, 1.0f);
  glShadeModel(GL_SMOOTH);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  // With GL_LESS the first line drawn at z = 0 would hide later ones at the same depth, and points
  // would vanish under their springs.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_NORMALIZE);
  glColor3f(1, 1, 1);
  glNormal3f(0, 0, 1);
  glLineWidth(1);
  glPointSize(1);
}

// Frames of the scene as the display draws them: system 0, system 1 and the
// surface, then the bars.
std::vector<Frame> render(Scene scene, bool reference, int frames) {
  setUpState();
  glPolygonMode(GL_FRONT_AND_BACK, scene.wireFrame ? GL_LINE : GL_FILL);
  std::vector<Frame> out;
  // State is set up once, before the loop, so each later frame starts with what the previous one
  // left. A difference in leftover state can then show up in the next picture too.
  for (int f = 0; f < frames; ++f) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    if (reference) {
      referenceSystem(scene.plain, scene.set, scene.band);
      if (scene.surface) {
        referenceSystem(scene.balls, scene.set, scene.band);
        referenceSurface(scene.field, scene.balls, scene.rotation);
      }
      if (!scene.spectrum.empty()) referenceSpectrum(scene.spectrum.data());
    } else {
      advanceAndDraw(scene.plain, scene.set, scene.band);
      if (scene.surface) {
        advanceAndDraw(scene.balls, scene.set, scene.band);
        scene.field.draw(scene.balls, scene.rotation);
      }
      if (!scene.spectrum.empty()) drawSpectrumBars(scene.spectrum.data());
    }
    glPopMatrix();
    glFinish();
    Frame fr;
    fr.rgb.resize((size_t)kSize * kSize * 3);
    fr.depth.resize((size_t)kSize * kSize);
    // Rows are packed without padding, which the tight size of the rgb vector relies on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGB, GL_UNSIGNED_BYTE, fr.rgb.data());
    glReadPixels(0, 0, kSize, kSize, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, fr.depth.data());
    Leftovers& l = fr.left;
    glGetFloatv(GL_CURRENT_COLOR, l.colour);
    glGetFloatv(GL_CURRENT_NORMAL, l.normal);
    glGetFloatv(GL_LINE_WIDTH, &l.lineWidth);
    glGetFloatv(GL_POINT_SIZE, &l.pointSize);
    l.lighting = glIsEnabled(GL_LIGHTING);
    l.vertexArray = glIsEnabled(GL_VERTEX_ARRAY);
    l.colourArray = glIsEnabled(GL_COLOR_ARRAY);
    l.normalArray = glIsEnabled(GL_NORMAL_ARRAY);
    // The bottom-left pixel is the colour the others are measured against, so covered is 0 only
    // when the whole picture has a single colour.
    const unsigned char clear[3] = {fr.rgb[0], fr.rgb[1], fr.rgb[2]};
    for (size_t p = 0; p < fr.rgb.size(); p += 3)
      if (memcmp(&fr.rgb[p], clear, 3) != 0) ++fr.covered;
    out.push_back(std::move(fr));
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  return out;
}

// A braced ladder with every particle colour, a spring with a bad index and a
// zero-length spring.
void addLadder(SpringSystem& s, float x0, float y0, int rungs) {
  const int base = s.particleCount();
  for (int r = 0; r < rungs; ++r) {
    const float x = x0 + 0.09f * r;
    s.addParticle(x, y0, r == 0 ? 1 : 0, 1, 0.001f, 0.01f);
    s.addParticle(x, y0 - 0.07f, r == rungs - 1 ? 1 : 0, 1, 0.001f, 0.01f);
  }
  for (int r = 0; r < rungs; ++r) {
    const int a = base + 2 * r;
    s.addSpring(a, a + 1, 6, 0.12f, 0.05f);
    if (r == 0) continue;
    // Joins a rung to the one before: for r = 1, a is base + 2, which gives the top rail (base,
    // base + 2), the bottom rail (base + 1, base + 3) and the diagonal (base, base + 3).
    s.addSpring(a - 2, a, 6, 0.12f, 0.08f);
    s.addSpring(a - 1, a + 1, 6, 0.12f, 0.08f);
    s.addSpring(a - 2, a + 1, 6, 0.12f, 0.1f);
  }
  s.particles[base + 3].hovered = 1;
  s.particles[base + 4].hovered = 1;
  s.particles[base].hovered = 1;  // fixed and hovered: white
}

Scene structures() {
  Scene s;
  addLadder(s.plain, -0.8f, 0.6f, 12);
  addLadder(s.plain, -0.5f, -0.2f, 8);
  // The finished scene has 24 + 16 + 2 = 42 particles, so index 9999 fails the range check.
  s.plain.springs.push_back(Spring{0, 9999, 6, 0.12f, 0.1f});  // skipped when drawn: no such particle
  s.plain.addParticle(0.7f, 0.7f, 0, 1, 0.001f, 0.01f);
  s.plain.addParticle(0.7f, 0.7f, 0, 1, 0.001f, 0.01f);
  // Joins the last two particles, 40 and 41, which start at the same place.
  s.plain.addSpring(s.plain.particleCount() - 2, s.plain.particleCount() - 1, 6, 0.12f, 0.0f);
  s.set.gravity = 1.0f;
  s.set.viscosity = 0.01f;
  s.set.collisionRestitution = 0.5f;
  s.band = sim::RubberBand{true, -0.9f, -0.9f, 0.85f, 0.33f};
  return s;
}

Scene metaballs(bool rotated, bool wireFrame) {
  Scene s = structures();
  s.band.shown = false;
  s.surface = true;
  s.wireFrame = wireFrame;
  const float at[][2] = {{-0.3f, 0.1f}, {-0.15f, 0.15f}, {0.4f, -0.3f}, {0.1f, 0.5f}, {0.45f, -0.2f}};
  for (const auto& p : at) {
    s.balls.addParticle(p[0], p[1], 0, 1, 0.001f, 0.01f);
    // The last argument ties the element to the particle just added; evaluateField() takes the
    // position from there as the particles move.
    s.field.addElement(p[0], p[1], 0.01f, 0, s.balls.particleCount() - 1);
  }
  s.balls.addSpring(0, 1, 6, 0.12f, 0.2f);
  if (rotated) {
    s.field.useArcBall = true;
    const float c = std::cos(0.6f), n = std::sin(0.6f);
    // Column by column, as glMultMatrixf() reads it: the first four numbers are where the x axis
    // goes, (c, 0, -n). The angle of 0.6 radians is about 34 degrees.
    const float turn[16] = {c, 0, -n, 0, 0, 1, 0, 0, n, 0, c, 0, 0, 0, 0, 1};  // about y
    memcpy(s.rotation, turn, sizeof turn);
  }
  return s;
}

Scene withSpectrum(Scene s, int peakBand) {
  s.spectrum.assign(kSpectrumBands, 0.0f);
  if (peakBand < 0) return s;  // all zero: no bar stands, none is red
  // These values stay between 0.05 and 0.35, so the 1.2 set below is the only maximum; its bar
  // ends at y = 1.2 - 1 = 0.2.
  for (int i = 0; i < kSpectrumBands; ++i) s.spectrum[i] = 0.2f + 0.15f * std::sin(0.05f * (float)i);
  s.spectrum[peakBand] = 1.2f;  // above the middle of the view
  return s;
}

}  // namespace

TEST(DrawArrays, PicturesAndLeftStateMatchTheImmediateDrawing) {
  Context context;
  ASSERT_TRUE(context.made) << "no OSMesa context";
  struct Case {
    const char* name;
    Scene scene;
  };
  // The effect needs a second frame: the first band is drawn before any bar, and only the next one
  // finds red as the current colour.
  Scene bandAfterBars = withSpectrum(structures(), kSpectrumBands - 1);  // the red last bar colours the next band
  Case cases[] = {
      {"empty systems, rubber band only", Scene()},
      {"structures and rubber band", structures()},
      {"surface beside structures", metaballs(false, false)},
      {"surface turned by the arcball, wireframe", metaballs(true, true)},
      {"spectrum with a peak", withSpectrum(metaballs(false, false), 100)},
      {"spectrum of silence", withSpectrum(structures(), -1)},
      {"last bar red, then the rubber band", bandAfterBars},
  };
  cases[0].scene.band = sim::RubberBand{true, -0.5f, 0.2f, 0.6f, -0.1f};
  for (Case& c : cases) {
    const int frames = 4;
    std::vector<Frame> want = render(c.scene, true, frames);
    std::vector<Frame> got = render(c.scene, false, frames);
    for (int f = 0; f < frames; ++f) {
      EXPECT_GT(want[f].covered, 0) << c.name << ": the reference drew nothing";
      EXPECT_TRUE(got[f].rgb == want[f].rgb) << c.name << ", frame " << f << ": colours differ";
      EXPECT_TRUE(got[f].depth == want[f].depth) << c.name << ", frame " << f << ": depths differ";
      EXPECT_TRUE(got[f].left == want[f].left) << c.name << ", frame " << f << ": state left differs";
    }
  }
}

// Guards the comparison itself: the arrays' pictures move with the scene, so
// equal pictures are not an accident of nothing being drawn.
TEST(DrawArrays, PicturesFollowTheScene) {
  Context context;
  ASSERT_TRUE(context.made);
  Scene a = metaballs(false, false), b = metaballs(false, false);
  // Moves one particle by 0.05, about 6 pixels, while the changed threshold reshapes the surface.
  b.plain.particles[5].x += 0.05f;
  b.field.threshold = 0.6f;
  const Frame fa = render(a, false, 1)[0], fb = render(b, false, 1)[0];
  EXPECT_FALSE(fa.rgb == fb.rgb);
  // At least 1311 of the 65536 pixels have to differ from the corner pixel, so a few stray dots do
  // not pass.
  EXPECT_GT(fa.covered, kSize * kSize / 50);
}
