// Reading the OBJ subset: tokens, keywords, corners, groups, scaling, report
// lines and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "subdiv_test_support.h"

namespace {

struct PositionCase {
  const char* what;
  std::string obj;
  std::vector<MeshPoint> positions;
};

TEST(ModelReader, PositionsFromTokens) {
  const float s15 = 1.0f / 15.0f;
  const std::vector<PositionCase> cases = {
      {"a comment line still reads its v keyword", "# v 1 2 3\n", {{1, 2, 3}}},
      {"missing components are 0", "v 1\nv 1 2\n", {{1, 0, 0}, {1, 2, 0}}},
      {"decimal forms only: hex and inf read as their decimal prefix",
       "v 1.5e1 0x10 inf\nv -15 +.5 2.e1\n",
       {{15 * s15, 0, 0}, {-15 * s15, 0.5f * s15, 20 * s15}}},
      {"a tab stays in its token", "v\t1 2 3\nv 4 0 0\n", {{1, 0, 0}}},
      {"a carriage return stays in the last token", "v 4 0 3\r\n", {{1, 0, 0.75f}}},
      {"mtllib, usemtl and s pass on to the next token",
       "mtllib a.mtl v 2 0 0\ns 1 usemtl m v 1 0 0\n",
       {{1, 0, 0}, {0.5f, 0, 0}}},
      {"scaled by the largest |x|", "v 2 0 0\nv 1 4 -2\n", {{1, 0, 0}, {0.5f, 2, -1}}},
      {"all x at 0: not scaled", "v 0 1 2\nv 0 -3 4\n", {{0, 1, 2}, {0, -3, 4}}},
      {"a line past 999 characters is read in pieces",
       "g " + std::string(997, 'x') + "v 2 8 9\nv 4 0 0\n",
       {{0.5f, 2, 2.25f}, {1, 0, 0}}},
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
  std::vector<FaceCorner> corners;  // empty: the face is dropped
};

FaceCorner fc(bool vertexFlag, int32_t vertexIndex, int32_t texCoordIndex) {
  FaceCorner c;
  c.vertexFlag = vertexFlag;
  c.vertexIndex = vertexIndex;
  c.texCoordIndex = texCoordIndex;
  return c;
}

TEST(ModelReader, FaceCornersFromTheScanPattern) {
  const std::vector<CornerCase> cases = {
      {"plain numbers", "f 1 2 3", {fc(true, 0, -1), fc(true, 1, -1), fc(true, 2, -1)}},
      {"v/t/n", "f 1/1/1 2/2/1 3/3/1", {fc(false, 0, 0), fc(false, 1, 1), fc(false, 2, 2)}},
      {"unread numbers keep the previous token's values",
       "f 1/2/3 4//9 5",
       {fc(true, 0, 1), fc(true, 3, 1), fc(true, 4, 1)}},
      {"v/t", "f 1/3 2/2 3/1", {fc(true, 0, 2), fc(true, 1, 1), fc(true, 2, 0)}},
      {"scanf's %d skips a tab and a carriage return",
       "f 1 2/\t2 3\r",
       {fc(true, 0, -1), fc(true, 1, 1), fc(true, 2, 1)}},
      {"a quad keeps its four corners",
       "f 1 2 3 4",
       {fc(true, 0, -1), fc(true, 1, -1), fc(true, 2, -1), fc(true, 3, -1)}},
      {"a last token that reads nothing drops the face", "f 1 2 3 x", {}},
      {"no corners", "usemtl f", {}},
  };
  for (const CornerCase& c : cases) {
    HalfEdgeMesh mesh = meshFromText(std::string("v 1 0 0\nv 2 0 0\nv 3 0 0\nv 4 0 0\nv 5 0 0\n") + c.face + "\n");
    ASSERT_EQ(mesh.groups.size(), 1u) << c.what;
    EXPECT_EQ(mesh.groups[0].name, "default") << c.what;
    const FaceCornerList& faces = mesh.groups[0].faceCorners;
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
  ASSERT_EQ(readText("v 1 0 0\nv 0 1 0\nv 0 0 1\ng one\nf 0 1 2\nf 1 2 3\nf -1 2 3\nf 1 2 4\nf 1 2\nf 1 2 3 9\n", mesh),
            ModelReadStatus::ok);
  const std::string text = console.text();
  EXPECT_NE(text.find("Face 1 of group \"one\" skipped: vertex 0 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 3 of group \"one\" skipped: vertex -1 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 4 of group \"one\" skipped: vertex 4 is not in the model (3 vertices)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Face 5 of group \"one\" skipped: it has 2 corners, a face needs three\n"), std::string::npos);
  EXPECT_NE(text.find("Faces:2\n"), std::string::npos);
  ASSERT_EQ(mesh.groups[0].faceCorners.size(), 2);  // the quad's unused fourth corner does not matter
  EXPECT_EQ(mesh.groups[0].faceCorners.cornerCount(1), 4);
  EXPECT_EQ(mesh.groups[0].faceCorners[1][3].vertexIndex, 8);
}

TEST(ModelReader, ReportLines) {
  ConsoleCapture console;
  HalfEdgeMesh mesh;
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
  const char* obj;
  ModelReadStatus status;
  const char* message;
};

TEST(ModelReader, MalformedLinesStopTheReading) {
  const std::vector<FailureCase> cases = {
      {"v 1 2 3 # comment\n", ModelReadStatus::badVertex, "Error! Vertex vector size not 3\n"},
      {"vn 1 2 3 4\n", ModelReadStatus::badNormal, "Error! Normal vector count not 3\n"},
      {"vt 1 2 3\n", ModelReadStatus::badTexCoord, "Error! Texture Coord Count not 2\n"},
  };
  for (const FailureCase& c : cases) {
    ConsoleCapture console;
    HalfEdgeMesh mesh;
    EXPECT_EQ(readText(std::string("v 1 0 0\n") + c.obj + "v 2 0 0\n", mesh), c.status) << c.obj;
    EXPECT_EQ(console.text(), c.message) << c.obj;
    EXPECT_EQ(modelReadExitStatus(c.status), 1);
  }
  EXPECT_EQ(modelReadExitStatus(ModelReadStatus::cannotOpen), -1);
}

TEST(ModelReader, FileMessagesAndMissingFile) {
  const std::string path = ::testing::TempDir() + "reader_test_model.obj";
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
  EXPECT_EXIT(
      {
        setMeshConsole(stderr);
        readModel(missing);
      },
      ::testing::ExitedWithCode(255), "Cannot Open .*no_such_model.obj\\.\\.\\. Quitting!");
  const std::string bad = ::testing::TempDir() + "bad_vertex_model.obj";
  std::ofstream(bad) << "v 1 2 3 #\n";
  EXPECT_EXIT(
      {
        setMeshConsole(stderr);
        readModel(bad);
      },
      ::testing::ExitedWithCode(1), "Error! Vertex vector size not 3");
}

}  // namespace
