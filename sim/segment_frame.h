#pragma once

#include <cstdint>

namespace sim {

// A segment's ends at the start of the frame and now, fixed for one pass.
struct SegmentFrame {
  float ax0, ay0, ex0, ey0;  // A and B - A at the start of the frame
  float ax, ay, ex, ey;      // the same now
  float lengthSquared;       // |e|^2 now; 0 for a segment that acts on nothing
  float nx, ny;              // (e.y, -e.x) / |e| now
  // The links that share this one's first and second end (-1: a free end),
  // and +1 or -1 as they run the same way or the other way round.
  int32_t before, after;
  float beforeTurn, afterTurn;
};

// Cells x0..x1, y0..y1 of the collision pass's grid, bounds included.
struct CellRange {
  int32_t x0, y0, x1, y1;
  bool covers(const CellRange& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
};

}  // namespace sim
