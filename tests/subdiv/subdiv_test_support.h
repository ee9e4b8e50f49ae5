#pragma once
// Helpers for the subdivision tests: models from text, captured console, and
// (from mesh_difference.h) record-for-record comparison.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "subdiv/half_edge_mesh.h"
#include "tests/subdiv/mesh_difference.h"

// Every corner of a list, face by face, whichever form the list keeps.
inline std::vector<FaceCorner> allCorners(const FaceCornerList& list) {
  std::vector<FaceCorner> all;
  for (int32_t f = 0; f < list.size(); ++f)
    for (const FaceCorner& c : list[f]) all.push_back(c);
  return all;
}

// Sends the subsystem's console to a temporary file while alive.
class ConsoleCapture {
 public:
  ConsoleCapture() : file_(tmpfile()) { setMeshConsole(file_); }
  ~ConsoleCapture() {
    setMeshConsole(stdout);
    fclose(file_);
  }
  std::string text() {
    fflush(file_);
    long end = ftell(file_);
    std::string s((size_t)end, '\0');
    rewind(file_);
    size_t got = fread(&s[0], 1, s.size(), file_);
    s.resize(got);
    fseek(file_, 0, SEEK_END);
    return s;
  }

 private:
  FILE* file_;
};

// Reads an OBJ model from text (through a memory stream), console silenced
// unless captured by the caller.
inline ModelReadStatus readText(const std::string& text, HalfEdgeMesh& mesh, const char* path = "test.obj") {
  FILE* in = fmemopen((void*)text.data(), text.size(), "r");
  ModelReadStatus status = readModelStream(in, path, mesh);
  fclose(in);
  return status;
}

inline HalfEdgeMesh meshFromText(const std::string& text) {
  FILE* saved = meshConsole();
  setMeshConsole(nullptr);
  HalfEdgeMesh mesh;
  EXPECT_EQ(readText(text, mesh), ModelReadStatus::ok);
  setMeshConsole(saved);
  return mesh;
}

inline HalfEdgeMesh builtFromText(const std::string& text) {
  HalfEdgeMesh mesh = meshFromText(text);
  FILE* saved = meshConsole();
  setMeshConsole(nullptr);
  buildConnectivity(mesh);
  setMeshConsole(saved);
  return mesh;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Fixed models shared by the tests: name and OBJ text.
struct Fixture {
  const char* name;
  std::string obj;
};
const std::vector<Fixture>& fixtureModels();
std::string octahedronObj();
