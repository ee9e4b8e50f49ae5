// Writes the subdivision demo's model: a small perched bird made of closed,
// outward-facing triangle shells (counter-clockwise seen from outside), one
// OBJ group per part. Every vertex has its own "vt" and "vn" line with the
// same number, so faces read v/t/n with t = n = v.
//
//   make_bird <out.obj>
//
// The output is deterministic; model_data/bird.obj is this program's output.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Vec3 {
  double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalized(Vec3 a) {
  double len = std::sqrt(dot(a, a));
  return len > 0 ? a * (1.0 / len) : Vec3{0, 0, 0};
}

const double kPi = 3.14159265358979323846;

struct Group {
  std::string name;
  std::vector<Vec3> points;
  std::vector<double> u, v;
  std::vector<int> tris;  // three local indices per triangle
};

// One cross-section ring of a tube: centre, the two half-axes as vectors.
struct Ring {
  Vec3 centre, axisA, axisB;
};

// A closed tube: a pole, rings, a pole. Triangles wind so that the surface
// faces away from the spine when axisA x axisB points along the spine
// direction (pole0 -> pole1); the caller checks the result's volume.
void addTube(Group& g, Vec3 pole0, const std::vector<Ring>& rings, Vec3 pole1, int around) {
  int base = static_cast<int>(g.points.size());
  int count = static_cast<int>(rings.size());
  g.points.push_back(pole0);
  g.u.push_back(0.5);
  g.v.push_back(0.0);
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < around; ++j) {
      double a = 2.0 * kPi * j / around;
      const Ring& r = rings[i];
      g.points.push_back(r.centre + r.axisA * std::cos(a) + r.axisB * std::sin(a));
      g.u.push_back(static_cast<double>(j) / around);
      g.v.push_back(static_cast<double>(i + 1) / (count + 1));
    }
  }
  g.points.push_back(pole1);
  g.u.push_back(0.5);
  g.v.push_back(1.0);
  auto at = [&](int i, int j) { return base + 1 + i * around + (j % around); };
  int p0 = base, p1 = base + 1 + count * around;
  for (int j = 0; j < around; ++j) g.tris.insert(g.tris.end(), {p0, at(0, j + 1), at(0, j)});
  for (int i = 0; i + 1 < count; ++i) {
    for (int j = 0; j < around; ++j) {
      g.tris.insert(g.tris.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      g.tris.insert(g.tris.end(), {at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  for (int j = 0; j < around; ++j) g.tris.insert(g.tris.end(), {p1, at(count - 1, j), at(count - 1, j + 1)});
}

// Rings spaced more densely towards both poles, where the outline turns fast.
double ringParameter(int i, int count) {
  double t = static_cast<double>(i + 1) / (count + 1);
  return 0.5 * t + 0.25 * (1.0 - std::cos(kPi * t));
}

// An ellipsoid with centre c and orthogonal half-axes: ax runs pole to pole.
void addEllipsoid(Group& g, Vec3 c, Vec3 ax, Vec3 ay, Vec3 az, int around, int ringCount) {
  std::vector<Ring> rings;
  for (int i = 0; i < ringCount; ++i) {
    double s = ringParameter(i, ringCount);
    double phi = kPi * s;
    rings.push_back({c + ax * (-std::cos(phi)), ay * std::sin(phi), az * std::sin(phi)});
  }
  addTube(g, c - ax, rings, c + ax, around);
}

// Cubic Bezier spine of body and head in the symmetry plane z = 0, from the
// tail end to the front of the head.
const Vec3 kSpine[4] = {{-0.80, -0.30, 0}, {-0.05, 0.02, 0}, {0.38, 0.28, 0}, {0.86, 0.50, 0}};
const double kHeadAt = 0.83, kHeadRadius = 0.25;  // spine parameter of the head's centre

Vec3 spine(double t) {
  double s = 1 - t;
  return kSpine[0] * (s * s * s) + kSpine[1] * (3 * s * s * t) + kSpine[2] * (3 * s * t * t) + kSpine[3] * (t * t * t);
}

Vec3 spineTangent(double t) {
  double s = 1 - t;
  return normalized((kSpine[1] - kSpine[0]) * (3 * s * s) + (kSpine[2] - kSpine[1]) * (6 * s * t) +
                    (kSpine[3] - kSpine[2]) * (3 * t * t));
}

// Body and head as one tube along the spine: the outline is the smooth union
// of an egg-shaped body and a round head, so a neck forms between them.
void addBody(Group& g, int around, int ringCount) {
  auto bump = [](double s, double centre, double halfWidth, double radius) {
    double d = (s - centre) / halfWidth;
    return d * d < 1 ? radius * std::sqrt(1 - d * d) : 0.0;
  };
  std::vector<Ring> rings;
  for (int i = 0; i < ringCount; ++i) {
    double s = ringParameter(i, ringCount);
    double body = bump(s, 0.37, 0.37, 0.42);
    double head = bump(s, kHeadAt, 1 - kHeadAt, kHeadRadius);
    const double k = 6;  // smooth union of the two outlines
    double r = std::pow(std::pow(body, k) + std::pow(head, k), 1 / k);
    double headShare = head > body ? 1.0 : 0.0;
    double width = 0.86 + 0.10 * headShare;  // body a little narrower than tall
    Vec3 tangent = spineTangent(s);
    Vec3 up{-tangent.y, tangent.x, 0};
    Vec3 side{0, 0, 1};
    // Keep the belly round and the back flatter by moving the ring down a little.
    Vec3 centre = spine(s) - up * (0.06 * body);
    rings.push_back({centre, up * r, side * (r * width)});
  }
  addTube(g, spine(0), rings, spine(1), around);
}

// A cone with a rounded base for the beak: base ring, tip pole.
void addBeak(Group& g, Vec3 base, Vec3 tip, double radius, int around) {
  Vec3 dir = normalized(tip - base);
  Vec3 up = normalized(Vec3{-dir.y, dir.x, 0});
  Vec3 side = cross(dir, up);
  std::vector<Ring> rings;
  const double fractions[] = {0.10, 0.32, 0.55, 0.78};
  const double widths[] = {0.55, 0.92, 1.0, 0.9};
  for (int i = 0; i < 4; ++i) {
    // Rounded back cap, then the cone narrows to the tip.
    double f = fractions[i];
    double r = radius * widths[i] * (i < 2 ? 1.0 : (1.0 - (f - 0.55) / 0.45 * 0.95));
    Vec3 centre = base + (tip - base) * (f * 0.35);
    if (i >= 2) centre = base + (tip - base) * (0.19 + (f - 0.55) / 0.45 * 0.55);
    rings.push_back({centre, up * (r * 0.8), side * r});
  }
  addTube(g, base, rings, tip, around);
}

double signedVolume(const Group& g) {
  double v = 0;
  for (size_t t = 0; t < g.tris.size(); t += 3) {
    Vec3 a = g.points[g.tris[t]], b = g.points[g.tris[t + 1]], c = g.points[g.tris[t + 2]];
    v += dot(a, cross(b, c)) / 6.0;
  }
  return v;
}

// Shells are built one at a time and turned outward-facing if needed.
void addShell(Group& g, Group shell) {
  if (signedVolume(shell) < 0) {
    for (size_t t = 0; t < shell.tris.size(); t += 3) std::swap(shell.tris[t + 1], shell.tris[t + 2]);
  }
  int base = static_cast<int>(g.points.size());
  g.points.insert(g.points.end(), shell.points.begin(), shell.points.end());
  g.u.insert(g.u.end(), shell.u.begin(), shell.u.end());
  g.v.insert(g.v.end(), shell.v.begin(), shell.v.end());
  for (int i : shell.tris) g.tris.push_back(base + i);
}

// Unit vertex normals from the area-weighted normals of the faces around each vertex.
std::vector<Vec3> vertexNormals(const Group& g) {
  std::vector<Vec3> n(g.points.size(), Vec3{0, 0, 0});
  for (size_t t = 0; t < g.tris.size(); t += 3) {
    Vec3 a = g.points[g.tris[t]], b = g.points[g.tris[t + 1]], c = g.points[g.tris[t + 2]];
    Vec3 f = cross(b - a, c - a);
    for (int k = 0; k < 3; ++k) n[g.tris[t + k]] = n[g.tris[t + k]] + f;
  }
  for (Vec3& v : n) v = normalized(v);
  return n;
}

std::vector<Group> makeBird() {
  std::vector<Group> groups(6);
  groups[0].name = "body";
  {
    Group s;
    addBody(s, 20, 22);
    addShell(groups[0], s);
  }
  groups[1].name = "wings";
  for (double side : {1.0, -1.0}) {
    // Folded wings: flat ellipsoids lying against the flanks, tips down and back.
    Vec3 c{-0.22, -0.02, 0.30 * side};
    Vec3 along = normalized(Vec3{-0.9, -0.42, -0.10 * side});
    Vec3 flat = normalized(Vec3{0.12 * side * 0.3, 0.05, 1.0 * side});
    Vec3 up = normalized(cross(flat, along));
    flat = cross(along, up);
    Group s;
    addEllipsoid(s, c, along * 0.52, up * 0.22, flat * 0.07, 12, 8);
    addShell(groups[1], s);
  }
  groups[2].name = "tail";
  {
    Vec3 c{-0.95, -0.36, 0};
    Vec3 along = normalized(Vec3{-0.9, -0.25, 0});
    Vec3 up = Vec3{-along.y, along.x, 0};
    Group s;
    addEllipsoid(s, c, along * 0.40, Vec3{0, 0, 1} * 0.20, up * 0.08, 10, 7);
    addShell(groups[2], s);
  }
  groups[3].name = "beak";
  {
    Group s;
    addBeak(s, Vec3{0.80, 0.47, 0}, Vec3{1.10, 0.40, 0}, 0.085, 12);
    addShell(groups[3], s);
  }
  groups[4].name = "eyes";
  for (double side : {1.0, -1.0}) {
    // On the head's surface, a little forward and up, half sunk in.
    Vec3 c = spine(kHeadAt) + normalized(Vec3{0.50, 0.32, 0.80 * side}) * (kHeadRadius * 0.93);
    Group s;
    addEllipsoid(s, c, Vec3{0, 0, 0.045 * side}, Vec3{0.05, 0, 0}, Vec3{0, 0.05, 0}, 8, 5);
    addShell(groups[4], s);
  }
  groups[5].name = "legs";
  for (double side : {1.0, -1.0}) {
    // Short legs below the belly, slightly splayed.
    Vec3 hip{0.05, -0.30, 0.12 * side}, foot{0.10, -0.62, 0.15 * side};
    Vec3 along = (foot - hip) * 0.5;
    Vec3 a = normalized(cross(along, Vec3{0, 0, 1})) * 0.035;
    Vec3 b = normalized(cross(along, a)) * 0.035;
    Group s;
    addEllipsoid(s, (hip + foot) * 0.5, along, a, b, 6, 5);
    addShell(groups[5], s);
  }
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_bird <out.obj>\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "make_bird: cannot write %s\n", argv[1]);
    return 1;
  }
  std::vector<Group> groups = makeBird();
  size_t triangles = 0, points = 0;
  for (const Group& g : groups) {
    triangles += g.tris.size() / 3;
    points += g.points.size();
  }
  std::fprintf(out, "# Perched bird: %zu vertices, %zu triangles in %zu closed groups.\n", points, triangles,
               groups.size());
  std::fprintf(out, "# Made by tools/bird/make_bird; faces are counter-clockwise seen from outside.\n");
  int base = 1;
  for (const Group& g : groups) {
    std::vector<Vec3> normals = vertexNormals(g);
    std::fprintf(out, "g %s\n", g.name.c_str());
    for (const Vec3& p : g.points) std::fprintf(out, "v %.6f %.6f %.6f\n", p.x, p.y, p.z);
    for (size_t i = 0; i < g.points.size(); ++i) std::fprintf(out, "vt %.6f %.6f\n", g.u[i], g.v[i]);
    for (const Vec3& n : normals) std::fprintf(out, "vn %.6f %.6f %.6f\n", n.x, n.y, n.z);
    for (size_t t = 0; t < g.tris.size(); t += 3) {
      int a = base + g.tris[t], b = base + g.tris[t + 1], c = base + g.tris[t + 2];
      std::fprintf(out, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, c, c, c);
    }
    base += static_cast<int>(g.points.size());
  }
  std::fclose(out);
  std::printf("make_bird: wrote %s (%zu vertices, %zu triangles, %zu groups)\n", argv[1], points, triangles,
              groups.size());
  return 0;
}
