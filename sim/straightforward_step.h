#pragma once
// The time step written the plain way: a fresh copy of the particle array per
// stage, four separate derivative arrays, computeForces and computeDerivatives
// called as they are. The baseline that step() must match bit for bit.

#include <cmath>
#include <vector>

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

// The collision pass written the plain way, every segment tested from scratch.
inline void straightforwardCollide(SpringSystem& system, float restitution) {
  std::vector<Particle>& ps = system.particles;
  for (size_t i = 0; i < ps.size(); ++i) {
    Particle& P = ps[i];
    if (P.fixed != 0) continue;
    for (const CollisionSegment& s : system.collisionSegments) {
      if ((size_t)s.first == i || (size_t)s.second == i) break;
      const Particle& A = ps[s.first];
      const Particle& B = ps[s.second];
      float ex = B.x - A.x, ey = B.y - A.y;
      float t = ((P.x - A.x) * ex + (P.y - A.y) * ey) / (ex * ex + ey * ey);
      float qx = A.x + t * ex, qy = A.y + t * ey;
      float dist = std::sqrt((qx - P.x) * (qx - P.x) + (qy - P.y) * (qy - P.y));
      if (dist < 0.02f && t >= 0 && t <= 1) {
        float length = std::sqrt(ex * ex + ey * ey);
        float nx = ey / length, ny = -ex / length;
        float w = 2 * (P.vx * nx + P.vy * ny);
        P.vx = P.vx - w * nx * restitution;
        P.vy = P.vy - w * ny * restitution;
      }
    }
  }
}
