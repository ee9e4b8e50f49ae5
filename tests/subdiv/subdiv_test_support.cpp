/*
 * Builds the OBJ texts that the subdivision tests read as models. Short meshes are written out as
 * literals, while the grid and the disc are generated from index arithmetic. fixtureModels gathers
 * them all under names, and octahedronObj can also be asked for alone. OBJ counts vertices from 1,
 * hence the + 1 in the generated faces.
 */
#include "subdiv_test_support.h"

// Faces above and below run each equator edge in opposite directions, 1 3 in the first face and 3
// 1 in the fifth, so the surface closes with one orientation.
std::string octahedronObj() {
  return "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
         "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
}

static std::string gridObj() {
  std::string s;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) s += "v " + std::to_string(i) + " " + std::to_string(j) + " 0\n";
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      // Points are written row by row, three to a row. For i = j = 1 the corners are 5, 6, 9 and
      // 8, and both triangles share the diagonal 5-9.
      int a = j * 3 + i + 1, b = a + 1, c = a + 4, d = a + 3;
      s += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
      s += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
    }
  return s;
}

// A disc of six triangles around (0, 0, 0), `offset` added to the indices and
// `zero` written for the zero coordinates.
static std::string discObj(int offset, const char* zero) {
  std::string z = zero;
  std::string s = "v " + z + " " + z + " " + z + "\n";
  const char* rim[6][2] = {{"1", "0"}, {"0.5", "0.8"}, {"-0.5", "0.8"}, {"-1", "0"}, {"-0.5", "-0.8"}, {"0.5", "-0.8"}};
  for (auto& r : rim) {
    // With "-0" the replaced coordinates become negative zeros, which compare equal to 0 but
    // differ in the sign bit.
    std::string x = strcmp(r[0], "0") ? r[0] : z, y = strcmp(r[1], "0") ? r[1] : z;
    s += "v " + x + " " + y + " " + z + "\n";
  }
  // The modulo closes the ring: at offset 7 the centre is 8 and the rim 9 to 14, so k = 5 writes 8
  // 14 9. Offset 7 fits a second copy because one disc has seven points.
  for (int k = 0; k < 6; ++k)
    s += "f " + std::to_string(offset + 1) + " " + std::to_string(offset + 2 + k) + " " +
         std::to_string(offset + 2 + (k + 1) % 6) + "\n";
  return s;
}

static std::string hexBipyramidObj() {
  return "v 1 0 0\nv 0.5 0.8660254 0\nv -0.5 0.8660254 0\nv -1 0 0\nv -0.5 -0.8660254 0\nv 0.5 -0.8660254 0\n"
         "v 0 0 1\nv 0 0 -1\n"
         "f 1 2 7\nf 2 3 7\nf 3 4 7\nf 4 5 7\nf 5 6 7\nf 6 1 7\n"
         "f 2 1 8\nf 3 2 8\nf 4 3 8\nf 5 4 8\nf 6 5 8\nf 1 6 8\n";
}

const std::vector<Fixture>& fixtureModels() {
  // Built once, at the first call, so the returned reference stays valid for later callers.
  static const std::vector<Fixture> fixtures = {
      {"single triangle", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
      {"two triangles", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"},
      {"opposite orientations", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 -1 0\nf 1 2 3\nf 1 2 4\n"},
      {"tetrahedron", "v 1 1 1\nv 1 -1 -1\nv -1 1 -1\nv -1 -1 1\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n"},
      {"octahedron", octahedronObj()},
      {"hexagonal bipyramid", hexBipyramidObj()},
      {"open grid", gridObj()},
      {"disc", discObj(0, "0")},
      {"groups sharing positions",
       "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
       "g top\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\ng empty\ng bottom\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n"},
      {"cube of quads",
       "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
       "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n"},
      {"degenerate faces",
       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 0 0\nv 0.5 0 0\nv 0 0 1\nv 0 0 -1\n"
       "f 1 1 2\nf 1 2 6\nf 1 2 3\nf 1 2 3\nf 2 1 7\nf 2 1 8\nf 3 4 2\nf 3 3 3\nf 2 5 4\n"},
      {"equal copies", discObj(0, "0") + discObj(7, "-0")},
      {"normals and texture numbers",
       "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
       "vn 1 0 0\nvn -1 0 0\nvn 0 1 0\nvn 0 -1 0\nvn 0 0 1\nvn 0 0 -1\nvt 0 0\nvt 1 0\nvt 0 1\n"
       "f 1/1/1 3/2/3 5/3/5\nf 3/1/3 2/2/2 5/3/5\nf 2//2 4//4 5//5\nf 4/1/4 1/2/1 5/3/5\n"
       "f 3/1/3 1/2/1 6/3/6\nf 2/1/2 3/2/3 6/3/6\nf 4/1/4 2/2/2 6/3/6\nf 1/1/1 4/2/4 6/3/6\n"},
  };
  return fixtures;
}
