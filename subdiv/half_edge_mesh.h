#pragma once
// The subdivision model: the record read from an OBJ file, its per-group
// half-edge connectivity, one Loop subdivision step and vertex normals.
//
// Records live by value in flat arrays owned by their group; a "reference" to
// a record is its index in that array (kNone for none). A copied group copies
// those arrays with the same indices, so a copy links exactly like its source.

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "subdiv/growable_array.h"

constexpr int32_t kNone = -1;

struct MeshPoint {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// A model's positions or normals: a step grows its lists without writing
// them first (it writes every point), and a copy of one value is kept
// deferred until the list is read.
using PointList = GrowableArray<MeshPoint>;

struct MeshTexCoord {
  float u = 0.0f, v = 0.0f;
};

// One corner of a face: three flag/index pairs. The indices come first and
// the flags after them, so a corner takes 16 bytes instead of 24: a step
// writes twelve per face.
struct FaceCorner {
  int32_t vertexIndex = 0;  // into the mesh's positions, 0-based
  int32_t spareIndex = 0;
  int32_t texCoordIndex = -1;  // texture number - 1 from the file; vertex index after a step
  bool vertexFlag = false;
  bool spareFlag = false;
  bool texCoordFlag = true;
};

namespace meshdetail {
// The child faces of one parent face, as a step makes them and the rebuild
// pairs them: child 4f+c has the corners kChildCorners[c][0..2], each naming
// one of the parent's points: 0..2 the vertex points V0..V2 of its corners,
// 3..5 the edge points E0..E2 of its half-edges 3f..3f+2.
constexpr int kChildCorners[4][3] = {{0, 3, 5}, {3, 1, 4}, {3, 4, 5}, {5, 4, 2}};
constexpr bool isEdgePoint(int point) { return point >= 3; }
}  // namespace meshdetail

// The faces of a group, each a list of corners, in one of two forms.
// Faces read from a file (or made by hand) keep every corner whole, in one
// flat array (no allocation per face): face f is corners[faceStart[f]] .. the
// next start. The faces a step makes are triangles, four per parent face in
// the order of kChildCorners, so only the point of each corner is kept
// (childPoints[3f + u]): the rest of the corner follows from where it stands
// (childCorner). A list holds one form or the other; adding a face to a
// step's list, or makeWhole, turns it into the first.
struct FaceCornerList {
  GrowableArray<FaceCorner> corners;
  std::vector<int32_t> faceStart;
  GrowableArray<int32_t> childPoints;

  // Corner u of child face f at point `index`, as a step writes it: edge
  // points are flagged, the texture index is the point's.
  static FaceCorner childCorner(int32_t index, int32_t f, int32_t u) {
    FaceCorner c;
    c.vertexIndex = index;
    c.texCoordIndex = index;
    c.vertexFlag = meshdetail::isEdgePoint(meshdetail::kChildCorners[f & 3][u]);
    c.texCoordFlag = true;
    return c;
  }

  // One face's corners, handed out by value.
  struct Face {
    const FaceCorner* whole;  // nullptr for a face a step made
    const int32_t* points;
    int32_t count;
    int32_t face;
    FaceCorner operator[](int32_t i) const { return whole ? whole[i] : childCorner(points[i], face, i); }
    int32_t size() const { return count; }
    struct Iterator {
      const Face* of;
      int32_t i;
      FaceCorner operator*() const { return (*of)[i]; }
      Iterator& operator++() {
        ++i;
        return *this;
      }
      bool operator!=(const Iterator& o) const { return i != o.i; }
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, count}; }
  };

  bool stepMade() const { return !childPoints.empty(); }
  int32_t size() const { return stepMade() ? (int32_t)(childPoints.size() / 3) : (int32_t)faceStart.size(); }
  bool empty() const { return size() == 0; }
  int32_t cornerCount(int32_t f) const {
    if (stepMade()) return 3;
    return (f + 1 < size() ? faceStart[f + 1] : (int32_t)corners.size()) - faceStart[f];
  }
  Face operator[](int32_t f) const {
    if (stepMade()) return {nullptr, childPoints.data() + 3 * (size_t)f, 3, f};
    return {corners.data() + faceStart[f], nullptr, cornerCount(f), f};
  }
  // Every corner whole: a step's list is written out in the first form.
  void makeWhole() {
    if (!stepMade()) return;
    const int32_t faceCount = size();
    corners.clear();
    faceStart.clear();
    corners.reserve((size_t)faceCount * 3);
    faceStart.reserve((size_t)faceCount);
    for (int32_t f = 0; f < faceCount; ++f) {
      faceStart.push_back(3 * f);
      for (int32_t u = 0; u < 3; ++u) corners.push_back(childCorner(childPoints[3 * (size_t)f + u], f, u));
    }
    GrowableArray<int32_t>().swap(childPoints);
  }
  void addFace(const FaceCorner* c, int32_t n) {
    makeWhole();
    faceStart.push_back((int32_t)corners.size());
    corners.insert(corners.end(), c, c + n);
  }
  void addFace(std::initializer_list<FaceCorner> c) { addFace(c.begin(), (int32_t)c.size()); }
  void clear() {
    corners.clear();
    faceStart.clear();
    childPoints.clear();
  }
};

// One per distinct position index used by a group's faces.
struct MeshVertex {
  int32_t positionIndex = -999;
  int32_t edge = kNone;  // an outgoing half-edge (a boundary one for a boundary vertex)
  int32_t valence = 0;   // outgoing half-edges around an interior vertex; 0 on the boundary
  bool pointMade = false;
  bool onBoundary = false;
};

// A group's vertex records: the rebuild grows them without writing them
// first where it writes each whole.
using VertexList = GrowableArray<MeshVertex>;

struct HalfEdge {
  int32_t origin = kNone;  // MeshVertex
  int32_t target = kNone;  // MeshVertex
  int32_t face = kNone;    // MeshFace
  int32_t twin = kNone;    // HalfEdge
  int32_t next = kNone;    // HalfEdge
  int32_t prev = kNone;    // HalfEdge
  bool onBoundary = true;
  bool paired = false;
  bool edgePointMade = false;
  int32_t edgePointIndex = -999;
};

struct MeshFace {
  int32_t edge = kNone;  // HalfEdge: entry 3 * index of the group's halfEdges
  int32_t index = 0;
};

// A named set of faces with its own connectivity. Copies carry name, corner
// lists and records, not faceNormals; a move hands over everything.
struct MeshGroup {
  GrowableArray<HalfEdge> halfEdges;
  GrowableArray<MeshFace> faces;
  VertexList vertices;
  std::string name;
  FaceCornerList faceCorners;
  std::vector<MeshPoint> faceNormals;  // unit face normals, index = face number

  MeshGroup() = default;
  explicit MeshGroup(std::string groupName) : name(std::move(groupName)) {}
  MeshGroup(const MeshGroup& o)
      : halfEdges(o.halfEdges), faces(o.faces), vertices(o.vertices), name(o.name), faceCorners(o.faceCorners) {}
  MeshGroup& operator=(const MeshGroup& o) {
    if (this != &o) {
      halfEdges = o.halfEdges;
      faces = o.faces;
      vertices = o.vertices;
      name = o.name;
      faceCorners = o.faceCorners;
      faceNormals.clear();
    }
    return *this;
  }
  MeshGroup(MeshGroup&&) noexcept = default;
  MeshGroup& operator=(MeshGroup&&) noexcept = default;
};

// One model. Copying takes groups, positions and one normal per position
// (none when the source has none; missing ones are (0, 0, 0)); texCoords,
// sourcePath, subdivisionLevel and farthestPoint are not carried. Assigning
// replaces groups, positions and normals the same way and keeps the target's
// other fields. A move construction hands over the whole record.
struct HalfEdgeMesh {
  int32_t subdivisionLevel = 0;
  MeshPoint farthestPoint;
  std::vector<MeshGroup> groups;
  PointList positions;
  std::vector<MeshTexCoord> texCoords;
  PointList normals;  // entry i is the normal of position i
  std::string sourcePath;

  HalfEdgeMesh() = default;
  HalfEdgeMesh(const HalfEdgeMesh& o);
  HalfEdgeMesh& operator=(const HalfEdgeMesh& o);
  HalfEdgeMesh(HalfEdgeMesh&&) noexcept = default;
  HalfEdgeMesh& operator=(HalfEdgeMesh&& o) noexcept;
};

// --- Reading ---------------------------------------------------------------

enum class ModelReadStatus { ok, cannotOpen, badVertex, badNormal, badTexCoord, nonFinite };

// Reads an OBJ model, printing its report; on an unreadable file or a
// malformed v/vn/vt line (or one with a coordinate beyond the float range)
// prints the message and ends the process (status -1 for an unreadable file,
// 1 for the others).
HalfEdgeMesh readModel(const std::string& path);

// The same reading and messages, returning the failure instead of exiting.
// `mesh` is reset first. A malformed line is found by a first pass that makes
// no records, so on failure `mesh` holds none (a stream that cannot seek back
// is read once, and then holds what was read so far). Only a regular file is
// read. `quitting` says whether the caller ends the process on
// a failure ("Cannot Open <path>... Quitting!") or carries on ("Cannot Open
// <path>...").
ModelReadStatus readModelFile(const char* path, HalfEdgeMesh& mesh, bool quitting = true);
// Reads from an open stream (e.g. fmemopen); `path` is only reported.
ModelReadStatus readModelStream(FILE* in, const char* path, HalfEdgeMesh& mesh);
// Exit status readModel uses for a failure.
int modelReadExitStatus(ModelReadStatus status);

// --- Connectivity, subdivision, normals --------------------------------------

// What a step knows of the twins of its result, for the next rebuild: per
// result group, the twins of the half-edges its faces were made from (four
// faces from each), which give the twins of its faces directly; empty for a
// group that must be paired by rule. Valid only for the result as the step
// returned it (corners unchanged); the rebuild checks that every twin it
// takes runs the other way between the same two vertices.
// With them, per group, the ring size of each of those half-edges: how many
// half-edges the walk e -> e.twin.next visits from it before it comes back
// (1..255), or 0 when not known or when the walk meets the boundary. The
// rebuild reads the valences of the result's vertices off them (see
// connectivity.cpp); empty: every valence is walked.
struct StepTwins {
  std::vector<GrowableArray<int32_t>> groups;
  std::vector<GrowableArray<uint8_t>> ringSizes;
};

// All records of every group of a freshly read model (level 0).
void buildConnectivity(HalfEdgeMesh& mesh);
// Links the records made by subdivide(), makes the vertex records and pairs
// the twins, printing its timing lines; `left`: the twins the step that made
// the mesh left.
void rebuildConnectivity(HalfEdgeMesh& mesh);
void rebuildConnectivity(HalfEdgeMesh& mesh, const StepTwins& left);
// One Loop step; the input must have been built and is only marked (the marks
// are cleared again). The result's records are made but not linked. With
// `leftForRebuild`, also the twins for the result's rebuild.
HalfEdgeMesh subdivide(HalfEdgeMesh& mesh);
HalfEdgeMesh subdivide(HalfEdgeMesh& mesh, StepTwins* leftForRebuild);
// The demo's step from a subdivided level: rebuildConnectivity(mesh), then
// subdivide(mesh), with the same lines and the same result, but the rebuilt
// links are kept in compact lists for the step instead of being written into
// `mesh`, whose records are left as they are (the caller replaces the mesh by
// the result). Records made by hand that cannot be linked take the two calls.
// `left`: the twins the step that made `mesh` left (or nullptr);
// `leftForRebuild`: where to put those of the result (may be `left`).
// `releaseInput`: a caller that replaces `mesh` by the result whatever
// happens lets the step free the input's corner lists and records as soon as
// they are linked, before the result is made (less memory at the peak); an
// interrupted step then leaves `mesh` without them.
HalfEdgeMesh rebuildAndSubdivide(HalfEdgeMesh& mesh, const StepTwins* left = nullptr,
                                 StepTwins* leftForRebuild = nullptr, bool releaseInput = false);
// Face normals of every group and one unit normal per used position.
void computeVertexNormals(HalfEdgeMesh& mesh);

// Faces the records cannot be built from: fewer than three corners, or a
// vertex index outside the positions. Prints one line per face and removes it.
// Returns the number removed. readModel and buildConnectivity call it.
int dropUnusableFaces(HalfEdgeMesh& mesh);

// Bytes a step would add: the subdivided mesh, the rebuild of the current
// level first when `needsRebuild`, and the working memory of both.
uint64_t estimateStepBytes(const HalfEdgeMesh& mesh, bool needsRebuild);

// Threads a step and a rebuild may use; 0 (the start value) means one per
// core. Every count gives the same result, bit for bit.
void setSubdivisionThreads(int count);
// The count in effect, at least 1.
int subdivisionThreads();

// Where the subsystem's console messages go (stdout unless changed);
// nullptr silences them (benchmarks, fuzzing).
void setMeshConsole(FILE* out);
FILE* meshConsole();
