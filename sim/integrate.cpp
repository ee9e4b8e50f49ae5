#include <algorithm>
#include <cmath>
#include <cstdio>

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

// The spring pass of one force evaluation on a packed stage, in blocks: the
// forces of a block's springs depend only on positions and velocities, which
// the pass does not change, so they are computed first, side by side (the
// compiler vectorises that loop), and then added to the particles strictly in
// spring order with the clamp after every spring. Each spring's force is the
// same sequence of float operations as in applySpring.
const int kBlock = 256;

struct SpringBlock {
  float dx[kBlock], dy[kBlock], dvx[kBlock], dvy[kBlock];
  float stiffness[kBlock], damping[kBlock], rest[kBlock];
  float Fx[kBlock], Fy[kBlock];
};

inline void clampTo(float& v, float lo, float hi) { v = v < lo ? lo : (v > hi ? hi : v); }

void springForces(SpringBlock& k, int count) {
  for (int j = 0; j < count; ++j) {
    float dx = k.dx[j], dy = k.dy[j];
    float L = std::sqrt(dx * dx + dy * dy);
    L = L == 0 ? 0.000001f : L;
    float e = k.stiffness[j] * (L - k.rest[j]);
    float Fx = -(e + k.damping[j] * k.dvx[j] * dx / L) * dx / L;
    float Fy = -(e + k.damping[j] * k.dvy[j] * dy / L) * dy / L;
    clampTo(Fx, -10, 10);
    clampTo(Fy, -10, 10);
    k.Fx[j] = Fx;
    k.Fy[j] = Fy;
  }
}

void springPass(const sim::ForceSettings& set, std::vector<Spring>& springs, StageParticle* stage, uint32_t n) {
  SpringBlock block;
  const size_t total = springs.size();
  for (size_t j0 = 0; j0 < total; j0 += kBlock) {
    const int count = (int)std::min<size_t>(kBlock, total - j0);
    Spring* sp = springs.data() + j0;
    for (int j = 0; j < count; ++j) {
      Spring& s = sp[j];
      if (set.muscle) s.restLength = s.restLength + set.muscleStep;
      // An index outside the stage contributes nothing (zero length, zero force).
      bool valid = (uint32_t)s.first < n && (uint32_t)s.second < n;
      const StageParticle& a = stage[valid ? s.first : 0];
      const StageParticle& b = stage[valid ? s.second : 0];
      block.dx[j] = a.x - b.x;
      block.dy[j] = a.y - b.y;
      block.dvx[j] = a.vx - b.vx;
      block.dvy[j] = a.vy - b.vy;
      block.stiffness[j] = s.stiffness;
      block.damping[j] = s.damping;
      block.rest[j] = s.restLength;
    }
    springForces(block, count);
    for (int j = 0; j < count; ++j) {
      const Spring& s = sp[j];
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) continue;
      StageParticle& a = stage[s.first];
      StageParticle& b = stage[s.second];
      const float Fx = block.Fx[j], Fy = block.Fy[j];
      if (a.fixed == 0) {
        a.fx += Fx;
        a.fy += Fy;
      }
      if (b.fixed == 0) {
        b.fx -= Fx;
        b.fy -= Fy;
      }
      clampTo(a.fx, -1, 1);
      clampTo(a.fy, -1, 1);
      clampTo(b.fx, -1, 1);
      clampTo(b.fy, -1, 1);
    }
  }
}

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
