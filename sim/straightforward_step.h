#pragma once
// The time step written the plain way: a fresh copy of the particle array per
// stage, four separate derivative arrays, computeForces and computeDerivatives
// called as they are. The baseline that step() must match bit for bit.

#include <cmath>
#include <vector>

#include "sim/collide_rule.h"
#include "sim/spring_system.h"

inline void straightforwardStep(SpringSystem& system, float h, const sim::ForceSettings& set) {
  std::vector<Particle>& S = system.particles;
  if (S.empty()) return;
  std::vector<std::vector<ParticleDerivative>> k(4);

  system.computeForces(S, set);
  system.computeDerivatives(S);
  k[0] = system.derivatives;

  const float c[3] = {h / 2, h / 2, h};
  for (int stage = 1; stage < 4; ++stage) {
    std::vector<Particle> T = S;
    const std::vector<ParticleDerivative>& prev = k[stage - 1];
    for (size_t i = 0; i < T.size(); ++i) {
      T[i].x += c[stage - 1] * prev[i].velocityX;
      T[i].y += c[stage - 1] * prev[i].velocityY;
      T[i].vx += c[stage - 1] * prev[i].accelerationX;
      T[i].vy += c[stage - 1] * prev[i].accelerationY;
    }
    system.computeForces(T, set);
    system.computeDerivatives(T);
    k[stage] = system.derivatives;
  }

  for (size_t i = 0; i < S.size(); ++i) {
    Particle& p = S[i];
    float x = p.x + h / 6 * (k[0][i].velocityX + 2 * k[1][i].velocityX + 2 * k[2][i].velocityX + k[3][i].velocityX);
    float y = p.y + h / 6 * (k[0][i].velocityY + 2 * k[1][i].velocityY + 2 * k[2][i].velocityY + k[3][i].velocityY);
    float vx =
        p.vx +
        h / 6 * (k[0][i].accelerationX + 2 * k[1][i].accelerationX + 2 * k[2][i].accelerationX + k[3][i].accelerationX);
    float vy =
        p.vy +
        h / 6 * (k[0][i].accelerationY + 2 * k[1][i].accelerationY + 2 * k[2][i].accelerationY + k[3][i].accelerationY);
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(vx) && std::isfinite(vy)) {
      p.x = x;
      p.y = y;
      p.vx = vx;
      p.vy = vy;
    } else {
      p.vx = 0;
      p.vy = 0;
    }
  }
}

// Where every particle is, as step() records it for the collision pass.
inline std::vector<float> positionsOf(const SpringSystem& system) {
  std::vector<float> xy;
  for (const Particle& p : system.particles) {
    xy.push_back(p.x);
    xy.push_back(p.y);
  }
  return xy;
}

// The collision pass written the plain way: every particle against every
// segment before its own first one. start holds x, y per particle at the
// start of the frame (empty: not moved).
inline void straightforwardCollide(SpringSystem& system, const std::vector<float>& start, float restitution) {
  std::vector<Particle>& ps = system.particles;
  const uint32_t n = (uint32_t)ps.size(), count = (uint32_t)system.collisionSegments.size();
  const bool moved = start.size() == 2 * ps.size();
  std::vector<sim::SegmentFrame> frames(count);
  std::vector<uint32_t> firstOwn(n);
  std::vector<int32_t> scratch(n);
  sim::buildSegmentFrames(ps.data(), n, system.collisionSegments.data(), count, moved ? start.data() : nullptr,
                          frames.data(), firstOwn.data(), scratch.data());
  for (uint32_t i = 0; i < n; ++i) {
    Particle& P = ps[i];
    if (P.fixed != 0) continue;
    sim::collideParticle(
        P, moved ? start[2 * i] : P.x, moved ? start[2 * i + 1] : P.y, frames.data(), firstOwn[i],
        [](uint32_t j) { return j; }, restitution);
  }
}

// One whole frame the plain way, in the order SpringSystem::advance takes.
inline void straightforwardAdvance(SpringSystem& system, const sim::ForceSettings& set) {
  if (!set.createMode) {
    const std::vector<float> start = positionsOf(system);
    straightforwardStep(system, 0.03f, set);
    straightforwardCollide(system, start, set.collisionRestitution);
  }
  system.clampToBounds();
}
