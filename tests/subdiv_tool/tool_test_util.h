#pragma once

// Helpers for the tool tests: running a command and reading simple OBJ output.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CommandResult {
  int exitCode = -1;
  std::string out, err;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A fresh directory under the test temp dir, removed by nobody (tests are short-lived).
inline std::string makeTempDir() {
  std::string pattern = "/tmp/kv_subdiv_tool_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  char* dir = mkdtemp(buf.data());
  return dir ? dir : "/tmp";
}

inline CommandResult runCommand(const std::string& command, const std::string& dir) {
  CommandResult r;
  std::string outFile = dir + "/cmd.out", errFile = dir + "/cmd.err";
  int status = std::system((command + " >" + outFile + " 2>" + errFile).c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = readWholeFile(outFile);
  r.err = readWholeFile(errFile);
  return r;
}

inline std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// What the subdivide tool writes: positions, normals, groups of triangles.
struct ObjOutput {
  struct Group {
    std::string name;
    std::vector<int> triangles;  // 0-based, three per face
  };
  std::vector<float> positions, normals;  // three per entry
  std::vector<Group> groups;
  bool wellFormed = true;  // every line one of v, vn, g, f (v//n with v == n) or a comment
};

inline ObjOutput parseObjOutput(const std::string& text) {
  ObjOutput obj;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key.empty() || key[0] == '#') continue;
    if (key == "v" || key == "vn") {
      float x, y, z;
      if (!(ls >> x >> y >> z)) obj.wellFormed = false;
      auto& list = key == "v" ? obj.positions : obj.normals;
      list.insert(list.end(), {x, y, z});
    } else if (key == "g") {
      ObjOutput::Group g;
      std::getline(ls >> std::ws, g.name);
      obj.groups.push_back(g);
    } else if (key == "f") {
      if (obj.groups.empty()) obj.wellFormed = false;
      std::string corner;
      int count = 0;
      while (ls >> corner) {
        int v = 0, n = 0;
        char tail = 0;
        if (std::sscanf(corner.c_str(), "%d//%d%c", &v, &n, &tail) != 2 || v != n) obj.wellFormed = false;
        if (!obj.groups.empty()) obj.groups.back().triangles.push_back(v - 1);
        ++count;
      }
      if (count != 3) obj.wellFormed = false;
    } else {
      obj.wellFormed = false;
    }
  }
  return obj;
}
