// Reading the OBJ subset: positions, normals, texture coordinates, groups and
// faces, tokenised at spaces and line feeds only.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "subdiv/half_edge_mesh.h"
#include "subdiv/mesh_internal.h"

using meshdetail::say;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// White space as scanf's %d skips it.
bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading decimal number of a token (sign, digits, fraction, exponent);
// 0 when it does not start with one. No hex, inf or nan forms.
float leadingNumber(const char* s) {
  const char* p = s;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0.0f;
  if (*p == 'e' || *p == 'E') {
    const char* e = p + 1;
    if (*e == '+' || *e == '-') ++e;
    if (isDigit(*e)) {
      while (isDigit(*e)) ++e;
      p = e;
    }
  }
  char number[1000];
  size_t length = (size_t)(p - s);
  memcpy(number, s, length);
  number[length] = '\0';
  return (float)strtod(number, nullptr);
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

// strtok(line, " \n") in place.
struct Tokens {
  char* p;
  char* next() {
    while (*p == ' ' || *p == '\n') ++p;
    if (*p == '\0') return nullptr;
    char* token = p;
    while (*p != '\0' && *p != ' ' && *p != '\n') ++p;
    if (*p != '\0') *p++ = '\0';
    return token;
  }
};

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

ModelReadStatus readModelStream(FILE* in, const char* path, HalfEdgeMesh& mesh) {
  resetMesh(mesh, path);
  float largestAbsX = 0.0f;
  int32_t faceCount = 0;

  char line[1000];
  while (fgets(line, sizeof line, in)) {
    Tokens tokens{line};
    for (char* keyword = tokens.next(); keyword; keyword = tokens.next()) {
      if (strcmp(keyword, "v") == 0 || strcmp(keyword, "vn") == 0) {
        const bool isPosition = keyword[1] == '\0';
        // Components a line leaves out are 0.
        float c[3] = {0.0f, 0.0f, 0.0f};
        int count = 0;
        for (char* token = tokens.next(); token; token = tokens.next()) {
          if (count == 3) {
            say(isPosition ? "Error! Vertex vector size not 3\n" : "Error! Normal vector count not 3\n");
            return isPosition ? ModelReadStatus::badVertex : ModelReadStatus::badNormal;
          }
          c[count++] = leadingNumber(token);
        }
        MeshPoint point{c[0], c[1], c[2]};
        if (isPosition) {
          if (std::fabs(point.x) > largestAbsX) largestAbsX = std::fabs(point.x);
          const MeshPoint& far = mesh.farthestPoint;
          if (point.x * point.x + point.y * point.y + point.z * point.z > far.x * far.x + far.y * far.y + far.z * far.z)
            mesh.farthestPoint = point;
          mesh.positions.push_back(point);
        } else {
          mesh.normals.push_back(point);
        }
        break;
      }
      if (strcmp(keyword, "vt") == 0) {
        float c[2] = {0.0f, 0.0f};
        int count = 0;
        for (char* token = tokens.next(); token; token = tokens.next()) {
          if (count == 2) {
            say("Error! Texture Coord Count not 2\n");
            return ModelReadStatus::badTexCoord;
          }
          c[count++] = leadingNumber(token);
        }
        mesh.texCoords.push_back({c[0], c[1]});
        break;
      }
      if (strcmp(keyword, "g") == 0) {
        const char* name = "";
        for (char* token = tokens.next(); token; token = tokens.next()) name = token;
        mesh.groups.emplace_back(name);
        break;
      }
      if (strcmp(keyword, "f") == 0) {
        if (mesh.groups.empty()) mesh.groups.emplace_back("default");
        FaceCornerList& faces = mesh.groups.back().faceCorners;
        const size_t start = faces.corners.size();
        int32_t vtn[3] = {0, 0, 0};
        bool lastRead = false;
        for (char* token = tokens.next(); token; token = tokens.next()) {
          lastRead = scanCorner(token, vtn) >= 1;
          FaceCorner corner;
          corner.vertexFlag = (vtn[2] - 1 != 0);
          corner.vertexIndex = vtn[0] - 1;
          corner.spareFlag = false;
          corner.spareIndex = 0;
          corner.texCoordFlag = true;
          corner.texCoordIndex = vtn[1] - 1;
          faces.corners.push_back(corner);
        }
        if (lastRead) {
          faces.faceStart.push_back((int32_t)start);
          ++faceCount;
        } else {
          faces.corners.resize(start);
        }
        break;
      }
      // "mtllib", "usemtl", "s" and every other token: skipped, the next token
      // is taken as a keyword.
    }
  }

  faceCount -= dropUnusableFaces(mesh);
  // With every x at 0 there is no scale to take: the positions stay as read.
  if (largestAbsX != 0.0f) {
    const float scale = 1.0f / largestAbsX;
    for (MeshPoint& p : mesh.positions) {
      p.x *= scale;
      p.y *= scale;
      p.z *= scale;
    }
  }

  say("X:%f Y:%f Z:%f \n", mesh.farthestPoint.x, mesh.farthestPoint.y, mesh.farthestPoint.z);
  say("Parsed obj file %s\n", path);
  say("Groups:%d\n", (int)mesh.groups.size());
  say("Faces:%d\n", faceCount);
  say("Vertices:%d\n", (int)mesh.positions.size());
  say("Normals:%d\n", (int)mesh.normals.size());
  say("UVs: %d\n", (int)mesh.texCoords.size());
  return ModelReadStatus::ok;
}

ModelReadStatus readModelFile(const char* path, HalfEdgeMesh& mesh) {
  say("Opening %s\n", path);
  FILE* in = fopen(path, "r");
  if (!in) {
    resetMesh(mesh, path);
    say("Cannot Open %s... Quitting!\n", path);
    return ModelReadStatus::cannotOpen;
  }
  ModelReadStatus status = readModelStream(in, path, mesh);
  fclose(in);
  return status;
}

HalfEdgeMesh readModel(const std::string& path) {
  HalfEdgeMesh mesh;
  ModelReadStatus status = readModelFile(path.c_str(), mesh);
  if (status != ModelReadStatus::ok) meshdetail::quit(modelReadExitStatus(status));
  return mesh;
}
