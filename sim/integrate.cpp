#include <cmath>
#include <cstdio>

#include "sim/float4.h"
#include "sim/force_terms.h"
#include "sim/spring_system.h"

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

// The spring pass of one evaluation.
//
// The adds work on the (fx, fy) pair, and a fixed end gets +0 added instead of
// being skipped: accumulators start at +0, a sum that starts at +0 is never
// -0, and x + 0 is x for every other x, so nothing changes. max4/min4 are
// "a > b ? a : b" and "a < b ? a : b", which together are the clamp.
void springPass(const sim::ForceSettings& set, std::vector<Spring>& springs, StageParticle* stage, uint32_t n) {
  const size_t total = springs.size();
  Spring* sp = springs.data();
  const F4 zero = sim::zero4(), tiny = sim::splat(0.000001f);
  const F4 minusTen = sim::splat(-10), ten = sim::splat(10), minusOne = sim::splat(-1), one = sim::splat(1);
  int32_t lastFirst = -1, lastSecond = -1;  // the last spring's ends, and their new pairs
  F4 lastA = zero, lastB = zero;
  size_t j = 0;
  for (; j + 4 <= total; j += 4) {
    F4 d[4];
    for (int q = 0; q < 4; ++q) {
      Spring& s = sp[j + q];
      sim::driveMuscle(set, s);
      // An index outside the stage contributes nothing; read particle 0 meanwhile.
      bool valid = (uint32_t)s.first < n && (uint32_t)s.second < n;
      const StageParticle& a = stage[valid ? s.first : 0];
      const StageParticle& b = stage[valid ? s.second : 0];
      d[q] = sim::load4(&a.x) - sim::load4(&b.x);  // dx, dy, dvx, dvy
    }
    sim::transpose4(d[0], d[1], d[2], d[3]);
    const F4 dx = d[0], dy = d[1], dvx = d[2], dvy = d[3];
    const Spring* s = sp + j;
    const F4 k = sim::set4(s[0].stiffness, s[1].stiffness, s[2].stiffness, s[3].stiffness);
    const F4 damping = sim::set4(s[0].damping, s[1].damping, s[2].damping, s[3].damping);
    const F4 rest = sim::set4(s[0].restLength, s[1].restLength, s[2].restLength, s[3].restLength);

    // As in applySpring, lane by lane.
    const F4 L = sim::replaceEqual(sim::sqrt4(dx * dx + dy * dy), zero, tiny);
    const F4 e = k * (L - rest);
    const F4 Fx = sim::min4(ten, sim::max4(minusTen, -(e + damping * dvx * dx / L) * dx / L));
    const F4 Fy = sim::min4(ten, sim::max4(minusTen, -(e + damping * dvy * dy / L) * dy / L));

    float F[8];  // Fx0 Fy0 Fx1 Fy1 Fx2 Fy2 Fx3 Fy3
    sim::store4(F, sim::interleaveLow(Fx, Fy));
    sim::store4(F + 4, sim::interleaveHigh(Fx, Fy));
    for (int q = 0; q < 4; ++q) {
      const Spring& sq = sp[j + q];
      if ((uint32_t)sq.first >= n || (uint32_t)sq.second >= n) continue;
      StageParticle& a = stage[sq.first];
      StageParticle& b = stage[sq.second];
      const F4 f = sim::load2(F + 2 * q);
      const F4 fa = a.fixed == 0 ? f : zero;
      const F4 fb = b.fixed == 0 ? f : zero;
      if (sq.first == sq.second) {  // one particle: both updates on the same pair, in turn
        sim::store2(&a.fx, sim::min4(one, sim::max4(minusOne, sim::load2(&a.fx) + fa - fb)));
        lastFirst = lastSecond = -1;
        continue;
      }
      // Consecutive springs mostly share a particle: take the pair the last
      // spring left in a register rather than wait for it through memory.
      const F4 oldA = sq.first == lastSecond ? lastB : sq.first == lastFirst ? lastA : sim::load2(&a.fx);
      const F4 oldB = sq.second == lastFirst ? lastA : sq.second == lastSecond ? lastB : sim::load2(&b.fx);
      lastA = sim::min4(one, sim::max4(minusOne, oldA + fa));
      lastB = sim::min4(one, sim::max4(minusOne, oldB - fb));
      sim::store2(&a.fx, lastA);
      sim::store2(&b.fx, lastB);
      lastFirst = sq.first;
      lastSecond = sq.second;
    }
  }
  for (; j < total; ++j) {
    Spring& s = sp[j];
    sim::driveMuscle(set, s);
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
    sim::applySpring(s, stage[s.first], stage[s.second]);
  }
}

// (velocityX, velocityY, accelerationX, accelerationY) of a stage particle:
// (vx, vy, fx, fy) divided by (1, 1, mass, mass); x / 1 is exactly x.
inline F4 derivative(const StageParticle& t, float mass) {
  const F4 vf = sim::highLow(sim::load4(&t.x), sim::load2(&t.fx));
  if (mass > 0) return vf / sim::set4(1, 1, mass, mass);
  return sim::lowHigh(vf, sim::zero4());  // treated as fixed, as in sim::acceleration
}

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
    const F4 base = sim::set4(0, p.onFloor == 0 ? 0 - set.gravity * p.mass : 0, 0, 0);
    sim::store2(&t.fx, base - sim::splat(set.viscosity) * sim::highLow(state, state));
  }
}

}  // namespace

void SpringSystem::step(float h) {
  const uint32_t n = (uint32_t)particles.size();
  if (n == 0) return;
  stageScratch.resize(n);
  sumScratch.resize(n);
  StageParticle* stage = stageScratch.data();
  float* sum = &sumScratch.data()->velocityX;  // four floats per particle
  Particle* S = particles.data();
  const F4 half = sim::splat(h / 2), full = sim::splat(h), two = sim::splat(2), sixth = sim::splat(h / 6);
  const sim::ForceSettings set = sim::forceSettings(*this);

  // k1 on the start state itself; its forces stay in the system's particles.
  for (uint32_t i = 0; i < n; ++i) {
    stage[i].fixed = S[i].fixed;
    startStage(set, S[i], stage[i], sim::load4(&S[i].x));
  }
  springPass(set, springs, stage, n);
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    StageParticle& t = stage[i];
    p.fx = t.fx;
    p.fy = t.fy;
    const F4 k = derivative(t, p.mass);
    sim::store4(sum + 4 * i, k);
    startStage(set, p, t, sim::load4(&p.x) + half * k);
  }

  // k2 and k3: each adds twice its derivative and starts the next stage.
  for (int stageIndex = 2; stageIndex <= 3; ++stageIndex) {
    const F4 c = stageIndex == 2 ? half : full;
    springPass(set, springs, stage, n);
    for (uint32_t i = 0; i < n; ++i) {
      const Particle& p = S[i];
      StageParticle& t = stage[i];
      const F4 k = derivative(t, p.mass);
      sim::store4(sum + 4 * i, sim::load4(sum + 4 * i) + two * k);
      startStage(set, p, t, sim::load4(&p.x) + c * k);
    }
  }

  // k4, then the combination.
  springPass(set, springs, stage, n);
  int unstable = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Particle& p = S[i];
    const F4 next = sim::load4(&p.x) + sixth * (sim::load4(sum + 4 * i) + derivative(stage[i], p.mass));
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
  if (unstable > 0) {
    // Reported the first time and then every 1000th time, not every frame.
    if (unstableSteps % 1000 == 0)
      printf("Simulation unstable: stopped %d particle(s); lower Viscosity or Spring K, or raise Particle Mass\n",
             unstable);
    ++unstableSteps;
  }
}
