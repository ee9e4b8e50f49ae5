#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sim/float4.h"
#include "sim/force_terms.h"
#include "sim/spring_system.h"
#include "sim/vector_width.h"

int SpringSystem::maxLanes = 16;

void SpringSystem::computeDerivatives(const std::vector<Particle>& state) {
  derivatives.clear();
  derivatives.reserve(state.size());
  for (const Particle& p : state)
    derivatives.push_back(
        ParticleDerivative{p.vx, p.vy, sim::acceleration(p.fx, p.mass), sim::acceleration(p.fy, p.mass)});
}

// The packed step below gives exactly the bits of the plain form (a copy of
// the particle array per stage, computeForces and computeDerivatives on it,
// four derivative arrays combined at the end), only faster:
// - the stage lives in one buffer of StageParticle reused from frame to frame;
// - the weighted sum k1 + 2 k2 + 2 k3 + k4 is accumulated as the stages come,
//   in that order, which is the order of the plain sum;
// - a particle's four state values, and its force pair, go through F4 lanes,
//   where each lane is the same IEEE operation as the scalar expression;
// - the forces of four springs are computed side by side (they depend only on
//   positions and velocities, which the spring pass does not change) and then
//   added to the particles strictly in spring order, clamped after each.
namespace {

using sim::F4;

// The springs' constants for one step, side by side so that four of them load
// at once. Rest lengths are kept here while the muscle drive moves them and
// written back at the end of the step.
struct SpringColumns {
  float* stiffness;
  float* damping;
  float* rest;
};

// The constants of springs j to m - 1 into columns. Returns whether any of
// them joins other particles than ends (first, second per spring) names, when
// ends is given.
bool fillColumns(const Spring* springs, size_t j, size_t m, const int32_t* ends, const SpringColumns& col) {
  int32_t moved = 0;
  for (; j < m; ++j) {
    const Spring& s = springs[j];
    col.stiffness[j] = s.stiffness;
    col.damping[j] = s.damping;
    col.rest[j] = s.restLength;
    if (ends) moved |= (ends[2 * j] ^ s.first) | (ends[2 * j + 1] ^ s.second);
  }
  return moved != 0;
}

// The checked form, for springs that name particles outside the stage (which
// adding never lets in): such a spring is skipped.
void checkedSpringPass(const sim::ForceSettings& set, std::vector<Spring>& springs, StageParticle* stage, uint32_t n) {
  for (Spring& s : springs) {
    sim::driveMuscle(set, s);
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
    sim::applySpring(s, stage[s.first], stage[s.second]);
  }
}

// The clamp of an accumulator pair to [-1, 1].
inline F4 clampUnit(F4 v) { return sim::min4(sim::splat(1), sim::max4(sim::splat(-1), v)); }

// The forces of springs j to end - 1 of a block into F (Fx, Fy per spring,
// from F[0]), four at a time, lane by lane as in applySpring. Past the end
// the lanes repeat the last spring and are not used.
void blockForcesFour(const Spring* sp, const SpringColumns& col, const StageParticle* stage, size_t j, size_t end,
                     float* F) {
  const F4 zero = sim::zero4(), tiny = sim::splat(0.000001f), minusTen = sim::splat(-10), ten = sim::splat(10);
  for (float* out = F; j < end; j += 4, out += 8) {
    const int count = end - j < 4 ? (int)(end - j) : 4;
    F4 d[4];
    for (int q = 0; q < 4; ++q) {
      const Spring& s = sp[j + (q < count ? q : count - 1)];
      d[q] = sim::load4(&stage[s.first].x) - sim::load4(&stage[s.second].x);  // dx, dy, dvx, dvy
    }
    sim::transpose4(d[0], d[1], d[2], d[3]);
    const F4 dx = d[0], dy = d[1], dvx = d[2], dvy = d[3];
    float kk[4], bb[4], rr[4];
    for (int q = 0; q < 4; ++q) {
      size_t i = j + (q < count ? q : count - 1);
      kk[q] = col.stiffness[i];
      bb[q] = col.damping[i];
      rr[q] = col.rest[i];
    }
    const F4 k = sim::load4(kk), damping = sim::load4(bb), rest = sim::load4(rr);
    const F4 L = sim::replaceEqual(sim::sqrt4(dx * dx + dy * dy), zero, tiny);
    const F4 e = k * (L - rest);
    const F4 Fx = sim::min4(ten, sim::max4(minusTen, -(e + damping * dvx * dx / L) * dx / L));
    const F4 Fy = sim::min4(ten, sim::max4(minusTen, -(e + damping * dvy * dy / L) * dy / L));
    sim::store4(out, sim::interleaveLow(Fx, Fy));  // Fx0 Fy0 Fx1 Fy1
    sim::store4(out + 4, sim::interleaveHigh(Fx, Fy));
  }
}

typedef void (*BlockForces)(const Spring*, const SpringColumns&, const StageParticle*, size_t, size_t, float*);

#if defined(__GNUC__) && defined(__x86_64__)
// The same eight at a time in AVX lanes, where the processor has them: the
// divisions dominate, and a 256-bit division does twice the lanes. Still the
// same IEEE operations per lane (no fused multiply-add), so the same bits.
__attribute__((target("avx"))) void blockForcesEight(const Spring* sp, const SpringColumns& col,
                                                     const StageParticle* stage, size_t j, size_t end, float* F) {
  const __m256 zero = _mm256_setzero_ps(), tiny = _mm256_set1_ps(0.000001f), sign = _mm256_set1_ps(-0.0f);
  const __m256 minusTen = _mm256_set1_ps(-10), ten = _mm256_set1_ps(10);
  float* out = F;
  for (; j + 8 <= end; j += 8, out += 16) {
    __m128 d[8];
    for (int q = 0; q < 8; ++q) {
      const Spring& s = sp[j + q];
      d[q] = _mm_sub_ps(_mm_loadu_ps(&stage[s.first].x), _mm_loadu_ps(&stage[s.second].x));
    }
    _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
    _MM_TRANSPOSE4_PS(d[4], d[5], d[6], d[7]);
    const __m256 dx = _mm256_set_m128(d[4], d[0]), dy = _mm256_set_m128(d[5], d[1]);
    const __m256 dvx = _mm256_set_m128(d[6], d[2]), dvy = _mm256_set_m128(d[7], d[3]);
    const __m256 k = _mm256_loadu_ps(col.stiffness + j), damping = _mm256_loadu_ps(col.damping + j);
    const __m256 rest = _mm256_loadu_ps(col.rest + j);
    __m256 L = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(dx, dx), _mm256_mul_ps(dy, dy)));
    // A bitwise select: written as a blend, the compiler splits it into a
    // branch per lane.
    const __m256 atZero = _mm256_cmp_ps(L, zero, _CMP_EQ_OQ);
    L = _mm256_or_ps(_mm256_andnot_ps(atZero, L), _mm256_and_ps(atZero, tiny));
    const __m256 e = _mm256_mul_ps(k, _mm256_sub_ps(L, rest));
    __m256 Fx = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(damping, dvx), dx), L);
    Fx = _mm256_div_ps(_mm256_mul_ps(_mm256_xor_ps(_mm256_add_ps(e, Fx), sign), dx), L);
    __m256 Fy = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(damping, dvy), dy), L);
    Fy = _mm256_div_ps(_mm256_mul_ps(_mm256_xor_ps(_mm256_add_ps(e, Fy), sign), dy), L);
    Fx = _mm256_min_ps(ten, _mm256_max_ps(minusTen, Fx));
    Fy = _mm256_min_ps(ten, _mm256_max_ps(minusTen, Fy));
    const __m256 lo = _mm256_unpacklo_ps(Fx, Fy), hi = _mm256_unpackhi_ps(Fx, Fy);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(lo, hi, 0x20));      // springs 0 to 3
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(lo, hi, 0x31));  // springs 4 to 7
  }
  if (j < end) blockForcesFour(sp, col, stage, j, end, out);
}

BlockForces pickBlockForces() {
  static const BlockForces chosen = __builtin_cpu_supports("avx") ? blockForcesEight : blockForcesFour;
  return chosen;
}
#else
BlockForces pickBlockForces() { return blockForcesFour; }
#endif

// Where each particle's springs are, in spring order: the sums of the spring
// pass, regrouped by particle. Entry 2 j + 0 for the first end of spring j,
// 2 j + 1 for the second; kSelf marks a spring from a particle to itself.
const uint32_t kSelf = 0x80000000u;

// Builds the lists (and records the ends they were made for).
void buildIncidence(const std::vector<Spring>& springs, uint32_t n, std::vector<int32_t>& ends,
                    std::vector<uint32_t>& start, std::vector<uint32_t>& list) {
  const size_t m = springs.size();
  ends.resize(2 * m);
  start.assign((size_t)n + 1, 0);
  for (size_t j = 0; j < m; ++j) {
    const Spring& s = springs[j];
    ends[2 * j] = s.first;
    ends[2 * j + 1] = s.second;
    ++start[s.first + 1];
    if (s.second != s.first) ++start[s.second + 1];
  }
  for (uint32_t i = 0; i < n; ++i) start[i + 1] += start[i];
  list.resize(start[n]);
  std::vector<uint32_t> fill(start.begin(), start.end() - 1);
  for (size_t j = 0; j < m; ++j) {
    const Spring& s = springs[j];
    if (s.first == s.second) {
      list[fill[s.first]++] = (uint32_t)(2 * j) | kSelf;
      continue;
    }
    list[fill[s.first]++] = (uint32_t)(2 * j);
    list[fill[s.second]++] = (uint32_t)(2 * j + 1);
  }
}

// The force of every spring of one evaluation into F (Fx, Fy per spring),
// after the muscle drive; every index known to be valid.
//
// A spring's force depends only on positions, velocities and its own
// constants, never on the accumulators, so all forces are computed first,
// side by side. Each particle's accumulator then takes its springs' forces in
// spring order, clamped after each (accumulate below), exactly as the pass
// over the springs would leave it: what one spring adds to one end never
// depends on the other end. Particles are independent of each other, which
// lets their short chains of adds and clamps overlap instead of forming one
// chain through the pass.
void springForces(const sim::ForceSettings& set, const std::vector<Spring>& springs, const SpringColumns& col,
                  const StageParticle* stage, float* F) {
  const size_t total = springs.size();
  if (set.muscle) {
    const F4 step = sim::splat(set.muscleStep);
    size_t j = 0;
    for (; j + 4 <= total; j += 4) sim::store4(col.rest + j, sim::load4(col.rest + j) + step);
    for (; j < total; ++j) col.rest[j] = col.rest[j] + set.muscleStep;
  }
  if (total > 0) pickBlockForces()(springs.data(), col, stage, 0, total, F);
}

// The accumulator pair of a particle after its springs' entries [b, e).
inline F4 accumulate(F4 acc, int32_t fixed, const uint32_t* list, uint32_t b, uint32_t e, const float* F) {
  if (b == e) return acc;  // no spring: not clamped
  // Nothing is added to a fixed end, but it is clamped all the same.
  if (fixed != 0) return clampUnit(acc);
  // x - f is x + (-f) exactly, so the second end adds the negated pair.
  const F4 flip = sim::set4(-0.0f, -0.0f, 0, 0), none = sim::zero4();
  for (uint32_t q = b; q < e; ++q) {
    const uint32_t entry = list[q];
    const F4 f = sim::load2(F + 2 * ((entry & ~kSelf) >> 1));
    if (entry & kSelf)  // both updates on the same pair, then one clamp
      acc = clampUnit(acc + f - f);
    else
      acc = clampUnit(acc + sim::bitXor(f, entry & 1 ? flip : none));
  }
  return acc;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same sums eight particles at a time, in AVX2 lanes. Each group of eight
// takes its springs slot by slot: slot d holds, per lane, the d-th force pair
// of that particle (negated for a second end), written there by the force
// pass, or a pair of zeros past the particle's last spring (adding +0 to a
// pair already clamped and clamping again changes nothing). Groups with a
// spring from a particle to itself go through accumulate().
void buildLanes(const uint32_t* start, const uint32_t* list, const int32_t* ends, uint32_t n, size_t springCount,
                EightLanes& lanes) {
  const uint32_t groups = (n + 7) / 8;
  lanes.start.assign(groups + 1, 0);
  lanes.scalar.assign(groups, 0);
  lanes.noSprings.assign((size_t)groups * 8, -1);  // the padding of the last group too
  lanes.noSpringBits.assign(groups, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t depth = 0;
    for (uint32_t i = 8 * g; i < 8 * g + 8 && i < n; ++i) {
      depth = std::max(depth, start[i + 1] - start[i]);
      lanes.noSprings[i] = start[i + 1] == start[i] ? -1 : 0;
      for (uint32_t q = start[i]; q < start[i + 1]; ++q) lanes.scalar[g] |= (list[q] & kSelf) != 0;
    }
    for (uint32_t l = 0; l < 8; ++l)
      if (lanes.noSprings[8 * g + l]) lanes.noSpringBits[g] |= (uint16_t)(3u << 2 * l);
    lanes.start[g + 1] = lanes.start[g] + 8 * depth;
  }
  lanes.anyScalar = std::find(lanes.scalar.begin(), lanes.scalar.end(), 1) != lanes.scalar.end();
  // Where each spring's pair goes: its first end's slot, then its second's
  // (the entry past the last for ends summed one at a time).
  const uint32_t total = lanes.start[groups];
  lanes.slotOf.assign(2 * (size_t)springCount, total);
  lanes.pairs.assign(2 * ((size_t)total + 8), 0.0f);
  lanes.pairLayout = false;
  // Each spring's two ends as byte offsets of their stage records (x, y, vx, vy).
  lanes.ends.resize(2 * springCount);
  for (size_t q = 0; q < 2 * springCount; ++q) lanes.ends[q] = 16 * (uint32_t)ends[q];
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t g = i / 8, lane = i % 8;
    if (lanes.scalar[g]) continue;
    for (uint32_t q = start[i]; q < start[i + 1]; ++q)
      lanes.slotOf[list[q] & ~kSelf] = lanes.start[g] + 8 * (q - start[i]) + lane;
  }
}

// A stage state of group g into the columns and the stage records, with its
// per-particle force terms.
struct LaneColumns {
  float *X, *Y, *VX, *VY, *BX, *BY, *G;
  const int32_t* FIX1;
  StageParticle* stage;
  uint32_t n;
  float viscosity;
};

__attribute__((target("avx2"))) inline void startGroup(const LaneColumns& L, uint32_t g, __m256 x, __m256 y, __m256 vx,
                                                       __m256 vy) {
  const uint32_t b = 8 * g;
  const __m256 visc = _mm256_set1_ps(L.viscosity), zero = _mm256_setzero_ps();
  _mm256_storeu_ps(L.X + b, x);
  _mm256_storeu_ps(L.Y + b, y);
  _mm256_storeu_ps(L.VX + b, vx);
  _mm256_storeu_ps(L.VY + b, vy);
  // fx = 0 - viscosity vx; fy = (0 - gravity mass, or 0 on the floor) - viscosity vy; 0 when fixed.
  const __m256 fix1 = _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)(L.FIX1 + b)));
  _mm256_storeu_ps(L.BX + b, _mm256_andnot_ps(fix1, _mm256_sub_ps(zero, _mm256_mul_ps(visc, vx))));
  _mm256_storeu_ps(L.BY + b, _mm256_andnot_ps(fix1, _mm256_sub_ps(_mm256_loadu_ps(L.G + b), _mm256_mul_ps(visc, vy))));
  // Into the records the spring forces read: (x, y, vx, vy) per particle.
  const __m256 t0 = _mm256_unpacklo_ps(x, y), t1 = _mm256_unpackhi_ps(x, y);
  const __m256 t2 = _mm256_unpacklo_ps(vx, vy), t3 = _mm256_unpackhi_ps(vx, vy);
  const __m256 r[4] = {_mm256_shuffle_ps(t0, t2, 0x44), _mm256_shuffle_ps(t0, t2, 0xEE),
                       _mm256_shuffle_ps(t1, t3, 0x44), _mm256_shuffle_ps(t1, t3, 0xEE)};
  for (uint32_t l = 0; l < 8 && b + l < L.n; ++l)
    _mm_storeu_ps(&L.stage[b + l].x, l < 4 ? _mm256_castps256_ps128(r[l]) : _mm256_extractf128_ps(r[l - 4], 1));
}

// The whole step for valid indices, eight particles to a register: the same
// operations as the stages below, lane by lane (see step()). Returns the
// number of particles stopped as diverging.
__attribute__((target("avx2"))) int eightLaneStages(Particle* S, uint32_t n, float h, const sim::ForceSettings& set,
                                                    const std::vector<Spring>& springs, const SpringColumns& col,
                                                    StageParticle* stage, float* F, const uint32_t* start,
                                                    const uint32_t* list, EightLanes& lanes) {
  const uint32_t groups = (n + 7) / 8, n8 = 8 * groups;
  lanes.columns.resize(20 * (size_t)n8);
  float* c = lanes.columns.data();
  float *X = c, *Y = c + n8, *VX = c + 2 * n8, *VY = c + 3 * n8, *BX = c + 4 * n8, *BY = c + 5 * n8;
  float *SX = c + 6 * n8, *SY = c + 7 * n8, *SVX = c + 8 * n8, *SVY = c + 9 * n8;
  float *X0 = c + 10 * n8, *Y0 = c + 11 * n8, *VX0 = c + 12 * n8, *VY0 = c + 13 * n8, *M = c + 14 * n8;
  float *G = c + 15 * n8, *AX = c + 18 * n8, *AY = c + 19 * n8;
  lanes.masks.resize(2 * (size_t)n8);
  int32_t* FIX1 = lanes.masks.data();        // -1 where fixed is 1 (no force at all)
  int32_t* FIXED = lanes.masks.data() + n8;  // -1 where fixed is not 0 (springs add nothing)
  std::vector<uint32_t> selected;
  for (uint32_t i = 0; i < n8; ++i) {
    const bool real = i < n;
    const Particle& p = S[real ? i : 0];
    X0[i] = real ? p.x : 0;
    Y0[i] = real ? p.y : 0;
    VX0[i] = real ? p.vx : 0;
    VY0[i] = real ? p.vy : 0;
    M[i] = real ? p.mass : 0;
    G[i] = real && p.onFloor == 0 ? 0 - set.gravity * p.mass : 0;
    FIX1[i] = real && p.fixed == 1 ? -1 : 0;
    FIXED[i] = real && p.fixed != 0 ? -1 : 0;
    if (real && p.fixed != 1 && p.selected == 1) selected.push_back(i);
  }

  const __m256 one = _mm256_set1_ps(1), minusOne = _mm256_set1_ps(-1), zero = _mm256_setzero_ps();
  const LaneColumns L{X, Y, VX, VY, BX, BY, G, FIX1, stage, n, set.viscosity};
  auto fixSelected = [&] {
    for (uint32_t i : selected) {
      const Particle& p = S[i];
      sim::particleForce(set, p.mass, p.fixed, p.onFloor, p.selected, X[i], Y[i], VX[i], VY[i], BX[i], BY[i]);
    }
  };

  for (uint32_t g = 0; g < groups; ++g)
    startGroup(L, g, _mm256_loadu_ps(X0 + 8 * g), _mm256_loadu_ps(Y0 + 8 * g), _mm256_loadu_ps(VX0 + 8 * g),
               _mm256_loadu_ps(VY0 + 8 * g));
  fixSelected();

  const __m256 half = _mm256_set1_ps(h / 2), full = _mm256_set1_ps(h), two = _mm256_set1_ps(2);
  const __m256 sixth = _mm256_set1_ps(h / 6);
  int unstable = 0;
  for (int stageIndex = 1; stageIndex <= 4; ++stageIndex) {
    springForces(set, springs, col, stage, F);
    {
      // Each pair into its two slots: Fx, Fy for the first end, -Fx, -Fy
      // for the second (x - f is x + (-f) exactly).
      const uint32_t* slot = lanes.slotOf.data();
      const uint32_t total = lanes.start[groups] + 8;
      float* PX = lanes.pairs.data();
      float* PY = PX + total;
      const size_t m = springs.size();
      for (size_t j = 0; j < m; ++j) {
        const float fx = F[2 * j], fy = F[2 * j + 1];
        const uint32_t a = slot[2 * j], b = slot[2 * j + 1];
        PX[a] = fx;
        PY[a] = fy;
        PX[b] = -fx;
        PY[b] = -fy;
      }
    }
    const float* PX = lanes.pairs.data();
    const float* PY = PX + lanes.start[groups] + 8;
    for (uint32_t g = 0; g < groups; ++g) {
      const uint32_t b = 8 * g;
      __m256 ax = _mm256_loadu_ps(BX + b), ay = _mm256_loadu_ps(BY + b);
      if (lanes.scalar[g]) {
        for (uint32_t i = b; i < b + 8 && i < n; ++i) {
          const F4 acc = accumulate(sim::set4(BX[i], BY[i], 0, 0), S[i].fixed, list, start[i], start[i + 1], F);
          AX[i] = sim::lane(acc, 0);
          AY[i] = sim::lane(acc, 1);
        }
        ax = _mm256_loadu_ps(AX + b);
        ay = _mm256_loadu_ps(AY + b);
      } else {
        const __m256 fixedLanes = _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)(FIXED + b)));
        for (uint32_t e = lanes.start[g]; e < lanes.start[g + 1]; e += 8) {
          // A fixed end is added +0 (and still clamped).
          const __m256 fx = _mm256_andnot_ps(fixedLanes, _mm256_loadu_ps(PX + e));
          const __m256 fy = _mm256_andnot_ps(fixedLanes, _mm256_loadu_ps(PY + e));
          ax = _mm256_min_ps(one, _mm256_max_ps(minusOne, _mm256_add_ps(ax, fx)));
          ay = _mm256_min_ps(one, _mm256_max_ps(minusOne, _mm256_add_ps(ay, fy)));
        }
        // A particle that no spring touches keeps its force unclamped.
        const __m256 none = _mm256_castsi256_ps(_mm256_loadu_si256((const __m256i*)(lanes.noSprings.data() + b)));
        ax = _mm256_blendv_ps(ax, _mm256_loadu_ps(BX + b), none);
        ay = _mm256_blendv_ps(ay, _mm256_loadu_ps(BY + b), none);
      }
      if (stageIndex == 1) {
        _mm256_storeu_ps(AX + b, ax);
        _mm256_storeu_ps(AY + b, ay);
        for (uint32_t i = b; i < b + 8 && i < n; ++i) {
          S[i].fx = AX[i];
          S[i].fy = AY[i];
        }
      }
      // The derivative: (vx, vy, fx / mass, fy / mass), 0 for a mass that is not positive.
      const __m256 mass = _mm256_loadu_ps(M + b);
      const __m256 positive = _mm256_cmp_ps(mass, zero, _CMP_GT_OQ);
      const __m256 kx = _mm256_loadu_ps(VX + b), ky = _mm256_loadu_ps(VY + b);
      const __m256 kvx = _mm256_and_ps(positive, _mm256_div_ps(ax, mass));
      const __m256 kvy = _mm256_and_ps(positive, _mm256_div_ps(ay, mass));
      const __m256 x0 = _mm256_loadu_ps(X0 + b), y0 = _mm256_loadu_ps(Y0 + b), vx0 = _mm256_loadu_ps(VX0 + b),
                   vy0 = _mm256_loadu_ps(VY0 + b);
      if (stageIndex == 1) {
        _mm256_storeu_ps(SX + b, kx);
        _mm256_storeu_ps(SY + b, ky);
        _mm256_storeu_ps(SVX + b, kvx);
        _mm256_storeu_ps(SVY + b, kvy);
      } else if (stageIndex < 4) {
        _mm256_storeu_ps(SX + b, _mm256_add_ps(_mm256_loadu_ps(SX + b), _mm256_mul_ps(two, kx)));
        _mm256_storeu_ps(SY + b, _mm256_add_ps(_mm256_loadu_ps(SY + b), _mm256_mul_ps(two, ky)));
        _mm256_storeu_ps(SVX + b, _mm256_add_ps(_mm256_loadu_ps(SVX + b), _mm256_mul_ps(two, kvx)));
        _mm256_storeu_ps(SVY + b, _mm256_add_ps(_mm256_loadu_ps(SVY + b), _mm256_mul_ps(two, kvy)));
      }
      if (stageIndex < 4) {
        const __m256 cc = stageIndex == 3 ? full : half;
        startGroup(L, g, _mm256_add_ps(x0, _mm256_mul_ps(cc, kx)), _mm256_add_ps(y0, _mm256_mul_ps(cc, ky)),
                   _mm256_add_ps(vx0, _mm256_mul_ps(cc, kvx)), _mm256_add_ps(vy0, _mm256_mul_ps(cc, kvy)));
        continue;
      }
      // k4: the combination.
      _mm256_storeu_ps(X + b, _mm256_add_ps(x0, _mm256_mul_ps(sixth, _mm256_add_ps(_mm256_loadu_ps(SX + b), kx))));
      _mm256_storeu_ps(Y + b, _mm256_add_ps(y0, _mm256_mul_ps(sixth, _mm256_add_ps(_mm256_loadu_ps(SY + b), ky))));
      _mm256_storeu_ps(VX + b, _mm256_add_ps(vx0, _mm256_mul_ps(sixth, _mm256_add_ps(_mm256_loadu_ps(SVX + b), kvx))));
      _mm256_storeu_ps(VY + b, _mm256_add_ps(vy0, _mm256_mul_ps(sixth, _mm256_add_ps(_mm256_loadu_ps(SVY + b), kvy))));
      for (uint32_t i = b; i < b + 8 && i < n; ++i) {
        Particle& p = S[i];
        if (std::isfinite(X[i]) && std::isfinite(Y[i]) && std::isfinite(VX[i]) && std::isfinite(VY[i])) {
          p.x = X[i];
          p.y = Y[i];
          p.vx = VX[i];
          p.vy = VY[i];
        } else {
          p.vx = 0;  // stopped where it was, as below
          p.vy = 0;
          ++unstable;
        }
      }
    }
    if (stageIndex < 4) fixSelected();
  }
  return unstable;
}

// --- Pairs: the (x, y) of a particle in two neighbouring lanes ---------------
//
// Where the processor has 512-bit registers, a register holds eight particles'
// pairs (x0, y0, x1, y1, ...): position, velocity, force, the running sums,
// and every step of the stage update is the same operation on both halves of
// a pair. The spring forces are computed sixteen springs at a time and each
// spring's pair goes straight from the register into its two slots (negated
// for the second end), where the group of its end takes it. Same operations
// per lane as everywhere else, so the same bits.

// GCC 12's 512-bit intrinsics start from a value initialised from itself,
// which -Wmaybe-uninitialized reports at every use.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// What the stage update keeps of a group of eight particles, one register
// (sixteen floats, a pair per particle) each, side by side in one block.
enum PairField { kBase, kVel, kVel0, kPos0, kSumPos, kSumVel, kMass, kGravity, kPairFields };
const size_t kBlock = 16 * kPairFields;  // floats per group

// The forces of sixteen springs from the stage records: ends holds the byte
// offsets of each spring's two records, the constants are side by side.
KV_AVX512 __attribute__((always_inline)) inline void pairBlock(const uint32_t* ends, const float* stiffness,
                                                               const float* damping, const float* rest,
                                                               const char* record, __m512& Fx, __m512& Fy) {
  __m128 d[16];
  for (int q = 0; q < 16; ++q)
    d[q] = _mm_sub_ps(_mm_loadu_ps((const float*)(record + ends[2 * q])),
                      _mm_loadu_ps((const float*)(record + ends[2 * q + 1])));  // dx, dy, dvx, dvy
  // z[r] holds spring 4 k + r in its k-th quarter; the transpose within
  // quarters then gives dx, dy, dvx, dvy of springs 0 to 15 in order.
  __m512 z[4];
  for (int r = 0; r < 4; ++r) {
    __m512 v = _mm512_castps128_ps512(d[r]);
    v = _mm512_insertf32x4(v, d[4 + r], 1);
    v = _mm512_insertf32x4(v, d[8 + r], 2);
    z[r] = _mm512_insertf32x4(v, d[12 + r], 3);
  }
  const __m512 t0 = _mm512_unpacklo_ps(z[0], z[1]), t1 = _mm512_unpackhi_ps(z[0], z[1]);
  const __m512 t2 = _mm512_unpacklo_ps(z[2], z[3]), t3 = _mm512_unpackhi_ps(z[2], z[3]);
  const __m512 dx = _mm512_shuffle_ps(t0, t2, 0x44), dy = _mm512_shuffle_ps(t0, t2, 0xEE);
  const __m512 dvx = _mm512_shuffle_ps(t1, t3, 0x44), dvy = _mm512_shuffle_ps(t1, t3, 0xEE);
  const __m512 k = _mm512_loadu_ps(stiffness), b = _mm512_loadu_ps(damping), r0 = _mm512_loadu_ps(rest);
  const __m512 sign = _mm512_set1_ps(-0.0f);
  __m512 L = _mm512_sqrt_ps(_mm512_add_ps(_mm512_mul_ps(dx, dx), _mm512_mul_ps(dy, dy)));
  L = _mm512_mask_mov_ps(L, _mm512_cmp_ps_mask(L, _mm512_setzero_ps(), _CMP_EQ_OQ), _mm512_set1_ps(0.000001f));
  const __m512 e = _mm512_mul_ps(k, _mm512_sub_ps(L, r0));
  __m512 fx = _mm512_div_ps(_mm512_mul_ps(_mm512_mul_ps(b, dvx), dx), L);
  fx = _mm512_div_ps(_mm512_mul_ps(_mm512_xor_ps(_mm512_add_ps(e, fx), sign), dx), L);
  __m512 fy = _mm512_div_ps(_mm512_mul_ps(_mm512_mul_ps(b, dvy), dy), L);
  fy = _mm512_div_ps(_mm512_mul_ps(_mm512_xor_ps(_mm512_add_ps(e, fy), sign), dy), L);
  const __m512 ten = _mm512_set1_ps(10), minusTen = _mm512_set1_ps(-10);
  Fx = _mm512_min_ps(ten, _mm512_max_ps(minusTen, fx));
  Fy = _mm512_min_ps(ten, _mm512_max_ps(minusTen, fy));
}

// Quarter K of a block: lo holds the pairs of springs 4 K and 4 K + 1, hi
// those of 4 K + 2 and 4 K + 3; each into its slot and negated into its
// second end's.
template <int K>
KV_AVX512 __attribute__((always_inline)) inline void storeQuarter(float* pairs, const uint32_t* slot, __m512 lo,
                                                                  __m512 hi, __m512 negLo, __m512 negHi) {
  const __m128 a = _mm512_extractf32x4_ps(lo, K), b = _mm512_extractf32x4_ps(hi, K);
  const __m128 na = _mm512_extractf32x4_ps(negLo, K), nb = _mm512_extractf32x4_ps(negHi, K);
  slot += 8 * K;
  _mm_storel_pi((__m64*)(pairs + 2 * (size_t)slot[0]), a);
  _mm_storel_pi((__m64*)(pairs + 2 * (size_t)slot[1]), na);
  _mm_storeh_pi((__m64*)(pairs + 2 * (size_t)slot[2]), a);
  _mm_storeh_pi((__m64*)(pairs + 2 * (size_t)slot[3]), na);
  _mm_storel_pi((__m64*)(pairs + 2 * (size_t)slot[4]), b);
  _mm_storel_pi((__m64*)(pairs + 2 * (size_t)slot[5]), nb);
  _mm_storeh_pi((__m64*)(pairs + 2 * (size_t)slot[6]), b);
  _mm_storeh_pi((__m64*)(pairs + 2 * (size_t)slot[7]), nb);
}

// Every spring of one evaluation: its force pair into its two slots, and,
// when F is given, into F in spring order (for the groups summed one
// particle at a time).
KV_AVX512 void pairSpringPass(size_t m, const SpringColumns& col, const uint32_t* ends, const float* record,
                              const uint32_t* slotOf, float* pairs, float* F) {
  const char* rec = (const char*)record;
  const __m512 sign = _mm512_set1_ps(-0.0f);
  size_t j = 0;
  for (; j + 16 <= m; j += 16) {
    __m512 Fx, Fy;
    pairBlock(ends + 2 * j, col.stiffness + j, col.damping + j, col.rest + j, rec, Fx, Fy);
    const __m512 lo = _mm512_unpacklo_ps(Fx, Fy), hi = _mm512_unpackhi_ps(Fx, Fy);
    const __m512 negLo = _mm512_xor_ps(lo, sign), negHi = _mm512_xor_ps(hi, sign);
    const uint32_t* slot = slotOf + 2 * j;
    storeQuarter<0>(pairs, slot, lo, hi, negLo, negHi);
    storeQuarter<1>(pairs, slot, lo, hi, negLo, negHi);
    storeQuarter<2>(pairs, slot, lo, hi, negLo, negHi);
    storeQuarter<3>(pairs, slot, lo, hi, negLo, negHi);
    if (F) {
      // Quarters (lo 0, hi 0, lo 1, hi 1) and (lo 2, hi 2, lo 3, hi 3).
      const __m512 a = _mm512_shuffle_f32x4(lo, hi, 0x44), b = _mm512_shuffle_f32x4(lo, hi, 0xEE);
      _mm512_storeu_ps(F + 2 * j, _mm512_shuffle_f32x4(a, a, 0xD8));
      _mm512_storeu_ps(F + 2 * j + 16, _mm512_shuffle_f32x4(b, b, 0xD8));
    }
  }
  if (j == m) return;
  // The last few: the block repeats the last spring, and only the real ones are kept.
  const int count = (int)(m - j);
  alignas(64) float k[16], b[16], r[16], fx[16], fy[16];
  uint32_t e[32];
  for (int q = 0; q < 16; ++q) {
    const size_t i = j + (q < count ? q : count - 1);
    k[q] = col.stiffness[i];
    b[q] = col.damping[i];
    r[q] = col.rest[i];
    e[2 * q] = ends[2 * i];
    e[2 * q + 1] = ends[2 * i + 1];
  }
  __m512 Fx, Fy;
  pairBlock(e, k, b, r, rec, Fx, Fy);
  _mm512_store_ps(fx, Fx);
  _mm512_store_ps(fy, Fy);
  for (int q = 0; q < count; ++q) {
    const size_t i = j + q;
    const uint32_t a = slotOf[2 * i], z = slotOf[2 * i + 1];
    pairs[2 * (size_t)a] = fx[q];
    pairs[2 * (size_t)a + 1] = fy[q];
    pairs[2 * (size_t)z] = -fx[q];  // x - f is x + (-f) exactly
    pairs[2 * (size_t)z + 1] = -fy[q];
    if (F) {
      F[2 * i] = fx[q];
      F[2 * i + 1] = fy[q];
    }
  }
}

// Sixteen 32-bit elements picked by index (0 to 95) out of six 512-bit
// registers read one after the other.
KV_AVX512 inline __m512i pickFields(const __m512i z[6], __m512i index) {
  const __m512i low = _mm512_permutex2var_epi32(z[0], index, z[1]);   // elements 0-31
  const __m512i mid = _mm512_permutex2var_epi32(z[2], index, z[3]);   // 32-63
  const __m512i high = _mm512_permutex2var_epi32(z[4], index, z[5]);  // 64-95
  const __mmask16 past32 = _mm512_cmpge_epi32_mask(index, _mm512_set1_epi32(32));
  const __mmask16 past64 = _mm512_cmpge_epi32_mask(index, _mm512_set1_epi32(64));
  return _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(low, past32, mid), past64, high);
}

// The constants of every spring into columns, sixteen springs at a time;
// returns whether any spring's ends differ from ends (first, second per
// spring).
KV_AVX512 bool fillColumnsWide(const Spring* springs, size_t m, const int32_t* ends, const SpringColumns& col) {
  static_assert(sizeof(Spring) == 20, "five 32-bit fields");
  const __m512i step = _mm512_set1_epi32(5);
  const __m512i fields =
      _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), step);
  // first, second of springs 0-7, then of springs 8-15
  const __m512i endsLow = _mm512_setr_epi32(0, 1, 5, 6, 10, 11, 15, 16, 20, 21, 25, 26, 30, 31, 35, 36);
  const __m512i endsHigh = _mm512_add_epi32(endsLow, _mm512_set1_epi32(40));
  __mmask16 moved = 0;
  size_t j = 0;
  for (; j + 16 <= m; j += 16) {
    const int32_t* p = &springs[j].first;
    // Sixteen springs are five registers: field f of spring q is element 5 q + f.
    const __m512i z[6] = {_mm512_loadu_si512(p),      _mm512_loadu_si512(p + 16), _mm512_loadu_si512(p + 32),
                          _mm512_loadu_si512(p + 48), _mm512_loadu_si512(p + 64), _mm512_setzero_si512()};
    _mm512_storeu_si512(col.stiffness + j, pickFields(z, _mm512_add_epi32(fields, _mm512_set1_epi32(2))));
    _mm512_storeu_si512(col.damping + j, pickFields(z, _mm512_add_epi32(fields, _mm512_set1_epi32(3))));
    _mm512_storeu_si512(col.rest + j, pickFields(z, _mm512_add_epi32(fields, _mm512_set1_epi32(4))));
    moved |= _mm512_cmpneq_epi32_mask(pickFields(z, endsLow), _mm512_loadu_si512(ends + 2 * j));
    moved |= _mm512_cmpneq_epi32_mask(pickFields(z, endsHigh), _mm512_loadu_si512(ends + 2 * j + 16));
  }
  const bool lastMoved = fillColumns(springs, j, m, ends, col);  // the last few
  return moved != 0 || lastMoved;
}

// Eight particles' position and velocity pairs as their (x, y, vx, vy)
// records: (x, y) and (vx, vy) are one 64-bit lane each; particles 0-3, then 4-7.
KV_AVX512 inline void storeRecords(float* record, __m512 pos, __m512 vel) {
  const __m512i first = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11),
                second = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
  const __m512d p = _mm512_castps_pd(pos), v = _mm512_castps_pd(vel);
  _mm512_storeu_ps(record, _mm512_castpd_ps(_mm512_permutex2var_pd(p, first, v)));
  _mm512_storeu_ps(record + 16, _mm512_castpd_ps(_mm512_permutex2var_pd(p, second, v)));
}

// The stage state of group g from its pairs: velocity, the per-particle
// forces of the next evaluation and the records the force pass reads.
KV_AVX512 inline void startPairs(float* block, float* record, __mmask16 fixOne, __m512 viscosity, __m512 pos,
                                 __m512 vel) {
  _mm512_storeu_ps(block + 16 * kVel, vel);
  // fx = 0 - viscosity vx; fy = (0 - gravity mass, or 0 on the floor) - viscosity vy; 0 when fixed is 1.
  const __m512 f = _mm512_sub_ps(_mm512_loadu_ps(block + 16 * kGravity), _mm512_mul_ps(viscosity, vel));
  _mm512_storeu_ps(block + 16 * kBase, _mm512_maskz_mov_ps((__mmask16)~fixOne, f));
  storeRecords(record, pos, vel);
}

// Group g of the start state, from the particles themselves (count of them,
// 1 to 8, the rest of the group reads as zeros): the block, the stage
// records, frameStart and the fixed masks. Returns the lanes of selected
// particles (that the mouse pulls).
KV_AVX512 inline uint32_t startFromParticles(const Particle* S, uint32_t g, uint32_t count, float gravity,
                                             float viscosity, float* block, float* record, float* frameStart,
                                             __mmask16& fixOne, __mmask16& fixedAny) {
  static_assert(sizeof(Particle) == 44 && offsetof(Particle, x) == 8 && offsetof(Particle, fixed) == 32 &&
                    offsetof(Particle, onFloor) == 40 && offsetof(Particle, selected) == 42,
                "eleven 32-bit fields");
  const int32_t* p = (const int32_t*)(S + 8 * (size_t)g);
  const uint32_t fields = 11 * count;  // those that belong to the group
  __m512i z[6];
  for (uint32_t k = 0; k < 6; ++k) {
    const uint32_t have = fields > 16 * k ? std::min(16u, fields - 16 * k) : 0;
    z[k] = _mm512_maskz_loadu_epi32((__mmask16)((1u << have) - 1), p + 16 * k);
  }
  // Eight particles are 88 fields (the rest reads as zeros): field f of
  // particle l is element 11 l + f; lanes 2 l and 2 l + 1 are particle l.
  const __m512i pair = _mm512_setr_epi32(0, 0, 11, 11, 22, 22, 33, 33, 44, 44, 55, 55, 66, 66, 77, 77);
  const __m512i xy = _mm512_add_epi32(pair, _mm512_setr_epi32(2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3));
  const __m512 pos = _mm512_castsi512_ps(pickFields(z, xy));
  const __m512 vel = _mm512_castsi512_ps(pickFields(z, _mm512_add_epi32(xy, _mm512_set1_epi32(2))));
  const __m512 mass = _mm512_castsi512_ps(pickFields(z, pair));
  const __m512i fixed = pickFields(z, _mm512_add_epi32(pair, _mm512_set1_epi32(8)));
  const __m512i flags = pickFields(z, _mm512_add_epi32(pair, _mm512_set1_epi32(10)));
  const __m512i byte = _mm512_set1_epi32(0xff);
  const __mmask16 onFloor = _mm512_test_epi32_mask(flags, byte);
  const __mmask16 selected =
      _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_srli_epi32(flags, 16), byte), _mm512_set1_epi32(1));
  fixOne = _mm512_cmpeq_epi32_mask(fixed, _mm512_set1_epi32(1));
  fixedAny = _mm512_test_epi32_mask(fixed, fixed);
  // (0, 0 - gravity mass), or (0, 0) on the floor.
  const __m512 gravity2 = _mm512_maskz_sub_ps((__mmask16)(0xAAAAu & ~onFloor), _mm512_setzero_ps(),
                                              _mm512_mul_ps(_mm512_set1_ps(gravity), mass));
  _mm512_storeu_ps(block + 16 * kPos0, pos);
  _mm512_storeu_ps(block + 16 * kVel0, vel);
  _mm512_storeu_ps(block + 16 * kMass, mass);
  _mm512_storeu_ps(block + 16 * kGravity, gravity2);
  startPairs(block, record, fixOne, _mm512_set1_ps(viscosity), pos, vel);
  _mm512_mask_storeu_ps(frameStart + 16 * (size_t)g, (__mmask16)((1u << 2 * count) - 1), pos);
  return selected & ~fixOne & 0x5555u;
}

// The whole step for valid indices in pairs (see above). Returns the number
// of particles stopped as diverging. frameStart receives x, y of every
// particle as the step begins.
KV_AVX512 int pairLaneStages(Particle* S, uint32_t n, float h, const sim::ForceSettings& set,
                             const std::vector<Spring>& springs, const SpringColumns& col, float* F,
                             const uint32_t* start, const uint32_t* list, EightLanes& lanes, float* frameStart) {
  const uint32_t groups = (n + 7) / 8, n8 = 8 * groups;
  lanes.columns.resize(kBlock * groups + 4 * (size_t)n8);
  float* const blocks = lanes.columns.data();
  float* const record = blocks + kBlock * groups;  // per particle: x, y, vx, vy
  // Per group, one bit per lane: fixed is 1 (no force at all), fixed is not
  // 0 (springs add nothing).
  lanes.bits.resize(2 * (size_t)groups);
  __mmask16* const fixOne = lanes.bits.data();
  __mmask16* const fixedAny = fixOne + groups;
  std::vector<uint32_t>& selected = lanes.selected;
  selected.clear();
  const float gravity = set.gravity, viscosity = set.viscosity;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t count = std::min(8u, n - 8 * g);
    uint32_t pulled = startFromParticles(S, g, count, gravity, viscosity, blocks + kBlock * g, record + 32 * (size_t)g,
                                         frameStart, fixOne[g], fixedAny[g]);
    for (; pulled != 0; pulled &= pulled - 1) selected.push_back(8 * g + __builtin_ctz(pulled) / 2);
  }
  const __mmask16* const none = lanes.noSpringBits.data();
  const uint32_t* const slotStart = lanes.start.data();
  const uint8_t* const scalar = lanes.scalar.data();
  auto fixSelected = [&] {
    for (uint32_t i : selected) {
      const Particle& p = S[i];
      const float* r = record + 4 * (size_t)i;
      float* base = blocks + kBlock * (i / 8) + 16 * kBase + 2 * (i % 8);
      sim::particleForce(set, p.mass, p.fixed, p.onFloor, p.selected, r[0], r[1], r[2], r[3], base[0], base[1]);
    }
  };
  fixSelected();

  const __m512 one = _mm512_set1_ps(1), minusOne = _mm512_set1_ps(-1), zero = _mm512_setzero_ps();
  const __m512 half = _mm512_set1_ps(h / 2), full = _mm512_set1_ps(h), two = _mm512_set1_ps(2);
  const __m512 sixth = _mm512_set1_ps(h / 6), visc = _mm512_set1_ps(viscosity);
  const __m512i expBits = _mm512_set1_epi32(0x7f800000);
  float* const pairs = lanes.pairs.data();
  int unstable = 0;
  for (int stageIndex = 1; stageIndex <= 4; ++stageIndex) {
    if (set.muscle) {
      size_t j = 0;
      for (; j + 16 <= springs.size(); j += 16)
        _mm512_storeu_ps(col.rest + j, _mm512_add_ps(_mm512_loadu_ps(col.rest + j), _mm512_set1_ps(set.muscleStep)));
      for (; j < springs.size(); ++j) col.rest[j] = col.rest[j] + set.muscleStep;
    }
    pairSpringPass(springs.size(), col, lanes.ends.data(), record, lanes.slotOf.data(), pairs,
                   lanes.anyScalar ? F : nullptr);
    const __m512 c = stageIndex == 3 ? full : half;
    for (uint32_t g = 0; g < groups; ++g) {
      float* const block = blocks + kBlock * g;
      alignas(64) float t[16];
      const __m512 base = _mm512_loadu_ps(block + 16 * kBase);
      __m512 acc = base;
      if (scalar[g]) {
        _mm512_store_ps(t, acc);
        for (uint32_t i = 8 * g; i < 8 * g + 8 && i < n; ++i) {
          const float* b = t + 2 * (i - 8 * g);
          const F4 a = accumulate(sim::set4(b[0], b[1], 0, 0), S[i].fixed, list, start[i], start[i + 1], F);
          t[2 * (i - 8 * g)] = sim::lane(a, 0);
          t[2 * (i - 8 * g) + 1] = sim::lane(a, 1);
        }
        acc = _mm512_load_ps(t);
      } else {
        // A fixed end is added +0 (and still clamped).
        const __mmask16 adds = (__mmask16)~fixedAny[g];
        const float* slot = pairs + 2 * (size_t)slotStart[g];
        const float* const end = pairs + 2 * (size_t)slotStart[g + 1];
        for (; slot < end; slot += 16)
          acc = _mm512_min_ps(one, _mm512_max_ps(minusOne, _mm512_add_ps(acc, _mm512_maskz_loadu_ps(adds, slot))));
        // A particle that no spring touches keeps its force unclamped.
        acc = _mm512_mask_mov_ps(acc, none[g], base);
      }
      if (stageIndex == 1) {
        _mm512_store_ps(t, acc);
        for (uint32_t i = 8 * g; i < 8 * g + 8 && i < n; ++i)
          std::memcpy(&S[i].fx, t + 2 * (i - 8 * g), 2 * sizeof(float));
      }
      // The derivative: (vx, vy, fx / mass, fy / mass), 0 for a mass that is not positive.
      const __m512 mass = _mm512_loadu_ps(block + 16 * kMass);
      const __m512 kpos = _mm512_loadu_ps(block + 16 * kVel);
      const __m512 kvel = _mm512_maskz_div_ps(_mm512_cmp_ps_mask(mass, zero, _CMP_GT_OQ), acc, mass);
      const __m512 pos0 = _mm512_loadu_ps(block + 16 * kPos0), vel0 = _mm512_loadu_ps(block + 16 * kVel0);
      if (stageIndex < 4) {
        if (stageIndex == 1) {
          _mm512_storeu_ps(block + 16 * kSumPos, kpos);
          _mm512_storeu_ps(block + 16 * kSumVel, kvel);
        } else {
          _mm512_storeu_ps(block + 16 * kSumPos,
                           _mm512_add_ps(_mm512_loadu_ps(block + 16 * kSumPos), _mm512_mul_ps(two, kpos)));
          _mm512_storeu_ps(block + 16 * kSumVel,
                           _mm512_add_ps(_mm512_loadu_ps(block + 16 * kSumVel), _mm512_mul_ps(two, kvel)));
        }
        startPairs(block, record + 32 * (size_t)g, fixOne[g], visc, _mm512_add_ps(pos0, _mm512_mul_ps(c, kpos)),
                   _mm512_add_ps(vel0, _mm512_mul_ps(c, kvel)));
        continue;
      }
      // k4: the combination.
      const __m512 pos =
          _mm512_add_ps(pos0, _mm512_mul_ps(sixth, _mm512_add_ps(_mm512_loadu_ps(block + 16 * kSumPos), kpos)));
      const __m512 vel =
          _mm512_add_ps(vel0, _mm512_mul_ps(sixth, _mm512_add_ps(_mm512_loadu_ps(block + 16 * kSumVel), kvel)));
      alignas(64) float r[32];
      storeRecords(r, pos, vel);
      // Lanes whose exponent bits are all ones: not finite.
      const uint32_t bad = _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(pos), expBits), expBits) |
                           _mm512_cmpeq_epi32_mask(_mm512_and_si512(_mm512_castps_si512(vel), expBits), expBits);
      for (uint32_t i = 8 * g; i < 8 * g + 8 && i < n; ++i) {
        const uint32_t l = i - 8 * g;
        if (((bad >> 2 * l) & 3u) == 0) {
          std::memcpy(&S[i].x, r + 4 * l, 4 * sizeof(float));
        } else {
          S[i].vx = 0;  // stopped where it was, as below
          S[i].vy = 0;
          ++unstable;
        }
      }
    }
    if (stageIndex < 4) fixSelected();
  }
  return unstable;
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// Stores a stage state (x, y, vx, vy) and fills in the per-particle force
// terms of its evaluation.
inline void startStage(const sim::ForceSettings& set, const Particle& p, StageParticle& t, F4 state) {
  sim::store4(&t.x, state);
  if (p.fixed == 1) {
    t.fx = 0;
    t.fy = 0;
  } else if (p.selected == 1) {
    sim::particleForce(set, p.mass, p.fixed, p.onFloor, p.selected, t.x, t.y, t.vx, t.vy, t.fx, t.fy);
  } else {
    // fx = 0 - viscosity vx; fy = (0 - gravity mass, or 0 on the floor) - viscosity vy.
    const F4 base = sim::set4(0, t.gravityTerm, 0, 0);
    sim::store2(&t.fx, base - sim::splat(set.viscosity) * sim::highLow(state, state));
  }
}

}  // namespace

void SpringSystem::step(float h, const sim::ForceSettings& set) {
  const uint32_t n = (uint32_t)particles.size();
  if (n == 0) return;
  stageScratch.resize(n);
  sumScratch.resize(n);
  StageParticle* stage = stageScratch.data();
  ParticleDerivative* sum = sumScratch.data();
  Particle* S = particles.data();
  auto recordFrameStart = [&] {
    frameStart.resize(2 * (size_t)n);
    for (uint32_t i = 0; i < n; ++i) {
      frameStart[2 * i] = S[i].x;
      frameStart[2 * i + 1] = S[i].y;
    }
  };
  const F4 half = sim::splat(h / 2), full = sim::splat(h), two = sim::splat(2), sixth = sim::splat(h / 6);

  // One pass over the springs: their constants into columns, and whether they
  // still join the particles the lists were last built for (whose indices
  // were checked then).
  const size_t m = springs.size();
  springScratch.resize(3 * m);
  const SpringColumns col{springScratch.data(), springScratch.data() + m, springScratch.data() + 2 * m};
  const bool listsFit = incidenceEnds.size() == 2 * m && incidenceStart.size() == (size_t)n + 1;
  // Lists made for other counts are rebuilt, whatever the ends.
  const int32_t* ends = listsFit ? incidenceEnds.data() : nullptr;
  bool moved = !listsFit;
#if defined(__GNUC__) && defined(__x86_64__)
  // The widest registers allowed that the processor has.
  const int width = maxLanes >= 16 && sim::haveAvx512() ? 16 : maxLanes >= 8 && sim::haveAvx2() ? 8 : 4;
  if (ends && width == 16)
    moved = fillColumnsWide(springs.data(), m, ends, col);
  else
#endif
    moved |= fillColumns(springs.data(), 0, m, ends, col);
  bool indicesValid = true;
  if (moved) {
    for (const Spring& s : springs) indicesValid = indicesValid && (uint32_t)s.first < n && (uint32_t)s.second < n;
    if (indicesValid) {
      buildIncidence(springs, n, incidenceEnds, incidenceStart, incidenceList);
      eightLanes.start.clear();  // the slots follow the lists
    } else {
      incidenceEnds.clear();  // checked again next time
    }
  }
  auto finishStep = [&](int unstable) {
    if (indicesValid && set.muscle)
      for (size_t j = 0; j < m; ++j) springs[j].restLength = col.rest[j];
    if (unstable > 0) {
      // Reported the first time and then every 1000th time, not every frame.
      if (unstableSteps % 1000 == 0)
        printf("Simulation unstable: stopped %d particle(s); lower Viscosity or Spring K, or raise Particle Mass\n",
               unstable);
      ++unstableSteps;
    }
  };
  if (indicesValid) {
    forceScratch.resize(2 * m + 32);  // a whole block of sixteen past the last spring
#if defined(__GNUC__) && defined(__x86_64__)
    if (width > 4) {
      if (eightLanes.start.size() != (n + 7) / 8 + 1)
        buildLanes(incidenceStart.data(), incidenceList.data(), incidenceEnds.data(), n, m, eightLanes);
      // The two ways keep the slots differently; padding must read as zeros.
      const bool pairs = width == 16;
      if (eightLanes.pairLayout != pairs) {
        std::fill(eightLanes.pairs.begin(), eightLanes.pairs.end(), 0.0f);
        eightLanes.pairLayout = pairs;
      }
      int unstable;
      if (pairs) {
        frameStart.resize(2 * (size_t)n);
        unstable = pairLaneStages(S, n, h, set, springs, col, forceScratch.data(), incidenceStart.data(),
                                  incidenceList.data(), eightLanes, frameStart.data());
      } else {
        recordFrameStart();
        unstable = eightLaneStages(S, n, h, set, springs, col, stage, forceScratch.data(), incidenceStart.data(),
                                   incidenceList.data(), eightLanes);
      }
      finishStep(unstable);
      return;
    }
#endif
  }
  recordFrameStart();
  const uint32_t* start = incidenceStart.data();
  const uint32_t* list = incidenceList.data();
  const float* F = forceScratch.data();
  // The springs of one evaluation; with checked indices the sums are made in
  // the pass over the springs itself and nothing is left to accumulate.
  auto springsOf = [&] {
    if (indicesValid)
      springForces(set, springs, col, stage, forceScratch.data());
    else
      checkedSpringPass(set, springs, stage, n);
  };
  auto forceOf = [&](uint32_t i) {
    const F4 base = sim::load2(&stage[i].fx);
    return indicesValid ? accumulate(base, stage[i].fixed, list, start[i], start[i + 1], F) : base;
  };
  auto derivativeOf = [&](uint32_t i, F4 force, float mass) {
    const F4 vf = sim::highLow(sim::load4(&stage[i].x), force);  // vx, vy, fx, fy
    if (mass > 0) return vf / sim::set4(1, 1, mass, mass);
    return sim::lowHigh(vf, sim::zero4());  // treated as fixed, as in sim::acceleration
  };

  // k1 on the start state itself; its forces stay in the system's particles.
  for (uint32_t i = 0; i < n; ++i) {
    stage[i].fixed = S[i].fixed;
    stage[i].gravityTerm = S[i].onFloor == 0 ? 0 - set.gravity * S[i].mass : 0;
    startStage(set, S[i], stage[i], sim::load4(&S[i].x));
  }
  springsOf();
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    const F4 force = forceOf(i);
    sim::store2(&p.fx, force);
    const F4 k = derivativeOf(i, force, p.mass);
    sim::store4(&sum[i].velocityX, k);
    startStage(set, p, stage[i], sim::load4(&p.x) + half * k);
  }

  // k2 and k3: each adds twice its derivative and starts the next stage.
  for (int stageIndex = 2; stageIndex <= 3; ++stageIndex) {
    const F4 c = stageIndex == 2 ? half : full;
    springsOf();
    for (uint32_t i = 0; i < n; ++i) {
      const Particle& p = S[i];
      const F4 k = derivativeOf(i, forceOf(i), p.mass);
      sim::store4(&sum[i].velocityX, sim::load4(&sum[i].velocityX) + two * k);
      startStage(set, p, stage[i], sim::load4(&p.x) + c * k);
    }
  }

  // k4, then the combination.
  springsOf();
  int unstable = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    const F4 k = derivativeOf(i, forceOf(i), p.mass);
    const F4 next = sim::load4(&p.x) + sixth * (sim::load4(&sum[i].velocityX) + k);
    if (sim::allFinite(next)) {
      sim::store4(&p.x, next);
    } else {
      // An explicit step diverges when drag or springs are far too stiff for
      // the mass (e.g. high Viscosity on a light particle): stop the particle
      // where it was rather than let infinities spread.
      p.vx = 0;
      p.vy = 0;
      ++unstable;
    }
  }
  finishStep(unstable);
}
