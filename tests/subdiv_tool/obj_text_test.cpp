// The subdivide tool's OBJ writer against the printf form it replaced:
// numbers one by one, whole models on any thread count and chunk size, and
// the tool's own output for the bird by digest.
#include "tools/subdivide/obj_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "subdiv/half_edge_mesh.h"
#include "tests/subdiv_tool/tool_test_util.h"

namespace {

std::string printfFloat(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

std::string ourFloat(float v) {
  char text[objtext::kLongestNumber];
  return std::string(text, objtext::putFloat(text, v));
}

float floatOfBits(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

float below(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }
float above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }

// Where "%g" changes form (exponent -5 / -4 and 9 digits), values that round
// up to the next power of ten, the ends of the float range and exact ties at
// the ninth digit (2097151.625 and .875 have ten digits, rounded to even).
TEST(ObjText, FloatsMatchPrintf) {
  std::vector<float> values = {0.0f,
                               -0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               -std::numeric_limits<float>::denorm_min(),
                               below(FLT_MIN),
                               FLT_MIN,
                               -FLT_MIN,
                               FLT_MAX,
                               -FLT_MAX,
                               1.0f,
                               -1.0f,
                               0.1f,
                               1.0f / 3.0f,
                               0.5f,
                               16777216.0f,
                               2097151.625f,
                               2097151.875f,
                               -2097151.625f,
                               123456789.0f,
                               3.14159265f,
                               0.999999999f,
                               9.99999999e-5f,
                               9.99999999e-6f,
                               99999999.9f,
                               999999999.0f,
                               9999999999.0f,
                               1e38f,
                               1.17549435e-38f};
  for (float edge : {1e-5f, 1e-4f, 1e8f, 1e9f, 1e10f}) {
    float v = edge;
    for (int i = 0; i < 3; ++i) v = below(v);
    for (int i = 0; i < 7; ++i, v = above(v)) {
      values.push_back(v);
      values.push_back(-v);
    }
  }
  for (float v : values) {
    EXPECT_EQ(ourFloat(v), printfFloat(v)) << "bits " << std::hexfloat << v;
    EXPECT_LE(ourFloat(v).size(), 15u);  // what the longest line allows for
  }

  // A spread over every exponent and sign: about a million bit patterns.
  int differing = 0;
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 4099) {
    const float v = floatOfBits(static_cast<uint32_t>(bits));
    if (!std::isfinite(v)) continue;
    if (ourFloat(v) != printfFloat(v) && ++differing <= 5) ADD_FAILURE() << std::hexfloat << v << " " << printfFloat(v);
  }
  EXPECT_EQ(differing, 0);
}

TEST(ObjText, IntegersMatchPrintf) {
  const int64_t values[] = {0,
                            1,
                            9,
                            10,
                            99,
                            100,
                            12345,
                            999999999,
                            1000000000,
                            INT32_MAX,
                            -1,
                            INT32_MIN,
                            int64_t{INT32_MAX} + 1,
                            INT64_MAX,
                            INT64_MIN};
  for (int64_t v : values) {
    char ours[objtext::kLongestNumber], theirs[32];
    std::snprintf(theirs, sizeof theirs, "%lld", static_cast<long long>(v));
    EXPECT_EQ(std::string(ours, objtext::putInt(ours, v)), theirs);
  }
}

// The form the writer replaced, line by line with printf.
std::string printfText(const HalfEdgeMesh& mesh, int levels) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  std::fprintf(out, "# Loop subdivision level %d of %s\n", levels, mesh.sourcePath.c_str());
  for (const MeshPoint& p : mesh.positions) std::fprintf(out, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    MeshPoint n = i < mesh.normals.size() ? mesh.normals[i] : MeshPoint{};
    float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len > 0) n = {n.x / len, n.y / len, n.z / len};
    std::fprintf(out, "vn %.9g %.9g %.9g\n", n.x, n.y, n.z);
  }
  for (const MeshGroup& g : mesh.groups) {
    std::fprintf(out, g.name.empty() ? "g\n" : "g %s\n", g.name.c_str());
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      FaceCornerList::Face face = g.faceCorners[f];
      if (face.size() < 3) continue;
      int a = face[0].vertexIndex + 1, b = face[1].vertexIndex + 1, c = face[2].vertexIndex + 1;
      std::fprintf(out, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c);
    }
  }
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

std::string writerText(const HalfEdgeMesh& mesh, int levels, const objtext::WriteOptions& options) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  EXPECT_TRUE(objtext::writeObj(out, mesh, levels, options));
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

FaceCorner corner(int32_t vertex) {
  FaceCorner c;
  c.vertexIndex = vertex;
  return c;
}

// Records the writer reads only: awkward coordinates, fewer normals than
// positions, a zero normal, a face of two corners (left out) and one of four
// (its first three), the largest indices (and negative ones), empty groups
// and names.
HalfEdgeMesh awkwardMesh() {
  HalfEdgeMesh mesh;
  mesh.sourcePath = "awkward path with spaces.obj";
  const float values[] = {0.0f,    -0.0f,    std::numeric_limits<float>::denorm_min(),
                          FLT_MAX, -FLT_MAX, 9.99999999e-5f,
                          1e-5f,   1e9f,     below(1e9f),
                          FLT_MIN, 0.1f,     2097151.875f,
                          -1e-45f, 1.0f,     99999999.9f};
  for (size_t i = 0; i + 2 < std::size(values); ++i)
    mesh.positions.push_back({values[i], values[i + 1], values[i + 2]});
  for (size_t i = 0; i + 4 < mesh.positions.size(); ++i) mesh.normals.push_back(mesh.positions[i]);
  mesh.normals[1] = {0.0f, 0.0f, 0.0f};
  mesh.normals[2] = {1e-30f, -1e-30f, 1e-30f};
  MeshGroup named("a group"), empty(""), nameless("");
  named.faceCorners.addFace({corner(0), corner(1), corner(2)});
  named.faceCorners.addFace({corner(3), corner(4)});
  named.faceCorners.addFace({corner(5), corner(6), corner(7), corner(8)});
  nameless.faceCorners.addFace({corner(INT32_MAX - 1), corner(999999999), corner(9)});
  nameless.faceCorners.addFace({corner(-5), corner(0), corner(-1)});  // never made by the library
  // Numbers on both sides of every power of ten.
  for (int64_t power = 10; power <= 1000000000; power *= 10) {
    const int32_t p = static_cast<int32_t>(power);
    nameless.faceCorners.addFace({corner(p - 2), corner(p - 1), corner(p)});
  }
  // Lines of the longest kind, enough to fill whole chunks.
  for (int i = 0; i < 20; ++i)
    nameless.faceCorners.addFace({corner(INT32_MIN), corner(-1000000000 - i), corner(INT32_MIN + i)});
  mesh.groups.push_back(named);
  mesh.groups.push_back(empty);
  mesh.groups.push_back(nameless);
  mesh.groups.push_back(MeshGroup(std::string("cut\0off", 7)));
  return mesh;
}

HalfEdgeMesh readAndRefine(const std::string& path, int levels) {
  setMeshConsole(nullptr);
  HalfEdgeMesh mesh;
  EXPECT_EQ(readModelFile(path.c_str(), mesh), ModelReadStatus::ok);
  buildConnectivity(mesh);
  computeVertexNormals(mesh);
  StepTwins twins;
  for (int level = 1; level <= levels; ++level)
    mesh = level == 1 ? subdivide(mesh, &twins) : rebuildAndSubdivide(mesh, &twins, &twins);
  setMeshConsole(stdout);
  return mesh;
}

// Any thread count and chunk size (one line per chunk, chunks that end
// inside a group, more threads than chunks) gives the printf form's text.
TEST(ObjText, WholeModelsMatchThePrintfForm) {
  const std::string bird = std::string(KELVANE_SOURCE_DIR) + "/model_data/bird.obj";
  struct Model {
    const char* what;
    HalfEdgeMesh mesh;
  };
  std::vector<Model> models;
  models.push_back({"awkward records", awkwardMesh()});
  models.push_back({"two shells, level 2", readAndRefine(std::string(TOOL_TEST_DIR) + "/two_shells.obj", 2)});
  for (int level : {0, 1, 2, 3}) models.push_back({"bird", readAndRefine(bird, level)});
  const objtext::WriteOptions options[] = {{1, 16384}, {1, 5}, {2, 1}, {3, 7}, {3, 97}, {4, 1000}, {8, 16384}, {64, 3}};
  for (const Model& m : models) {
    SCOPED_TRACE(m.what);
    const std::string expected = printfText(m.mesh, 3);
    // The buffers are sized by the longest line (the first line aside).
    size_t longest = 0;
    for (size_t at = expected.find('\n') + 1, end; at < expected.size(); at = end + 1) {
      end = expected.find('\n', at);
      longest = std::max(longest, end + 1 - at);
    }
    EXPECT_LE(longest, objtext::kLongestLine);
    for (const objtext::WriteOptions& o : options) {
      SCOPED_TRACE("threads " + std::to_string(o.threads) + ", lines per chunk " + std::to_string(o.linesPerChunk));
      // A chunk of a few lines costs a thread switch: only the small models take them.
      if (o.linesPerChunk < 10 && m.mesh.positions.size() > 5000) continue;
      EXPECT_TRUE(writerText(m.mesh, 3, o) == expected);
    }
  }
}

// A stream that fails: the writer stops with the failure on any thread count
// instead of formatting the rest.
TEST(ObjText, FailedWriteStopsTheWriter) {
  const HalfEdgeMesh mesh = readAndRefine(std::string(KELVANE_SOURCE_DIR) + "/model_data/bird.obj", 2);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full";
    errno = 0;
    EXPECT_FALSE(objtext::writeObj(full, mesh, 2, {threads, 64}));
    EXPECT_EQ(errno, ENOSPC);
    std::fclose(full);
  }
}

// One value that is not a finite number anywhere, in a position or a normal,
// in the first or the last range, is found on any thread count.
TEST(ObjText, NonFiniteValuesAreFound) {
  HalfEdgeMesh mesh;
  const size_t points = 300000;
  mesh.positions.assign(points, MeshPoint{0.5f, -1.0f, FLT_MAX});
  mesh.normals.assign(points - 7, MeshPoint{0.0f, 1.0f, 0.0f});
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    bool normal;
    size_t at;
    float value;
  } cases[] = {{"first position", false, 0, nan},
               {"last position", false, points - 1, inf},
               {"middle position", false, points / 2, -inf},
               {"first normal", true, 0, nan},
               {"last normal", true, points - 8, -inf}};
  for (int threads : {1, 3, 8}) EXPECT_TRUE(objtext::allFinite(mesh, threads)) << threads;
  for (const auto& c : cases) {
    HalfEdgeMesh spoilt = mesh;
    MeshPoint& p = c.normal ? spoilt.normals[c.at] : spoilt.positions[c.at];
    p.z = c.value;
    for (int threads : {1, 3, 8})
      EXPECT_FALSE(objtext::allFinite(spoilt, threads)) << c.what << ", threads " << threads;
  }
}

uint64_t fnv1a(const std::string& text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// The tool's file for the bird, after its first line (which names the input
// path), is the one the printf writer made: same size and digest.
TEST(SubdivideTool, BirdTextIsUnchanged) {
  const std::string bird = std::string(KELVANE_SOURCE_DIR) + "/model_data/bird.obj";
  const struct {
    int level;
    size_t bytes;
    uint64_t digest;
  } cases[] = {{0, 122665, 0x17d3f34f56224549ull},
               {1, 523470, 0xb7ebd4b93d57ae20ull},
               {2, 2180742, 0xa1a96f9fa01949edull},
               {3, 9116261, 0xad0ff86333176563ull},
               {4, 38394553, 0xad55a63fb0f625bull}};  // past the first 32 MB writeback hint
  const std::string dir = makeTempDir();
  for (const auto& c : cases) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE("level " + std::to_string(c.level) + ", threads " + threads);
      const std::string out = dir + "/bird.obj";
      CommandResult r = runCommand(std::string(SUBDIVIDE_TOOL) + " --threads " + threads + " " + shellQuoted(bird) +
                                       " " + std::to_string(c.level) + " " + shellQuoted(out),
                                   dir);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::string text = readWholeFile(out);
      text.erase(0, text.find('\n') + 1);
      EXPECT_EQ(text.size(), c.bytes);
      EXPECT_EQ(fnv1a(text), c.digest);
    }
  }
}

}  // namespace
