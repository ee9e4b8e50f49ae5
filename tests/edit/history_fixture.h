#pragma once
// The editor with a fresh edit history, in a private working directory (the
// level keys read and write files there), and what the tests compare.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/editor_scene.h"
#include "app/world_shell.h"
#include "edit_fixture.h"
#include "history/edit_history.h"
#include "sim/level_file.h"

// Two particles and a spring; three particles in a fixed-ended chain.
static const char kSmallLevel[] =
    "2 1\n0.100000 0.200000 0 1 0.001000 0.010000\n-0.300000 0.200000 1 1 0.001000 0.010000\n"
    "0 1 6.000000 0.120000 0.400000\n";
static const char kChainLevel[] =
    "3 2\n-0.500000 0.500000 1 1 0.001000 0.010000\n-0.400000 0.500000 0 1 0.001000 0.010000\n"
    "-0.300000 0.500000 0 1 0.001000 0.010000\n0 1 6.000000 0.120000 0.100000\n1 2 6.000000 0.120000 0.100000\n";

// Everything an edit may change, apart from motion.
struct Structure {
  std::vector<int> particles[2];  // fixed flag per particle
  std::vector<std::vector<int>> springs[2], segments[2];
  std::vector<int> elementParticle;
  std::vector<float> elementSize;

  bool operator==(const Structure& o) const {
    for (int s = 0; s < 2; ++s)
      if (particles[s] != o.particles[s] || springs[s] != o.springs[s] || segments[s] != o.segments[s]) return false;
    return elementParticle == o.elementParticle && elementSize == o.elementSize;
  }
  bool operator!=(const Structure& o) const { return !(*this == o); }
};

inline std::ostream& operator<<(std::ostream& os, const Structure& st) {
  for (int s = 0; s < 2; ++s)
    os << "s" << s << ": " << st.particles[s].size() << " particles, " << st.springs[s].size() << " springs, "
       << st.segments[s].size() << " segments; ";
  return os << st.elementParticle.size() << " elements";
}

struct HistoryTest : EditTest {
  std::string previousDir, dir;

  // Fresh singletons and history; the working directory stays.
  void reset() {
    EditTest::SetUp();
    edit::EditHistory::instance() = edit::EditHistory();
  }

  void SetUp() override {
    reset();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousDir = cwd;
    char tmpl[] = "/tmp/kelvane-history-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    writeFile("level1.txt", kSmallLevel);
    writeFile("level2.txt", kChainLevel);
  }
  void TearDown() override {
    if (chdir(previousDir.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previousDir;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }

  static void writeFile(const char* name, const std::string& text) {
    FILE* f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  static std::string readFile(const char* name) {
    std::string text;
    FILE* f = fopen(name, "r");
    if (!f) return text;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    fclose(f);
    return text;
  }

  static edit::EditHistory& history() { return edit::EditHistory::instance(); }
  static void key(unsigned char k) { input().onKey(k, 0, 0); }
  static void undo() { key(26); }
  static void redo() { key(25); }
  static void flush() { panel().onControl(4); }

  // The level 's' writes now.
  static std::string savedLevel() {
    key('s');
    return readFile("level.txt");
  }

  static Structure structure() {
    Structure st;
    for (int s = 0; s < 2; ++s) {
      for (const Particle& p : sys(s).particles) st.particles[s].push_back(p.fixed);
      for (const Spring& sp : sys(s).springs) st.springs[s].push_back({sp.first, sp.second});
      for (const CollisionSegment& c : sys(s).collisionSegments) st.segments[s].push_back({c.first, c.second});
    }
    for (const MetaballElement& e : field().elements) {
      st.elementParticle.push_back(e.particleIndex);
      st.elementSize.push_back(e.size);
    }
    return st;
  }

  // Every stored index names a particle that exists; every remembered index
  // does or is -1; the level 's' writes reads back with the same counts.
  static void expectIntegrity(bool withLevel = true) {
    for (int s = 0; s < 2; ++s) {
      const int32_t n = sys(s).particleCount();
      for (const Spring& sp : sys(s).springs) {
        ASSERT_TRUE(sp.first >= 0 && sp.first < n && sp.second >= 0 && sp.second < n)
            << "spring " << sp.first << "-" << sp.second << " in system " << s << " of " << n;
      }
      for (const CollisionSegment& c : sys(s).collisionSegments) {
        ASSERT_TRUE(c.first >= 0 && c.first < n && c.second >= 0 && c.second < n)
            << "segment " << c.first << "-" << c.second << " in system " << s << " of " << n;
      }
    }
    for (const MetaballElement& e : field().elements)
      ASSERT_TRUE(e.particleIndex >= 0 && e.particleIndex < sys(1).particleCount()) << "element of " << e.particleIndex;
    const InputHandler& in = input();
    auto valid = [](int i, int s) { return i == -1 || (i >= 0 && i < sys(s).particleCount()); };
    ASSERT_TRUE(valid(in.lastParticle, 0) && valid(in.chainTail, 0)) << in.lastParticle << " " << in.chainTail;
    ASSERT_TRUE(valid(in.lastMetaball, 1) && valid(in.metaballChainTail, 1))
        << in.lastMetaball << " " << in.metaballChainTail;
    if (!withLevel) return;
    std::string text = savedLevel();
    sim::LevelContents level;
    std::string error;
    ASSERT_TRUE(sim::parseLevel(text.c_str(), text.size(), 0, false, false, level, error)) << error;
    ASSERT_EQ((int)level.particles.size(), sys(0).particleCount());
    ASSERT_EQ((int)level.springs.size(), sys(0).springCount());
  }

  // Create mode, a primitive, a click at a pixel.
  static void clickAs(int primitive, int x, int y) {
    panel().createMode = 1;
    panel().primitiveType = primitive;
    click(x, y);
  }
  // A freeform stroke through the points, one motion event each; with create
  // the press creates by the primitive type as well.
  static void stroke(int mode, const std::vector<std::pair<int, int>>& points, bool create = false) {
    panel().createMode = create ? 1 : 0;
    panel().freeformMode = mode;
    press(points[0].first, points[0].second);
    for (size_t i = 1; i < points.size(); ++i) motion(points[i].first, points[i].second);
    release(points.back().first, points.back().second);
    panel().freeformMode = 0;
  }
  static std::vector<std::pair<int, int>> line(int x0, int y0, int dx, int dy, int n) {
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i < n; ++i) pts.push_back({x0 + i * dx, y0 + i * dy});
    return pts;
  }
  // Pixel of a particle of system s.
  static std::pair<int, int> pixelOf(int s, int i) {
    const Particle& p = sys(s).particles[i];
    return {(int)std::lround((p.x + 1.0f) * 400.0f), (int)std::lround(800.0f - 1.0f - (p.y + 1.0f) * 400.0f)};
  }
  // What the simulation does to both systems in a frame with create mode off.
  static void frames(int n) {
    for (int f = 0; f < n; ++f)
      for (int s = 0; s < 2; ++s) sys(s).advance(gatherForceSettings(sys(s)));
  }
};
