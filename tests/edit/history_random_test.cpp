// Long seeded sequences of edits, undos and redos through the real handlers,
// against a model that knows only the structure: undo goes back to the
// structure before the last edit, redo forward again, a new edit ends the
// redo. After every step no index may name a missing particle, the particles
// an undo or redo leaves in place keep their motion, and 's' writes a level
// that reads back. Replay one sequence with KELVANE_HISTORY_SEED=<seed>.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "history_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

struct Model {
  Structure current;
  std::vector<Structure> undone;  // undo stack: the structure before each edit
  std::vector<Structure> redone;  // redo stack
};

struct Positions {
  std::vector<float> x[2], y[2], vx[2], vy[2];
};

Positions positions() {
  Positions p;
  for (int s = 0; s < 2; ++s)
    for (const Particle& q : HistoryTest::sys(s).particles) {
      p.x[s].push_back(q.x);
      p.y[s].push_back(q.y);
      p.vx[s].push_back(q.vx);
      p.vy[s].push_back(q.vy);
    }
  return p;
}

// Particles that exist on both sides of an undo or redo keep their state bit for bit.
void expectKept(const Positions& a, const Positions& b) {
  for (int s = 0; s < 2; ++s) {
    size_t n = std::min(a.x[s].size(), b.x[s].size());
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(a.x[s][i], b.x[s][i]) << "system " << s << " particle " << i;
      ASSERT_EQ(a.y[s][i], b.y[s][i]) << "system " << s << " particle " << i;
      ASSERT_EQ(a.vx[s][i], b.vx[s][i]) << "system " << s << " particle " << i;
      ASSERT_EQ(a.vy[s][i], b.vy[s][i]) << "system " << s << " particle " << i;
    }
  }
}

struct Sequence {
  std::mt19937 rng;
  explicit Sequence(unsigned seed) : rng(seed) {}
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
  int pixel() { return 20 + below(760); }
};

}  // namespace

struct HistoryRandomTest : HistoryTest {
  // One edit attempt of a random kind; whether it changed anything is for the
  // caller to see.
  static void randomEdit(Sequence& q) {
    ControlPanel& p = panel();
    switch (q.below(11)) {
      case 0:
      case 1:
      case 2:  // a click of any primitive, often on an existing particle
      {
        int x = q.pixel(), y = q.pixel();
        int s = q.below(2);
        if (sys(s).particleCount() > 0 && q.chance(0.4)) {
          auto px = pixelOf(s, q.below(sys(s).particleCount()));
          x = px.first;
          y = px.second;
        }
        clickAs(q.below(5), x, y);
        break;
      }
      case 3:
      case 4: {  // a stroke, sometimes with the press creating too
        std::vector<std::pair<int, int>> pts;
        int x = q.pixel(), y = q.pixel();
        int n = 1 + q.below(30);
        for (int i = 0; i < n; ++i) {
          pts.push_back({x, y});
          x += q.below(21) - 10;
          y += q.below(21) - 10;
        }
        p.primitiveType = q.below(5);
        p.springFineness = 2 + q.below(3);
        stroke(1 + q.below(4), pts, q.chance(0.3));
        break;
      }
      case 5: {  // a right click, mostly on a plain particle
        int x = q.pixel(), y = q.pixel();
        if (sys(0).particleCount() > 0 && q.chance(0.8)) {
          auto px = pixelOf(0, q.below(sys(0).particleCount()));
          x = px.first;
          y = px.second;
        }
        click(x, y, 2);
        break;
      }
      case 6:
        if (q.chance(0.3)) flush();
        break;
      case 7:
        // level.txt holds the scene itself: loading it doubles system 0, so
        // only while the scene is small.
        input().levelIndex = sys(0).particleCount() < 200 ? q.below(3) : 1 + q.below(2);
        key('o');
        break;
      case 8:
        key(q.chance(0.5) ? 'e' : 'q');
        break;
      case 9: {  // a stroke broken into by an undo or a redo
        p.freeformMode = 1 + q.below(4);
        p.springFineness = 2;
        p.createMode = 0;
        press(q.pixel(), q.pixel());
        for (int i = 0; i < 7; ++i) motion(100 + 9 * i, 300 + 3 * i);
        break;  // released by the caller after the key
      }
      default:
        key('s');
        break;
    }
  }
};

TEST_F(HistoryRandomTest, SequencesOfEditsUndosAndRedosAgainstAModel) {
  std::vector<unsigned> seeds = {1, 2, 3, 4, 5, 6};
  if (const char* env = getenv("KELVANE_HISTORY_SEED")) seeds = {(unsigned)strtoul(env, nullptr, 10)};
  for (unsigned seed : seeds) {
    SCOPED_TRACE(testing::Message() << "KELVANE_HISTORY_SEED=" << seed);
    reset();
    panel().gravity = 0.5f;
    sys(0).gravity = sys(1).gravity = 0.5f;
    Sequence q(seed);
    Model model;
    int undos = 0, redos = 0, edits = 0;
    CaptureStdout();
    for (int step = 0; step < 500; ++step) {
      const Positions was = positions();
      int r = q.below(20);
      if (r < 5) {
        bool did = history().undo(edit::editorScene());
        ASSERT_EQ(did, !model.undone.empty()) << "step " << step;
        if (did) {
          model.redone.push_back(model.current);
          model.current = model.undone.back();
          model.undone.pop_back();
          ++undos;
        }
        ASSERT_EQ(structure(), model.current) << "step " << step << " undo";
        expectKept(was, positions());
      } else if (r < 9) {
        bool did = history().redo(edit::editorScene());
        ASSERT_EQ(did, !model.redone.empty()) << "step " << step;
        if (did) {
          model.undone.push_back(model.current);
          model.current = model.redone.back();
          model.redone.pop_back();
          ++redos;
        }
        ASSERT_EQ(structure(), model.current) << "step " << step << " redo";
        expectKept(was, positions());
      } else if (r < 11) {
        panel().createMode = 0;
        frames(1 + q.below(5));
        ASSERT_EQ(structure(), model.current) << "motion is no edit";
      } else {
        const bool held = input().leftHeld;
        randomEdit(q);
        if (input().leftHeld && !held) {
          // A stroke still held: what it laid so far is one edit, then the key.
          Structure drawn = structure();
          bool redoing = q.chance(0.3);
          if (redoing && model.redone.empty()) redoing = false;
          if (drawn != model.current) {
            model.undone.push_back(model.current);
            model.redone.clear();
            model.current = drawn;
            ++edits;
            redoing = false;  // the stroke ended the redo
          }
          if (redoing) {
            ASSERT_TRUE(history().redo(edit::editorScene()));
            model.undone.push_back(model.current);
            model.current = model.redone.back();
            model.redone.pop_back();
          } else {
            bool did = history().undo(edit::editorScene());
            ASSERT_EQ(did, !model.undone.empty());
            if (did) {
              model.redone.push_back(model.current);
              model.current = model.undone.back();
              model.undone.pop_back();
            }
          }
          ASSERT_EQ(structure(), model.current) << "step " << step << " key in a stroke";
          for (int i = 0; i < 7; ++i) motion(200 + 9 * i, 300 - 3 * i);
          release(300, 300);
          panel().freeformMode = 0;
        }
        Structure now = structure();
        if (now != model.current) {
          model.undone.push_back(model.current);
          model.redone.clear();
          model.current = now;
          ++edits;
        }
      }
      ASSERT_EQ(history().undoCount(), model.undone.size()) << "step " << step;
      ASSERT_EQ(history().redoCount(), model.redone.size()) << "step " << step;
      expectIntegrity(step % 10 == 0);  // writing the level file is the slow part
      if (HasFatalFailure()) break;
    }
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("Rejected"), std::string::npos) << "an index that names no particle reached a system";
    EXPECT_EQ(out.find("Cannot undo"), std::string::npos);
    EXPECT_EQ(out.find("Cannot redo"), std::string::npos);
    // The sequences do what they are meant to.
    EXPECT_GT(edits, 100);
    EXPECT_GT(undos, 40);
    EXPECT_GT(redos, 10);
    if (HasFatalFailure()) return;
    printf("seed %u: %d edits, %d undos, %d redos\n", seed, edits, undos, redos);
  }
}
