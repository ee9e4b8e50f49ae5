// The demo behind the key 'a': console transcript of the first two presses,
// the memory guard, and a model that cannot be read.
#include "subdiv/subdivision_demo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "subdiv_test_support.h"

namespace {

// An octahedron cut into two groups with an empty one between them. Both halves use the equator
// points 1 to 4, so the cut is a boundary of each half although the positions are shared.
const char* kModel =
    "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
    "g top\nf 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\ng empty\ng bottom\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";

// Runs in a fresh directory holding model_data/bird.obj (unless `model` is null).
class InModelDirectory {
 public:
  // The demo opens ./model_data/bird.obj relative to the working directory, so the constructor
  // changes into the new directory and the destructor changes back.
  explicit InModelDirectory(const char* model) {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/subdiv_demo_XXXXXX";
    dir_ = mkdtemp(pattern);
    if (model) {
      mkdir((dir_ + "/model_data").c_str(), 0755);
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before the demo can read it.
      std::ofstream(dir_ + "/model_data/bird.obj") << model;
    }
    // With a null buffer getcwd allocates the result, which is why it is copied and then freed.
    char* cwd = getcwd(nullptr, 0);
    saved_ = cwd;
    free(cwd);
    EXPECT_EQ(chdir(dir_.c_str()), 0);
  }
  ~InModelDirectory() {
    // Go back first, then remove from the inside out, because rmdir only removes empty
    // directories. Results of the removals are ignored: without a model there may be no file or
    // folder to remove.
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    unlink((dir_ + "/model_data/bird.obj").c_str());
    rmdir((dir_ + "/model_data").c_str());
    rmdir(dir_.c_str());
  }

 private:
  std::string dir_, saved_;
};

// Each expected line with # for a "%f" time in seconds.
void expectTranscript(const std::string& text, const std::vector<std::string>& expected) {
  const std::vector<std::string> got = lines(text);
  // A fatal failure here returns from this helper only; the calling test goes on with its next
  // statement.
  ASSERT_EQ(got.size(), expected.size()) << text;
  static const std::regex number("[0-9]+\\.[0-9]{6}");
  for (size_t i = 0; i < expected.size(); ++i) {
    // Turns the expected line into a regex: # becomes a captured number with six decimals, and
    // characters special to regexes are escaped. "Normals...Done" becomes "Normals\.\.\.Done", so
    // its dots match only dots.
    std::string pattern;
    for (char c : expected[i])
      pattern += c == '#' ? std::string("([0-9]+\\.[0-9]{6})")
                          : std::regex_replace(std::string(1, c), std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[i], m, std::regex(pattern))) << "line " << i << ": " << got[i];
    // m[0] is the whole line, so the captured times start at 1; a line with two # signs gives
    // m.size() == 3. The match points into got[i], which therefore must outlive it.
    for (size_t k = 1; k < m.size(); ++k) {
      const double seconds = std::stod(m[k]);
      EXPECT_TRUE(seconds >= 0.0 && seconds < 5.0) << got[i];
    }
  }
}

TEST(SubdivisionDemo, FirstAndSecondPressTranscript) {
  // Declared first so that it is destroyed last, after the demo and the console capture are gone.
  InModelDirectory dir(kModel);
  ConsoleCapture console;
  SubdivisionDemo demo;
  demo.subdivideStep();
  expectTranscript(console.text(), {
                                       "Opening ./model_data/bird.obj",
                                       "X:1.000000 Y:0.000000 Z:0.000000 ",
                                       "Parsed obj file ./model_data/bird.obj",
                                       "Groups:3",
                                       "Faces:8",
                                       "Vertices:6",
                                       "Normals:0",
                                       "UVs: 0",
                                       "Building 0th Set of Half Edges...Done",
                                       "Calculating Normals...Done",
                                       "Starting Subdivision...Time to Subdivide: #",
                                       "Time to Subdivide: #",
                                       "Subdivision Complete",
                                   });
  EXPECT_EQ(demo.mesh.subdivisionLevel, 1);
  // Were the equator shared between the groups, a closed octahedron would give only 6 + 12 = 18
  // points.
  EXPECT_EQ(demo.mesh.positions.size(), 26u);  // each half makes its own 5 + 8 points
  EXPECT_EQ(demo.mesh.normals.size(), 26u);
  EXPECT_TRUE(demo.mesh.sourcePath.empty());
  // text() returns everything captured since the start, so the length after the first press is
  // where the second press's output begins.
  const size_t before = console.text().size();
  demo.subdivideStep();
  expectTranscript(console.text().substr(before), {
                                                      "Building Half Edge...",
                                                      "Total Time for Verts # Total Time for Pairing #",
                                                      "Total Time for Bound-Sharp # Total Time for Valence #",
                                                      "Total Time for Verts # Total Time for Pairing #",
                                                      "Total Time for Bound-Sharp # Total Time for Valence #",
                                                      "Done",
                                                      "Starting Subdivision...Time to Subdivide: #",
                                                      "Time to Subdivide: #",
                                                      "Subdivision Complete",
                                                  });
  EXPECT_EQ(demo.mesh.subdivisionLevel, 2);
  // Each step splits a triangle into four: 8 * 4 * 4 = 128 faces after two. Group 1 is the empty
  // one and is left out of the sum.
  EXPECT_EQ(demo.mesh.groups[0].faceCorners.size() + demo.mesh.groups[2].faceCorners.size(), 128);
  EXPECT_TRUE(demo.meshList.empty());
  EXPECT_TRUE(demo.spareMesh.positions.empty() && demo.spareMesh.groups.empty());
}

TEST(SubdivisionDemo, AStepThatWouldNotFitLeavesTheModelAsItIs) {
  InModelDirectory dir(kModel);
  setMeshConsole(nullptr);
  SubdivisionDemo demo;
  // Reaches level 1 first, so that the refusal below concerns a loaded model and not a failed
  // load.
  demo.subdivideStep();
  setMeshConsole(stdout);
  const HalfEdgeMesh before = demo.mesh;
  {
    ConsoleCapture console;
    // The argument is in bytes: 32 << 20 is the 32 MB that the message must name. The amount
    // needed is matched only as some whole number.
    EXPECT_FALSE(demo.subdivideStepWithin(32ull << 20));
    EXPECT_TRUE(std::regex_match(
        console.text(),
        std::regex("Not enough memory for subdivision level 2 \\(about [0-9]+ MB needed, 32 MB available\\): the "
                   "model stays at level 1\n")))
        << console.text();
  }
  EXPECT_EQ(demo.mesh.subdivisionLevel, 1);
  // Passes a temporary copy, so the comparison cannot alter the demo's own mesh before the next
  // step.
  EXPECT_EQ(meshDifference(HalfEdgeMesh(demo.mesh), before), "");
  setMeshConsole(nullptr);
  // With unlimited room the same demo must still step, which shows that the refusal left it
  // usable.
  EXPECT_TRUE(demo.subdivideStepWithin(UINT64_MAX));
  setMeshConsole(stdout);
  EXPECT_EQ(demo.mesh.subdivisionLevel, 2);
}

uint64_t bytesOf(const HalfEdgeMesh& m) {
  // Capacity is counted instead of size, because room reserved but not filled is allocated all the
  // same.
  uint64_t bytes = (m.positions.capacity() + m.normals.capacity()) * sizeof(MeshPoint);
  for (const MeshGroup& g : m.groups)
    bytes += g.halfEdges.capacity() * sizeof(HalfEdge) + g.faces.capacity() * sizeof(MeshFace) +
             g.vertices.capacity() * sizeof(MeshVertex) + g.faceCorners.corners.capacity() * sizeof(FaceCorner) +
             g.faceCorners.faceStart.capacity() * sizeof(int32_t) +
             g.faceCorners.childPoints.capacity() * sizeof(int32_t);
  return bytes;
}

TEST(SubdivisionDemo, StepEstimateCoversWhatTheStepAllocates) {
  HalfEdgeMesh mesh = builtFromText(kModel);
  setMeshConsole(nullptr);
  for (int level = 0; level < 3; ++level) {
    // builtFromText has already built the connectivity of level 0; the meshes that subdivide
    // returns need a rebuild before their own step.
    const bool rebuild = level > 0;
    // Taken before the rebuild, since the estimate has to cover the vertex records which that
    // rebuild allocates.
    const uint64_t estimate = estimateStepBytes(mesh, rebuild);
    const uint64_t vertexBytesBefore = 0;
    if (rebuild) rebuildConnectivity(mesh);
    uint64_t vertexBytes = vertexBytesBefore;
    // At level 0 the vertex records existed before the step, so they are not charged to it.
    for (const MeshGroup& g : mesh.groups) vertexBytes += rebuild ? g.vertices.capacity() * sizeof(MeshVertex) : 0;
    HalfEdgeMesh next = subdivide(mesh);
    // The estimate must never fall short, yet may not exceed four times the real use plus 65536
    // bytes. The fixed part keeps the upper bound from being too tight for small meshes.
    EXPECT_GE(estimate, bytesOf(next) + vertexBytes) << level;
    EXPECT_LE(estimate, 4 * (bytesOf(next) + vertexBytes) + (1 << 16)) << level;
    mesh = std::move(next);
  }
  setMeshConsole(stdout);
}

TEST(SubdivisionDemo, AvailableMemoryIsKnownHere) {
  // UINT64_MAX is what the function gives when nothing could be read.
  const uint64_t available = availableMemoryBytes();
  // The failure value would pass this check too, so the upper bound below is what proves that
  // something was read.
  EXPECT_GT(available, 0u);
  EXPECT_LT(available, UINT64_MAX);
}

// A missing or malformed model never ends the program: the reader's message,
// a line that the model was not loaded, no change to the demo, and the next
// press tries again.
TEST(SubdivisionDemo, AModelThatCannotBeReadIsTriedAgainAtTheNextPress) {
  struct Case {
    const char* what;
    const char* model;  // null: no file
    std::vector<std::string> transcript;
  };
  const std::string notLoaded = "The subdivision model was not loaded; press 'a' to try again";
  // Two cases put a good vertex before the bad line, so points already read must be dropped for
  // the later emptiness checks to hold. 1e39 fails because the largest finite float is about
  // 3.4e38.
  const std::vector<Case> cases = {
      {"missing", nullptr, {"Opening ./model_data/bird.obj", "Cannot Open ./model_data/bird.obj...", notLoaded}},
      {"malformed vertex",
       "v 1 0 0\nv 1 2 3 x\n",
       {"Opening ./model_data/bird.obj", "Error! Vertex vector size not 3", notLoaded}},
      {"malformed normal",
       "vn 1 0 0 1\n",
       {"Opening ./model_data/bird.obj", "Error! Normal vector count not 3", notLoaded}},
      {"malformed texture coordinate",
       "vt 1 0 0 1\n",
       {"Opening ./model_data/bird.obj", "Error! Texture Coord Count not 2", notLoaded}},
      {"coordinate beyond float",
       "v 1 0 0\nv 0 1e39 0\n",
       {"Opening ./model_data/bird.obj", "Error! Line 2: vertex coordinate 1e39 is not a finite number", notLoaded}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InModelDirectory dir(c.model);
    SubdivisionDemo demo;
    // Both presses use one demo, and each gets its own capture, so the second must print the full
    // transcript again, including the attempt to open the file.
    for (int press = 0; press < 2; ++press) {
      ConsoleCapture console;
      EXPECT_FALSE(demo.subdivideStepWithin(UINT64_MAX));
      expectTranscript(console.text(), c.transcript);
      EXPECT_FALSE(demo.loaded);
      EXPECT_EQ(demo.mesh.subdivisionLevel, 0);
      EXPECT_TRUE(demo.mesh.positions.empty() && demo.mesh.groups.empty());
    }
    // The file mended: the next press reads it and steps.
    mkdir("model_data", 0755);
    // Opening for output truncates, so the malformed text is replaced whole. The mkdir before it
    // matters only for the missing case; elsewhere the folder exists and its failure is ignored.
    std::ofstream("model_data/bird.obj") << kModel;
    setMeshConsole(nullptr);
    EXPECT_TRUE(demo.subdivideStepWithin(UINT64_MAX));
    setMeshConsole(stdout);
    EXPECT_TRUE(demo.loaded);
    EXPECT_EQ(demo.mesh.subdivisionLevel, 1);
    EXPECT_EQ(demo.mesh.positions.size(), 26u);
  }
}

}  // namespace
