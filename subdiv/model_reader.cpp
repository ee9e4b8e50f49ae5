// Reading the OBJ subset: positions, normals, texture coordinates, groups and
// faces. Lines are read whole and split at any white space; polygons become
// triangle fans; OBJ's optional components and trailing comments are read
// and ignored.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/safe_file.h"
#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::say;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as scanf's %d skips it; also what separates tokens.
bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The end of the leading decimal number of a token (sign, digits, fraction,
// exponent); s itself when it does not start with one. No hex, inf or nan.
const char* numberEnd(const char* s) {
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return s;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      p = e;
    }
  }
  return p;
}

// The leading decimal number of a token, as a float; 0 when it does not start
// with one. A number beyond the float range gives an infinity.
float leadingNumber(char* s) {
  char* end = (char*)numberEnd(s);
  if (end == s) return 0.0f;
  const char saved = *end;
  *end = '\0';
  const double value = strtod(s, nullptr);
  *end = saved;
  return (float)value;
}

// A token that is one decimal number and nothing else.
bool isWholeNumber(const char* s) {
  const char* end = numberEnd(s);
  return end != s && *end == '\0';
}

// One %d of scanf: optional white space, sign and digits. Values beyond the
// int range saturate (so index - 1 cannot overflow; such faces are rejected).
bool scanInt(const char*& s, int32_t& value) {
  const char* p = s;
  while (isScanSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (!isDigit(*p)) return false;
  int64_t v = 0;
  while (isDigit(*p)) {
    if (v < INT32_MAX) v = v * 10 + (*p - '0');
    ++p;
  }
  if (v > INT32_MAX) v = INT32_MAX;
  value = (int32_t)(negative ? -v : v);
  s = p;
  return true;
}

// sscanf(token, "%d/%d/%d\n", &v, &t, &n): stores as many as it reads in turn.
int scanCorner(const char* s, int32_t vtn[3]) {
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (*s != '/') return i;
      ++s;
    }
    if (!scanInt(s, vtn[i])) return i;
  }
  return 3;
}

// A 1-based file index: a negative one counts back from the last of the
// `count` entries read so far (-1 is the last). 0 stays 0 (no entry).
int32_t absoluteIndex(int32_t index, size_t count) {
  if (index >= 0) return index;
  int64_t absolute = (int64_t)count + 1 + index;
  return absolute < INT32_MIN + 1 ? INT32_MIN + 1 : (int32_t)absolute;
}

// The tokens of one line, split in place at any white space. A token that
// begins with '#' after a keyword starts a comment: the keyword's arguments
// end there (argument() returns nullptr).
struct Tokens {
  char* p;
  char* next() {
    while (isScanSpace(*p)) ++p;
    if (*p == '\0') return nullptr;
    char* token = p;
    while (*p != '\0' && !isScanSpace(*p)) ++p;
    if (*p != '\0') *p++ = '\0';
    return token;
  }
  char* argument() {
    char* token = next();
    if (token && token[0] == '#') {
      p += strlen(p);  // the rest of the line is the comment
      return nullptr;
    }
    return token;
  }
};

// Numbers of a v, vn or vt line: up to `used` are read into c; `optional`
// lists the other counts of numbers OBJ allows (the extra ones read and
// ignored). False when the line has more tokens than that, or extra tokens
// that are not numbers.
bool readNumbers(Tokens& tokens, float* c, int used, int optionalA, int optionalB, char** firstBad) {
  int count = 0;
  bool extrasAreNumbers = true;
  *firstBad = nullptr;
  for (char* token = tokens.argument(); token; token = tokens.argument()) {
    if (count < used) {
      c[count] = leadingNumber(token);
      if (!std::isfinite(c[count]) && !*firstBad) *firstBad = token;
    } else if (!isWholeNumber(token)) {
      extrasAreNumbers = false;
    }
    ++count;
  }
  return count <= used || (extrasAreNumbers && (count == optionalA || count == optionalB));
}

}  // namespace

int modelReadExitStatus(ModelReadStatus status) { return status == ModelReadStatus::cannotOpen ? -1 : 1; }

static void resetMesh(HalfEdgeMesh& mesh, const char* path) {
  mesh.subdivisionLevel = 0;
  mesh.farthestPoint = MeshPoint{};
  mesh.groups.clear();
  mesh.positions.clear();
  mesh.texCoords.clear();
  mesh.normals.clear();
  mesh.sourcePath = path;
}

// The largest scaled coordinate the later passes can work with: the normals
// square differences of coordinates, a subdivision step sums up to a
// vertex's valence of them.
constexpr float kLargestScaledCoordinate = 1e18f;

// A coordinate beyond the float range refuses the model: nothing downstream
// can work with an infinity.
static ModelReadStatus refuseNonFinite(int64_t lineNumber, const char* what, const char* token) {
  say("Error! Line %lld: %s %s is not a finite number\n", (long long)lineNumber, what,
      safefile::escapeBytes(token, strlen(token)).c_str());
  return ModelReadStatus::nonFinite;
}

namespace {

// What one pass over the lines keeps between lines. With checkOnly nothing is
// stored and nothing but an error is printed: the pass finds a malformed line
// before any record is made.
struct LineScan {
  HalfEdgeMesh& mesh;
  bool checkOnly;
  int64_t lineNumber = 0;
  int32_t faceCount = 0;
  float largestAbsX = 0.0f;
  float largestAbs = 0.0f;  // of any axis, for a scale that |x| cannot give
  std::vector<FaceCorner> polygon;

  LineScan(HalfEdgeMesh& into, bool check) : mesh(into), checkOnly(check) {}
  ModelReadStatus point(Tokens& tokens, bool isPosition);
  ModelReadStatus texCoord(Tokens& tokens);
  void group(Tokens& tokens);
  void face(Tokens& tokens);
  void scalePositions();
};

// A v or vn line.
ModelReadStatus LineScan::point(Tokens& tokens, bool isPosition) {
  // Components a line leaves out are 0. A position may carry a weight (four
  // numbers) or a colour (six); both are ignored.
  float c[3] = {0.0f, 0.0f, 0.0f};
  char* bad = nullptr;
  if (!readNumbers(tokens, c, 3, isPosition ? 4 : 3, isPosition ? 6 : 3, &bad)) {
    say(isPosition ? "Error! Vertex vector size not 3\n" : "Error! Normal vector count not 3\n");
    return isPosition ? ModelReadStatus::badVertex : ModelReadStatus::badNormal;
  }
  if (bad) return refuseNonFinite(lineNumber, isPosition ? "vertex coordinate" : "normal component", bad);
  if (checkOnly) return ModelReadStatus::ok;
  MeshPoint point{c[0], c[1], c[2]};
  if (!isPosition) {
    mesh.normals.push_back(point);
    return ModelReadStatus::ok;
  }
  if (std::fabs(point.x) > largestAbsX) largestAbsX = std::fabs(point.x);
  for (float v : c) largestAbs = std::fmax(largestAbs, std::fabs(v));
  const MeshPoint& far = mesh.farthestPoint;
  if (point.x * point.x + point.y * point.y + point.z * point.z > far.x * far.x + far.y * far.y + far.z * far.z)
    mesh.farthestPoint = point;
  mesh.positions.push_back(point);
  return ModelReadStatus::ok;
}

// A vt line; a third coordinate (w) is ignored.
ModelReadStatus LineScan::texCoord(Tokens& tokens) {
  float c[2] = {0.0f, 0.0f};
  char* bad = nullptr;
  if (!readNumbers(tokens, c, 2, 3, 3, &bad)) {
    say("Error! Texture Coord Count not 2\n");
    return ModelReadStatus::badTexCoord;
  }
  if (bad) return refuseNonFinite(lineNumber, "texture coordinate", bad);
  if (!checkOnly) mesh.texCoords.push_back({c[0], c[1]});
  return ModelReadStatus::ok;
}

// A g line: the last name on it names the group. (g and f lines are never
// refused.)
void LineScan::group(Tokens& tokens) {
  if (checkOnly) return;
  const char* name = "";
  for (char* token = tokens.next(); token; token = tokens.next()) name = token;
  mesh.groups.emplace_back(name);
}

// An f line: a triangle, or a fan of them for a polygon.
void LineScan::face(Tokens& tokens) {
  if (checkOnly) return;
  if (mesh.groups.empty()) mesh.groups.emplace_back("default");
  FaceCornerList& faces = mesh.groups.back().faceCorners;
  polygon.clear();
  int32_t vtn[3] = {0, 0, 0};
  bool lastRead = false;
  for (char* token = tokens.argument(); token; token = tokens.argument()) {
    lastRead = scanCorner(token, vtn) >= 1;
    // Negative numbers count back from the last entry read so far.
    const int32_t v = absoluteIndex(vtn[0], mesh.positions.size());
    const int32_t t = absoluteIndex(vtn[1], mesh.texCoords.size());
    const int32_t n = absoluteIndex(vtn[2], mesh.normals.size());
    FaceCorner corner;
    corner.vertexFlag = (n - 1 != 0);
    corner.vertexIndex = v - 1;
    corner.spareFlag = false;
    corner.spareIndex = 0;
    corner.texCoordFlag = true;
    corner.texCoordIndex = t - 1;
    polygon.push_back(corner);
  }
  if (!lastRead) return;  // the face is dropped
  if (polygon.size() <= 3) {
    faces.addFace(polygon.data(), (int32_t)polygon.size());
    ++faceCount;
    return;
  }
  // A polygon of n corners: n - 2 triangles fanned from its first corner.
  for (size_t i = 1; i + 1 < polygon.size(); ++i) {
    faces.addFace({polygon[0], polygon[i], polygon[i + 1]});
    ++faceCount;
  }
}

// Positions are scaled by 1 / the largest |x|; with every x at 0 there is no
// scale to take and they stay as read. Where that scale would overflow, or
// would leave a coordinate too large for the normals and the steps to stay
// finite (a cross product squares it, a step sums many), the largest
// coordinate of any axis gives the scale instead.
void LineScan::scalePositions() {
  const float scale = largestAbsX != 0.0f ? 1.0f / largestAbsX : 1.0f;
  if (std::isfinite(scale) && largestAbs * scale <= kLargestScaledCoordinate) {
    if (largestAbsX == 0.0f) return;
    for (MeshPoint& p : mesh.positions) {
      p.x *= scale;
      p.y *= scale;
      p.z *= scale;
    }
    return;
  }
  const double largest = largestAbs;
  for (MeshPoint& p : mesh.positions) {
    p.x = (float)(p.x / largest);
    p.y = (float)(p.y / largest);
    p.z = (float)(p.z / largest);
  }
}

}  // namespace

// One pass over the lines (see LineScan).
static ModelReadStatus scanLines(FILE* in, const char* path, HalfEdgeMesh& mesh, char*& line, size_t& capacity,
                                 bool checkOnly) {
  LineScan scan(mesh, checkOnly);
  ModelReadStatus status = ModelReadStatus::ok;
  while (status == ModelReadStatus::ok && getline(&line, &capacity, in) >= 0) {
    ++scan.lineNumber;
    Tokens tokens{line};
    // The first known keyword takes the rest of the line. "mtllib", "usemtl",
    // "s" and every other token are skipped: the next token is taken as a
    // keyword.
    for (char* keyword = tokens.next(); keyword; keyword = tokens.next()) {
      if (strcmp(keyword, "v") == 0 || strcmp(keyword, "vn") == 0) {
        status = scan.point(tokens, keyword[1] == '\0');
      } else if (strcmp(keyword, "vt") == 0) {
        status = scan.texCoord(tokens);
      } else if (strcmp(keyword, "g") == 0) {
        scan.group(tokens);
      } else if (strcmp(keyword, "f") == 0) {
        scan.face(tokens);
      } else {
        continue;
      }
      break;
    }
  }
  if (status != ModelReadStatus::ok || checkOnly) return status;

  scan.faceCount -= dropUnusableFaces(mesh);
  scan.scalePositions();
  say("X:%f Y:%f Z:%f \n", mesh.farthestPoint.x, mesh.farthestPoint.y, mesh.farthestPoint.z);
  say("Parsed obj file %s\n", path);
  say("Groups:%d\n", (int)mesh.groups.size());
  say("Faces:%d\n", scan.faceCount);
  say("Vertices:%d\n", (int)mesh.positions.size());
  say("Normals:%d\n", (int)mesh.normals.size());
  say("UVs: %d\n", (int)mesh.texCoords.size());
  return ModelReadStatus::ok;
}

// lineCapacity: the longest line there can be (the file's size), so that the
// line buffer is allocated once and a read never costs twice the file; 0 when
// unknown. A seekable stream is checked whole first: a file refused for a
// malformed line costs no records.
static ModelReadStatus readLines(FILE* in, const char* path, HalfEdgeMesh& mesh, size_t lineCapacity) {
  resetMesh(mesh, path);
  size_t capacity = lineCapacity;
  char* line = capacity ? (char*)malloc(capacity) : nullptr;
  if (!line) capacity = 0;
  ModelReadStatus status = ModelReadStatus::ok;
  const long start = ftell(in);
  if (start >= 0) {
    status = scanLines(in, path, mesh, line, capacity, true);
    if (status == ModelReadStatus::ok && fseek(in, start, SEEK_SET) != 0) {
      say("%s: reading failed\n", path);
      status = ModelReadStatus::cannotOpen;
    }
  }
  if (status == ModelReadStatus::ok) status = scanLines(in, path, mesh, line, capacity, false);
  free(line);
  return status;
}

ModelReadStatus readModelStream(FILE* in, const char* path, HalfEdgeMesh& mesh) { return readLines(in, path, mesh, 0); }

ModelReadStatus readModelFile(const char* path, HalfEdgeMesh& mesh, bool quitting) {
  say("Opening %s\n", path);
  // Regular files only, opened without blocking (a FIFO would hold the
  // program), and of a size whose longest line fits in memory.
  safefile::OpenStatus openStatus;
  std::string reason;
  uint64_t size = 0;
  FILE* in = safefile::openRegularStream(path, safefile::kMaxTextBytes, openStatus, reason, size);
  if (!in) {
    resetMesh(mesh, path);
    if (openStatus != safefile::OpenStatus::cannotOpen) say("%s: %s\n", path, reason.c_str());
    say(quitting ? "Cannot Open %s... Quitting!\n" : "Cannot Open %s...\n", path);
    return ModelReadStatus::cannotOpen;
  }
  ModelReadStatus status = readLines(in, path, mesh, (size_t)size + 2);
  if (status == ModelReadStatus::ok && ferror(in)) {
    say("%s: reading failed\n", path);
    say(quitting ? "Cannot Open %s... Quitting!\n" : "Cannot Open %s...\n", path);
    status = ModelReadStatus::cannotOpen;
  }
  fclose(in);
  return status;
}

HalfEdgeMesh readModel(const std::string& path) {
  HalfEdgeMesh mesh;
  ModelReadStatus status = readModelFile(path.c_str(), mesh);
  if (status != ModelReadStatus::ok) meshdetail::quit(modelReadExitStatus(status));
  return mesh;
}
