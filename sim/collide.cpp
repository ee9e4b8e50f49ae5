// Collision segments and the bounding square, run after every step.
//
// What the program does: a free particle never passes through a collision
// segment. Its side of each segment at the start of the frame (recorded by
// step()) is kept: a particle that the step carried across is put back on
// that side, just off the segment's line; one that approaches within reach
// bounces (normal velocity times 1 - 2 r); one at rest on a chain stays on it.
// The rule for one particle is in sim/collide_rule.h.
//
// The pass gives exactly what testing every particle against every segment
// before its own first one gives, but looks only at the segments near the
// particle: a segment can act only on a particle whose move meets the box
// around where the segment was and is, widened by the reach. With up to 256
// segments, each particle takes the bit set of the segments whose box its
// move meets (found through column and row masks over the square); beyond
// that, segments are binned on a grid of cells. A particle that a correction
// carries out of what was searched is redone with the wider set.
//
// Most particles near a chain either fall towards it and bounce, or lie on it
// and are pressed through it by every step and put back. Sixteen (AVX-512)
// or eight (AVX2) at a time, such particles take the rule in lanes: every
// result that is kept comes from the same float operations in the same
// order, so the bits are the same, and where a division, a root or the
// double-precision crossing test could only confirm what a bound already
// shows, the bound decides. A particle that needs more of the rule takes all
// of it on its own.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sim/collide_rule.h"
#include "sim/spring_system.h"
#include "sim/vector_width.h"

namespace {

const int kGrid = 32;  // cells per side over [-1, 1]
// Beyond the reach, room for float rounding of the box edges.
const float kBoxPad = sim::kCollisionReach + 0.001f;
// A segment with an end this far out is taken to act everywhere: there the
// rounding of the rule's arithmetic could outgrow the pad.
const float kFarOut = 16;

// The cell of a coordinate; anything outside the square goes to the border
// cells, which keeps overlaps (the mapping only ever clamps).
inline int cellOf(float v, int cells = kGrid) {
  float c = (v + 1) * (cells / 2.0f);
  if (!(c >= 0)) return 0;  // also NaN
  if (c >= cells - 1) return cells - 1;
  return (int)c;
}

using sim::CellRange;

inline CellRange cellsOf(const float* box) { return {cellOf(box[0]), cellOf(box[1]), cellOf(box[2]), cellOf(box[3])}; }

inline bool finiteBox(const float* box) {
  return std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) && std::isfinite(box[3]);
}

// Where a segment can act: the box of its ends at the start of the frame and
// now, widened by the reach and the slack past its ends. False when it is to
// be taken as acting everywhere (not a number, or far out).
inline bool segmentBox(const sim::SegmentFrame& g, float* box) {
  const float bx0 = g.ax0 + g.ex0, by0 = g.ay0 + g.ey0, bx = g.ax + g.ex, by = g.ay + g.ey;
  // The slack of a crossing past an end, on the longer of the two lengths.
  const float length = std::max(std::sqrt(g.ex0 * g.ex0 + g.ey0 * g.ey0), std::sqrt(g.lengthSquared));
  const float pad = kBoxPad + 2 * sim::kEndSlack * length;
  box[0] = std::min(std::min(g.ax0, bx0), std::min(g.ax, bx)) - pad;
  box[1] = std::min(std::min(g.ay0, by0), std::min(g.ay, by)) - pad;
  box[2] = std::max(std::max(g.ax0, bx0), std::max(g.ax, bx)) + pad;
  box[3] = std::max(std::max(g.ay0, by0), std::max(g.ay, by)) + pad;
  if (!finiteBox(box)) return false;
  for (int v = 0; v < 4; ++v)
    if (!(box[v] > -kFarOut && box[v] < kFarOut)) return false;
  return true;
}

// --- up to 256 segments: bit sets ---------------------------------------

const int kSlabs = 64;  // columns and rows over [-1, 1]
const int kWords = 4;   // 64 segments to a word

struct NearSets {
  const uint64_t* columns;  // per column its words, then per row
  const float* boxes;
  const uint64_t* everywhere;  // segments that act wherever the particle is
  int words;
};

inline bool actsEverywhere(const NearSets& s, int k) { return s.everywhere[k >> 6] >> (k & 63) & 1; }

// The bits of segments 64 w ... 64 w + 63 that lie below own.
inline uint64_t below(uint32_t own, int w) {
  const uint32_t low = 64u * (uint32_t)w;
  return own >= low + 64 ? ~0ull : own <= low ? 0 : (1ull << (own - low)) - 1;
}

// Of the segments in the columns x0..x1 and the rows y0..y1, those below own.
inline void slabsNear(const NearSets& s, const float* box, uint32_t own, uint64_t* out) {
  const int x0 = cellOf(box[0], kSlabs), x1 = cellOf(box[2], kSlabs);
  const int y0 = cellOf(box[1], kSlabs), y1 = cellOf(box[3], kSlabs);
  if (s.words == 1) {  // the common case, without the word loop
    uint64_t across = 0, down = 0;
    for (int q = x0; q <= x1; ++q) across |= s.columns[q];
    for (int q = y0; q <= y1; ++q) down |= s.columns[kSlabs + q];
    out[0] = ((across & down) | s.everywhere[0]) & below(own, 0);
    return;
  }
  for (int w = 0; w < s.words; ++w) {
    uint64_t across = 0, down = 0;
    for (int q = x0; q <= x1; ++q) across |= s.columns[q * s.words + w];
    for (int q = y0; q <= y1; ++q) down |= s.columns[(kSlabs + q) * s.words + w];
    out[w] = ((across & down) | s.everywhere[w]) & below(own, w);
  }
}

// The segments below own whose box meets the given one (all of them for a
// box that is not a number). False when there are none.
inline bool segmentsNear(const NearSets& s, const float* box, uint32_t own, uint64_t* out) {
  uint64_t any = 0;
  if (!finiteBox(box)) {
    for (int w = 0; w < s.words; ++w) any |= out[w] = below(own, w);
    return any != 0;
  }
  slabsNear(s, box, own, out);
  for (int w = 0; w < s.words; ++w) {
    uint64_t m = out[w] & ~s.everywhere[w];
    for (; m; m &= m - 1) {
      const float* b = s.boxes + 4 * (64 * w + __builtin_ctzll(m));
      if (box[2] < b[0] || box[0] > b[2] || box[3] < b[1] || box[1] > b[3]) out[w] &= ~(m & -m);
    }
    any |= out[w];
  }
  return any != 0;
}

// One free particle against the segments near its move, below own.
void collideNear(Particle& P, float x0, float y0, uint32_t own, const NearSets& s, const sim::SegmentFrame* frames,
                 float r) {
  const float x = sim::intoSquare(P.x), y = sim::intoSquare(P.y);
  float box[4] = {std::min(x0, x), std::min(y0, y), std::max(x0, x), std::max(y0, y)};
  uint64_t m[kWords];
  if (!segmentsNear(s, box, own, m)) return;
  const Particle before = P;
  for (;;) {
    uint32_t list[64 * kWords];
    uint32_t count = 0;
    for (int w = 0; w < s.words; ++w)
      for (uint64_t q = m[w]; q; q &= q - 1) list[count++] = 64 * (uint32_t)w + (uint32_t)__builtin_ctzll(q);
    float visited[4] = {box[0], box[1], box[2], box[3]};
    sim::collideParticle(
        P, x0, y0, frames, count, [&list](uint32_t j) { return list[j]; }, r, visited);
    uint64_t reached[kWords], wider = 0;
    segmentsNear(s, visited, own, reached);
    for (int w = 0; w < s.words; ++w) wider |= reached[w] & ~m[w];
    if (!wider) return;
    // Put back near a segment that was not searched: again from the start.
    P = before;
    for (int w = 0; w < s.words; ++w) m[w] |= reached[w];
    for (int v = 0; v < 4; ++v) box[v] = visited[v];
  }
}

#if defined(__GNUC__) && defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256 magnitudeOf(__m256 v) {
  return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

// All ones in the lanes that hold a finite number.
__attribute__((target("avx2"))) inline __m256 finite(__m256 v) {
  return _mm256_cmp_ps(_mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))), _mm256_set1_ps(INFINITY),
                       _CMP_LT_OQ);
}

// The horizontal minimum and maximum of eight lanes.
__attribute__((target("avx2"))) inline float laneMin(__m256 v) {
  __m128 m = _mm_min_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_min_ps(m, _mm_movehl_ps(m, m));
  return _mm_cvtss_f32(_mm_min_ss(m, _mm_shuffle_ps(m, m, 1)));
}
__attribute__((target("avx2"))) inline float laneMax(__m256 v) {
  __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  m = _mm_max_ps(m, _mm_movehl_ps(m, m));
  return _mm_cvtss_f32(_mm_max_ss(m, _mm_shuffle_ps(m, m, 1)));
}

// The crossing test of crossed() in double lanes, for the four lanes of one
// half where the side changed: the same root (of a line or a quadratic in
// the frame's time), all ones where the particle met the line within the
// segment. The others (past an end: perhaps past a joint) take the whole rule.
__attribute__((target("avx2"))) inline __m256d crossedWithin(const sim::SegmentFrame& g, __m256d x0, __m256d y0,
                                                             __m256d x, __m256d y) {
  const __m256d e0x = _mm256_set1_pd(g.ex0), e0y = _mm256_set1_pd(g.ey0);
  const __m256d dex = _mm256_set1_pd((double)g.ex - g.ex0), dey = _mm256_set1_pd((double)g.ey - g.ey0);
  const __m256d w0x = _mm256_sub_pd(x0, _mm256_set1_pd(g.ax0)), w0y = _mm256_sub_pd(y0, _mm256_set1_pd(g.ay0));
  const __m256d dwx = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_set1_pd(g.ax)), w0x);
  const __m256d dwy = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_set1_pd(g.ay)), w0y);
  const __m256d a = _mm256_sub_pd(_mm256_mul_pd(e0x, w0y), _mm256_mul_pd(e0y, w0x));
  const __m256d b = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(e0x, dwy), _mm256_mul_pd(e0y, dwx)),
                                  _mm256_sub_pd(_mm256_mul_pd(dex, w0y), _mm256_mul_pd(dey, w0x)));
  const __m256d c = _mm256_sub_pd(_mm256_mul_pd(dex, dwy), _mm256_mul_pd(dey, dwx));
  const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1);
  const __m256d negA = _mm256_xor_pd(a, _mm256_set1_pd(-0.0));
  const __m256d linear = _mm256_blendv_pd(one, _mm256_div_pd(negA, b), _mm256_cmp_pd(b, zero, _CMP_NEQ_UQ));
  // The quadratic's root within the frame, as crossed() picks it.
  __m256d disc = _mm256_sub_pd(_mm256_mul_pd(b, b), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4), a), c));
  disc = _mm256_blendv_pd(disc, zero, _mm256_cmp_pd(disc, zero, _CMP_LT_OQ));
  const __m256d root = _mm256_sqrt_pd(disc);
  const __m256d q = _mm256_mul_pd(_mm256_set1_pd(-0.5),
                                  _mm256_add_pd(b, _mm256_blendv_pd(root, _mm256_xor_pd(root, _mm256_set1_pd(-0.0)),
                                                                    _mm256_cmp_pd(b, zero, _CMP_LT_OQ))));
  const __m256d r1 = _mm256_div_pd(q, c);
  const __m256d r2 = _mm256_blendv_pd(r1, _mm256_div_pd(a, q), _mm256_cmp_pd(q, zero, _CMP_NEQ_UQ));
  const __m256d in1 = _mm256_and_pd(_mm256_cmp_pd(r1, zero, _CMP_GE_OQ), _mm256_cmp_pd(r1, one, _CMP_LE_OQ));
  const __m256d in2 = _mm256_and_pd(_mm256_cmp_pd(r2, zero, _CMP_GE_OQ), _mm256_cmp_pd(r2, one, _CMP_LE_OQ));
  const __m256d smaller = _mm256_blendv_pd(r2, r1, _mm256_cmp_pd(r1, r2, _CMP_LT_OQ));
  const __m256d quadratic = _mm256_blendv_pd(_mm256_blendv_pd(r2, r1, in1), smaller, _mm256_and_pd(in1, in2));
  __m256d s = _mm256_blendv_pd(quadratic, linear, _mm256_cmp_pd(c, zero, _CMP_EQ_OQ));
  s = _mm256_blendv_pd(zero, s, _mm256_cmp_pd(s, zero, _CMP_GE_OQ));
  s = _mm256_blendv_pd(one, s, _mm256_cmp_pd(s, one, _CMP_LE_OQ));
  const __m256d ex = _mm256_add_pd(e0x, _mm256_mul_pd(s, dex)), ey = _mm256_add_pd(e0y, _mm256_mul_pd(s, dey));
  const __m256d wx = _mm256_add_pd(w0x, _mm256_mul_pd(s, dwx)), wy = _mm256_add_pd(w0y, _mm256_mul_pd(s, dwy));
  const __m256d t = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(wx, ex), _mm256_mul_pd(wy, ey)),
                                  _mm256_add_pd(_mm256_mul_pd(ex, ex), _mm256_mul_pd(ey, ey)));
  return _mm256_and_pd(_mm256_cmp_pd(t, _mm256_set1_pd(-sim::kEndSlack), _CMP_GE_OQ),
                       _mm256_cmp_pd(t, _mm256_set1_pd(1 + sim::kEndSlack), _CMP_LE_OQ));
}

// All ones in the lanes whose bit is set in m.
__attribute__((target("avx2"))) inline __m256 laneMask(uint32_t m) {
  const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32((int)m), bits), bits));
}

// sideNow's sign kept from sideAtStart's, as crossed() takes it: where the
// start side is zero (or not a number) there is no side to keep.
__attribute__((target("avx2"))) inline __m256 sideKept(__m256 d0, __m256 d1) {
  const __m256 zero = _mm256_setzero_ps();
  return _mm256_or_ps(
      _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(d0, zero, _CMP_GT_OQ), _mm256_cmp_ps(d1, zero, _CMP_GT_OQ)),
                   _mm256_and_ps(_mm256_cmp_ps(d0, zero, _CMP_LT_OQ), _mm256_cmp_ps(d1, zero, _CMP_LT_OQ))),
      _mm256_cmp_ps(d0, zero, _CMP_EQ_UQ));
}

__attribute__((target("avx2"))) inline __m256 intoSquareLanes(__m256 v) {
  v = _mm256_blendv_ps(v, _mm256_set1_ps(-1), _mm256_cmp_ps(v, _mm256_set1_ps(-1), _CMP_LT_OQ));
  return _mm256_blendv_ps(v, _mm256_set1_ps(1), _mm256_cmp_ps(v, _mm256_set1_ps(1), _CMP_GT_OQ));
}

// A group where this few particles meet any segment goes one by one: the
// lanes would cost more than the rule for each of them.
const int kFewOfEight = 1, kFewOfSixteen = 2;

// How far beyond its move a particle's search for segments reaches, so that
// the put-back of a crossing usually stays within what was searched.
const float kSearchRoom = 0.002f;

// The pass eight particles at a time. A lane takes its segments (those whose
// box its widened move meets, below its own first one) in index order, as
// collideParticle() does. Here in the lanes: bounces; one crossing, met
// within the segment (at rest or moving), put back where the put-back needs
// no more than the square and the searched room, followed by a settle pass
// that finds nothing and the stop against the contact. A lane that needs any
// more of the rule (a second crossing, a joint slipped past, a wall,
// something not a number) goes through all of it on its own, from its state
// before the pass.
//
// Branches depend only on where the particles and segments were (the boxes
// and sides before any put-back), never on the divisions and roots: those
// results only pick lanes, so that consecutive groups overlap.
__attribute__((target("avx2"))) void collideEights(Particle* particles, uint32_t n, const float* start,
                                                   const uint32_t* firstOwn, const NearSets& sets,
                                                   const sim::SegmentFrame* frames, uint32_t segmentCount, float r) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1), two = _mm256_set1_ps(2);
  const __m256 reach = _mm256_set1_ps(sim::kCollisionReach);
  const __m256 bandHigh = _mm256_set1_ps(sim::kCollisionReach + 0.0001f);
  const __m256 bandLow = _mm256_set1_ps(-sim::kCollisionReach - 0.0001f);
  const __m256 margin = _mm256_set1_ps(sim::kMargin), negMargin = _mm256_set1_ps(-sim::kMargin);
  const __m256 room = _mm256_set1_ps(kSearchRoom);
  const __m256 restitution = _mm256_set1_ps(r), infinity = _mm256_set1_ps(INFINITY);
  alignas(32) float lane[8][8];
  alignas(32) int32_t own[8];
  int taken[64 * kWords];
  __m256 takenOn[64 * kWords];
  for (uint32_t base = 0; base < n; base += 8) {
    __m256 x0, y0, rawX, rawY, vx0, vy0;
    __m256i ownLanes;
    uint32_t live = 0;
    if (base + 8 <= n) {
      // x, y, vx, vy, fx, fy, fixed, flag of eight records, transposed.
      static_assert(offsetof(Particle, fixed) == offsetof(Particle, x) + 6 * sizeof(float), "record layout");
      const Particle* p = particles + base;
      __m256 row[8];
      for (int j = 0; j < 8; ++j) row[j] = _mm256_loadu_ps(&p[j].x);
      const __m256 t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
      const __m256 t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
      const __m256 t4 = _mm256_unpacklo_ps(row[4], row[5]), t5 = _mm256_unpackhi_ps(row[4], row[5]);
      const __m256 t6 = _mm256_unpacklo_ps(row[6], row[7]), t7 = _mm256_unpackhi_ps(row[6], row[7]);
      const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
      const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
      const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
      const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
      rawX = _mm256_permute2f128_ps(s0, s4, 0x20);
      rawY = _mm256_permute2f128_ps(s1, s5, 0x20);
      vx0 = _mm256_permute2f128_ps(s2, s6, 0x20);
      vy0 = _mm256_permute2f128_ps(s3, s7, 0x20);
      const __m256i fixed = _mm256_castps_si256(_mm256_permute2f128_ps(s2, s6, 0x31));
      live = (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(fixed, _mm256_setzero_si256())));
      if (start) {
        // x, y pairs of the frame start, split into x and y.
        const __m256 a = _mm256_loadu_ps(start + 2 * base), b = _mm256_loadu_ps(start + 2 * base + 8);
        x0 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xd8));
        y0 = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8));
      } else {
        x0 = rawX;
        y0 = rawY;
      }
      ownLanes = _mm256_loadu_si256((const __m256i*)(firstOwn + base));
    } else {
      for (uint32_t j = 0; j < 8; ++j) {
        const uint32_t i = base + j;
        if (i >= n || particles[i].fixed != 0) {
          lane[0][j] = lane[1][j] = lane[2][j] = lane[3][j] = lane[4][j] = lane[5][j] = 0;
          own[j] = 0;
          continue;
        }
        const Particle& P = particles[i];
        live |= 1u << j;
        lane[0][j] = start ? start[2 * i] : P.x;
        lane[1][j] = start ? start[2 * i + 1] : P.y;
        lane[2][j] = P.x;
        lane[3][j] = P.y;
        lane[4][j] = P.vx;
        lane[5][j] = P.vy;
        own[j] = (int32_t)firstOwn[i];
      }
      x0 = _mm256_load_ps(lane[0]);
      y0 = _mm256_load_ps(lane[1]);
      rawX = _mm256_load_ps(lane[2]);
      rawY = _mm256_load_ps(lane[3]);
      vx0 = _mm256_load_ps(lane[4]);
      vy0 = _mm256_load_ps(lane[5]);
      ownLanes = _mm256_load_si256((const __m256i*)own);
    }
    if (!live) continue;
    const __m256 xi = intoSquareLanes(rawX), yi = intoSquareLanes(rawY);
    const __m256 usable = _mm256_and_ps(_mm256_and_ps(finite(x0), finite(y0)), _mm256_and_ps(finite(xi), finite(yi)));
    const uint32_t odd = live & ~(uint32_t)_mm256_movemask_ps(usable);
    const __m256 on0 = laneMask(live & ~odd);
    // Each lane's searched box; lanes out of play get an empty one.
    const __m256 lowX = _mm256_blendv_ps(infinity, _mm256_sub_ps(_mm256_min_ps(x0, xi), room), on0);
    const __m256 lowY = _mm256_blendv_ps(infinity, _mm256_sub_ps(_mm256_min_ps(y0, yi), room), on0);
    const __m256 highX = _mm256_blendv_ps(-infinity, _mm256_add_ps(_mm256_max_ps(x0, xi), room), on0);
    const __m256 highY = _mm256_blendv_ps(-infinity, _mm256_add_ps(_mm256_max_ps(y0, yi), room), on0);
    uint64_t near[kWords] = {0, 0, 0, 0};
    if (live & ~odd) {
      const float box[4] = {laneMin(lowX), laneMin(lowY), laneMax(highX), laneMax(highY)};
      slabsNear(sets, box, segmentCount, near);
    }
    __m256 x = xi, y = yi, vx = vx0, vy = vy0;
    __m256 corrected = zero, left = zero;  // lanes put back once; lanes for the whole rule
    __m256i contact = _mm256_set1_epi32(-1);
    uint32_t touched = 0;
    int takenCount = 0;
    for (int word = 0; word < sets.words; ++word)
      for (uint64_t bits = near[word]; bits; bits &= bits - 1) {
        const int k = 64 * word + __builtin_ctzll(bits);
        const float* b = sets.boxes + 4 * k;
        __m256 active = _mm256_and_ps(on0, _mm256_castsi256_ps(_mm256_cmpgt_epi32(ownLanes, _mm256_set1_epi32(k))));
        if (!actsEverywhere(sets, k))
          active = _mm256_and_ps(active,
                                 _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(highX, _mm256_set1_ps(b[0]), _CMP_GE_OQ),
                                                             _mm256_cmp_ps(lowX, _mm256_set1_ps(b[2]), _CMP_LE_OQ)),
                                               _mm256_and_ps(_mm256_cmp_ps(highY, _mm256_set1_ps(b[1]), _CMP_GE_OQ),
                                                             _mm256_cmp_ps(lowY, _mm256_set1_ps(b[3]), _CMP_LE_OQ))));
        const uint32_t on = (uint32_t)_mm256_movemask_ps(active);
        if (!on) continue;
        touched |= on;
        taken[takenCount] = k;
        takenOn[takenCount++] = active;
      }
    // Where a single lane meets any segment, it goes one by one.
    if (__builtin_popcount(touched) <= kFewOfEight) {
      left = laneMask(touched);
      touched = 0;
      takenCount = 0;
    }
    for (int c = 0; c < takenCount; ++c) {
      const int k = taken[c];
      const __m256 active = takenOn[c];
      const uint32_t on = (uint32_t)_mm256_movemask_ps(active);
      const sim::SegmentFrame& g = frames[k];
      const __m256 ax = _mm256_set1_ps(g.ax), ay = _mm256_set1_ps(g.ay);
      const __m256 ex = _mm256_set1_ps(g.ex), ey = _mm256_set1_ps(g.ey);
      const __m256 nx = _mm256_set1_ps(g.nx), ny = _mm256_set1_ps(g.ny);

      // correct(). A lane not put back yet is where it was; one put back
      // already and crossing again is caught by the settle check below.
      const __m256 d0 = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(g.ex0), _mm256_sub_ps(y0, _mm256_set1_ps(g.ay0))),
                                      _mm256_mul_ps(_mm256_set1_ps(g.ey0), _mm256_sub_ps(x0, _mm256_set1_ps(g.ax0))));
      const __m256 d1 =
          _mm256_sub_ps(_mm256_mul_ps(ex, _mm256_sub_ps(yi, ay)), _mm256_mul_ps(ey, _mm256_sub_ps(xi, ax)));
      const __m256 kept = sideKept(d0, d1);
      const uint32_t changed = on & ~(uint32_t)_mm256_movemask_ps(kept);
      if (changed) {
        const __m256 fresh = _mm256_andnot_ps(corrected, _mm256_andnot_ps(kept, active));
        // crossed(): where the segment is at rest its side moves linearly, so
        // the root's t lies between the projections of the start and the end
        // of the move, whatever the rounding of the root. With both well
        // within the segment (by more than float rounding could move them)
        // the particle crossed; the others take the double lanes.
        __m256 sure = zero;
        if (g.ax0 == g.ax && g.ay0 == g.ay && g.ex0 == g.ex && g.ey0 == g.ey) {
          const __m256 length2 = _mm256_set1_ps(g.lengthSquared);
          const __m256 sx0 = _mm256_sub_ps(x0, ax), sy0 = _mm256_sub_ps(y0, ay);
          const __m256 sx1 = _mm256_sub_ps(xi, ax), sy1 = _mm256_sub_ps(yi, ay);
          const __m256 along0 = _mm256_add_ps(_mm256_mul_ps(sx0, ex), _mm256_mul_ps(sy0, ey));
          const __m256 along1 = _mm256_add_ps(_mm256_mul_ps(sx1, ex), _mm256_mul_ps(sy1, ey));
          const __m256 aex = magnitudeOf(ex), aey = magnitudeOf(ey);
          const __m256 scale = _mm256_add_ps(
              _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(magnitudeOf(sx0), aex), _mm256_mul_ps(magnitudeOf(sy0), aey)),
                            _mm256_add_ps(_mm256_mul_ps(magnitudeOf(sx1), aex), _mm256_mul_ps(magnitudeOf(sy1), aey))),
              length2);
          const __m256 room2 = _mm256_mul_ps(scale, _mm256_set1_ps(0x1p-19f));
          const __m256 low = _mm256_mul_ps(_mm256_set1_ps(-sim::kEndSlack), length2);
          const __m256 high = _mm256_mul_ps(_mm256_set1_ps(1 + sim::kEndSlack), length2);
          sure = _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(along0, low), room2, _CMP_GE_OQ),
                                             _mm256_cmp_ps(_mm256_sub_ps(high, along0), room2, _CMP_GE_OQ)),
                               _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(along1, low), room2, _CMP_GE_OQ),
                                             _mm256_cmp_ps(_mm256_sub_ps(high, along1), room2, _CMP_GE_OQ)));
        }
        if (_mm256_movemask_ps(_mm256_andnot_ps(sure, fresh))) {
          const __m256 lo = _mm256_castpd_ps(
              crossedWithin(g, _mm256_cvtps_pd(_mm256_castps256_ps128(x0)), _mm256_cvtps_pd(_mm256_castps256_ps128(y0)),
                            _mm256_cvtps_pd(_mm256_castps256_ps128(xi)), _mm256_cvtps_pd(_mm256_castps256_ps128(yi))));
          const __m256 hi = _mm256_castpd_ps(crossedWithin(
              g, _mm256_cvtps_pd(_mm256_extractf128_ps(x0, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(y0, 1)),
              _mm256_cvtps_pd(_mm256_extractf128_ps(xi, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(yi, 1))));
          // Double lanes back to float lanes: the low half of each 64-bit mask.
          const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
          sure = _mm256_or_ps(
              sure, _mm256_blend_ps(_mm256_permutevar8x32_ps(lo, pick), _mm256_permutevar8x32_ps(hi, pick), 0xf0));
        }
        // putBack(), then the square and the searched room.
        const __m256 dn =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(xi, ax), nx), _mm256_mul_ps(_mm256_sub_ps(yi, ay), ny));
        const __m256 startPositive = _mm256_cmp_ps(d0, zero, _CMP_GT_OQ);
        const __m256 target = _mm256_blendv_ps(margin, negMargin, startPositive);
        const __m256 px = _mm256_add_ps(xi, _mm256_mul_ps(_mm256_sub_ps(target, dn), nx));
        const __m256 py = _mm256_add_ps(yi, _mm256_mul_ps(_mm256_sub_ps(target, dn), ny));
        const __m256 d =
            _mm256_sub_ps(_mm256_mul_ps(ex, _mm256_sub_ps(py, ay)), _mm256_mul_ps(ey, _mm256_sub_ps(px, ax)));
        __m256 fine =
            _mm256_blendv_ps(_mm256_cmp_ps(d, zero, _CMP_LT_OQ), _mm256_cmp_ps(d, zero, _CMP_GT_OQ), startPositive);
        fine = _mm256_and_ps(fine, _mm256_and_ps(_mm256_cmp_ps(intoSquareLanes(px), px, _CMP_EQ_OQ),
                                                 _mm256_cmp_ps(intoSquareLanes(py), py, _CMP_EQ_OQ)));
        fine = _mm256_and_ps(
            fine,
            _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(px, lowX, _CMP_GE_OQ), _mm256_cmp_ps(px, highX, _CMP_LE_OQ)),
                          _mm256_and_ps(_mm256_cmp_ps(py, lowY, _CMP_GE_OQ), _mm256_cmp_ps(py, highY, _CMP_LE_OQ))));
        const __m256 moved = _mm256_and_ps(fresh, _mm256_and_ps(sure, fine));
        left = _mm256_or_ps(left, _mm256_andnot_ps(moved, fresh));
        x = _mm256_blendv_ps(x, px, moved);
        y = _mm256_blendv_ps(y, py, moved);
        contact = _mm256_castps_si256(
            _mm256_blendv_ps(_mm256_castsi256_ps(contact), _mm256_castsi256_ps(_mm256_set1_epi32(k)), moved));
        corrected = _mm256_or_ps(corrected, moved);
      }

      // bounce(), every step of it in every lane; the active lanes within
      // reach and approaching take the result.
      const __m256 rx = _mm256_sub_ps(x, ax), ry = _mm256_sub_ps(y, ay);
      const __m256 dn = _mm256_add_ps(_mm256_mul_ps(rx, nx), _mm256_mul_ps(ry, ny));
      __m256 take = _mm256_and_ps(
          active, _mm256_and_ps(_mm256_cmp_ps(dn, bandHigh, _CMP_LT_OQ), _mm256_cmp_ps(dn, bandLow, _CMP_GT_OQ)));
      // t = along / |e|^2 within [0, 1] and the distance to the nearest
      // point within the reach, decided without the division and the root
      // where that is certain: 0 <= along <= |e|^2 gives 0 <= t <= 1, and
      // (for a segment within the bounded region) 0.019 from the line leaves
      // far more than rounding to the reach. Elsewhere the lanes take them.
      const __m256 along = _mm256_add_ps(_mm256_mul_ps(rx, ex), _mm256_mul_ps(ry, ey));
      const __m256 length2 = _mm256_set1_ps(g.lengthSquared);
      __m256 within = zero, unsure = take;
      if (!actsEverywhere(sets, k)) {
        const __m256 alongIn =
            _mm256_and_ps(_mm256_cmp_ps(along, zero, _CMP_GE_OQ), _mm256_cmp_ps(along, length2, _CMP_LE_OQ));
        const __m256 alongOut =
            _mm256_or_ps(_mm256_cmp_ps(along, _mm256_mul_ps(length2, _mm256_set1_ps(-0x1p-60f)), _CMP_LT_OQ),
                         _mm256_cmp_ps(along, _mm256_mul_ps(length2, _mm256_set1_ps(1 + 0x1p-20f)), _CMP_GT_OQ));
        within = _mm256_and_ps(alongIn, _mm256_cmp_ps(magnitudeOf(dn), _mm256_set1_ps(0.019f), _CMP_LE_OQ));
        unsure = _mm256_andnot_ps(_mm256_or_ps(within, alongOut), take);
      }
      if (_mm256_movemask_ps(unsure)) {
        const __m256 t = _mm256_div_ps(along, length2);
        const __m256 dx = _mm256_sub_ps(_mm256_add_ps(ax, _mm256_mul_ps(t, ex)), x);
        const __m256 dy = _mm256_sub_ps(_mm256_add_ps(ay, _mm256_mul_ps(t, ey)), y);
        const __m256 dist = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
        within =
            _mm256_or_ps(within, _mm256_and_ps(unsure, _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(t, zero, _CMP_GE_OQ),
                                                                                   _mm256_cmp_ps(t, one, _CMP_LE_OQ)),
                                                                     _mm256_cmp_ps(dist, reach, _CMP_LT_OQ))));
      }
      take = _mm256_and_ps(take, within);
      const __m256 vn = _mm256_add_ps(_mm256_mul_ps(vx, nx), _mm256_mul_ps(vy, ny));
      const __m256 approaching = _mm256_or_ps(
          _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(dn, zero, _CMP_GT_OQ), _mm256_cmp_ps(vn, zero, _CMP_LT_OQ)),
                       _mm256_and_ps(_mm256_cmp_ps(dn, zero, _CMP_LT_OQ), _mm256_cmp_ps(vn, zero, _CMP_GT_OQ))),
          _mm256_cmp_ps(dn, zero, _CMP_EQ_OQ));
      take = _mm256_and_ps(take, approaching);
      const __m256 w = _mm256_mul_ps(two, vn);
      const __m256 bx = _mm256_sub_ps(vx, _mm256_mul_ps(_mm256_mul_ps(w, nx), restitution));
      const __m256 by = _mm256_sub_ps(vy, _mm256_mul_ps(_mm256_mul_ps(w, ny), restitution));
      const __m256 sx = _mm256_sub_ps(vx, _mm256_mul_ps(vn, nx)), sy = _mm256_sub_ps(vy, _mm256_mul_ps(vn, ny));
      const __m256 both = _mm256_and_ps(finite(bx), finite(by));
      vx = _mm256_blendv_ps(vx, _mm256_blendv_ps(sx, bx, both), take);
      vy = _mm256_blendv_ps(vy, _mm256_blendv_ps(sy, by, both), take);
    }
    if (!touched) {
      if (odd) left = _mm256_or_ps(left, laneMask(odd));
    } else {
      // The settle pass must find nothing: every side kept, where the lane
      // is now. Then stopAgainst() the contact.
      for (int q = 0; q < takenCount; ++q) {
        const sim::SegmentFrame& g = frames[taken[q]];
        const __m256 d0 = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(g.ex0), _mm256_sub_ps(y0, _mm256_set1_ps(g.ay0))),
                                        _mm256_mul_ps(_mm256_set1_ps(g.ey0), _mm256_sub_ps(x0, _mm256_set1_ps(g.ax0))));
        const __m256 ax = _mm256_set1_ps(g.ax), ay = _mm256_set1_ps(g.ay);
        const __m256 d1 = _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(g.ex), _mm256_sub_ps(y, ay)),
                                        _mm256_mul_ps(_mm256_set1_ps(g.ey), _mm256_sub_ps(x, ax)));
        left = _mm256_or_ps(
            left, _mm256_and_ps(_mm256_and_ps(corrected, takenOn[q]), _mm256_andnot_ps(sideKept(d0, d1), takenOn[q])));
        const __m256 nx = _mm256_set1_ps(g.nx), ny = _mm256_set1_ps(g.ny);
        const __m256 dn =
            _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(x, ax), nx), _mm256_mul_ps(_mm256_sub_ps(y, ay), ny));
        const __m256 vn = _mm256_add_ps(_mm256_mul_ps(vx, nx), _mm256_mul_ps(vy, ny));
        const __m256 approaching = _mm256_or_ps(
            _mm256_or_ps(_mm256_and_ps(_mm256_cmp_ps(dn, zero, _CMP_GT_OQ), _mm256_cmp_ps(vn, zero, _CMP_LT_OQ)),
                         _mm256_and_ps(_mm256_cmp_ps(dn, zero, _CMP_LT_OQ), _mm256_cmp_ps(vn, zero, _CMP_GT_OQ))),
            _mm256_cmp_ps(dn, zero, _CMP_EQ_UQ));
        const __m256 mine = _mm256_castsi256_ps(_mm256_cmpeq_epi32(contact, _mm256_set1_epi32(taken[q])));
        const __m256 stop = _mm256_and_ps(_mm256_and_ps(corrected, mine),
                                          _mm256_and_ps(_mm256_cmp_ps(dn, zero, _CMP_NEQ_UQ), approaching));
        vx = _mm256_blendv_ps(vx, _mm256_sub_ps(vx, _mm256_mul_ps(vn, nx)), stop);
        vy = _mm256_blendv_ps(vy, _mm256_sub_ps(vy, _mm256_mul_ps(vn, ny)), stop);
      }
      // Lanes for the whole rule keep what they had; the others take their
      // velocity and, where put back, their position.
      if (odd) left = _mm256_or_ps(left, laneMask(odd));
      const __m256 moved = _mm256_andnot_ps(left, corrected);
      // x, y, vx, vy back into the records, four floats each.
      const __m256 outX = _mm256_blendv_ps(rawX, x, moved), outY = _mm256_blendv_ps(rawY, y, moved);
      const __m256 outVx = _mm256_blendv_ps(vx, vx0, left), outVy = _mm256_blendv_ps(vy, vy0, left);
      const __m256 u0 = _mm256_unpacklo_ps(outX, outY), u1 = _mm256_unpackhi_ps(outX, outY);
      const __m256 u2 = _mm256_unpacklo_ps(outVx, outVy), u3 = _mm256_unpackhi_ps(outVx, outVy);
      const __m256 w[4] = {_mm256_shuffle_ps(u0, u2, 0x44), _mm256_shuffle_ps(u0, u2, 0xee),
                           _mm256_shuffle_ps(u1, u3, 0x44), _mm256_shuffle_ps(u1, u3, 0xee)};
      for (uint32_t q = touched; q; q &= q - 1) {
        const uint32_t j = (uint32_t)__builtin_ctz(q);
        _mm_storeu_ps(&particles[base + j].x,
                      j < 4 ? _mm256_castps256_ps128(w[j]) : _mm256_extractf128_ps(w[j - 4], 1));
      }
    }
    for (uint32_t q = (uint32_t)_mm256_movemask_ps(left); q; q &= q - 1) {
      const uint32_t i = base + (uint32_t)__builtin_ctz(q);
      Particle& P = particles[i];
      collideNear(P, start ? start[2 * i] : P.x, start ? start[2 * i + 1] : P.y, firstOwn[i], sets, frames, r);
    }
  }
}

// --- sixteen particles to a 512-bit register --------------------------------

// GCC 12's 512-bit intrinsics start from a value initialised from itself,
// which -Wmaybe-uninitialized (and for the square root -Wuninitialized)
// reports at every use.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

KV_AVX512 inline __mmask16 finiteLanes(__m512 v) {
  return _mm512_cmp_ps_mask(_mm512_abs_ps(v), _mm512_set1_ps(INFINITY), _CMP_LT_OQ);
}

KV_AVX512 inline __mmask16 sideKept(__m512 d0, __m512 d1) {
  const __m512 zero = _mm512_setzero_ps();
  return (__mmask16)((_mm512_cmp_ps_mask(d0, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(d1, zero, _CMP_GT_OQ)) |
                     (_mm512_cmp_ps_mask(d0, zero, _CMP_LT_OQ) & _mm512_cmp_ps_mask(d1, zero, _CMP_LT_OQ)) |
                     _mm512_cmp_ps_mask(d0, zero, _CMP_EQ_UQ));
}

KV_AVX512 inline __m512 intoSquareLanes(__m512 v) {
  v = _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, _mm512_set1_ps(-1), _CMP_LT_OQ), _mm512_set1_ps(-1));
  return _mm512_mask_mov_ps(v, _mm512_cmp_ps_mask(v, _mm512_set1_ps(1), _CMP_GT_OQ), _mm512_set1_ps(1));
}

// approaching() in every lane; on the line (or not a number) it counts.
KV_AVX512 inline __mmask16 approachingLanes(__m512 dn, __m512 vn) {
  const __m512 zero = _mm512_setzero_ps();
  return (__mmask16)((_mm512_cmp_ps_mask(dn, zero, _CMP_GT_OQ) & _mm512_cmp_ps_mask(vn, zero, _CMP_LT_OQ)) |
                     (_mm512_cmp_ps_mask(dn, zero, _CMP_LT_OQ) & _mm512_cmp_ps_mask(vn, zero, _CMP_GT_OQ)) |
                     _mm512_cmp_ps_mask(dn, zero, _CMP_EQ_UQ));
}

// crossedWithin() on eight double lanes.
KV_AVX512 inline __mmask8 crossedWithin(const sim::SegmentFrame& g, __m512d x0, __m512d y0, __m512d x, __m512d y) {
  const __m512d e0x = _mm512_set1_pd(g.ex0), e0y = _mm512_set1_pd(g.ey0);
  const __m512d dex = _mm512_set1_pd((double)g.ex - g.ex0), dey = _mm512_set1_pd((double)g.ey - g.ey0);
  const __m512d w0x = _mm512_sub_pd(x0, _mm512_set1_pd(g.ax0)), w0y = _mm512_sub_pd(y0, _mm512_set1_pd(g.ay0));
  const __m512d dwx = _mm512_sub_pd(_mm512_sub_pd(x, _mm512_set1_pd(g.ax)), w0x);
  const __m512d dwy = _mm512_sub_pd(_mm512_sub_pd(y, _mm512_set1_pd(g.ay)), w0y);
  const __m512d a = _mm512_sub_pd(_mm512_mul_pd(e0x, w0y), _mm512_mul_pd(e0y, w0x));
  const __m512d b = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(e0x, dwy), _mm512_mul_pd(e0y, dwx)),
                                  _mm512_sub_pd(_mm512_mul_pd(dex, w0y), _mm512_mul_pd(dey, w0x)));
  const __m512d c = _mm512_sub_pd(_mm512_mul_pd(dex, dwy), _mm512_mul_pd(dey, dwx));
  const __m512d zero = _mm512_setzero_pd(), one = _mm512_set1_pd(1);
  const __m512d negA = _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(a), _mm512_set1_epi64(INT64_MIN)));
  const __m512d linear = _mm512_mask_mov_pd(one, _mm512_cmp_pd_mask(b, zero, _CMP_NEQ_UQ), _mm512_div_pd(negA, b));
  // The quadratic's root within the frame, as crossed() picks it.
  __m512d disc = _mm512_sub_pd(_mm512_mul_pd(b, b), _mm512_mul_pd(_mm512_mul_pd(_mm512_set1_pd(4), a), c));
  disc = _mm512_mask_mov_pd(disc, _mm512_cmp_pd_mask(disc, zero, _CMP_LT_OQ), zero);
  const __m512d root = _mm512_sqrt_pd(disc);
  const __m512d negRoot =
      _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(root), _mm512_set1_epi64(INT64_MIN)));
  const __m512d q =
      _mm512_mul_pd(_mm512_set1_pd(-0.5),
                    _mm512_add_pd(b, _mm512_mask_mov_pd(root, _mm512_cmp_pd_mask(b, zero, _CMP_LT_OQ), negRoot)));
  const __m512d r1 = _mm512_div_pd(q, c);
  const __m512d r2 = _mm512_mask_mov_pd(r1, _mm512_cmp_pd_mask(q, zero, _CMP_NEQ_UQ), _mm512_div_pd(a, q));
  const __mmask8 in1 = _mm512_cmp_pd_mask(r1, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(r1, one, _CMP_LE_OQ);
  const __mmask8 in2 = _mm512_cmp_pd_mask(r2, zero, _CMP_GE_OQ) & _mm512_cmp_pd_mask(r2, one, _CMP_LE_OQ);
  const __m512d smaller = _mm512_mask_mov_pd(r2, _mm512_cmp_pd_mask(r1, r2, _CMP_LT_OQ), r1);
  const __m512d quadratic = _mm512_mask_mov_pd(_mm512_mask_mov_pd(r2, in1, r1), in1 & in2, smaller);
  __m512d s = _mm512_mask_mov_pd(quadratic, _mm512_cmp_pd_mask(c, zero, _CMP_EQ_OQ), linear);
  s = _mm512_mask_mov_pd(zero, _mm512_cmp_pd_mask(s, zero, _CMP_GE_OQ), s);
  s = _mm512_mask_mov_pd(one, _mm512_cmp_pd_mask(s, one, _CMP_LE_OQ), s);
  const __m512d ex = _mm512_add_pd(e0x, _mm512_mul_pd(s, dex)), ey = _mm512_add_pd(e0y, _mm512_mul_pd(s, dey));
  const __m512d wx = _mm512_add_pd(w0x, _mm512_mul_pd(s, dwx)), wy = _mm512_add_pd(w0y, _mm512_mul_pd(s, dwy));
  const __m512d t = _mm512_div_pd(_mm512_add_pd(_mm512_mul_pd(wx, ex), _mm512_mul_pd(wy, ey)),
                                  _mm512_add_pd(_mm512_mul_pd(ex, ex), _mm512_mul_pd(ey, ey)));
  return (__mmask8)(_mm512_cmp_pd_mask(t, _mm512_set1_pd(-sim::kEndSlack), _CMP_GE_OQ) &
                    _mm512_cmp_pd_mask(t, _mm512_set1_pd(1 + sim::kEndSlack), _CMP_LE_OQ));
}

// x, y, vx, vy and fixed of eight records, transposed.
__attribute__((target("avx2"))) inline void loadEight(const Particle* p, __m256* x, __m256* y, __m256* vx, __m256* vy,
                                                      __m256i* fixed) {
  static_assert(offsetof(Particle, fixed) == offsetof(Particle, x) + 6 * sizeof(float), "record layout");
  __m256 row[8];
  for (int j = 0; j < 8; ++j) row[j] = _mm256_loadu_ps(&p[j].x);
  const __m256 t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
  const __m256 t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
  const __m256 t4 = _mm256_unpacklo_ps(row[4], row[5]), t5 = _mm256_unpackhi_ps(row[4], row[5]);
  const __m256 t6 = _mm256_unpacklo_ps(row[6], row[7]), t7 = _mm256_unpackhi_ps(row[6], row[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
  *x = _mm256_permute2f128_ps(s0, s4, 0x20);
  *y = _mm256_permute2f128_ps(s1, s5, 0x20);
  *vx = _mm256_permute2f128_ps(s2, s6, 0x20);
  *vy = _mm256_permute2f128_ps(s3, s7, 0x20);
  *fixed = _mm256_castps_si256(_mm256_permute2f128_ps(s2, s6, 0x31));
}

// x, y, vx, vy back into the records of the lanes in m, four floats each.
__attribute__((target("avx2"))) inline void storeEight(Particle* p, uint32_t m, __m256 x, __m256 y, __m256 vx,
                                                       __m256 vy) {
  const __m256 u0 = _mm256_unpacklo_ps(x, y), u1 = _mm256_unpackhi_ps(x, y);
  const __m256 u2 = _mm256_unpacklo_ps(vx, vy), u3 = _mm256_unpackhi_ps(vx, vy);
  const __m256 w[4] = {_mm256_shuffle_ps(u0, u2, 0x44), _mm256_shuffle_ps(u0, u2, 0xee),
                       _mm256_shuffle_ps(u1, u3, 0x44), _mm256_shuffle_ps(u1, u3, 0xee)};
  for (; m; m &= m - 1) {
    const uint32_t j = (uint32_t)__builtin_ctz(m);
    _mm_storeu_ps(&p[j].x, j < 4 ? _mm256_castps256_ps128(w[j]) : _mm256_extractf128_ps(w[j - 4], 1));
  }
}

KV_AVX512 inline __m512 joined(__m256 low, __m256 high) {
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

// collideEights() sixteen particles at a time, for all whole groups of
// sixteen; the rest goes to collideEights(). The same steps, with masks.
KV_AVX512 void collideSixteens(Particle* particles, uint32_t n, const float* start, const uint32_t* firstOwn,
                               const NearSets& sets, const sim::SegmentFrame* frames, uint32_t segmentCount, float r) {
  const __m512 zero = _mm512_setzero_ps();
  const __m512 reach = _mm512_set1_ps(sim::kCollisionReach);
  const __m512 bandHigh = _mm512_set1_ps(sim::kCollisionReach + 0.0001f);
  const __m512 bandLow = _mm512_set1_ps(-sim::kCollisionReach - 0.0001f);
  const __m512 room = _mm512_set1_ps(kSearchRoom);
  const __m512 restitution = _mm512_set1_ps(r);
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  int taken[64 * kWords];
  __mmask16 takenOn[64 * kWords];
  const uint32_t whole = n / 16 * 16;
  for (uint32_t base = 0; base < whole; base += 16) {
    __m256 lx, ly, lvx, lvy, hx, hy, hvx, hvy;
    __m256i lf, hf;
    loadEight(particles + base, &lx, &ly, &lvx, &lvy, &lf);
    loadEight(particles + base + 8, &hx, &hy, &hvx, &hvy, &hf);
    const __m512 rawX = joined(lx, hx), rawY = joined(ly, hy), vx0 = joined(lvx, hvx), vy0 = joined(lvy, hvy);
    const __m512i fixed = _mm512_inserti32x8(_mm512_castsi256_si512(lf), hf, 1);
    const __mmask16 live = _mm512_cmpeq_epi32_mask(fixed, _mm512_setzero_si512());
    if (!live) continue;
    __m512 x0 = rawX, y0 = rawY;
    if (start) {
      const __m512 a = _mm512_loadu_ps(start + 2 * base), b = _mm512_loadu_ps(start + 2 * base + 16);
      x0 = _mm512_permutex2var_ps(a, evens, b);
      y0 = _mm512_permutex2var_ps(a, odds, b);
    }
    const __m512i ownLanes = _mm512_loadu_si512(firstOwn + base);
    const __m512 xi = intoSquareLanes(rawX), yi = intoSquareLanes(rawY);
    const __mmask16 on0 = live & finiteLanes(x0) & finiteLanes(y0) & finiteLanes(xi) & finiteLanes(yi);
    const __mmask16 odd = live & ~on0;
    // Each lane's searched box.
    const __m512 lowX = _mm512_sub_ps(_mm512_min_ps(x0, xi), room), lowY = _mm512_sub_ps(_mm512_min_ps(y0, yi), room);
    const __m512 highX = _mm512_add_ps(_mm512_max_ps(x0, xi), room);
    const __m512 highY = _mm512_add_ps(_mm512_max_ps(y0, yi), room);
    uint64_t near[kWords] = {0, 0, 0, 0};
    if (on0) {
      const float box[4] = {_mm512_mask_reduce_min_ps(on0, lowX), _mm512_mask_reduce_min_ps(on0, lowY),
                            _mm512_mask_reduce_max_ps(on0, highX), _mm512_mask_reduce_max_ps(on0, highY)};
      slabsNear(sets, box, segmentCount, near);
    }
    __m512 x = xi, y = yi, vx = vx0, vy = vy0;
    __mmask16 corrected = 0, left = odd;  // lanes put back once; lanes for the whole rule
    __m512i contact = _mm512_set1_epi32(-1);
    // The segments each lane takes, first for all of them.
    __mmask16 touched = 0;
    int takenCount = 0;
    for (int word = 0; word < sets.words; ++word)
      for (uint64_t bits = near[word]; bits; bits &= bits - 1) {
        const int k = 64 * word + __builtin_ctzll(bits);
        const float* b = sets.boxes + 4 * k;
        __mmask16 active = on0 & _mm512_cmpgt_epi32_mask(ownLanes, _mm512_set1_epi32(k));
        if (!actsEverywhere(sets, k))
          active &= _mm512_cmp_ps_mask(highX, _mm512_set1_ps(b[0]), _CMP_GE_OQ) &
                    _mm512_cmp_ps_mask(lowX, _mm512_set1_ps(b[2]), _CMP_LE_OQ) &
                    _mm512_cmp_ps_mask(highY, _mm512_set1_ps(b[1]), _CMP_GE_OQ) &
                    _mm512_cmp_ps_mask(lowY, _mm512_set1_ps(b[3]), _CMP_LE_OQ);
        if (!active) continue;
        touched |= active;
        taken[takenCount] = k;
        takenOn[takenCount++] = active;
      }
    // Where only a lane or two meet any segment (particles scattered over
    // the square), taking them one by one costs less than the lanes.
    if (__builtin_popcount(touched) <= kFewOfSixteen) {
      left |= touched;
      touched = 0;
      takenCount = 0;
    }
    for (int c = 0; c < takenCount; ++c) {
      const int k = taken[c];
      const __mmask16 active = takenOn[c];
      const sim::SegmentFrame& g = frames[k];
      const __m512 ax = _mm512_set1_ps(g.ax), ay = _mm512_set1_ps(g.ay);
      const __m512 ex = _mm512_set1_ps(g.ex), ey = _mm512_set1_ps(g.ey);
      const __m512 nx = _mm512_set1_ps(g.nx), ny = _mm512_set1_ps(g.ny);

      // correct(), as in collideEights().
      const __m512 d0 = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(g.ex0), _mm512_sub_ps(y0, _mm512_set1_ps(g.ay0))),
                                      _mm512_mul_ps(_mm512_set1_ps(g.ey0), _mm512_sub_ps(x0, _mm512_set1_ps(g.ax0))));
      const __m512 d1 =
          _mm512_sub_ps(_mm512_mul_ps(ex, _mm512_sub_ps(yi, ay)), _mm512_mul_ps(ey, _mm512_sub_ps(xi, ax)));
      const __mmask16 changed = active & ~sideKept(d0, d1);
      if (changed) {
        const __mmask16 fresh = changed & ~corrected;
        __mmask16 sure = 0;
        if (g.ax0 == g.ax && g.ay0 == g.ay && g.ex0 == g.ex && g.ey0 == g.ey) {
          const __m512 length2 = _mm512_set1_ps(g.lengthSquared);
          const __m512 sx0 = _mm512_sub_ps(x0, ax), sy0 = _mm512_sub_ps(y0, ay);
          const __m512 sx1 = _mm512_sub_ps(xi, ax), sy1 = _mm512_sub_ps(yi, ay);
          const __m512 along0 = _mm512_add_ps(_mm512_mul_ps(sx0, ex), _mm512_mul_ps(sy0, ey));
          const __m512 along1 = _mm512_add_ps(_mm512_mul_ps(sx1, ex), _mm512_mul_ps(sy1, ey));
          const __m512 aex = _mm512_abs_ps(ex), aey = _mm512_abs_ps(ey);
          const __m512 scale = _mm512_add_ps(
              _mm512_add_ps(
                  _mm512_add_ps(_mm512_mul_ps(_mm512_abs_ps(sx0), aex), _mm512_mul_ps(_mm512_abs_ps(sy0), aey)),
                  _mm512_add_ps(_mm512_mul_ps(_mm512_abs_ps(sx1), aex), _mm512_mul_ps(_mm512_abs_ps(sy1), aey))),
              length2);
          const __m512 room2 = _mm512_mul_ps(scale, _mm512_set1_ps(0x1p-19f));
          const __m512 low = _mm512_mul_ps(_mm512_set1_ps(-sim::kEndSlack), length2);
          const __m512 high = _mm512_mul_ps(_mm512_set1_ps(1 + sim::kEndSlack), length2);
          sure = _mm512_cmp_ps_mask(_mm512_sub_ps(along0, low), room2, _CMP_GE_OQ) &
                 _mm512_cmp_ps_mask(_mm512_sub_ps(high, along0), room2, _CMP_GE_OQ) &
                 _mm512_cmp_ps_mask(_mm512_sub_ps(along1, low), room2, _CMP_GE_OQ) &
                 _mm512_cmp_ps_mask(_mm512_sub_ps(high, along1), room2, _CMP_GE_OQ);
        }
        if (fresh & ~sure) {
          const __mmask8 lo =
              crossedWithin(g, _mm512_cvtps_pd(_mm512_castps512_ps256(x0)), _mm512_cvtps_pd(_mm512_castps512_ps256(y0)),
                            _mm512_cvtps_pd(_mm512_castps512_ps256(xi)), _mm512_cvtps_pd(_mm512_castps512_ps256(yi)));
          const __mmask8 hi = crossedWithin(
              g, _mm512_cvtps_pd(_mm512_extractf32x8_ps(x0, 1)), _mm512_cvtps_pd(_mm512_extractf32x8_ps(y0, 1)),
              _mm512_cvtps_pd(_mm512_extractf32x8_ps(xi, 1)), _mm512_cvtps_pd(_mm512_extractf32x8_ps(yi, 1)));
          sure |= (__mmask16)(lo | (hi << 8));
        }
        // putBack(), then the square and the searched room.
        const __m512 dn =
            _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(xi, ax), nx), _mm512_mul_ps(_mm512_sub_ps(yi, ay), ny));
        const __mmask16 startPositive = _mm512_cmp_ps_mask(d0, zero, _CMP_GT_OQ);
        const __m512 target =
            _mm512_mask_mov_ps(_mm512_set1_ps(sim::kMargin), startPositive, _mm512_set1_ps(-sim::kMargin));
        const __m512 px = _mm512_add_ps(xi, _mm512_mul_ps(_mm512_sub_ps(target, dn), nx));
        const __m512 py = _mm512_add_ps(yi, _mm512_mul_ps(_mm512_sub_ps(target, dn), ny));
        const __m512 d =
            _mm512_sub_ps(_mm512_mul_ps(ex, _mm512_sub_ps(py, ay)), _mm512_mul_ps(ey, _mm512_sub_ps(px, ax)));
        const __mmask16 fine = ((startPositive & _mm512_cmp_ps_mask(d, zero, _CMP_GT_OQ)) |
                                (~startPositive & _mm512_cmp_ps_mask(d, zero, _CMP_LT_OQ))) &
                               _mm512_cmp_ps_mask(intoSquareLanes(px), px, _CMP_EQ_OQ) &
                               _mm512_cmp_ps_mask(intoSquareLanes(py), py, _CMP_EQ_OQ) &
                               _mm512_cmp_ps_mask(px, lowX, _CMP_GE_OQ) & _mm512_cmp_ps_mask(px, highX, _CMP_LE_OQ) &
                               _mm512_cmp_ps_mask(py, lowY, _CMP_GE_OQ) & _mm512_cmp_ps_mask(py, highY, _CMP_LE_OQ);
        const __mmask16 moved = fresh & sure & fine;
        left |= fresh & ~moved;
        x = _mm512_mask_mov_ps(x, moved, px);
        y = _mm512_mask_mov_ps(y, moved, py);
        contact = _mm512_mask_mov_epi32(contact, moved, _mm512_set1_epi32(k));
        corrected |= moved;
      }

      // bounce(), as in collideEights().
      const __m512 rx = _mm512_sub_ps(x, ax), ry = _mm512_sub_ps(y, ay);
      const __m512 dn = _mm512_add_ps(_mm512_mul_ps(rx, nx), _mm512_mul_ps(ry, ny));
      __mmask16 take =
          active & _mm512_cmp_ps_mask(dn, bandHigh, _CMP_LT_OQ) & _mm512_cmp_ps_mask(dn, bandLow, _CMP_GT_OQ);
      const __m512 along = _mm512_add_ps(_mm512_mul_ps(rx, ex), _mm512_mul_ps(ry, ey));
      const __m512 length2 = _mm512_set1_ps(g.lengthSquared);
      __mmask16 within = 0, unsure = take;
      if (!actsEverywhere(sets, k)) {
        const __mmask16 alongIn =
            _mm512_cmp_ps_mask(along, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(along, length2, _CMP_LE_OQ);
        const __mmask16 alongOut =
            _mm512_cmp_ps_mask(along, _mm512_mul_ps(length2, _mm512_set1_ps(-0x1p-60f)), _CMP_LT_OQ) |
            _mm512_cmp_ps_mask(along, _mm512_mul_ps(length2, _mm512_set1_ps(1 + 0x1p-20f)), _CMP_GT_OQ);
        within = alongIn & _mm512_cmp_ps_mask(_mm512_abs_ps(dn), _mm512_set1_ps(0.019f), _CMP_LE_OQ);
        unsure = take & ~(within | alongOut);
      }
      if (unsure) {
        const __m512 t = _mm512_div_ps(along, length2);
        const __m512 dx = _mm512_sub_ps(_mm512_add_ps(ax, _mm512_mul_ps(t, ex)), x);
        const __m512 dy = _mm512_sub_ps(_mm512_add_ps(ay, _mm512_mul_ps(t, ey)), y);
        const __m512 dist = _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)));
        within |= unsure & _mm512_cmp_ps_mask(t, zero, _CMP_GE_OQ) &
                  _mm512_cmp_ps_mask(t, _mm512_set1_ps(1), _CMP_LE_OQ) & _mm512_cmp_ps_mask(dist, reach, _CMP_LT_OQ);
      }
      const __m512 vn = _mm512_add_ps(_mm512_mul_ps(vx, nx), _mm512_mul_ps(vy, ny));
      // On the line itself (dn == 0) any normal motion counts; dn is a number here.
      take &= within & approachingLanes(dn, vn);
      const __m512 w = _mm512_mul_ps(_mm512_set1_ps(2), vn);
      const __m512 bx = _mm512_sub_ps(vx, _mm512_mul_ps(_mm512_mul_ps(w, nx), restitution));
      const __m512 by = _mm512_sub_ps(vy, _mm512_mul_ps(_mm512_mul_ps(w, ny), restitution));
      const __m512 sx = _mm512_sub_ps(vx, _mm512_mul_ps(vn, nx)), sy = _mm512_sub_ps(vy, _mm512_mul_ps(vn, ny));
      const __mmask16 both = finiteLanes(bx) & finiteLanes(by);
      vx = _mm512_mask_mov_ps(vx, take, _mm512_mask_mov_ps(sx, both, bx));
      vy = _mm512_mask_mov_ps(vy, take, _mm512_mask_mov_ps(sy, both, by));
    }
    if (touched) {
      // The settle pass must find nothing; then stopAgainst() the contact.
      for (int q = 0; q < takenCount && corrected; ++q) {
        const sim::SegmentFrame& g = frames[taken[q]];
        const __m512 d0 = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(g.ex0), _mm512_sub_ps(y0, _mm512_set1_ps(g.ay0))),
                                        _mm512_mul_ps(_mm512_set1_ps(g.ey0), _mm512_sub_ps(x0, _mm512_set1_ps(g.ax0))));
        const __m512 ax = _mm512_set1_ps(g.ax), ay = _mm512_set1_ps(g.ay);
        const __m512 d1 = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(g.ex), _mm512_sub_ps(y, ay)),
                                        _mm512_mul_ps(_mm512_set1_ps(g.ey), _mm512_sub_ps(x, ax)));
        left |= corrected & takenOn[q] & ~sideKept(d0, d1);
        const __m512 nx = _mm512_set1_ps(g.nx), ny = _mm512_set1_ps(g.ny);
        const __m512 dn =
            _mm512_add_ps(_mm512_mul_ps(_mm512_sub_ps(x, ax), nx), _mm512_mul_ps(_mm512_sub_ps(y, ay), ny));
        const __m512 vn = _mm512_add_ps(_mm512_mul_ps(vx, nx), _mm512_mul_ps(vy, ny));
        const __mmask16 stop = corrected & _mm512_cmpeq_epi32_mask(contact, _mm512_set1_epi32(taken[q])) &
                               _mm512_cmp_ps_mask(dn, zero, _CMP_NEQ_UQ) & approachingLanes(dn, vn);
        vx = _mm512_mask_sub_ps(vx, stop, vx, _mm512_mul_ps(vn, nx));
        vy = _mm512_mask_sub_ps(vy, stop, vy, _mm512_mul_ps(vn, ny));
      }
      // Lanes for the whole rule keep what they had; the others take their
      // velocity and, where put back, their position.
      const __mmask16 moved = corrected & ~left;
      const __m512 outX = _mm512_mask_mov_ps(rawX, moved, x), outY = _mm512_mask_mov_ps(rawY, moved, y);
      const __m512 outVx = _mm512_mask_mov_ps(vx, left, vx0), outVy = _mm512_mask_mov_ps(vy, left, vy0);
      storeEight(particles + base, touched & 0xff, _mm512_castps512_ps256(outX), _mm512_castps512_ps256(outY),
                 _mm512_castps512_ps256(outVx), _mm512_castps512_ps256(outVy));
      storeEight(particles + base + 8, touched >> 8, _mm512_extractf32x8_ps(outX, 1), _mm512_extractf32x8_ps(outY, 1),
                 _mm512_extractf32x8_ps(outVx, 1), _mm512_extractf32x8_ps(outVy, 1));
    }
    for (uint32_t q = left; q; q &= q - 1) {
      const uint32_t i = base + (uint32_t)__builtin_ctz(q);
      Particle& P = particles[i];
      collideNear(P, start ? start[2 * i] : P.x, start ? start[2 * i + 1] : P.y, firstOwn[i], sets, frames, r);
    }
  }
  if (whole < n)
    collideEights(particles + whole, n - whole, start ? start + 2 * whole : nullptr, firstOwn + whole, sets, frames,
                  segmentCount, r);
}
#pragma GCC diagnostic pop
#endif

}  // namespace

void SpringSystem::collideWithSegments(float restitution) {
  const uint32_t n = (uint32_t)particles.size();
  const uint32_t segmentCount = (uint32_t)collisionSegments.size();
  // The start of this frame, when a step has just recorded it for these
  // particles; otherwise the particles are taken as not having moved.
  const float* start = frameStart.size() == 2 * (size_t)n ? frameStart.data() : nullptr;
  if (n == 0 || segmentCount == 0) {
    frameStart.clear();
    return;
  }

  CollisionScratch& c = collisionScratch;
  c.firstOwn.resize(n);
  c.lastAt.resize(n);
  c.frames.resize(segmentCount);
  sim::buildSegmentFrames(particles.data(), n, collisionSegments.data(), segmentCount, start, c.frames.data(),
                          c.firstOwn.data(), c.lastAt.data());
  // Each segment's box; segments that act on nothing get none.
  c.boxes.resize(4 * (size_t)segmentCount);
  c.segmentCells.resize(segmentCount);
  CellRange* segmentCells = c.segmentCells.data();
  uint64_t everywhere[kWords] = {0, 0, 0, 0};
  for (uint32_t k = 0; k < segmentCount; ++k) {
    const sim::SegmentFrame& g = c.frames[k];
    float* box = &c.boxes[4 * (size_t)k];
    if (!(g.lengthSquared != 0)) {
      segmentCells[k] = {1, 1, 0, 0};  // in no cell
      continue;
    }
    if (segmentBox(g, box)) {
      segmentCells[k] = cellsOf(box);
    } else {
      segmentCells[k] = {0, 0, kGrid - 1, kGrid - 1};
      if (k < 64 * kWords) everywhere[k >> 6] |= 1ull << (k & 63);
    }
  }

  if (segmentCount <= 64 * kWords) {
    const int words = (int)(segmentCount + 63) / 64;
    c.slabMasks.assign(2 * kSlabs * words, 0);
    for (uint32_t k = 0; k < segmentCount; ++k) {
      if (!(c.frames[k].lengthSquared != 0) || (everywhere[k >> 6] >> (k & 63) & 1)) continue;
      const float* box = &c.boxes[4 * (size_t)k];
      const uint64_t bit = 1ull << (k & 63);
      for (int q = cellOf(box[0], kSlabs), e = cellOf(box[2], kSlabs); q <= e; ++q)
        c.slabMasks[q * words + (k >> 6)] |= bit;
      for (int q = cellOf(box[1], kSlabs), e = cellOf(box[3], kSlabs); q <= e; ++q)
        c.slabMasks[(kSlabs + q) * words + (k >> 6)] |= bit;
    }
    const NearSets sets{c.slabMasks.data(), c.boxes.data(), everywhere, words};
    const sim::SegmentFrame* frames = c.frames.data();
#if defined(__GNUC__) && defined(__x86_64__)
    if (maxLanes >= 16 && sim::haveAvx512()) {
      collideSixteens(particles.data(), n, start, c.firstOwn.data(), sets, frames, segmentCount, restitution);
      frameStart.clear();
      return;
    }
    if (maxLanes >= 8 && sim::haveAvx2()) {
      collideEights(particles.data(), n, start, c.firstOwn.data(), sets, frames, segmentCount, restitution);
      frameStart.clear();
      return;
    }
#endif
    for (uint32_t i = 0; i < n; ++i) {
      Particle& P = particles[i];
      if (P.fixed != 0) continue;
      collideNear(P, start ? start[2 * i] : P.x, start ? start[2 * i + 1] : P.y, c.firstOwn[i], sets, frames,
                  restitution);
    }
    frameStart.clear();
    return;
  }

  // More segments: each into the cells of its box.
  c.cellStart.assign(kGrid * kGrid + 1, 0);
  for (uint32_t k = 0; k < segmentCount; ++k) {
    const CellRange& cells = segmentCells[k];
    for (int cy = cells.y0; cy <= cells.y1; ++cy)
      for (int cx = cells.x0; cx <= cells.x1; ++cx) ++c.cellStart[cy * kGrid + cx + 1];
  }
  for (int q = 0; q < kGrid * kGrid; ++q) c.cellStart[q + 1] += c.cellStart[q];
  c.cellList.resize(c.cellStart[kGrid * kGrid]);
  c.fill.assign(c.cellStart.begin(), c.cellStart.end() - 1);
  for (uint32_t k = 0; k < segmentCount; ++k) {  // ascending, so every cell's list is
    const CellRange& cells = segmentCells[k];
    for (int cy = cells.y0; cy <= cells.y1; ++cy)
      for (int cx = cells.x0; cx <= cells.x1; ++cx) c.cellList[c.fill[cy * kGrid + cx]++] = k;
  }

  c.stamp.assign(segmentCount, UINT32_MAX);
  std::vector<uint32_t>& candidates = c.candidates;
  const uint32_t* cellStart = c.cellStart.data();
  const uint32_t* cellList = c.cellList.data();
  for (uint32_t i = 0; i < n; ++i) {
    Particle& P = particles[i];
    if (P.fixed != 0) continue;
    const float x0 = start ? start[2 * i] : P.x, y0 = start ? start[2 * i + 1] : P.y;
    const uint32_t own = c.firstOwn[i];
    const float x = sim::intoSquare(P.x), y = sim::intoSquare(P.y);
    float box[4] = {std::min(x0, x), std::min(y0, y), std::max(x0, x), std::max(y0, y)};
    CellRange cells = cellsOf(box);
    const Particle before = P;
    for (;;) {
      // The segments of the cells, each once, in index order.
      candidates.clear();
      if (cells.x0 == cells.x1 && cells.y0 == cells.y1) {
        const int q = cells.y0 * kGrid + cells.x0;
        for (uint32_t e = cellStart[q]; e < cellStart[q + 1] && cellList[e] < own; ++e)
          candidates.push_back(cellList[e]);
      } else {
        for (int cy = cells.y0; cy <= cells.y1; ++cy)
          for (int cx = cells.x0; cx <= cells.x1; ++cx) {
            const int q = cy * kGrid + cx;
            for (uint32_t e = cellStart[q]; e < cellStart[q + 1] && cellList[e] < own; ++e)
              if (c.stamp[cellList[e]] != i) {
                c.stamp[cellList[e]] = i;
                candidates.push_back(cellList[e]);
              }
          }
        std::sort(candidates.begin(), candidates.end());
        for (uint32_t k : candidates) c.stamp[k] = UINT32_MAX;
      }
      if (candidates.empty()) break;  // nothing within reach of its move
      float visited[4] = {box[0], box[1], box[2], box[3]};
      const uint32_t* list = candidates.data();
      sim::collideParticle(
          P, x0, y0, c.frames.data(), (uint32_t)candidates.size(), [list](uint32_t j) { return list[j]; }, restitution,
          visited);
      const CellRange reached = cellsOf(visited);
      if (cells.covers(reached)) break;
      // Put back somewhere the cells did not cover: again from the start,
      // with every segment of the wider cells.
      P = before;
      cells = {std::min(cells.x0, reached.x0), std::min(cells.y0, reached.y0), std::max(cells.x1, reached.x1),
               std::max(cells.y1, reached.y1)};
      for (int v = 0; v < 4; ++v) box[v] = visited[v];
    }
  }
  frameStart.clear();  // used once: a second pass without a step starts from here
}

// intoSquare() as a minimum and a maximum, without branches: what lies on
// the floor is pressed below it by every step, and branches would guess
// wrong for it.
inline float clampedToSquare(float v) {
#if defined(__GNUC__) && defined(__x86_64__)
  // minss and maxss give their second operand where either is not a number,
  // so one that is not a number stays as it is.
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(-1), _mm_min_ss(_mm_set_ss(1), _mm_set_ss(v))));
#else
  return sim::intoSquare(v);
#endif
}

void SpringSystem::clampToBounds() {
  for (Particle& p : particles) {
    if (p.fixed != 0) continue;
    p.onFloor = p.y <= -1 ? 1 : 0;
    p.x = clampedToSquare(p.x);
    p.y = clampedToSquare(p.y);
  }
}
