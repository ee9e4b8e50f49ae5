#pragma once
// What a collision segment does to one free particle in one frame, shared by
// collideWithSegments and the plain pass it is checked against, so that both
// run exactly the same float operations in the same order.
//
// What the program does: a collision segment holds what falls on it.
// - The particle's side of every segment is judged at the start of the frame
//   (before the step) and again after it. If the path from the start position
//   to the new one meets the segment, the particle has crossed: it is put back
//   on the side it came from, kMargin from the segment's line (along the
//   segment's normal, so it keeps what it moved along the segment).
// - Within reach (0.02, nearest point on the segment) a particle that
//   approaches the segment bounces: the velocity's normal component becomes
//   (1 - 2 r) times itself. One that leaves is not reflected again.
// - After being put back, whatever normal velocity still carries the particle
//   into the segment (restitution below 0.5) is dropped, so a particle comes
//   to rest on a chain instead of pressing through it frame after frame.
// - A correction against one segment can push the particle across another in
//   a corner of a chain, or out of the square (which the bounds pass undoes);
//   a few more passes settle that, and if they cannot the particle stays
//   where it began the frame.
// - For a segment whose ends move, the start side is taken against the
//   segment where it lay at the start of the frame and the end side against
//   where it lies now, so a moving segment cannot sweep over a particle
//   unnoticed either; it pushes the particle along.

#include <cmath>
#include <cstdint>

#include "sim/segment_frame.h"
#include "sim/spring_system.h"

namespace sim {

const float kCollisionReach = 0.02f;
// How far from a segment's line a particle that crossed it is put back: far
// above float rounding of world coordinates, far below a pixel.
const float kMargin = 0.0001f;
// A path that meets a segment's line this little beyond an end (as a fraction
// of the length) still counts as crossing, so that rounding cannot open a gap
// at the joint of two links.
const float kEndSlack = 0.001f;
const int kSettlePasses = 8;
const int kMaxContacts = 8;

inline SegmentFrame segmentFrame(float ax0, float ay0, float bx0, float by0, float ax, float ay, float bx, float by) {
  SegmentFrame g;
  g.ax0 = ax0;
  g.ay0 = ay0;
  g.ex0 = bx0 - ax0;
  g.ey0 = by0 - ay0;
  g.ax = ax;
  g.ay = ay;
  g.ex = bx - ax;
  g.ey = by - ay;
  g.lengthSquared = g.ex * g.ex + g.ey * g.ey;
  float length = std::sqrt(g.lengthSquared);
  g.nx = g.ey / length;
  g.ny = -g.ex / length;
  g.before = g.after = -1;
  g.beforeTurn = g.afterTurn = 1;
  return g;
}

// e x (P - A): positive on one side of the line, negative on the other.
inline float sideAtStart(const SegmentFrame& g, float x, float y) { return g.ex0 * (y - g.ay0) - g.ey0 * (x - g.ax0); }
inline float sideNow(const SegmentFrame& g, float x, float y) { return g.ex * (y - g.ay) - g.ey * (x - g.ax); }

// Whether the move from (x0, y0) to (x, y) crossed the segment; d0 is the
// start side. A particle that began exactly on the line has no side to keep.
//
// Particle and segment ends are taken to move at constant speed through the
// frame, so the side is a quadratic in the time s of the frame (linear for a
// fixed segment). With a change of sign it has exactly one root in (0, 1]: the
// moment the particle was on the line. It crossed the segment if at that
// moment it was within the segment. Two links that share an end therefore
// agree at their joint, whether they move or not.
inline bool crossed(const SegmentFrame* segments, const SegmentFrame& g, float x0, float y0, float x, float y,
                    float& d0) {
  d0 = sideAtStart(g, x0, y0);
  const float d1 = sideNow(g, x, y);
  if (d0 > 0 ? d1 > 0 : d0 < 0 ? d1 < 0 : true) return false;
  // e(s) = e0 + s de and w(s) = P(s) - A(s) = w0 + s dw; side(s) = e(s) x w(s).
  const double e0x = g.ex0, e0y = g.ey0, dex = (double)g.ex - g.ex0, dey = (double)g.ey - g.ey0;
  const double w0x = (double)x0 - g.ax0, w0y = (double)y0 - g.ay0;
  const double dwx = ((double)x - g.ax) - w0x, dwy = ((double)y - g.ay) - w0y;
  const double a = e0x * w0y - e0y * w0x;
  const double b = (e0x * dwy - e0y * dwx) + (dex * w0y - dey * w0x);
  const double c = dex * dwy - dey * dwx;
  double s;
  if (c == 0) {
    s = b != 0 ? -a / b : 1;
  } else {
    double disc = b * b - 4 * a * c;
    if (disc < 0) disc = 0;
    const double q = -0.5 * (b + (b < 0 ? -std::sqrt(disc) : std::sqrt(disc)));
    const double r1 = q / c, r2 = q != 0 ? a / q : r1;
    // The root within the frame (the other lies outside it).
    const bool in1 = r1 >= 0 && r1 <= 1, in2 = r2 >= 0 && r2 <= 1;
    s = in1 && in2 ? (r1 < r2 ? r1 : r2) : in1 ? r1 : r2;
  }
  if (!(s >= 0)) s = 0;
  if (!(s <= 1)) s = 1;
  const double ex = e0x + s * dex, ey = e0y + s * dey, wx = w0x + s * dwx, wy = w0y + s * dwy;
  const double t = (wx * ex + wy * ey) / (ex * ex + ey * ey);
  if (t >= -kEndSlack && t <= 1 + kEndSlack) return true;
  // It met the line beyond an end, yet now lies over the segment on the other
  // side: it slipped past the joint of two moving links (dipping under the
  // neighbour and coming up under this one). That is a crossing when its
  // start side of this line was its side of the chain: when it started over
  // this link, or on the same side of the neighbour at that end.
  const float tNow = ((x - g.ax) * g.ex + (y - g.ay) * g.ey) / g.lengthSquared;
  if (!(tNow >= 0 && tNow <= 1)) return false;
  const float dn = (x - g.ax) * g.nx + (y - g.ay) * g.ny;
  if (!(dn < kCollisionReach && dn > -kCollisionReach)) return false;  // a joint is only slipped past close by
  const float t0 = ((x0 - g.ax0) * g.ex0 + (y0 - g.ay0) * g.ey0) / (g.ex0 * g.ex0 + g.ey0 * g.ey0);
  if (t0 >= 0 && t0 <= 1) return true;
  const int32_t j = t0 < 0 ? g.before : g.after;
  if (j < 0) return false;  // past a free end: it went round it
  const float dj = sideAtStart(segments[j], x0, y0) * (t0 < 0 ? g.beforeTurn : g.afterTurn);
  return d0 > 0 ? dj > 0 : dj < 0;
}

// Moves (x, y) along the normal to kMargin from the line, on the start side.
// False when rounding (huge coordinates) would leave it elsewhere.
inline bool putBack(const SegmentFrame& g, float d0, float& x, float& y) {
  const float dn = (x - g.ax) * g.nx + (y - g.ay) * g.ny;
  // e x (P - A) = -|e| dn, so the side d0 > 0 is where dn < 0.
  const float target = d0 > 0 ? -kMargin : kMargin;
  const float px = x + (target - dn) * g.nx, py = y + (target - dn) * g.ny;
  const float d = sideNow(g, px, py);
  if (!(d0 > 0 ? d > 0 : d < 0)) return false;
  x = px;
  y = py;
  return true;
}

// Whether a normal velocity vn carries a particle at signed distance dn
// towards the line; on the line itself any normal motion counts.
inline bool approaching(float dn, float vn) { return dn > 0 ? vn < 0 : dn < 0 ? vn > 0 : true; }

// The bounce of a particle at (x, y) within reach of the segment.
inline void bounce(const SegmentFrame& g, Particle& P, float x, float y, float r) {
  // The distance from the line first, without a division: well beyond the
  // reach (far more than rounding) the distance below is beyond it too.
  const float dn = (x - g.ax) * g.nx + (y - g.ay) * g.ny;
  if (!(dn < kCollisionReach + 0.0001f && dn > -kCollisionReach - 0.0001f)) return;
  float t = ((x - g.ax) * g.ex + (y - g.ay) * g.ey) / g.lengthSquared;
  if (!(t >= 0 && t <= 1)) return;
  float qx = g.ax + t * g.ex, qy = g.ay + t * g.ey;
  float dist = std::sqrt((qx - x) * (qx - x) + (qy - y) * (qy - y));
  if (!(dist < kCollisionReach)) return;
  const float vn = P.vx * g.nx + P.vy * g.ny;
  if (!approaching(dn, vn)) return;
  const float w = 2 * vn;
  const float vx = P.vx - w * g.nx * r, vy = P.vy - w * g.ny * r;
  if (std::isfinite(vx) && std::isfinite(vy)) {
    P.vx = vx;
    P.vy = vy;
  } else {
    // Restitution above 1 multiplies the speed at every bounce; where that
    // would overflow, the normal part is only taken away.
    P.vx = P.vx - vn * g.nx;
    P.vy = P.vy - vn * g.ny;
  }
}

// Drops the normal velocity that still carries the particle into the segment.
inline void stopAgainst(const SegmentFrame& g, Particle& P) {
  const float dn = (P.x - g.ax) * g.nx + (P.y - g.ay) * g.ny;
  const float vn = P.vx * g.nx + P.vy * g.ny;
  if (dn == 0 || !approaching(dn, vn)) return;
  P.vx = P.vx - vn * g.nx;
  P.vy = P.vy - vn * g.ny;
}

// The bounds pass that follows moves an unfixed particle into the square.
inline float intoSquare(float v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

// The frames of all segments of a system and, per particle, the first
// segment it belongs to (segments at and after it are not tested for it).
// start holds x, y per particle at the start of the frame, or is null.
inline void buildSegmentFrames(const Particle* particles, uint32_t n, const CollisionSegment* list, uint32_t count,
                               const float* start, SegmentFrame* frames, uint32_t* firstOwn, int32_t* lastAt) {
  for (uint32_t i = 0; i < n; ++i) {
    firstOwn[i] = count;
    lastAt[i] = -1;
  }
  for (uint32_t k = count; k-- > 0;) {
    const CollisionSegment& s = list[k];
    SegmentFrame& g = frames[k];
    if ((uint32_t)s.first >= n || (uint32_t)s.second >= n) {
      g = segmentFrame(0, 0, 0, 0, 0, 0, 0, 0);  // length 0: never acts
      continue;
    }
    firstOwn[s.first] = k;
    firstOwn[s.second] = k;
    const Particle& A = particles[s.first];
    const Particle& B = particles[s.second];
    const float ax0 = start ? start[2 * s.first] : A.x, ay0 = start ? start[2 * s.first + 1] : A.y;
    const float bx0 = start ? start[2 * s.second] : B.x, by0 = start ? start[2 * s.second + 1] : B.y;
    // Now is where the bounds pass will leave the ends (it moves only unfixed ones).
    const float ax = A.fixed ? A.x : intoSquare(A.x), ay = A.fixed ? A.y : intoSquare(A.y);
    const float bx = B.fixed ? B.x : intoSquare(B.x), by = B.fixed ? B.y : intoSquare(B.y);
    g = segmentFrame(ax0, ay0, bx0, by0, ax, ay, bx, by);
  }
  // Neighbours at each end: the nearest earlier link at that particle, else
  // the nearest later one (a chain's links follow one another).
  auto link = [&](uint32_t k, int32_t j, int32_t p) {
    if (j < 0) return;
    const CollisionSegment &s = list[k], &o = list[j];
    const float turn = (p == o.second) == (p == s.first) ? 1.0f : -1.0f;
    SegmentFrame& g = frames[k];
    if (p == s.first && g.before < 0) {
      g.before = j;
      g.beforeTurn = turn;
    } else if (p == s.second && g.after < 0) {
      g.after = j;
      g.afterTurn = turn;
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < n; ++i) lastAt[i] = -1;
    for (uint32_t q = 0; q < count; ++q) {
      const uint32_t k = pass == 0 ? q : count - 1 - q;
      const CollisionSegment& s = list[k];
      if ((uint32_t)s.first >= n || (uint32_t)s.second >= n || s.first == s.second) continue;
      link(k, lastAt[s.first], s.first);
      link(k, lastAt[s.second], s.second);
      lastAt[s.first] = (int32_t)k;
      lastAt[s.second] = (int32_t)k;
    }
  }
}

// One free particle against segments index(0) .. index(count - 1), which must
// be in ascending order; (x0, y0) is where it was at the start of the frame.
// It is judged where the bounds pass will leave it (inside the square), so
// that a wall cannot push it through a link that leans on the wall. Returns
// whether it was put back at all (only then is its position written).
//
// visited, when given, is widened to every position the particle is judged
// at (minimum x, y, maximum x, y): a segment that acts on it lies within reach
// of one of them, or of the path to it from the start.
template <typename Index>
inline bool collideParticle(Particle& P, float x0, float y0, const SegmentFrame* segments, uint32_t count, Index index,
                            float r, float* visited = nullptr) {
  float x = intoSquare(P.x), y = intoSquare(P.y);
  auto visit = [&] {
    if (!visited) return;
    visited[0] = x < visited[0] ? x : visited[0];
    visited[1] = y < visited[1] ? y : visited[1];
    visited[2] = x > visited[2] ? x : visited[2];
    visited[3] = y > visited[3] ? y : visited[3];
  };
  visit();
  uint32_t contacts[kMaxContacts];
  int contactCount = 0;
  bool corrected = false, stuck = false;
  auto correct = [&](uint32_t k, const SegmentFrame& g) {
    float d0;
    if (!crossed(segments, g, x0, y0, x, y, d0)) return false;
    corrected = true;
    if (contactCount < kMaxContacts) contacts[contactCount++] = k;
    if (!putBack(g, d0, x, y)) stuck = true;
    x = intoSquare(x);
    y = intoSquare(y);
    visit();
    return true;
  };
  for (uint32_t j = 0; j < count && !stuck; ++j) {
    const uint32_t k = index(j);
    const SegmentFrame& g = segments[k];
    if (!(g.lengthSquared != 0)) continue;  // no line to be on either side of
    correct(k, g);
    if (!stuck) bounce(g, P, x, y, r);
  }
  if (corrected) {
    bool clean = false;
    for (int pass = 0; pass < kSettlePasses && !stuck && !clean; ++pass) {
      clean = true;
      for (uint32_t j = 0; j < count && !stuck; ++j) {
        const uint32_t k = index(j);
        const SegmentFrame& g = segments[k];
        if (g.lengthSquared != 0 && correct(k, g)) clean = false;
      }
    }
    if (!clean) {
      x = intoSquare(x0);
      y = intoSquare(y0);
      visit();
    }
    P.x = x;
    P.y = y;
    for (int c = 0; c < contactCount; ++c) stopAgainst(segments[contacts[c]], P);
  }
  return corrected;
}

}  // namespace sim
