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
// particle: segments are binned by the box they can act in (where they were,
// where they are, plus the reach) on a grid over the square, and a particle
// is tested against the segments of the cells its move covers.
#include <algorithm>
#include <cmath>
#include <vector>

#include "sim/collide_rule.h"
#include "sim/spring_system.h"

namespace {

const int kGrid = 32;  // cells per side over [-1, 1]
// Beyond the reach, room for float rounding of the box edges.
const float kBoxPad = sim::kCollisionReach + 0.001f;

// The cell of a coordinate; anything outside the square goes to the border
// cells, which keeps overlaps (the mapping only ever clamps).
inline int cellOf(float v) {
  float c = (v + 1) * (kGrid / 2.0f);
  if (!(c >= 0)) return 0;  // also NaN
  if (c >= kGrid - 1) return kGrid - 1;
  return (int)c;
}

using sim::CellRange;

inline CellRange cellsOf(const float* box) { return {cellOf(box[0]), cellOf(box[1]), cellOf(box[2]), cellOf(box[3])}; }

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

  // Each segment into the cells of its box.
  c.cellStart.assign(kGrid * kGrid + 1, 0);
  c.segmentCells.resize(segmentCount);
  CellRange* segmentCells = c.segmentCells.data();
  for (uint32_t k = 0; k < segmentCount; ++k) {
    const sim::SegmentFrame& g = c.frames[k];
    CellRange& cells = segmentCells[k];
    if (!(g.lengthSquared != 0)) {
      cells = {1, 1, 0, 0};  // acts on nothing: in no cell
      continue;
    }
    const float bx0 = g.ax0 + g.ex0, by0 = g.ay0 + g.ey0, bx = g.ax + g.ex, by = g.ay + g.ey;
    // The slack of a crossing past an end, on the longer of the two lengths.
    const float length = std::max(std::sqrt(g.ex0 * g.ex0 + g.ey0 * g.ey0), std::sqrt(g.lengthSquared));
    const float pad = kBoxPad + 2 * sim::kEndSlack * length;
    const float box[4] = {std::min(std::min(g.ax0, bx0), std::min(g.ax, bx)) - pad,
                          std::min(std::min(g.ay0, by0), std::min(g.ay, by)) - pad,
                          std::max(std::max(g.ax0, bx0), std::max(g.ax, bx)) + pad,
                          std::max(std::max(g.ay0, by0), std::max(g.ay, by)) + pad};
    // A box that is not a number anywhere covers every cell.
    bool finite = true;
    for (float v : box) finite = finite && std::isfinite(v);
    cells = finite ? cellsOf(box) : CellRange{0, 0, kGrid - 1, kGrid - 1};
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

void SpringSystem::clampToBounds() {
  for (Particle& p : particles) {
    if (p.fixed != 0) continue;
    p.onFloor = p.y <= -1 ? 1 : 0;
    if (p.x < -1)
      p.x = -1;
    else if (p.x > 1)
      p.x = 1;
    if (p.y < -1)
      p.y = -1;
    else if (p.y > 1)
      p.y = 1;
  }
}
