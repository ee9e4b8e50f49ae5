// Reading the OBJ subset: tokens, keywords, corners, groups, scaling, report
// lines and failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "subdiv_test_support.h"
#include "tests/bounded_run.h"

namespace {

// The expected positions are those after scaling, so "v 4 0 3" alone is listed as (1, 0, 0.75).
struct PositionCase {
  const char* what;
  std::string obj;
  std::vector<MeshPoint> positions;
};

TEST(ModelReader, PositionsFromTokens) {
  // The largest |x| in the case that uses this is 15, from both 1.5e1 and -15. The expected values
  // multiply by the float 1/15 because the check is bit for bit, and 20 / 15 could round
  // differently from 20 * s15.
  const float s15 = 1.0f / 15.0f;
  // Only x sets the scale here: with x at 2 and 1 the factor is 1/2, and (1, 4, -2) becomes (0.5,
  // 2, -1), whose y lies beyond 1. The long line has 999 characters before its "v 2 8 9"; a reader
  // that cut it there would take the rest as a position of its own and give two instead of one.
  const std::vector<PositionCase> cases = {
      {"a comment line still reads its v keyword", "# v 1 2 3\n", {{1, 2, 3}}},
      {"missing components are 0", "v 1\nv 1 2\n", {{1, 0, 0}, {1, 2, 0}}},
      {"decimal forms only: hex and inf read as their decimal prefix",
       "v 1.5e1 0x10 inf\nv -15 +.5 2.e1\n",
       {{15 * s15, 0, 0}, {-15 * s15, 0.5f * s15, 20 * s15}}},
      {"a tab separates tokens", "v\t1 2 3\nv 4 0 0\n", {{0.25f, 0.5f, 0.75f}, {1, 0, 0}}},
      {"a carriage return ends the last token", "v 4 0 3\r\n", {{1, 0, 0.75f}}},
      {"mtllib, usemtl and s pass on to the next token",
       "mtllib a.mtl v 2 0 0\ns 1 usemtl m v 1 0 0\n",
       {{1, 0, 0}, {0.5f, 0, 0}}},
      {"scaled by the largest |x|", "v 2 0 0\nv 1 4 -2\n", {{1, 0, 0}, {0.5f, 2, -1}}},
      {"all x at 0: not scaled", "v 0 1 2\nv 0 -3 4\n", {{0, 1, 2}, {0, -3, 4}}},
      {"a line past 999 characters is read whole", "g " + std::string(997, 'x') + "v 2 8 9\nv 4 0 0\n", {{1, 0, 0}}},
      {"no v lines", "f 1 2 3\n", {}},
  };
  for (const PositionCase& c : cases) {
    HalfEdgeMesh mesh = meshFromText(c.obj);
    ASSERT_EQ(mesh.positions.size(), c.positions.size()) << c.what;
    for (size_t i = 0; i < c.positions.size(); ++i)
      EXPECT_TRUE(sameBits(mesh.positions[i], c.positions[i]))
          << c.what << ": " << str(mesh.positions[i]) << " vs " << str(c.positions[i]);
  }
}

TEST(ModelReader, NormalsAndTextureCoordinatesAreKeptAsRead) {
  // The x of 4 gives a position scale of 1/4, which would turn the first normal into (0, 0.5, 0)
  // if it were applied there. Missing components are 0 as for positions, and a bare vt still adds
  // an entry.
  HalfEdgeMesh mesh = meshFromText("v 4 0 0\nvn 0 2 0\nvn 3\nvt 0.5\nvt 0.25 0.75\nvt\n");
  ASSERT_EQ(mesh.normals.size(), 2u);
  EXPECT_TRUE(sameBits(mesh.normals[0], {0, 2, 0}));  // neither scaled nor normalised
  EXPECT_TRUE(sameBits(mesh.normals[1], {3, 0, 0}));
  ASSERT_EQ(mesh.texCoords.size(), 3u);
  EXPECT_EQ(mesh.texCoords[0].u, 0.5f);
  EXPECT_EQ(mesh.texCoords[0].v, 0.0f);
  EXPECT_EQ(mesh.texCoords[1].v, 0.75f);
  EXPECT_EQ(mesh.texCoords[2].u, 0.0f);
}

struct CornerCase {
  const char* what;
  const char* face;
  // Indices count from 0 here and from 1 in the face text.
  std::vector<FaceCorner> corners;  // empty: the face is dropped
};

// Leaves the spare fields and texCoordFlag at the defaults of FaceCorner; the test checks those
// three against fixed values instead.
FaceCorner fc(bool vertexFlag, int32_t vertexIndex, int32_t texCoordIndex) {
  FaceCorner c;
  c.vertexFlag = vertexFlag;
  c.vertexIndex = vertexIndex;
  c.texCoordIndex = texCoordIndex;
  return c;
}

TEST(ModelReader, FaceCornersFromTheScanPattern) {
  // A number that a token lacks keeps its value from the token before: in "1/2/3 4//9 5" the
  // texture index stays at 2 - 1 = 1 for all three corners. Until a texture number is read the
  // index is -1. In these rows vertexFlag is false just where the normal number is 1. The models
  // have no vt or vn lines, so texture and normal numbers past the end do not drop a face.
  const std::vector<CornerCase> cases = {
      {"plain numbers", "f 1 2 3", {fc(true, 0, -1), fc(true, 1, -1), fc(true, 2, -1)}},
      {"v/t/n", "f 1/1/1 2/2/1 3/3/1", {fc(false, 0, 0), fc(false, 1, 1), fc(false, 2, 2)}},
      {"unread numbers keep the previous token's values",
       "f 1/2/3 4//9 5",
       {fc(true, 0, 1), fc(true, 3, 1), fc(true, 4, 1)}},
      {"v/t", "f 1/3 2/2 3/1", {fc(true, 0, 2), fc(true, 1, 1), fc(true, 2, 0)}},
      {"a tab and a carriage return separate corners",
       "f 1\t2/2\t3\r",
       {fc(true, 0, -1), fc(true, 1, 1), fc(true, 2, 1)}},
      {"a trailing comment ends the corners", "f 1 2 3 # x", {fc(true, 0, -1), fc(true, 1, -1), fc(true, 2, -1)}},
      {"a last token that reads nothing drops the face", "f 1 2 3 x", {}},
      {"no corners", "usemtl f", {}},
  };
  for (const CornerCase& c : cases) {
    // Five positions make vertex numbers 1 to 5 valid, the highest a case uses, so a face is
    // dropped for its tokens and not for its range.
    HalfEdgeMesh mesh = meshFromText(std::string("v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nv 5 0 0\n") + c.face + "\n");
    ASSERT_EQ(mesh.groups.size(), 1u) << c.what;
    EXPECT_EQ(mesh.groups[0].name, "default") << c.what;
    const FaceCornerList& faces = mesh.groups[0].faceCorners;
    // A dropped face still leaves the default group in place, but neither a face nor stray corners
    // in its list.
    if (c.corners.empty()) {
      EXPECT_EQ(faces.size(), 0) << c.what;
      EXPECT_TRUE(faces.corners.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(faces.size(), 1) << c.what;
    ASSERT_EQ(faces.cornerCount(0), (int32_t)c.corners.size()) << c.what;
    for (size_t i = 0; i < c.corners.size(); ++i) {
      const FaceCorner& got = faces[0][(int32_t)i];
      EXPECT_EQ(got.vertexFlag, c.corners[i].vertexFlag) << c.what << " corner " << i;
      EXPECT_EQ(got.vertexIndex, c.corners[i].vertexIndex) << c.what << " corner " << i;
      EXPECT_EQ(got.texCoordIndex, c.corners[i].texCoordIndex) << c.what << " corner " << i;
      EXPECT_FALSE(got.spareFlag);
      EXPECT_EQ(got.spareIndex, 0);
      EXPECT_TRUE(got.texCoordFlag);
    }
  }
}

TEST(ModelReader, GroupsInFileOrder) {
  // Faces before the first g line go to a group named default. A bare g opens a group with an
  // empty name, "g a b" takes the last name, and a repeated name opens a new group instead of
  // adding to the earlier one. So b appears twice, the first time with no faces.
  HalfEdgeMesh mesh = meshFromText("v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\ng\nf 1 2 3\ng a b\ng b\nf 3 2 1\nf 1 3 2\n");
  ASSERT_EQ(mesh.groups.size(), 4u);
  const char* names[] = {"default", "", "b", "b"};
  const int faces[] = {1, 1, 0, 2};
  for (int g = 0; g < 4; ++g) {
    EXPECT_EQ(mesh.groups[g].name, names[g]);
    EXPECT_EQ(mesh.groups[g].faceCorners.size(), faces[g]);
    EXPECT_TRUE(mesh.groups[g].halfEdges.empty());
  }
}

TEST(ModelReader, UnusableFacesAreSkippedWithAMessage) {
  ConsoleCapture console;
  HalfEdgeMesh mesh;
  // With three positions, -4 stands for 3 + 1 - 4 = 0, which is why face 3 reports vertex 0. Face
  // numbers count triangles and include the skipped ones: the last line gives faces 6 (1, 2, 3)
  // and 7 (1, 3, 9), and only 7 is refused.
  ASSERT_EQ(readText("v 1 0 0\nv 0 1 0\nv 0 0 1\ng one\nf 0 1 2\nf 1 2 3\nf -4 2 3\nf 1 2 4\nf 1 2\nf 1 2 3 9\n", mesh),
            ModelReadStatus::ok);
  const std::string text = console.text();
  EXPECT_NE(text.find("Face 1 of group \"one\" skipped: vertex 0 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 3 of group \"one\" skipped: vertex 0 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 4 of group \"one\" skipped: vertex 4 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 5 of group \"one\" skipped: it has 2 corners, a face needs three\n"), std::string::npos);
  // The quad's second triangle (1, 3, 9) is face 7.
  EXPECT_NE(text.find("Face 7 of group \"one\" skipped: vertex 9 is not in the model (3 vertices)\n"),
            std::string::npos);
  // The report counts kept faces only, here faces 2 and 6.
  EXPECT_NE(text.find("Faces:2\n"), std::string::npos);
  ASSERT_EQ(mesh.groups[0].faceCorners.size(), 2);
  EXPECT_EQ(mesh.groups[0].faceCorners.cornerCount(1), 3);
  EXPECT_EQ(mesh.groups[0].faceCorners[1][2].vertexIndex, 2);
}

// A group name from the file reaches the console escaped, and cut when long.
TEST(ModelReader, GroupNamesInMessagesAreEscaped) {
  ConsoleCapture console;
  HalfEdgeMesh mesh;
  // One position and two corners per face get both faces skipped, which is what brings the group
  // names into a message. Face numbers restart at 1 in each group.
  ASSERT_EQ(readText("v 1 0 0\ng \x1b[31mred\x07\xff\nf 1 1\ng " + std::string(80, 'n') + "\nf 1 2\n", mesh),
            ModelReadStatus::ok);
  const std::string text = console.text();
  EXPECT_NE(text.find("Face 1 of group \"\\x1b[31mred\\x07\\xff\" skipped"), std::string::npos) << text;
  EXPECT_NE(text.find("Face 1 of group \"" + std::string(64, 'n') + "\xE2\x80\xA6\" skipped"), std::string::npos)
      << text;
  // The cast matters where char is signed: the bytes of the ellipsis are then negative and would
  // fail the comparison with 0x20.
  for (char c : text) EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20);
}

TEST(ModelReader, ReportLines) {
  ConsoleCapture console;
  HalfEdgeMesh mesh;
  // The point farthest from the origin is (1, 4, -2), with squared length 21 against 4 and 1. The
  // face ending in x is dropped, so Faces is 2 for three f lines, and as the whole console text is
  // compared, that drop must print no message.
  ASSERT_EQ(readText("v 2 0 0\nv 1 4 -2\nv 0 0 1\nvn 0 0 1\nvt 0 0\nvt 1 1\ng x\nf 1 2 3\nf 1 2 3 x\nf 3 2 1\n", mesh,
                     "model.obj"),
            ModelReadStatus::ok);
  EXPECT_EQ(console.text(),
            "X:1.000000 Y:4.000000 Z:-2.000000 \nParsed obj file model.obj\nGroups:1\nFaces:2\nVertices:3\n"
            "Normals:1\nUVs: 2\n");
  EXPECT_TRUE(sameBits(mesh.farthestPoint, {1, 4, -2}));  // unscaled
  EXPECT_EQ(mesh.sourcePath, "model.obj");
}

struct FailureCase {
  std::string obj;
  ModelReadStatus status;
  std::string message;
};

TEST(ModelReader, MalformedLinesStopTheReading) {
  // 1e39 lies beyond the largest float, about 3.4e38. The token of 42 characters is quoted up to
  // its 24th, that is -1 and 22 zeros, before the ellipsis. A v line can have four or six numbers
  // and a vt line three, so the rows refused for their count have five, seven and four.
  const std::vector<FailureCase> cases = {
      {"v 1 2 3 x\n", ModelReadStatus::badVertex, "Error! Vertex vector size not 3\n"},
      {"vn 1 2 3 4\n", ModelReadStatus::badNormal, "Error! Normal vector count not 3\n"},
      {"vt 1 2 x\n", ModelReadStatus::badTexCoord, "Error! Texture Coord Count not 2\n"},
      // Optional components come in the counts OBJ defines, as plain numbers.
      {"v 1 2 3 4 5\n", ModelReadStatus::badVertex, "Error! Vertex vector size not 3\n"},
      {"v 1 2 3 0.5 0.5 0.5 1\n", ModelReadStatus::badVertex, "Error! Vertex vector size not 3\n"},
      {"v 1 2 3 4x\n", ModelReadStatus::badVertex, "Error! Vertex vector size not 3\n"},
      {"vt 1 2 3 4\n", ModelReadStatus::badTexCoord, "Error! Texture Coord Count not 2\n"},
      // Numbers beyond the float range refuse the model, with the line.
      {"v 1e39 0 0\n", ModelReadStatus::nonFinite, "Error! Line 2: vertex coordinate 1e39 is not a finite number\n"},
      {"v 0 0 -1" + std::string(40, '0') + "\n", ModelReadStatus::nonFinite,
       "Error! Line 2: vertex coordinate -1" + std::string(22, '0') + "\xE2\x80\xA6 is not a finite number\n"},
      {"vn 0 1e39 0\n", ModelReadStatus::nonFinite, "Error! Line 2: normal component 1e39 is not a finite number\n"},
      {"vt 0 -1e39\n", ModelReadStatus::nonFinite, "Error! Line 2: texture coordinate -1e39 is not a finite number\n"},
  };
  for (const FailureCase& c : cases) {
    ConsoleCapture console;
    HalfEdgeMesh mesh;
    // The valid line in front makes the tested line number 2, as the messages expect. The exact
    // match below also requires that a failed reading prints no report.
    EXPECT_EQ(readText(std::string("v 1 0 0\n") + c.obj + "v 2 0 0\n", mesh), c.status) << c.obj;
    EXPECT_EQ(console.text(), c.message) << c.obj;
    EXPECT_EQ(modelReadExitStatus(c.status), 1);
  }
  EXPECT_EQ(modelReadExitStatus(ModelReadStatus::cannotOpen), -1);
}

TEST(ModelReader, FileMessagesAndMissingFile) {
  const std::string path = ::testing::TempDir() + "reader_test_model.obj";
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << "v 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\n";
  ConsoleCapture console;
  HalfEdgeMesh mesh;
  EXPECT_EQ(readModelFile(path.c_str(), mesh), ModelReadStatus::ok);
  EXPECT_EQ(lines(console.text())[0], "Opening " + path);
  EXPECT_EQ(mesh.positions.size(), 3u);
  const std::string missing = ::testing::TempDir() + "no_such_model.obj";
  HalfEdgeMesh none;
  EXPECT_EQ(readModelFile(missing.c_str(), none), ModelReadStatus::cannotOpen);
  EXPECT_NE(console.text().find("Opening " + missing + "\nCannot Open " + missing + "... Quitting!\n"),
            std::string::npos);
}

TEST(ModelReaderDeathTest, ExitsWithTheStatusOfEachFailure) {
  const std::string missing = ::testing::TempDir() + "no_such_model.obj";
  // EXPECT_EXIT matches its pattern against the stderr of the child process, so the messages are
  // sent there. The parent sees only the low eight bits of an exit status, which turns -1 into
  // 255.
  EXPECT_EXIT(
      {
        setMeshConsole(stderr);
        readModel(missing);
      },
      ::testing::ExitedWithCode(255), "Cannot Open .*no_such_model.obj\\.\\.\\. Quitting!");
  const std::string bad = ::testing::TempDir() + "bad_vertex_model.obj";
  std::ofstream(bad) << "v 1 2 3 x\n";
  EXPECT_EXIT(
      {
        setMeshConsole(stderr);
        readModel(bad);
      },
      ::testing::ExitedWithCode(1), "Error! Vertex vector size not 3");
}

}  // namespace

namespace {

// Everything the reader gives for a text, console report included, as one
// number: models it already read correctly must keep it exactly.
uint64_t readingDigest(const std::string& obj) {
  ConsoleCapture console;
  HalfEdgeMesh mesh;
  ModelReadStatus status = readText(obj, mesh, "model.obj");
  // Each byte is xored in and the result multiplied, so the order of the bytes counts as well as
  // their values. The recorded digests depend on both constants, on the order of the add calls and
  // on the size and byte order of the types added raw; changing one of these makes the table
  // stale.
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](const void* data, size_t n) {
    const unsigned char* p = (const unsigned char*)data;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  add(&status, sizeof status);
  const std::string text = console.text();
  add(text.data(), text.size());
  for (const MeshPoint& p : mesh.positions) add(&p, sizeof p);
  for (const MeshPoint& p : mesh.normals) add(&p, sizeof p);
  for (const MeshTexCoord& t : mesh.texCoords) add(&t, sizeof t);
  add(&mesh.farthestPoint, sizeof mesh.farthestPoint);
  for (const MeshGroup& g : mesh.groups) {
    // The + 1 takes in the terminating zero, which marks where the name ends and the face data
    // begins.
    add(g.name.data(), g.name.size() + 1);
    for (int32_t f = 0; f < g.faceCorners.size(); ++f) {
      int32_t n = g.faceCorners.cornerCount(f);
      // Without the count, two faces of three corners would feed the same bytes as one face of
      // six.
      add(&n, sizeof n);
      for (const FaceCorner& c : g.faceCorners[f]) {
        // Copying the fields keeps padding bytes of FaceCorner, whose values are unspecified, out
        // of the digest.
        int32_t fields[6] = {c.vertexIndex, c.spareIndex, c.texCoordIndex, c.vertexFlag, c.spareFlag, c.texCoordFlag};
        add(fields, sizeof fields);
      }
    }
  }
  return h;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixtures, the shipped bird and the tool's test model, as the reader
// gave them before it learnt polygons, relative indices and optional
// components. The cube of quads is the one that reads differently now: its
// quads become two triangles each (see the fan cases).
TEST(ModelReader, ModelsReadCorrectlyBeforeReadTheSame) {
  const std::map<std::string, uint64_t> before = {
      {"single triangle", 0xb3bc1a10ec991123ull},
      {"two triangles", 0xb05c9fb0e090337bull},
      {"opposite orientations", 0x8978c6531d25cde5ull},
      {"tetrahedron", 0x2fb5f713e161a681ull},
      {"octahedron", 0xcd4da8d5180252d1ull},
      {"hexagonal bipyramid", 0xd94aa08987e2d5d6ull},
      {"open grid", 0x0429aec4e73ec546ull},
      {"disc", 0xc25fead2d2cbd52cull},
      {"groups sharing positions", 0x482158995cb3733bull},
      {"degenerate faces", 0x2cc0863cae25979aull},
      {"equal copies", 0x87d2f465ea69428bull},
      {"normals and texture numbers", 0x7350d9401b0b6a47ull},
      {"bird", 0x94728c3c98b11783ull},
      {"two shells", 0xa8b0f59e6b533570ull},
  };
  std::vector<std::pair<std::string, std::string>> models;
  for (const Fixture& f : fixtureModels())
    if (std::string(f.name) != "cube of quads") models.push_back({f.name, f.obj});
  models.push_back({"bird", fileText(std::string(KELVANE_SOURCE_DIR) + "/model_data/bird.obj")});
  models.push_back({"two shells", fileText(std::string(KELVANE_SOURCE_DIR) + "/tests/subdiv_tool/two_shells.obj")});
  // The second model from the end is the bird. A file that cannot be opened gives empty text,
  // which this reports more plainly than a digest mismatch would.
  ASSERT_GT(models[models.size() - 2].second.size(), 10000u);
  for (const auto& m : models) {
    // A fixture without a recorded digest stops the test here, where at() below would throw. A new
    // or renamed fixture therefore needs its entry in the table.
    ASSERT_EQ(before.count(m.first), 1u) << m.first;
    EXPECT_EQ(readingDigest(m.second), before.at(m.first)) << m.first;
  }
}

}  // namespace

namespace {

// OBJ as other programs write it. Each case read wrongly before: faces lost or
// cut, indices misread, ordinary files refused, or positions not finite.
struct ObjCase {
  const char* what;
  std::string obj;
  std::vector<std::array<int32_t, 3>> triangles;  // vertex indices of every face of the first group
  std::vector<MeshPoint> positions;               // empty: not checked
};

TEST(ModelReader, ObjFromOtherPrograms) {
  const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
  const std::string pentagon = "v 1 0 0\nv 0.3 0.9 0\nv -0.8 0.6 0\nv -0.8 -0.6 0\nv 0.3 -0.9 0\n";
  std::string longFace = "f";
  std::string ring;
  std::vector<std::array<int32_t, 3>> ringFan;
  for (int i = 0; i < 300; ++i) {
    ring += "v " + std::to_string(std::cos(i * 0.02)) + " " + std::to_string(std::sin(i * 0.02)) + " 0\n";
    longFace += " " + std::to_string(i + 1);
    if (i >= 2) ringFan.push_back({0, i - 1, i});
  }
  // Negative numbers are resolved when their line is read. With four positions -4 is 4 + 1 - 4 =
  // 1, so index 0; after a fifth position -5 is index 0 and -1 is index 4. Resolved at the end of
  // the file instead, the first face of that case would come out as (1, 2, 3).
  const std::vector<ObjCase> cases = {
      {"CRLF lines with a blank before the CR",
       "v 0 0 0 \r\nv 1 0 0 \r\nv 1 1 0 \r\nv 0 1 0 \r\nf 1 2 3 \r\nf 1 3 4 \r\n",
       {{0, 1, 2}, {0, 2, 3}},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"tabs and form feeds between tokens", "v\t0\t0\t0\nv\f1 0 0\nv 1\t1 0\nf\t1\f2\t3\n", {{0, 1, 2}}, {}},
      {"a quad is two triangles fanned from its first corner", square + "f 1 2 3 4\n", {{0, 1, 2}, {0, 2, 3}}, {}},
      {"a pentagon is three", pentagon + "f 1 2 3 4 5\n", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {}},
      {"negative indices count back from the last position",
       square + "f -4 -3 -2\nv 2 2 0\nf -5 -2 -1\n",
       {{0, 1, 2}, {0, 3, 4}},
       {}},
      {"negative texture and normal numbers",
       square + "vt 0 0\nvt 1 1\nvn 0 0 1\nf -4/-2/-1 -3/-1/-1 -2/-1/-1\n",
       {{0, 1, 2}},
       {}},
      {"v with a weight, v with a colour, vt with w",
       "v 0 0 0 1\nv 2 0 0 0.5 0.25 1\nv 2 2 0 1.0\nvt 0.5 0.5 0\nf 1/1 2/1 3/1\n",
       {{0, 1, 2}},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
      {"trailing comments after the numbers",
       "v 0 0 0 # origin\nv 2 0 0 #x\nv 2 2 0 # 9 9 9\nvn 0 0 1 # up\nvt 0 0 # corner\nf 1 2 3 # first face\n",
       {{0, 1, 2}},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
      {"a position line longer than 999 characters",
       "v 0 0 0\nv " + std::string(1200, '0') + "2 0 0\nv 2 2 0\nf 1 2 3\n",
       {{0, 1, 2}},
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}},
      {"a face line longer than 999 characters", ring + longFace + "\n", ringFan, {}},
      {"a scale 1 / |x| beyond the float range: the largest coordinate of any axis",
       "v 1e-39 0 0\nv 0 2 0\nv 0 0 4\nf 1 2 3\n",
       {{0, 1, 2}},
       {{(float)(1e-39f / 4.0), 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}},
      {"a scale that takes another axis past the float range",
       "v 1e-20 0 0\nv 0 1e20 0\nv 0 0 -1e19\nf 1 2 3\n",
       {{0, 1, 2}},
       {{(float)(1e-20f / (double)1e20f), 0, 0}, {0, 1, 0}, {0, 0, (float)(-1e19f / (double)1e20f)}}},
      {"coordinates too large for the normals: the largest coordinate of any axis",
       "v 1 0 0\nv 0 3e38 0\nv 0 0 -3e38\nf 1 2 3\n",
       {{0, 1, 2}},
       {{(float)(1.0 / (double)3e38f), 0, 0}, {0, 1, 0}, {0, 0, -1}}},
      {"every x at 0 and other axes too large",
       "v 0 1e30 0\nv 0 0 1\nv 0 1 1\nf 1 2 3\n",
       {{0, 1, 2}},
       {{0, 1, 0},
        {0, 0, (float)(1.0 / (double)1e30f)},
        {0, (float)(1.0 / (double)1e30f), (float)(1.0 / (double)1e30f)}}},
  };
  for (const ObjCase& c : cases) {
    ConsoleCapture console;
    HalfEdgeMesh mesh;
    ASSERT_EQ(readText(c.obj, mesh), ModelReadStatus::ok) << c.what << "\n" << console.text();
    ASSERT_EQ(mesh.groups.size(), 1u) << c.what;
    const FaceCornerList& faces = mesh.groups[0].faceCorners;
    ASSERT_EQ(faces.size(), (int32_t)c.triangles.size()) << c.what;
    // The report counts triangles and not f lines, so one quad gives Faces:2.
    EXPECT_NE(console.text().find("Faces:" + std::to_string(c.triangles.size()) + "\n"), std::string::npos) << c.what;
    for (int32_t f = 0; f < faces.size(); ++f) {
      ASSERT_EQ(faces.cornerCount(f), 3) << c.what << " face " << f;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(faces[f][k].vertexIndex, c.triangles[f][k]) << c.what << " face " << f;
    }
    // This runs before the continue below, so it also covers the cases that list no positions.
    for (const MeshPoint& p : mesh.positions)
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.what << ": " << str(p);
    if (c.positions.empty()) continue;
    ASSERT_EQ(mesh.positions.size(), c.positions.size()) << c.what;
    // Where 1 / |x| cannot serve, the positions are divided by the largest coordinate of any axis.
    // An x of 1e-39 would need a factor of 1e39; an x of 1e-20 gives 1e20, which takes a y of 1e20
    // to 1e40; 3e38 is finite, but a product of two such numbers is not. The expected values
    // divide in double and round once, because 1 / 3e38 is below the normal float range and a
    // float reciprocal would already have lost bits.
    for (size_t i = 0; i < c.positions.size(); ++i)
      EXPECT_TRUE(sameBits(mesh.positions[i], c.positions[i]))
          << c.what << ": " << str(mesh.positions[i]) << " vs " << str(c.positions[i]);
  }
  // Relative texture and normal numbers name the last entries read.
  HalfEdgeMesh mesh = meshFromText(square + "vt 0 0\nvt 1 1\nvn 0 0 1\nvn 0 1 0\nf -4/-2/-2 -3/-1/-1 -2/-1/-1\n");
  const FaceCornerList& faces = mesh.groups[0].faceCorners;
  ASSERT_EQ(faces.size(), 1);
  EXPECT_EQ(faces[0][0].texCoordIndex, 0);
  EXPECT_EQ(faces[0][1].texCoordIndex, 1);
  EXPECT_FALSE(faces[0][0].vertexFlag);  // normal 1
  EXPECT_TRUE(faces[0][1].vertexFlag);   // normal 2
}

// A model refused for a line near its end costs its line buffer, not the
// records of the lines before the fault.
TEST(ModelReader, RefusedModelCostsNoRecords) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char pattern[] = "/tmp/kelvane-model-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/big.obj";
  const int lines = 6000000;  // 48 MB of text; the positions would take 72 MB and more
  {
    // The enclosing block frees this string before the runs below are measured. Its reserve has
    // room for the last line of 10 characters too, so it does not grow and copy.
    std::string text;
    text.reserve(8u * lines + 16);
    for (int i = 0; i < lines; ++i) text += "v 0 0 0\n";
    text += "v 1 2 3 x\n";
    std::ofstream(path, std::ios::binary) << text;
  }
  // An empty run gives the memory of the process itself, which is subtracted below to leave the
  // cost of the reading.
  BoundedRun idle = runBounded([] {}, 60);
  BoundedRun read = runBounded(
      [&] {
        // The messages go to the same stream as the printf, so the output holds both, with the bar
        // marking where the messages end.
        setMeshConsole(stdout);
        HalfEdgeMesh mesh;
        printf("|%d %zu", (int)readModelFile(path.c_str(), mesh), mesh.positions.size());
      },
      60);
  ASSERT_TRUE(idle.finished && read.finished);
  EXPECT_EQ(read.output, "Opening " + path + "\nError! Vertex vector size not 3\n|" +
                             std::to_string((int)ModelReadStatus::badVertex) + " 0");
  // 32 MB lies below both the 48 MB of text and the 72 MB of positions, so holding either one
  // whole fails the test.
  EXPECT_LT(read.peakKilobytes - idle.peakKilobytes, 32 * 1024)
      << "peak " << read.peakKilobytes << " kB against " << idle.peakKilobytes << " kB idle";
  unlink(path.c_str());
  rmdir(pattern);
}

// A FIFO, a directory and a device are refused at once, with what they are,
// and the failure is the one of a file that cannot be opened.
TEST(ModelReader, OnlyRegularFilesAreRead) {
  char pattern[] = "/tmp/kelvane-model-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern, fifo = dir + "/fifo.obj", folder = dir + "/folder.obj";
  const std::vector<IrregularPath> cases = makeIrregularPaths(fifo, folder);
  ASSERT_EQ(cases.size(), 3u);
  for (const IrregularPath& c : cases) {
    // Opening a FIFO for reading normally blocks until a writer appears, so the reading runs under
    // a bound and a hang shows as an unfinished run.
    BoundedRun run = runBounded([&] {
      setMeshConsole(stdout);
      HalfEdgeMesh mesh;
      printf("|%d", (int)readModelFile(c.path.c_str(), mesh));
    });
    ASSERT_TRUE(run.finished) << c.path << " held the reader";
    EXPECT_EQ(run.output, "Opening " + c.path + "\n" + c.path + ": it is " + c.kind +
                              ", not a regular file\nCannot Open " + c.path + "... Quitting!\n|" +
                              std::to_string((int)ModelReadStatus::cannotOpen));
  }
  // Past 1 GiB a file is refused from its size, before a byte is read.
  const std::string huge = dir + "/huge.obj";
  // One byte past the limit: 2^30 + 1 = 1073741825, the number in the message. A sparse file has
  // this size without taking the disk space.
  ASSERT_TRUE(makeSparseFile(huge, (off_t(1) << 30) + 1));
  BoundedRun run = runBounded([&] {
    setMeshConsole(stdout);
    HalfEdgeMesh mesh;
    printf("|%d", (int)readModelFile(huge.c_str(), mesh));
  });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.output, "Opening " + huge + "\n" + huge + ": it is larger than 1 GiB (1073741825 bytes)\nCannot Open " +
                            huge + "... Quitting!\n|" + std::to_string((int)ModelReadStatus::cannotOpen));
  // This is a quarter of the file's size, so loading it whole would exceed it.
  EXPECT_LT(run.peakKilobytes, 256 * 1024);
  // rmdir removes only an empty directory, so the entries go before the directory that holds them.
  unlink(huge.c_str());
  unlink(fifo.c_str());
  rmdir(folder.c_str());
  rmdir(dir.c_str());
}

}  // namespace
