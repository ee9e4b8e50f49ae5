#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sim/float4.h"
#include "sim/force_terms.h"
#include "sim/spring_system.h"

bool SpringSystem::wideLanes = true;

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
    L = _mm256_blendv_ps(L, tiny, _mm256_cmp_ps(L, zero, _CMP_EQ_OQ));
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

// Builds (or keeps, when the springs still join the same particles) the lists.
bool buildIncidence(const std::vector<Spring>& springs, uint32_t n, std::vector<int32_t>& ends,
                    std::vector<uint32_t>& start, std::vector<uint32_t>& list) {
  const size_t m = springs.size();
  bool same = ends.size() == 2 * m && start.size() == (size_t)n + 1;
  for (size_t j = 0; same && j < m; ++j) same = ends[2 * j] == springs[j].first && ends[2 * j + 1] == springs[j].second;
  if (same) return false;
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
  return true;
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
void buildLanes(const uint32_t* start, const uint32_t* list, uint32_t n, size_t springCount, EightLanes& lanes) {
  const uint32_t groups = (n + 7) / 8;
  lanes.start.assign(groups + 1, 0);
  lanes.scalar.assign(groups, 0);
  lanes.noSprings.assign((size_t)groups * 8, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    uint32_t depth = 0;
    for (uint32_t i = 8 * g; i < 8 * g + 8 && i < n; ++i) {
      depth = std::max(depth, start[i + 1] - start[i]);
      lanes.noSprings[i] = start[i + 1] == start[i] ? -1 : 0;
      for (uint32_t q = start[i]; q < start[i + 1]; ++q) lanes.scalar[g] |= (list[q] & kSelf) != 0;
    }
    lanes.start[g + 1] = lanes.start[g] + 8 * depth;
  }
  // Where each spring's pair goes: its first end's slot, then its second's
  // (the entry past the last for ends summed one at a time).
  const uint32_t total = lanes.start[groups];
  lanes.slotOf.assign(2 * (size_t)springCount, total);
  lanes.pairs.assign(2 * ((size_t)total + 8), 0.0f);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t g = i / 8, lane = i % 8;
    if (lanes.scalar[g]) continue;
    for (uint32_t q = start[i]; q < start[i + 1]; ++q)
      lanes.slotOf[list[q] & ~kSelf] = lanes.start[g] + 8 * (q - start[i]) + lane;
  }
}

// The whole step for valid indices, eight particles to a register: the same
// operations as the stages below, lane by lane (see step()). Returns the
// number of particles stopped as diverging.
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
  for (uint32_t i = n; i < n8; ++i) lanes.noSprings[i] = -1;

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

bool haveAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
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
  frameStart.resize(2 * (size_t)n);
  for (uint32_t i = 0; i < n; ++i) {
    frameStart[2 * i] = S[i].x;
    frameStart[2 * i + 1] = S[i].y;
  }
  const F4 half = sim::splat(h / 2), full = sim::splat(h), two = sim::splat(2), sixth = sim::splat(h / 6);

  const size_t m = springs.size();
  bool indicesValid = true;
  for (const Spring& s : springs) indicesValid = indicesValid && (uint32_t)s.first < n && (uint32_t)s.second < n;
  springScratch.resize(3 * m);
  const SpringColumns col{springScratch.data(), springScratch.data() + m, springScratch.data() + 2 * m};
  for (size_t j = 0; j < m; ++j) {
    col.stiffness[j] = springs[j].stiffness;
    col.damping[j] = springs[j].damping;
    col.rest[j] = springs[j].restLength;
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
    const bool rebuilt = buildIncidence(springs, n, incidenceEnds, incidenceStart, incidenceList);
    forceScratch.resize(2 * m + 16);
#if defined(__GNUC__) && defined(__x86_64__)
    if (wideLanes && haveAvx2()) {
      if (rebuilt || eightLanes.start.size() != (n + 7) / 8 + 1)
        buildLanes(incidenceStart.data(), incidenceList.data(), n, m, eightLanes);
      const int unstable = eightLaneStages(S, n, h, set, springs, col, stage, forceScratch.data(),
                                           incidenceStart.data(), incidenceList.data(), eightLanes);
      finishStep(unstable);
      return;
    }
#endif
  }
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
