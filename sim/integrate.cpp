#include <cmath>
#include <cstdio>
#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "sim/force_terms.h"
#include "sim/spring_system.h"

void SpringSystem::computeDerivatives(const std::vector<Particle>& state) {
  derivatives.clear();
  derivatives.reserve(state.size());
  for (const Particle& p : state)
    derivatives.push_back(
        ParticleDerivative{p.vx, p.vy, sim::acceleration(p.fx, p.mass), sim::acceleration(p.fy, p.mass)});
}

namespace {

#ifdef __SSE2__

// The spring pass of one force evaluation on a packed stage, four springs at
// a time. The forces of the four depend only on positions and velocities,
// which the pass does not change, so they are computed side by side in SSE
// lanes: the same IEEE operations, in the same order, as applySpring, so the
// same bits. Then they are added to the particles strictly in spring order,
// with the clamp after every spring.
//
// The adds work on the (fx, fy) pair. A fixed end gets +0 added instead of
// being skipped: accumulators start at +0 and a sum with a nonzero start is
// never -0, so adding +0 leaves every one of them exactly as it was. max/min
// are "a > b ? a : b" and "a < b ? a : b", which is the clamp, NaN included.
inline __m128 loadPair(const float* p) { return _mm_castpd_ps(_mm_load_sd((const double*)p)); }
inline void storePair(float* p, __m128 v) { _mm_store_sd((double*)p, _mm_castps_pd(v)); }

void springPass(const sim::ForceSettings& set, std::vector<Spring>& springs, StageParticle* stage, uint32_t n) {
  const size_t total = springs.size();
  Spring* sp = springs.data();
  const __m128 signBit = _mm_set1_ps(-0.0f), tiny = _mm_set1_ps(0.000001f), zero = _mm_setzero_ps();
  const __m128 minusTen = _mm_set1_ps(-10), ten = _mm_set1_ps(10);
  const __m128 minusOne = _mm_set1_ps(-1), one = _mm_set1_ps(1);
  int32_t lastFirst = -1, lastSecond = -1;  // the last spring's ends and their new pairs
  __m128 lastA = zero, lastB = zero;
  size_t j = 0;
  for (; j + 4 <= total; j += 4) {
    __m128 d[4];
    for (int q = 0; q < 4; ++q) {
      Spring& s = sp[j + q];
      sim::driveMuscle(set, s);
      // An index outside the stage contributes nothing; read particle 0 meanwhile.
      bool valid = (uint32_t)s.first < n && (uint32_t)s.second < n;
      const StageParticle& a = stage[valid ? s.first : 0];
      const StageParticle& b = stage[valid ? s.second : 0];
      d[q] = _mm_sub_ps(_mm_loadu_ps(&a.x), _mm_loadu_ps(&b.x));  // dx, dy, dvx, dvy
    }
    _MM_TRANSPOSE4_PS(d[0], d[1], d[2], d[3]);
    const __m128 dx = d[0], dy = d[1], dvx = d[2], dvy = d[3];
    const Spring *s0 = sp + j, *s1 = s0 + 1, *s2 = s0 + 2, *s3 = s0 + 3;
    const __m128 k = _mm_setr_ps(s0->stiffness, s1->stiffness, s2->stiffness, s3->stiffness);
    const __m128 damping = _mm_setr_ps(s0->damping, s1->damping, s2->damping, s3->damping);
    const __m128 rest = _mm_setr_ps(s0->restLength, s1->restLength, s2->restLength, s3->restLength);

    __m128 L = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
    const __m128 isZero = _mm_cmpeq_ps(L, zero);
    L = _mm_or_ps(_mm_and_ps(isZero, tiny), _mm_andnot_ps(isZero, L));
    const __m128 e = _mm_mul_ps(k, _mm_sub_ps(L, rest));
    __m128 Fx = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(damping, dvx), dx), L);
    Fx = _mm_div_ps(_mm_mul_ps(_mm_xor_ps(_mm_add_ps(e, Fx), signBit), dx), L);
    __m128 Fy = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(damping, dvy), dy), L);
    Fy = _mm_div_ps(_mm_mul_ps(_mm_xor_ps(_mm_add_ps(e, Fy), signBit), dy), L);
    Fx = _mm_min_ps(ten, _mm_max_ps(minusTen, Fx));
    Fy = _mm_min_ps(ten, _mm_max_ps(minusTen, Fy));

    alignas(16) float F[8];  // Fx0 Fy0 Fx1 Fy1 Fx2 Fy2 Fx3 Fy3
    _mm_store_ps(F, _mm_unpacklo_ps(Fx, Fy));
    _mm_store_ps(F + 4, _mm_unpackhi_ps(Fx, Fy));
    for (int q = 0; q < 4; ++q) {
      const Spring& s = sp[j + q];
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
      StageParticle& a = stage[s.first];
      StageParticle& b = stage[s.second];
      const __m128 f = loadPair(F + 2 * q);
      const __m128 fa = a.fixed == 0 ? f : zero;
      const __m128 fb = b.fixed == 0 ? f : zero;
      if (s.first == s.second) {  // one particle: both updates on the same pair, in turn
        __m128 p = _mm_sub_ps(_mm_add_ps(loadPair(&a.fx), fa), fb);
        storePair(&a.fx, _mm_min_ps(one, _mm_max_ps(minusOne, p)));
        lastFirst = lastSecond = -1;
        continue;
      }
      // Consecutive springs mostly share a particle: take the pair the last
      // spring left in a register rather than wait for it through memory.
      const __m128 oldA = s.first == lastSecond ? lastB : s.first == lastFirst ? lastA : loadPair(&a.fx);
      const __m128 oldB = s.second == lastFirst ? lastA : s.second == lastSecond ? lastB : loadPair(&b.fx);
      lastA = _mm_min_ps(one, _mm_max_ps(minusOne, _mm_add_ps(oldA, fa)));
      lastB = _mm_min_ps(one, _mm_max_ps(minusOne, _mm_sub_ps(oldB, fb)));
      storePair(&a.fx, lastA);
      storePair(&b.fx, lastB);
      lastFirst = s.first;
      lastSecond = s.second;
    }
  }
  for (; j < total; ++j) {
    Spring& s = sp[j];
    sim::driveMuscle(set, s);
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
    sim::applySpring(s, stage[s.first], stage[s.second]);
  }
}

#else

void springPass(const sim::ForceSettings& set, std::vector<Spring>& springs, StageParticle* stage, uint32_t n) {
  for (Spring& s : springs) {
    sim::driveMuscle(set, s);
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
    sim::applySpring(s, stage[s.first], stage[s.second]);
  }
}

#endif

// Position and velocity of the stage advanced from the step's start state,
// with the per-particle force terms of the next evaluation filled in.
inline void startStage(const sim::ForceSettings& set, const Particle& p, StageParticle& t, float x, float y, float vx,
                       float vy) {
  t.x = x;
  t.y = y;
  t.vx = vx;
  t.vy = vy;
  sim::particleForce(set, p.mass, p.fixed, p.onFloor, p.selected, x, y, vx, vy, t.fx, t.fy);
}

}  // namespace

// Classical fourth-order Runge-Kutta. Every stage starts from the state at the
// beginning of the step; the flags of that state hold for all four stages.
// The stages live in one packed buffer reused from frame to frame, and the
// weighted sum k1 + 2 k2 + 2 k3 + k4 is accumulated in that same order as the
// stages come, so the float results equal those of four separate arrays.
void SpringSystem::step(float h) {
  const uint32_t n = (uint32_t)particles.size();
  if (n == 0) return;
  stageScratch.resize(n);
  sumScratch.resize(n);
  StageParticle* stage = stageScratch.data();
  ParticleDerivative* sum = sumScratch.data();
  Particle* S = particles.data();
  const float half = h / 2;
  const sim::ForceSettings set = sim::forceSettings(*this);

  // k1 on the start state itself; its forces stay in the system's particles.
  for (uint32_t i = 0; i < n; ++i) {
    const Particle& p = S[i];
    stage[i].fixed = p.fixed;
    startStage(set, p, stage[i], p.x, p.y, p.vx, p.vy);
  }
  springPass(set, springs, stage, n);
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    StageParticle& t = stage[i];
    p.fx = t.fx;
    p.fy = t.fy;
    ParticleDerivative k{t.vx, t.vy, sim::acceleration(t.fx, p.mass), sim::acceleration(t.fy, p.mass)};
    sum[i] = k;
    startStage(set, p, t, p.x + half * k.velocityX, p.y + half * k.velocityY, p.vx + half * k.accelerationX,
               p.vy + half * k.accelerationY);
  }

  // k2 and k3: each adds twice its derivative and starts the next stage.
  for (int stageIndex = 2; stageIndex <= 3; ++stageIndex) {
    const float c = stageIndex == 2 ? half : h;
    springPass(set, springs, stage, n);
    for (uint32_t i = 0; i < n; ++i) {
      const Particle& p = S[i];
      StageParticle& t = stage[i];
      ParticleDerivative k{t.vx, t.vy, sim::acceleration(t.fx, p.mass), sim::acceleration(t.fy, p.mass)};
      ParticleDerivative& a = sum[i];
      a.velocityX = a.velocityX + 2 * k.velocityX;
      a.velocityY = a.velocityY + 2 * k.velocityY;
      a.accelerationX = a.accelerationX + 2 * k.accelerationX;
      a.accelerationY = a.accelerationY + 2 * k.accelerationY;
      startStage(set, p, t, p.x + c * k.velocityX, p.y + c * k.velocityY, p.vx + c * k.accelerationX,
                 p.vy + c * k.accelerationY);
    }
  }

  // k4, then the combination.
  springPass(set, springs, stage, n);
  const float sixth = h / 6;
  int unstable = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    const StageParticle& t = stage[i];
    const ParticleDerivative& a = sum[i];
    float x = p.x + sixth * (a.velocityX + t.vx);
    float y = p.y + sixth * (a.velocityY + t.vy);
    float vx = p.vx + sixth * (a.accelerationX + sim::acceleration(t.fx, p.mass));
    float vy = p.vy + sixth * (a.accelerationY + sim::acceleration(t.fy, p.mass));
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(vx) && std::isfinite(vy)) {
      p.x = x;
      p.y = y;
      p.vx = vx;
      p.vy = vy;
    } else {
      // An explicit step diverges when drag or springs are far too stiff for
      // the mass (e.g. high Viscosity on a light particle): stop the particle
      // where it was rather than let infinities spread.
      p.vx = 0;
      p.vy = 0;
      ++unstable;
    }
  }
  if (unstable > 0) {
    // Reported the first time and then every 1000th time, not every frame.
    if (unstableSteps % 1000 == 0)
      printf("Simulation unstable: stopped %d particle(s); lower Viscosity or Spring K, or raise Particle Mass\n",
             unstable);
    ++unstableSteps;
  }
}
