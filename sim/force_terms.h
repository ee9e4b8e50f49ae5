#pragma once
// The force terms shared by computeForces and the packed stages of step(), so
// that both run exactly the same float operations in the same order.

#include <cmath>
#include <cstdint>

#include "sim/force_settings.h"
#include "sim/spring_system.h"

namespace sim {

// v = lo if v < lo, hi if v > hi, else v (a NaN stays NaN). Branches, not
// selects: the usual case passes v through without waiting for the compare.
inline void clampTo(float& v, float lo, float hi) {
  if (v < lo)
    v = lo;
  else if (v > hi)
    v = hi;
}

// Gravity, drag and the mouse pull of one particle (the per-particle pass).
inline void particleForce(const ForceSettings& set, float mass, int32_t fixed, uint8_t onFloor, uint8_t selected,
                          float x, float y, float vx, float vy, float& fxOut, float& fyOut) {
  float fx = 0, fy = 0;
  if (fixed != 1) {
    if (onFloor == 0) fy = fy - set.gravity * mass;
    fx = fx - set.viscosity * vx;
    fy = fy - set.viscosity * vy;
    if (selected == 1) {
      float mx = set.mouseX, my = set.mouseY;
      float d = std::sqrt((mx - x) * (mx - x) + (my - y) * (my - y));
      float r = std::sqrt(x * x + y * y);
      // The pull is scaled by the distance from the origin; at the origin
      // itself take a tiny distance, as for a spring of zero length, so the
      // force stays finite (and is clamped right after).
      if (r == 0) r = 0.000001f;
      float s = d / r;
      fx = fx + s * (mx - x);
      fy = fy + s * (my - y);
      fx = fx - 0.2f * vx;
      fy = fy - 0.2f * vy;
      clampTo(fx, -1, 1);
      clampTo(fy, -1, 1);
    }
  }
  fxOut = fx;
  fyOut = fy;
}

// The muscle drive, first thing for every spring in every evaluation.
inline void driveMuscle(const ForceSettings& set, Spring& s) {
  if (set.muscle) s.restLength = s.restLength + set.muscleStep;
}

// One spring's pull on a and push on b; P is Particle or StageParticle.
template <typename P>
inline void applySpring(const Spring& s, P& a, P& b) {
  float dx = a.x - b.x, dy = a.y - b.y;
  float L = std::sqrt(dx * dx + dy * dy);
  if (L == 0) L = 0.000001f;
  float e = s.stiffness * (L - s.restLength);
  // Each axis is damped by its own relative velocity.
  float Fx = -(e + s.damping * (a.vx - b.vx) * dx / L) * dx / L;
  float Fy = -(e + s.damping * (a.vy - b.vy) * dy / L) * dy / L;
  clampTo(Fx, -10, 10);
  clampTo(Fy, -10, 10);
  if (a.fixed == 0) {
    a.fx += Fx;
    a.fy += Fy;
  }
  if (b.fixed == 0) {
    b.fx -= Fx;
    b.fy -= Fy;
  }
  // After every spring, so the outcome depends on the order of the springs.
  clampTo(a.fx, -1, 1);
  clampTo(a.fy, -1, 1);
  clampTo(b.fx, -1, 1);
  clampTo(b.fy, -1, 1);
}

// Acceleration from force; a particle without positive mass is treated as
// fixed here, so it never produces an infinite or undefined value.
inline float acceleration(float force, float mass) { return mass > 0 ? force / mass : 0.0f; }

}  // namespace sim
