#pragma once

// The output check between implementations that number their points
// differently: the same points, each within a tolerance of one of the other's.
#include <vector>

// Largest distance from a point of `a` to the nearest point of `b`, and from
// a point of `b` to the nearest of `a` (x, y, z per point). A point with none
// within `reach` counts as infinitely far.
double farthestNearest(const std::vector<float>& a, const std::vector<float>& b, float reach);
