// The subdivide command-line tool, run as a separate process on a small
// two-group fixture: counts per level, agreement with the library, errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <fstream>
#include <set>

#include "subdiv/half_edge_mesh.h"
#include "tests/subdiv_tool/tool_test_util.h"

namespace {

const std::string kFixture = std::string(TOOL_TEST_DIR) + "/two_shells.obj";

std::string subdivideCommand(const std::string& in, const std::string& levels, const std::string& out) {
  return std::string(SUBDIVIDE_TOOL) + " " + shellQuoted(in) + " " + shellQuoted(levels) + " " + shellQuoted(out);
}

std::string toolWith(const std::string& options, const std::string& in, const std::string& levels,
                     const std::string& out) {
  return std::string(SUBDIVIDE_TOOL) + " " + options + " " + shellQuoted(in) + " " + shellQuoted(levels) + " " +
         shellQuoted(out);
}

int distinctVertices(const std::vector<int>& triangles) {
  return static_cast<int>(std::set<int>(triangles.begin(), triangles.end()).size());
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Per group, V' = V + E and F' = 4F at every step: the tetrahedron (closed,
// V 4, E 6, F 4) and the square of two triangles (open, V 4, E 5, F 2).
TEST(SubdivideTool, CountsPerGroupAndLevel) {
  struct Case {
    int level;
    int tetVertices, tetFaces, sheetVertices, sheetFaces;
  };
  const Case cases[] = {{0, 4, 4, 4, 2}, {1, 10, 16, 9, 8}, {2, 34, 64, 25, 32}, {3, 130, 256, 81, 128}};
  std::string dir = makeTempDir();
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    std::string out = dir + "/out" + std::to_string(c.level) + ".obj";
    CommandResult r = runCommand(subdivideCommand(kFixture, std::to_string(c.level), out), dir);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    ObjOutput obj = parseObjOutput(readWholeFile(out));
    EXPECT_TRUE(obj.wellFormed);
    ASSERT_EQ(obj.groups.size(), 2u);
    EXPECT_EQ(obj.groups[0].name, "tet");
    EXPECT_EQ(obj.groups[1].name, "sheet");
    EXPECT_EQ(obj.groups[0].triangles.size(), 3u * c.tetFaces);
    EXPECT_EQ(obj.groups[1].triangles.size(), 3u * c.sheetFaces);
    EXPECT_EQ(distinctVertices(obj.groups[0].triangles), c.tetVertices);
    EXPECT_EQ(distinctVertices(obj.groups[1].triangles), c.sheetVertices);
    // The groups share no position here, so every written position is used.
    EXPECT_EQ(obj.positions.size(), 3u * (c.tetVertices + c.sheetVertices));
    ASSERT_EQ(obj.normals.size(), obj.positions.size());
    for (const auto& g : obj.groups) {
      for (int v : g.triangles) {
        EXPECT_GE(v, 0);
        EXPECT_LT(v, static_cast<int>(obj.positions.size() / 3));
      }
    }
    for (size_t i = 0; i < obj.normals.size(); i += 3) {
      float len = std::sqrt(obj.normals[i] * obj.normals[i] + obj.normals[i + 1] * obj.normals[i + 1] +
                            obj.normals[i + 2] * obj.normals[i + 2]);
      EXPECT_NEAR(len, 1.0f, 1e-5f) << "normal " << i / 3;
    }
    // The library's console lines pass through: one subdivision report per level.
    EXPECT_EQ(countOf(r.out, "Subdivision Complete\n"), static_cast<size_t>(c.level));
    EXPECT_NE(r.out.find("subdivide: wrote "), std::string::npos);
  }
}

// The written file holds exactly what the library computed in-process: the
// same positions bit for bit, the same faces, the normals' directions.
TEST(SubdivideTool, OutputMatchesLibrary) {
  std::string dir = makeTempDir();
  std::string out = dir + "/out.obj";
  CommandResult r = runCommand(subdivideCommand(kFixture, "2", out), dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ObjOutput obj = parseObjOutput(readWholeFile(out));

  setMeshConsole(nullptr);
  HalfEdgeMesh mesh;
  ASSERT_EQ(readModelFile(kFixture.c_str(), mesh), ModelReadStatus::ok);
  buildConnectivity(mesh);
  computeVertexNormals(mesh);
  mesh = subdivide(mesh);
  rebuildConnectivity(mesh);
  mesh = subdivide(mesh);
  setMeshConsole(stdout);

  ASSERT_EQ(obj.positions.size(), 3 * mesh.positions.size());
  for (size_t i = 0; i < mesh.positions.size(); ++i) {
    EXPECT_EQ(obj.positions[3 * i], mesh.positions[i].x) << i;
    EXPECT_EQ(obj.positions[3 * i + 1], mesh.positions[i].y) << i;
    EXPECT_EQ(obj.positions[3 * i + 2], mesh.positions[i].z) << i;
    const MeshPoint& n = mesh.normals[i];
    float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    ASSERT_GT(len, 0.0f);
    EXPECT_NEAR(obj.normals[3 * i], n.x / len, 1e-6f);
    EXPECT_NEAR(obj.normals[3 * i + 1], n.y / len, 1e-6f);
    EXPECT_NEAR(obj.normals[3 * i + 2], n.z / len, 1e-6f);
  }
  ASSERT_EQ(obj.groups.size(), mesh.groups.size());
  for (size_t g = 0; g < mesh.groups.size(); ++g) {
    const FaceCornerList& faces = mesh.groups[g].faceCorners;
    ASSERT_EQ(obj.groups[g].triangles.size(), 3u * faces.size());
    for (int32_t f = 0; f < faces.size(); ++f) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(obj.groups[g].triangles[3 * f + k], faces[f][k].vertexIndex);
    }
  }
}

// Bad command lines and bad files: a clear message, a failing status and no output file.
TEST(SubdivideTool, ErrorsWriteNothing) {
  std::string dir = makeTempDir();
  std::string malformed = dir + "/malformed.obj";
  {
    std::ofstream f(malformed);
    f << "v 1 2 3 x\nf 1 1 1\n";
  }
  std::string beyondFloat = dir + "/beyond_float.obj";
  std::ofstream(beyondFloat) << "v 1 0 0\nv 1e39 0 0\nv 0 1 0\nf 1 2 3\n";
  std::string out = dir + "/never.obj";
  struct Case {
    const char* what;
    std::string command;
    int exitCode;
    const char* message;  // expected in stdout + stderr
  };
  const std::string tool = SUBDIVIDE_TOOL;
  const Case cases[] = {
      {"no arguments", tool, 2, "usage: subdivide"},
      {"too many arguments", subdivideCommand(kFixture, "1", out) + " extra", 2, "usage: subdivide"},
      {"levels not a number", subdivideCommand(kFixture, "two", out), 2, "levels must be a whole number"},
      {"negative levels", subdivideCommand(kFixture, "-1", out), 2, "levels must be a whole number"},
      {"levels with trailing text", subdivideCommand(kFixture, "1x", out), 2, "levels must be a whole number"},
      {"empty levels", subdivideCommand(kFixture, "", out), 2, "levels must be a whole number"},
      {"missing input", subdivideCommand(dir + "/absent.obj", "1", out), 1, "Cannot Open"},
      {"malformed input", subdivideCommand(malformed, "1", out), 1, "Error! Vertex vector size not 3"},
      {"coordinate beyond float", subdivideCommand(beyondFloat, "1", out), 1,
       "Error! Line 2: vertex coordinate 1e39 is not a finite number"},
      {"unwritable output", subdivideCommand(kFixture, "1", dir + "/no/such/dir/out.obj"), 1, "cannot write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandResult r = runCommand(c.command, dir);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(fileExists(out));
  }
}

// A FIFO or a directory as input is refused at once with what it is; the
// tool does not wait for a FIFO's writer (the command's own limit would end it).
TEST(SubdivideTool, InputMustBeARegularFile) {
  std::string dir = makeTempDir();
  const std::string fifo = dir + "/fifo.obj", folder = dir + "/folder.obj", out = dir + "/out.obj";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  struct Case {
    std::string path;
    const char* kind;
  };
  const Case cases[] = {{fifo, "a FIFO"}, {folder, "a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CommandResult r = runCommand("timeout 10 " + subdivideCommand(c.path, "1", out), dir);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(
        r.out.find(c.path + ": it is " + c.kind + ", not a regular file\nCannot Open " + c.path + "... Quitting!\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("subdivide: cannot use " + c.path + ", nothing written"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(out));
  }
}

// The output is written beside its path and renamed into place when
// complete: a write that fails (here the file size limit, as on a full disk)
// leaves the earlier file at the path, even when that is the input, and no
// temporary file; a complete write replaces it and leaves nothing else.
TEST(SubdivideTool, FailedWriteKeepsWhatWasAtTheOutputPath) {
  std::string dir = makeTempDir();
  const std::string input = dir + "/model.obj", other = dir + "/earlier.obj";
  const std::string model = readWholeFile(kFixture);
  std::ofstream(input) << model;
  std::ofstream(other) << "earlier\n";
  struct Case {
    const char* what;
    std::string out;
    std::string before;
  };
  const Case cases[] = {{"an earlier output", other, "earlier\n"}, {"the input itself", input, model}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ignoring SIGXFSZ makes the write fail with EFBIG instead of killing the tool.
    CommandResult r = runCommand("trap '' XFSZ; ulimit -f 8; " + subdivideCommand(input, "3", c.out), dir);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("subdivide: writing " + c.out + " failed: writing failed: "), std::string::npos) << r.err;
    EXPECT_EQ(readWholeFile(c.out), c.before);
    EXPECT_FALSE(fileExists(c.out + ".tmp"));
  }
  // Unlimited, the input is replaced by its own subdivision.
  CommandResult r = runCommand(subdivideCommand(input, "1", input), dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(parseObjOutput(readWholeFile(input)).groups.size(), 2u);
  EXPECT_FALSE(fileExists(input + ".tmp"));
}

// Anything but a regular file at the output path is written in place, not
// replaced by a renamed file: a FIFO's reader gets the same text as a file
// would, a device stays the device (renaming over /dev/null would replace
// it for everyone), and a device that refuses the text is reported.
TEST(SubdivideTool, DevicesAndFifosAreWrittenInPlace) {
  const std::string dir = makeTempDir();
  const std::string reference = dir + "/reference.obj", fifo = dir + "/pipe.obj", got = dir + "/got.obj";
  ASSERT_EQ(runCommand(toolWith("--threads 3", kFixture, "2", reference), dir).exitCode, 0);
  const std::string expected = readWholeFile(reference);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string both = "timeout 20 cat " + shellQuoted(fifo) + " >" + shellQuoted(got) + " & " +
                           toolWith("--threads 3", kFixture, "2", fifo) + "; status=$?; wait; exit $status";
  CommandResult r = runCommand("sh -c " + shellQuoted(both), dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(readWholeFile(got) == expected);
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fileExists(fifo + ".tmp"));

  // Copies of /dev/null and /dev/full in the test's folder (making them needs root).
  const std::string null = dir + "/null", full = dir + "/full";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 || access(null.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "cannot make device nodes here";
  }
  const struct {
    std::string path;
    int exitCode;
    const char* message;  // on stderr
  } cases[] = {{null, 0, ""}, {full, 1, "failed: writing failed: No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CommandResult written = runCommand(toolWith("--threads 3", kFixture, "3", c.path), dir);
    EXPECT_EQ(written.exitCode, c.exitCode) << written.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(written.err, "");
    } else {
      EXPECT_NE(written.err.find("subdivide: writing " + c.path + " " + c.message), std::string::npos) << written.err;
    }
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(fileExists(c.path + ".tmp"));
  }
}

// Models whose scale 1 / |x| would overflow come out finite, scaled by their
// largest coordinate: no "nan" or "inf" in the file.
TEST(SubdivideTool, ExtremeScalesWriteFiniteModels) {
  std::string dir = makeTempDir();
  const std::string in = dir + "/tiny_x.obj", out = dir + "/out.obj";
  std::ofstream(in) << "v 1e-39 0 0\nv 0 2 0\nv 0 0 4\nv 0 -2 1\nf 1 2 3\nf 1 3 4\nf 1 4 2\nf 2 4 3\n";
  CommandResult r = runCommand(subdivideCommand(in, "2", out), dir);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string text = readWholeFile(out);
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
  ObjOutput obj = parseObjOutput(text);
  ASSERT_FALSE(obj.positions.empty());
  for (float v : obj.positions) EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f) << v;
  for (float v : obj.normals) EXPECT_TRUE(std::isfinite(v)) << v;
}

// Levels far beyond what memory holds are refused before any work is lost.
TEST(SubdivideTool, RefusesLevelsThatCannotFit) {
  std::string dir = makeTempDir();
  std::string out = dir + "/huge.obj";
  CommandResult r = runCommand(subdivideCommand(kFixture, "40", out), dir);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("subdivide: stopped before level"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(out));
}

}  // namespace

namespace {

// Thread counts and --quiet change nothing in what is written or printed
// (the timing figures aside); bad option values are command-line errors.
TEST(SubdivideTool, OptionsKeepTheOutput) {
  std::string dir = makeTempDir();
  const std::string reference = dir + "/reference.obj";
  ASSERT_EQ(runCommand(subdivideCommand(kFixture, "4", reference), dir).exitCode, 0);
  const std::string expected = readWholeFile(reference);
  for (const char* options : {"--threads 1", "--threads 3", "--threads 64", "--quiet", "--quiet --threads 2"}) {
    SCOPED_TRACE(options);
    const std::string out = dir + "/out.obj";
    CommandResult r = runCommand(toolWith(options, kFixture, "4", out), dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readWholeFile(out) == expected);
    EXPECT_EQ(r.err, "");  // not a terminal: no progress line
  }
  for (const char* options : {"--threads 0", "--threads -2", "--threads two", "--threads"}) {
    SCOPED_TRACE(options);
    const std::string out = dir + "/never.obj";
    // "--threads" alone takes the input path as its value.
    CommandResult r = runCommand(toolWith(options, kFixture, "1", out), dir);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("usage: subdivide"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(out));
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define KV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_ADDRESS_SANITIZER 1
#endif
#endif

// Under a resource limit the step that would not fit is refused before it
// starts, naming its estimate and the limit; an allocation that fails anyway
// (the check skipped) is reported. Exit status 1 and no file either way.
TEST(SubdivideTool, ResourceLimitsStopTheRunCleanly) {
#ifdef KV_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer reserves more address space than these limits allow";
#endif
  std::string dir = makeTempDir();
  const std::string out = dir + "/limited.obj";
  const struct {
    const char* limit;
    const char* options;
    const char* message;
  } cases[] = {
      {"ulimit -v 262144", "", "the address-space limit (RLIMIT_AS) leaves"},
      {"ulimit -d 262144", "", "the data limit (RLIMIT_DATA) leaves"},
      {"ulimit -v 262144", "--skip-memory-check", "subdivide: out of memory during level"},
      {"ulimit -d 262144", "--skip-memory-check --threads 2", "subdivide: out of memory during level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " " + c.options);
    CommandResult r = runCommand(std::string("sh -c ") + shellQuoted(std::string(c.limit) + "; exec " +
                                                                     toolWith(c.options, kFixture, "11", out)),
                                 dir);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    if (std::string(c.options).empty()) {
      EXPECT_NE(r.err.find("needs about"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fileExists(out));
  }
}

}  // namespace
