// Pictures a model at subdivision levels 0 to N side by side, refined by the
// demo's library and drawn off-screen (OSMesa, no display needed):
//
//   render_levels <in.obj> <maxLevel> <out.png>
//
// Used by scripts/render-bird.sh for docs/bird-levels.png.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "subdiv/half_edge_mesh.h"
#include "tools/render/bird_render.h"

namespace {

// Inserts from the right, so earlier positions stay valid: 1234567 becomes 1234,567 and then
// 1,234,567. Expects n to be non-negative, since a minus sign would be counted as a digit.
std::string withThousands(long long n) {
  std::string s = std::to_string(n);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

// Copies the corner positions out of the mesh, so the tile stays valid when main replaces the mesh
// with the next level. The face count in the label covers all groups and leaves out faces with
// fewer than three corners.
RenderTile tileOf(const HalfEdgeMesh& mesh, int level) {
  RenderTile tile;
  long long faces = 0;
  for (const MeshGroup& g : mesh.groups) {
    RenderGroup rg;
    rg.name = g.name;
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face face = g.faceCorners[f];
      if (face.size() < 3) continue;
      for (int k = 0; k < 3; ++k) {
        const MeshPoint& p = mesh.positions[face[k].vertexIndex];
        rg.triangles.insert(rg.triangles.end(), {p.x, p.y, p.z});
      }
      ++faces;
    }
    tile.groups.push_back(std::move(rg));
  }
  tile.label = "level " + std::to_string(level) + ": " + withThousands(faces) + " triangles";
  return tile;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_levels <in.obj> <maxLevel> <out.png>   (maxLevel 0 to 5)\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  long maxLevel = std::strtol(argv[2], &end, 10);
  // Rejects text without digits, trailing characters as in "3x", and values that overflow long.
  if (end == argv[2] || *end != '\0' || errno != 0 || maxLevel < 0 || maxLevel > 5) {
    std::fprintf(stderr, "render_levels: maxLevel must be a whole number from 0 to 5, not \"%s\"\n", argv[2]);
    return 2;
  }
  setMeshConsole(nullptr);  // the library's progress lines are of no interest here
  HalfEdgeMesh mesh;
  if (readModelFile(argv[1], mesh) != ModelReadStatus::ok) {
    std::fprintf(stderr, "render_levels: cannot read %s\n", argv[1]);
    return 1;
  }
  buildConnectivity(mesh);
  computeVertexNormals(mesh);
  std::vector<RenderTile> tiles;
  for (int level = 0; level <= maxLevel; ++level) {
    if (level > 0) {
      // Level 1 uses the connectivity built before the loop. From level 2 on, the mesh is a fresh
      // result of subdivide, so its connectivity is rebuilt before it is refined again.
      if (level > 1) rebuildConnectivity(mesh);
      mesh = subdivide(mesh);
    }
    tiles.push_back(tileOf(mesh, level));
  }
  // The failure message has already been printed by the renderer, so only the exit code is set
  // here.
  if (!renderTilesToPng(tiles, 400, 330, argv[3])) return 1;
  std::printf("render_levels: wrote %s (levels 0 to %ld)\n", argv[3], maxLevel);
  return 0;
}
