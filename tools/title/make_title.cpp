// Draws the title picture and writes it as raw RGB bytes, 1024 x 1024, the
// bottom row of the picture first (the order the title texture expects).
//
//   make_title <font.ttf> <output.raw>
//
// The output depends only on the font file: no clock, no random seed.
#include <stb_truetype.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Paints one picture back to front into a floating-point canvas and saves it as bytes. Each
// drawing function blends over what the earlier calls left, so the order of calls in main is the
// order of the layers. Shapes turn a signed distance into pixel coverage and blend a colour by it,
// while text goes through a mask that also yields its halo and shadow. Colours may pass 255 on the
// way and are rounded and clamped only when the rows are written. Scene positions are literal
// pixels, so another canvas size would not rescale the layout.
constexpr int kSize = 1024;

struct Rgb {
  float r, g, b;
};

// t is not clamped here, so callers keep it within 0..1 or the result leaves the range between the
// two colours.
Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// e0 and e1 must differ, since their difference is the divisor. From 0.25 to 0.75, v = 0.375 gives
// t = 0.25 and a result of 0.156.
float smoothstep(float e0, float e1, float v) {
  float t = clamp01((v - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

// Working picture in floating point, y down, values 0..255.
struct Canvas {
  int w = kSize, h = kSize;
  // Value-initialised, so the canvas starts black.
  std::vector<Rgb> px = std::vector<Rgb>((size_t)kSize * kSize);

  // No bounds check: blend and add test the coordinates before they come here, and direct callers
  // must stay inside themselves.
  Rgb& at(int x, int y) { return px[(size_t)y * w + x]; }
  // Pixels off the canvas are ignored, which lets the shapes loop over their whole bounding box
  // without clipping it.
  void blend(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f) return;
    Rgb& p = at(x, y);
    p = mix(p, c, clamp01(a));
  }
  // Neither a nor the sum is capped, so overlapping lights can exceed 255 until writeRaw clamps
  // them.
  void add(int x, int y, Rgb c, float a) {
    if (x < 0 || y < 0 || x >= w || y >= h || a <= 0.0f) return;
    Rgb& p = at(x, y);
    p = {p.r + c.r * a, p.g + c.g * a, p.b + c.b * a};
  }
};

// Single-channel coverage mask, same size as the canvas.
struct Mask {
  std::vector<float> v = std::vector<float>((size_t)kSize * kSize, 0.0f);
  float& at(int x, int y) { return v[(size_t)y * kSize + x]; }
  // Zero outside the picture: blur's window and drawText's shifted shadow both read past the
  // edges.
  float get(int x, int y) const {
    if (x < 0 || y < 0 || x >= kSize || y >= kSize) return 0.0f;
    return v[(size_t)y * kSize + x];
  }
};

// Three box passes in each direction: close enough to a Gaussian for glows.
void blur(Mask& m, int radius) {
  std::vector<float> tmp((size_t)kSize);
  float norm = 1.0f / (float)(2 * radius + 1);
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < kSize; ++y) {
      float sum = 0.0f;
      for (int x = -radius; x <= radius; ++x) sum += m.get(x, y);
      for (int x = 0; x < kSize; ++x) {
        // The results wait in tmp because the window still has to subtract the unblurred values
        // behind x.
        tmp[x] = sum * norm;
        // Slides the window by one pixel: with radius 2, going from x = 10 to 11 adds pixel 13 and
        // drops pixel 8. The divisor stays 2 * radius + 1 at the borders, so the mask fades there.
        sum += m.get(x + radius + 1, y) - m.get(x - radius, y);
      }
      for (int x = 0; x < kSize; ++x) m.at(x, y) = tmp[x];
    }
    for (int x = 0; x < kSize; ++x) {
      float sum = 0.0f;
      for (int y = -radius; y <= radius; ++y) sum += m.get(x, y);
      for (int y = 0; y < kSize; ++y) {
        tmp[y] = sum * norm;
        sum += m.get(x, y + radius + 1) - m.get(x, y - radius);
      }
      for (int y = 0; y < kSize; ++y) m.at(x, y) = tmp[y];
    }
  }
}

// Pixel coverage of a shape at signed distance d (negative inside).
float coverage(float d) { return clamp01(0.5f - d); }

void disc(Canvas& c, float cx, float cy, float r, Rgb col, float alpha) {
  int x0 = (int)std::floor(cx - r - 1), x1 = (int)std::ceil(cx + r + 1);
  int y0 = (int)std::floor(cy - r - 1), y1 = (int)std::ceil(cy + r + 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      // Pixel centres lie at half coordinates, hence the 0.5 added to x and y throughout the
      // drawing code.
      float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy) - r;
      c.blend(x, y, col, alpha * coverage(d));
    }
}

// Additive soft light around a point, falling off like a Gaussian.
void glow(Canvas& c, float cx, float cy, float sigma, Rgb col, float strength) {
  // At three sigma the light is down to exp(-4.5), about 1% of its strength, so the cut at the box
  // edge hardly shows.
  float reach = 3.0f * sigma;
  for (int y = (int)(cy - reach); y <= (int)(cy + reach); ++y)
    for (int x = (int)(cx - reach); x <= (int)(cx + reach); ++x) {
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      c.add(x, y, col, strength * std::exp(-(dx * dx + dy * dy) / (2.0f * sigma * sigma)));
    }
}

float segmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
  float dx = x1 - x0, dy = y1 - y0;
  float len2 = dx * dx + dy * dy;
  // The projection is clamped to the segment, which gives lines round ends. A segment of zero
  // length counts as its start point instead of dividing by zero.
  float t = len2 > 0.0f ? clamp01(((px - x0) * dx + (py - y0) * dy) / len2) : 0.0f;
  return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

void line(Canvas& c, float x0, float y0, float x1, float y1, float halfWidth, Rgb col, float alpha) {
  // Room for the half pixel of soft edge beyond the half width.
  float pad = halfWidth + 1.5f;
  int bx0 = (int)std::floor(std::min(x0, x1) - pad), bx1 = (int)std::ceil(std::max(x0, x1) + pad);
  int by0 = (int)std::floor(std::min(y0, y1) - pad), by1 = (int)std::ceil(std::max(y0, y1) + pad);
  for (int y = by0; y <= by1; ++y)
    for (int x = bx0; x <= bx1; ++x) {
      float d = segmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1) - halfWidth;
      c.blend(x, y, col, alpha * coverage(d));
    }
}

// Rounded rectangle outline centred on (cx, cy).
void pill(Canvas& c, float cx, float cy, float halfW, float halfH, float stroke, Rgb col, float alpha, Rgb fill,
          float fillAlpha) {
  // A corner radius equal to the half height makes the ends semicircles, so halfW must be at least
  // halfH. With 190 and 34 the straight part reaches 156 to each side of the centre.
  float r = halfH;
  for (int y = (int)(cy - halfH - 3); y <= (int)(cy + halfH + 3); ++y)
    for (int x = (int)(cx - halfW - 3); x <= (int)(cx + halfW + 3); ++x) {
      float qx = std::fabs(x + 0.5f - cx) - (halfW - r), qy = std::fabs(y + 0.5f - cy) - (halfH - r);
      float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
      float d = outside + std::min(std::max(qx, qy), 0.0f) - r;
      c.blend(x, y, fill, fillAlpha * coverage(d));
      // The absolute distance turns the edge into a band reaching stroke to each side: 1.4 draws
      // an outline about 2.8 pixels wide.
      c.blend(x, y, col, alpha * coverage(std::fabs(d) - stroke));
    }
}

// ---------------------------------------------------------------------------
// Text

std::vector<int> codepoints(const char* utf8) {
  std::vector<int> out;
  const unsigned char* s = (const unsigned char*)utf8;
  while (*s) {
    if (*s < 0x80) {
      out.push_back(*s++);
    } else if ((*s & 0xE0) == 0xC0 && s[1]) {
      out.push_back(((s[0] & 0x1F) << 6) | (s[1] & 0x3F));
      s += 2;
    } else {
      // Continuation bytes land here too, so a longer sequence is dropped whole.
      ++s;  // only one- and two-byte sequences are used here
    }
  }
  return out;
}

// After stbtt_InitFont, info points into data, so data must not be resized, and a copied Font
// would still refer to the first one's bytes.
struct Font {
  std::vector<unsigned char> data;
  stbtt_fontinfo info;
};

// Adds up advances and kerning in the same way as textMask moves its pen; if the two differed, the
// text would no longer be centred.
float textWidth(const Font& f, const std::vector<int>& cps, float scale) {
  float w = 0.0f;
  for (size_t i = 0; i < cps.size(); ++i) {
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&f.info, cps[i], &adv, &lsb);
    w += adv * scale;
    if (i + 1 < cps.size()) w += stbtt_GetCodepointKernAdvance(&f.info, cps[i], cps[i + 1]) * scale;
  }
  return w;
}

// Renders one line centred on centreX with its baseline at baseline; returns
// the covered rows [top, bottom) for gradients.
void textMask(const Font& f, const char* text, float pixelHeight, float centreX, int baseline, Mask& m, int* top,
              int* bottom) {
  std::vector<int> cps = codepoints(text);
  float scale = stbtt_ScaleForPixelHeight(&f.info, pixelHeight);
  float x = centreX - 0.5f * textWidth(f, cps, scale);
  *top = kSize;
  *bottom = 0;
  std::vector<unsigned char> bmp;
  for (size_t i = 0; i < cps.size(); ++i) {
    float fx = std::floor(x);
    // The fraction of the pen position goes to the rasteriser, so letter spacing is not rounded to
    // whole pixels: x = 100.3 draws at 100 with a shift of 0.3.
    float shift = x - fx;
    int x0, y0, x1, y1;
    // The box is relative to the pen on the baseline with y down, so y0 is negative for the parts
    // above the baseline.
    stbtt_GetCodepointBitmapBoxSubpixel(&f.info, cps[i], scale, scale, shift, 0.0f, &x0, &y0, &x1, &y1);
    int w = x1 - x0, h = y1 - y0;
    // A space has an empty box: nothing is drawn, but the pen still advances below.
    if (w > 0 && h > 0) {
      bmp.assign((size_t)w * h, 0);
      stbtt_MakeCodepointBitmapSubpixel(&f.info, bmp.data(), w, h, w, scale, scale, shift, 0.0f, cps[i]);
      for (int by = 0; by < h; ++by)
        for (int bx = 0; bx < w; ++bx) {
          int px = (int)fx + x0 + bx, py = baseline + y0 + by;
          if (px < 0 || py < 0 || px >= kSize || py >= kSize) continue;
          float a = bmp[(size_t)by * w + bx] / 255.0f;
          // The maximum, not the sum, keeps coverage within 1 where neighbouring glyph boxes
          // overlap.
          m.at(px, py) = std::max(m.at(px, py), a);
        }
      *top = std::min(*top, baseline + y0);
      *bottom = std::max(*bottom, baseline + y1);
    }
    int adv, lsb;
    stbtt_GetCodepointHMetrics(&f.info, cps[i], &adv, &lsb);
    x += adv * scale;
    if (i + 1 < cps.size()) x += stbtt_GetCodepointKernAdvance(&f.info, cps[i], cps[i + 1]) * scale;
  }
}

// Largest pixel height (up to maxHeight) at which text fits in maxWidth.
float fitHeight(const Font& f, const char* text, float maxWidth, float maxHeight) {
  std::vector<int> cps = codepoints(text);
  float w = textWidth(f, cps, stbtt_ScaleForPixelHeight(&f.info, maxHeight));
  // Width grows in proportion to height, so one division is enough: 1000 pixels wide at height 230
  // with a limit of 800 gives 184.
  return w > maxWidth ? maxHeight * maxWidth / w : maxHeight;
}

// Filled by position in drawTexts, so the order of the fields matters. A glowStrength or
// shadowAlpha of 0 skips that layer.
struct TextStyle {
  Rgb top, bottom;  // fill gradient over the glyph rows
  Rgb glowColour;   // soft halo behind the letters
  float glowStrength;
  int glowRadius;
  float shadowAlpha;  // dark copy below and to the right
  int shadowOffset;
};

// Lays down halo, shadow and fill in that order, so the letters stay on top of both effects.
void drawText(Canvas& c, const Font& f, const char* text, float pixelHeight, int baseline, const TextStyle& s) {
  Mask m;
  int top, bottom;
  textMask(f, text, pixelHeight, kSize * 0.5f, baseline, m, &top, &bottom);
  if (s.glowStrength > 0.0f) {
    // Blurs a copy, because the shadow and the fill still need the sharp mask.
    Mask g = m;
    blur(g, s.glowRadius);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) c.add(x, y, s.glowColour, s.glowStrength * g.at(x, y));
  }
  if (s.shadowAlpha > 0.0f) {
    Mask sh = m;
    blur(sh, 2);
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        c.blend(x, y, {8, 4, 20}, s.shadowAlpha * sh.get(x - s.shadowOffset, y - s.shadowOffset));
  }
  // Text without ink leaves top at 1024 and bottom at 0; the lower bound of 1 keeps the division
  // below valid.
  float span = (float)std::max(1, bottom - top);
  for (int y = 0; y < kSize; ++y) {
    Rgb fill = mix(s.top, s.bottom, clamp01((y - top) / span));
    for (int x = 0; x < kSize; ++x) c.blend(x, y, fill, m.at(x, y));
  }
}

// ---------------------------------------------------------------------------
// The spring-mass motif, drawn in the editor's own colours: grey springs,
// red particles, white fixed particles.

struct P {
  float x, y;
  bool fixed;
};
// a and b are indices into the particle list handed over with the springs, so inserting a particle
// earlier in that list would shift them.
struct S {
  int a, b;
  float alpha;
};

const Rgb kSpring = {178, 178, 192};
const Rgb kParticle = {226, 58, 62};
const Rgb kFixed = {250, 250, 255};

// Springs go first so that the discs cover their ends.
void drawStructure(Canvas& c, const std::vector<P>& ps, const std::vector<S>& ss, float dot) {
  for (const S& s : ss) {
    // A wide, faint pass under the narrow one softens the spring's edge.
    line(c, ps[s.a].x, ps[s.a].y, ps[s.b].x, ps[s.b].y, 4.5f, kSpring, 0.08f * s.alpha);
    line(c, ps[s.a].x, ps[s.a].y, ps[s.b].x, ps[s.b].y, 1.6f, kSpring, 0.9f * s.alpha);
  }
  for (const P& p : ps) {
    Rgb col = p.fixed ? kFixed : kParticle;
    glow(c, p.x, p.y, dot * 1.4f, col, 0.10f);
    disc(c, p.x + 1.5f, p.y + 2.5f, dot, {10, 4, 18}, 0.45f);
    disc(c, p.x, p.y, dot, col, 1.0f);
    disc(c, p.x - dot * 0.32f, p.y - dot * 0.32f, dot * 0.38f, {255, 255, 255}, p.fixed ? 0.0f : 0.45f);
  }
}

// Overwrites every pixel instead of blending, so it has to run before the other layers.
void drawBackground(Canvas& c) {
  const Rgb top = {46, 28, 88}, bottom = {9, 10, 30};
  for (int y = 0; y < kSize; ++y) {
    Rgb row = mix(top, bottom, smoothstep(0.0f, 1.0f, y / (float)(kSize - 1)));
    for (int x = 0; x < kSize; ++x) {
      float dx = (x + 0.5f) / kSize - 0.5f, dy = (y + 0.5f) / kSize - 0.5f;
      // Full brightness up to a quarter of the width from the centre, falling to about 0.46 in the
      // corners, where the distance is 0.707.
      float vignette = 1.0f - 0.55f * smoothstep(0.25f, 0.75f, std::sqrt(dx * dx + dy * dy));
      Rgb p = {row.r * vignette, row.g * vignette, row.b * vignette};
      c.at(x, y) = p;
    }
  }
  glow(c, 512, 250, 260, {70, 36, 110}, 0.55f);
  glow(c, 560, 800, 220, {20, 70, 90}, 0.35f);
  // Faint world grid: the editor's square seen from the default camera.
  for (int i = 1; i < 16; ++i) {
    // Lines fall on multiples of 64, the border between two pixels, so each one covers two pixel
    // rows or columns by half.
    float g = i * kSize / 16.0f;
    line(c, g, 0, g, (float)kSize, 0.5f, {150, 140, 220}, 0.06f);
    line(c, 0, g, (float)kSize, g, 0.5f, {150, 140, 220}, 0.06f);
  }
}

// Shared by the floor, the blob and the tower. Resting particles sit 12 above it, so discs with a
// radius of 8 stay clear of the floor line.
constexpr float kFloor = 902.0f;

void drawFloor(Canvas& c) {
  for (int y = (int)kFloor; y < kSize; ++y) {
    float t = (y - kFloor) / (kSize - kFloor);
    for (int x = 0; x < kSize; ++x) c.blend(x, y, {4, 4, 14}, 0.35f + 0.3f * t);
  }
  line(c, 40, kFloor, kSize - 40, kFloor, 1.2f, {190, 180, 240}, 0.55f);
}

// A soft body at rest on the floor: a ring of particles braced across and
// tied to a centre particle.
void drawBlob(Canvas& c) {
  const float cx = 250, cy = 786, rx = 138, ry = 104;
  const int n = 18;
  std::vector<P> ps;
  for (int i = 0; i < n; ++i) {
    float a = 2.0f * 3.14159265f * i / n;
    float y = cy + ry * std::sin(a);
    // The ellipse reaches down to 786 + 104 = 890, just the limit kFloor - 12, so the clamp begins
    // to flatten the ring once the blob is lowered or made taller.
    ps.push_back({cx + rx * std::cos(a), std::min(y, kFloor - 12.0f), false});
  }
  // The centre goes in last and so has index n, which the spokes below rely on.
  ps.push_back({cx, cy - 6, false});
  // Translucent body under the springs.
  for (int y = (int)(cy - ry - 4); y <= (int)(cy + ry + 4); ++y)
    for (int x = (int)(cx - rx - 4); x <= (int)(cx + rx + 4); ++x) {
      float dx = (x + 0.5f - cx) / rx, dy = (y + 0.5f - cy) / ry;
      float r = std::sqrt(dx * dx + dy * dy);
      // Multiplying by ry turns the normalised radius back into pixels, exactly so along the
      // vertical axis, as coverage expects.
      float inside = coverage((r - 1.0f) * ry) * (y + 0.5f < kFloor - 12.0f ? 1.0f : 0.0f);
      c.blend(x, y, mix({220, 80, 140}, {120, 40, 120}, clamp01(r)), 0.22f * inside);
    }
  std::vector<S> ss;
  for (int i = 0; i < n; ++i) {
    ss.push_back({i, (i + 1) % n, 1.0f});
    // Braces join particles four steps, or 80 degrees, apart; the modulo closes the ring, so
    // particle 17 is tied to 3.
    ss.push_back({i, (i + 4) % n, 0.35f});
    ss.push_back({i, n, 0.55f});
  }
  drawStructure(c, ps, ss, 8.0f);
}

// A braced box chain standing on two fixed particles, leaning a little
// under the pull of the hanging chain tied to its top.
std::vector<P> towerParticles() {
  std::vector<P> ps;
  const int rows = 5;
  for (int r = 0; r < rows; ++r) {
    float up = r / (float)(rows - 1);
    // The lean grows with the square of the height: 0 at the feet, -2 in the middle row, -8 at the
    // top.
    float lean = -8.0f * up * up;
    float y = kFloor - 12.0f - r * 66.0f;
    // Each row adds its left particle, then its right one, so row r has indices 2r and 2r + 1.
    // drawTowerAndChain builds its springs on that order.
    ps.push_back({808.0f + lean, y, r == 0});
    ps.push_back({900.0f + lean, y, r == 0});
  }
  return ps;
}

void drawTowerAndChain(Canvas& c) {
  std::vector<P> ps = towerParticles();
  std::vector<S> ss;
  int rows = (int)ps.size() / 2;
  for (int r = 0; r < rows; ++r) {
    ss.push_back({2 * r, 2 * r + 1, 1.0f});
    if (r + 1 < rows) {
      ss.push_back({2 * r, 2 * r + 2, 1.0f});
      ss.push_back({2 * r + 1, 2 * r + 3, 1.0f});
      ss.push_back({2 * r, 2 * r + 3, 0.6f});
      ss.push_back({2 * r + 1, 2 * r + 2, 0.6f});
    }
  }
  // Hanging chain from a fixed pin on the left to the tower's top left corner.
  int topLeft = 2 * (rows - 1);
  float x0 = 130, y0 = 585, x1 = ps[topLeft].x, y1 = ps[topLeft].y;
  const int links = 13;
  int first = (int)ps.size();
  for (int i = 0; i < links; ++i) {  // the last link ends on the tower
    float t = i / (float)links;
    // 4t(1 - t) is 0 at both ends and 1 halfway, so the chain hangs 78 pixels below the straight
    // line at its middle.
    float sag = 78.0f * 4.0f * t * (1.0f - t);
    ps.push_back({x0 + (x1 - x0) * t, y0 + (y1 - y0) * t + sag, i == 0});
  }
  // The tower's corner serves as the chain's far end and is not added twice: with five rows, the
  // last spring runs from particle 22 to particle 8.
  for (int i = 0; i < links; ++i) ss.push_back({first + i, i + 1 < links ? first + i + 1 : topLeft, 1.0f});
  drawStructure(c, ps, ss, 7.5f);
}

// Metaballs: Gaussian blobs cut at a threshold, shaded as a height field
// z = sigma * sqrt(2 ln(f / T)), which is an exact sphere for a lone ball.
void drawMetaballs(Canvas& c) {
  struct Ball {
    float x, y, r;
  };
  const Ball balls[] = {{508, 828, 56}, {594, 804, 50}, {552, 742, 40}, {660, 852, 38}, {450, 774, 30}};
  const float threshold = 0.35f;
  // Chosen so that a lone ball's field falls to the threshold exactly at its radius: the factor is
  // about 0.69, so r = 56 gives a sigma of 38.6.
  const float sigmaPerRadius = 1.0f / std::sqrt(-2.0f * std::log(threshold));
  // Only this window is computed and painted, so a ball that is moved or enlarged may need a
  // larger one.
  const int x0 = 380, y0 = 660, w = 340, h = 245;
  std::vector<float> field((size_t)w * h), height((size_t)w * h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      float px = x0 + i + 0.5f, py = y0 + j + 0.5f;
      float f = 0.0f, sigma = 0.0f;
      for (const Ball& b : balls) {
        float s = b.r * sigmaPerRadius;
        float dx = px - b.x, dy = py - b.y;
        float v = std::exp(-(dx * dx + dy * dy) / (2.0f * s * s));
        f += v;
        sigma += v * s;
      }
      // The mean of the balls' sigmas weighted by their fields, so the height passes smoothly from
      // one ball to the next. The lower bound avoids a division by zero far from them all.
      sigma /= std::max(f, 1e-6f);
      field[(size_t)j * w + i] = f;
      // Below the threshold the logarithm is negative and has no real root, so the height is 0
      // there. At the centre of a lone ball, f = 1 gives exactly its radius.
      height[(size_t)j * w + i] = f > threshold ? sigma * std::sqrt(2.0f * std::log(f / threshold)) : 0.0f;
    }
  auto at = [&](const std::vector<float>& v, int i, int j) {
    i = std::min(std::max(i, 0), w - 1);
    j = std::min(std::max(j, 0), h - 1);
    return v[(size_t)j * w + i];
  };
  const float lx = -0.42f, ly = -0.62f, lz = 0.66f;  // light from the upper left, towards the viewer
  // Length of the light direction plus the viewing direction (0, 0, 1), which normalises the half
  // vector in the highlight below.
  const float hl = std::sqrt(lx * lx + ly * ly + (lz + 1.0f) * (lz + 1.0f));
  const Rgb base = {38, 150, 196};
  for (int j = 1; j < h - 1; ++j)
    for (int i = 1; i < w - 1; ++i) {
      float f = at(field, i, j);
      float gx = 0.5f * (at(field, i + 1, j) - at(field, i - 1, j));
      float gy = 0.5f * (at(field, i, j + 1) - at(field, i, j - 1));
      // Field excess divided by its slope approximates the distance to the outline in pixels,
      // negated because coverage wants negative inside. The lower bound covers flat spots, where
      // the gradient vanishes.
      float cover = coverage(-(f - threshold) / std::max(std::hypot(gx, gy), 1e-5f));
      if (cover <= 0.0f) continue;
      float nx = -0.5f * (at(height, i + 1, j) - at(height, i - 1, j));
      float ny = -0.5f * (at(height, i, j + 1) - at(height, i, j - 1));
      float nz = 1.0f;
      float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= nl, ny /= nl, nz /= nl;
      float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
      float spec = std::pow(std::max(0.0f, (nx * lx + ny * ly + nz * (lz + 1.0f)) / hl), 60.0f);
      // Grows as the surface turns away from the viewer, which brightens the silhouette.
      float rim = std::pow(1.0f - nz, 3.0f);
      float k = 0.18f + 0.9f * diffuse;
      Rgb col = {base.r * k + 255 * spec + 60 * rim, base.g * k + 255 * spec + 90 * rim,
                 base.b * k + 255 * spec + 140 * rim};
      c.blend(x0 + i, y0 + j, col, cover);
    }
  // The particles that carry the balls, faintly seen through the surface.
  std::vector<P> ps;
  // Keeps the order of balls, which the index pairs below refer to.
  for (const Ball& b : balls) ps.push_back({b.x, b.y, false});
  std::vector<S> ss = {{0, 1, 0}, {1, 2, 0}, {2, 0, 0}, {1, 3, 0}, {0, 4, 0}, {4, 2, 0}};
  for (const S& s : ss) line(c, ps[s.a].x, ps[s.a].y, ps[s.b].x, ps[s.b].y, 1.0f, {220, 245, 255}, 0.18f);
  for (const P& p : ps) disc(c, p.x, p.y, 3.5f, {235, 248, 255}, 0.45f);
}

void drawTexts(Canvas& c, const Font& f) {
  const char* title1 = "Kelvane";
  const char* title2 = "Systems Editor";
  TextStyle big = {{255, 250, 232}, {255, 184, 92}, {150, 80, 255}, 0.75f, 16, 0.7f, 7};
  drawText(c, f, title1, fitHeight(f, title1, 800, 230), 262, big);
  TextStyle second = {{236, 238, 255}, {168, 186, 255}, {110, 90, 255}, 0.55f, 12, 0.65f, 5};
  drawText(c, f, title2, fitHeight(f, title2, 820, 120), 392, second);
  TextStyle small = {{204, 194, 236}, {176, 166, 220}, {0, 0, 0}, 0.0f, 0, 0.6f, 2};
  // The space after \xB7 also ends the escape: a hex digit directly behind it would be read as
  // part of the number.
  drawText(c, f, "spring-mass systems \xC2\xB7 metaballs \xC2\xB7 subdivision", 31, 458, small);

  // Drawn before the hint so that its fill lies behind the letters.
  pill(c, 512, 962, 190, 34, 1.4f, {220, 210, 255}, 0.75f, {40, 24, 80}, 0.55f);
  TextStyle hint = {{255, 255, 255}, {224, 220, 255}, {160, 120, 255}, 0.45f, 6, 0.0f, 0};
  drawText(c, f, "Click to start", 40, 976, hint);
}

// Ordered dithering keeps the gradients free of bands.
void writeRaw(Canvas& c, FILE* out) {
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<unsigned char> row((size_t)kSize * 3);
  for (int fileRow = 0; fileRow < kSize; ++fileRow) {
    int y = kSize - 1 - fileRow;  // the file starts with the bottom row
    for (int x = 0; x < kSize; ++x) {
      // Offsets run from -0.469 to 0.469, so whole values stay unchanged. A value of 100.3 becomes
      // 101 in 5 of 16 pixels and 100 in the rest, averaging close to 100.3.
      float d = (bayer[y & 3][x & 3] + 0.5f) / 16.0f - 0.5f;
      Rgb p = c.at(x, y);
      float ch[3] = {p.r, p.g, p.b};
      for (int k = 0; k < 3; ++k) {
        float v = std::floor(ch[k] + d + 0.5f);
        // Clamped before the cast, since converting a float outside the byte's range is undefined.
        row[(size_t)x * 3 + k] = (unsigned char)std::min(255.0f, std::max(0.0f, v));
      }
    }
    // A failed write leaves the stream's error flag set, which main checks before it renames the
    // file.
    fwrite(row.data(), 1, row.size(), out);
  }
}

// Appends to data and reports failure for an empty file too, so the caller can rely on at least
// one byte.
bool readFile(const char* path, std::vector<unsigned char>& data) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return !data.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: make_title <font.ttf> <output.raw>\n");
    return 2;
  }
  Font font;
  // The order matters: the font offset is looked up in the bytes, so they must have been read
  // first.
  if (!readFile(argv[1], font.data) ||
      !stbtt_InitFont(&font.info, font.data.data(), stbtt_GetFontOffsetForIndex(font.data.data(), 0))) {
    fprintf(stderr, "make_title: cannot read the font %s\n", argv[1]);
    return 1;
  }

  Canvas canvas;
  drawBackground(canvas);
  drawFloor(canvas);
  drawBlob(canvas);
  drawMetaballs(canvas);
  drawTowerAndChain(canvas);
  drawTexts(canvas, font);

  // Write beside the target and rename, so a program starting meanwhile
  // (another build tree may be running tests) never sees half a picture.
  std::string tmp = std::string(argv[2]) + ".tmp" + std::to_string((long)getpid());
  FILE* out = fopen(tmp.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "make_title: cannot write %s\n", tmp.c_str());
    return 1;
  }
  writeRaw(canvas, out);
  bool ok = fflush(out) == 0 && !ferror(out);
  // fclose stands first so that the stream is closed even when the flush has already failed;
  // closing can itself report a write error.
  ok = fclose(out) == 0 && ok;
  // The rename is tried only after a complete write. Either failure removes the temporary file and
  // leaves the target as it was.
  if (!ok || rename(tmp.c_str(), argv[2]) != 0) {
    fprintf(stderr, "make_title: cannot write %s\n", argv[2]);
    remove(tmp.c_str());
    return 1;
  }
  return 0;
}
