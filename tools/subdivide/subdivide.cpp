// Refines an OBJ model by Loop subdivision with the demo's library and writes
// the result as OBJ:
//
//   subdivide <in.obj> <levels> <out.obj>
//
// The model is read and built as the demo does it (positions scaled by the
// largest |x|, normals computed once), then refined `levels` times. The
// output has "v" and "vn" lines (one normal per position, unit length) and,
// per group, "g name" followed by its triangles as "f a//a b//b c//c".
// The library's own console lines go to stdout unchanged; this tool's lines
// start with "subdivide:" (errors on stderr). Exit status: 0 written,
// 1 failure (nothing written), 2 bad command line.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "subdiv/half_edge_mesh.h"

namespace {

void usage() { std::fprintf(stderr, "usage: subdivide <in.obj> <levels> <out.obj>   (levels: a whole number >= 0)\n"); }

bool parseLevels(const char* text, int& levels) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < 0 || value > INT_MAX) return false;
  levels = static_cast<int>(value);
  return true;
}

// Memory the system can still give us, from /proc/meminfo; 0 when unknown.
uint64_t availableBytes() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long value = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &value) == 1) {
      kb = value;
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

int64_t faceCount(const HalfEdgeMesh& mesh) {
  int64_t faces = 0;
  for (const MeshGroup& g : mesh.groups) faces += g.faceCorners.size();
  return faces;
}

// Before any work: every level up to `levels` must stay within what the
// group records can index (int32) and, extrapolated at four times the memory
// per level, within the memory available.
bool levelsFit(const HalfEdgeMesh& mesh, int levels) {
  for (const MeshGroup& g : mesh.groups) {
    double halfEdges = 3.0 * g.faceCorners.size();
    for (int level = 1; level <= levels; ++level) {
      halfEdges *= 4;
      if (halfEdges > INT32_MAX) {
        std::fprintf(stderr, "subdivide: level %d would give group \"%s\" more faces than the mesh records can index\n",
                     level, g.name.c_str());
        return false;
      }
    }
  }
  uint64_t have = availableBytes();
  double need = static_cast<double>(estimateStepBytes(mesh, false));
  for (int level = 1; level <= levels; ++level) {
    if (have != 0 && need > static_cast<double>(have)) {
      std::fprintf(stderr, "subdivide: level %d would need about %.0f MB, more than the %llu MB available\n", level,
                   need / (1 << 20), static_cast<unsigned long long>(have >> 20));
      return false;
    }
    need *= 4;
  }
  return true;
}

// Before each step, with the real estimate of the library.
bool stepFits(const HalfEdgeMesh& mesh, int level, bool needsRebuild) {
  uint64_t need = estimateStepBytes(mesh, needsRebuild);
  uint64_t have = availableBytes();
  if (have != 0 && need > have) {
    std::fprintf(stderr, "subdivide: level %d would need about %llu MB, more than the %llu MB available\n", level,
                 static_cast<unsigned long long>(need >> 20), static_cast<unsigned long long>(have >> 20));
    return false;
  }
  return true;
}

bool writeObj(const HalfEdgeMesh& mesh, int levels, const char* path) {
  FILE* out = std::fopen(path, "w");
  if (!out) {
    std::fprintf(stderr, "subdivide: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::fprintf(out, "# Loop subdivision level %d of %s\n", levels, mesh.sourcePath.c_str());
  // %.9g keeps every float exactly.
  for (const MeshPoint& p : mesh.positions) std::fprintf(out, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    MeshPoint n = i < mesh.normals.size() ? mesh.normals[i] : MeshPoint{};
    float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 0) n = {n.x / len, n.y / len, n.z / len};  // carried normals are not unit length
    std::fprintf(out, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
  }
  for (const MeshGroup& g : mesh.groups) {
    std::fprintf(out, g.name.empty() ? "g\n" : "g %s\n", g.name.c_str());
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face face = g.faceCorners[f];
      if (face.size() < 3) continue;
      // The triangle the library works with: the first three corners.
      int a = face[0].vertexIndex + 1, b = face[1].vertexIndex + 1, c = face[2].vertexIndex + 1;
      std::fprintf(out, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
    }
  }
  bool failed = std::ferror(out) != 0;
  failed = (std::fclose(out) != 0) || failed;
  if (failed) {
    std::fprintf(stderr, "subdivide: writing %s failed: %s\n", path, std::strerror(errno));
    std::remove(path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int levels = 0;
  if (argc != 4) {
    usage();
    return 2;
  }
  if (!parseLevels(argv[2], levels)) {
    std::fprintf(stderr, "subdivide: levels must be a whole number >= 0, not \"%s\"\n", argv[2]);
    usage();
    return 2;
  }
  const char* inPath = argv[1];
  const char* outPath = argv[3];

  HalfEdgeMesh mesh;
  if (readModelFile(inPath, mesh) != ModelReadStatus::ok) {
    std::fflush(stdout);
    std::fprintf(stderr, "subdivide: cannot use %s, nothing written\n", inPath);
    return 1;
  }
  buildConnectivity(mesh);
  mesh.subdivisionLevel = 0;
  computeVertexNormals(mesh);
  if (!levelsFit(mesh, levels)) {
    std::fflush(stdout);
    std::fprintf(stderr, "subdivide: stopped before level 1, nothing written\n");
    return 1;
  }
  for (int level = 1; level <= levels; ++level) {
    if (!stepFits(mesh, level, level > 1)) {
      std::fflush(stdout);
      std::fprintf(stderr, "subdivide: stopped before level %d, nothing written\n", level);
      return 1;
    }
    // The demo's step: link the previous level, then refine.
    mesh = mesh.subdivisionLevel != 0 ? rebuildAndSubdivide(mesh) : subdivide(mesh);
    mesh.subdivisionLevel += 1;
  }
  if (!writeObj(mesh, levels, outPath)) return 1;
  std::printf("subdivide: wrote %s: level %d, %zu groups, %zu vertices, %lld faces\n", outPath, levels,
              mesh.groups.size(), mesh.positions.size(), static_cast<long long>(faceCount(mesh)));
  return 0;
}
