// Undo and redo of every kind of edit, the chain tails they move, the console
// lines, the keys, the bound on the history's memory.
#include <functional>
#include <string>
#include <vector>

#include "history_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Structure leaves out positions and motion; the saved text adds the values the level file holds
// for system 0. The counts repeat sizes already in the structure, so that a failure names the
// count that differs.
struct Snapshot {
  Structure st;
  std::string level;
  int counts[7];  // particles, springs, segments of both systems; elements
};

// Taking a snapshot presses 's', so it overwrites level.txt in the working directory. A test that
// needs its own level.txt has to write it after the last snapshot.
Snapshot snap(HistoryTest& t) {
  Snapshot s;
  s.st = HistoryTest::structure();
  s.level = t.savedLevel();
  for (int i = 0; i < 2; ++i) {
    s.counts[3 * i] = HistoryTest::sys(i).particleCount();
    s.counts[3 * i + 1] = HistoryTest::sys(i).springCount();
    s.counts[3 * i + 2] = (int)HistoryTest::sys(i).collisionSegments.size();
  }
  // Slots 0 to 2 belong to system 0 and 3 to 5 to system 1, which leaves 6 for the elements.
  s.counts[6] = (int)HistoryTest::field().elements.size();
  return s;
}

// The comparison is exact, metaball sizes included: an undo has to put back the stored float, not
// compute it again by the reverse step.
void expectSame(const Snapshot& a, const Snapshot& b, const char* when) {
  SCOPED_TRACE(when);
  EXPECT_EQ(a.st, b.st);
  EXPECT_EQ(a.level, b.level);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a.counts[i], b.counts[i]) << "count " << i;
}

}  // namespace

// Runs each gesture through undo, redo, undo, redo and compares whole snapshots taken before and
// after it. A new kind of edit needs one more row: its setup, the gesture, the exact console line
// and the seven count changes.
TEST_F(HistoryTest, EveryGestureUndoesAndRedoesOnBothSystemsAndTheField) {
  struct Case {
    const char* name;
    std::function<void()> setup;    // the scene before the edit
    std::function<void()> gesture;  // the edit
    const char* undoLine;           // what Ctrl+Z prints
    int added[7];                   // the edit's effect on the counts
  };
  // Returns a function that opens a chain with two clicks; it runs when the case's setup is
  // called, not while the table is built. Being static, chainOf can be named inside the
  // captureless lambdas below.
  static auto chainOf = [](int primitive) {
    return [primitive] {
      clickAs(primitive, 100, 100);
      clickAs(primitive, 200, 120);
    };
  };
  // The stroke rows expect one point for every 6 motions: 13 pixels are a press and 12 motions, so
  // 2 particles, and 19 pixels give 3. Parts with a count of zero are left out of the printed
  // line.
  const Case cases[] = {
      {"particle click",
       [] { clickAs(0, 300, 300); },
       [] { clickAs(0, 100, 100); },
       "Undo: particle (1 particle)\n",
       {1, 0, 0, 0, 0, 0, 0}},
      {"first click of a chain",
       [] {},
       [] { clickAs(1, 100, 100); },
       "Undo: particle (1 particle)\n",
       {1, 0, 0, 0, 0, 0, 0}},
      {"chain link to a new particle",
       chainOf(1),
       [] { clickAs(1, 300, 200); },
       "Undo: chain link (1 particle, 1 spring)\n",
       {1, 1, 0, 0, 0, 0, 0}},
      {"chain link to an existing particle",
       [] {
         // This particle comes first and gets index 0, away from the chain, so the gesture's click
         // lands on it and adds a spring but no particle.
         clickAs(0, 500, 500);
         chainOf(1)();
       },
       [] { clickAs(1, 500, 500); },
       "Undo: chain link (1 spring)\n",
       {0, 1, 0, 0, 0, 0, 0}},
      {"collision chain link",
       chainOf(2),
       [] { clickAs(2, 300, 200); },
       "Undo: collision chain link (1 particle, 1 spring, 1 collision segment)\n",
       {1, 1, 1, 0, 0, 0, 0}},
      {"metaball click",
       [] { clickAs(3, 400, 400); },
       [] { clickAs(3, 400, 400); },
       "Undo: metaball (1 metaball)\n",
       {0, 0, 0, 1, 0, 0, 1}},
      {"metaball chain link",
       chainOf(4),
       [] { clickAs(4, 300, 200); },
       "Undo: metaball chain link (1 metaball, 1 spring)\n",
       {0, 0, 0, 1, 1, 0, 1}},
      {"single particle stroke",
       [] { clickAs(0, 700, 700); },
       [] { stroke(1, line(100, 400, 10, 0, 13)); },
       "Undo: freeform stroke (2 particles)\n",
       {2, 0, 0, 0, 0, 0, 0}},
      {"single chain stroke",
       [] { clickAs(0, 700, 700); },
       [] { stroke(2, line(100, 400, 10, 0, 19)); },
       "Undo: freeform stroke (3 particles, 2 springs)\n",
       {3, 2, 0, 0, 0, 0, 0}},
      {"box chain stroke",
       [] { clickAs(0, 700, 700); },
       [] { stroke(3, line(100, 400, 10, 0, 19)); },
       "Undo: freeform stroke (6 particles, 11 springs)\n",
       {6, 11, 0, 0, 0, 0, 0}},
      {"metaball chain stroke",
       [] { clickAs(3, 700, 700); },
       [] { stroke(4, line(100, 400, 10, 0, 19)); },
       "Undo: freeform stroke (3 metaballs, 2 springs)\n",
       {0, 0, 0, 3, 2, 0, 3}},
      {"click and drag in one press",
       [] {},
       [] {
         // With create on, the press itself places a particle of primitive type 0, and the 6
         // motions after it lay one more. Both must land in one record, under the stroke's name.
         panel().primitiveType = 0;
         stroke(1, line(100, 400, 10, 0, 7), true);
       },
       "Undo: freeform stroke (2 particles)\n",
       {2, 0, 0, 0, 0, 0, 0}},
      {"fixed toggle by a right click",
       [] {
         // The particle at (200, 100) is the second one, hence index 1 in the undo line. The
         // toggle changes no count, so only the fixed flags in the structure show it.
         clickAs(1, 100, 100);
         clickAs(1, 200, 100);
       },
       [] { click(200, 100, 2); },
       "Undo: fixed toggle (particle 1)\n",
       {0, 0, 0, 0, 0, 0, 0}},
      {"FLUSH! of both systems and the field",
       [] {
         // The right click on empty space closes the first chain before the metaball chain starts.
         // Each system then holds one spring; the undo line adds them up to 2, while the counts
         // list -1 for each.
         chainOf(2)();
         click(700, 700, 2);
         chainOf(4)();
       },
       [] { flush(); },
       "Undo: FLUSH! (2 particles, 2 metaballs, 2 springs, 1 collision segment)\n",
       {-2, -1, -1, -2, -1, 0, -2}},
      {"level appended with o",
       [] { clickAs(0, 300, 300); },
       [] {
         // Index 2 selects level2.txt, the chain of 3 particles and 2 springs written by SetUp. It
         // is appended, so the particle from the setup stays and the count rises by 3.
         input().levelIndex = 2;
         key('o');
       },
       "Undo: level level2.txt (3 particles, 2 springs)\n",
       {3, 2, 0, 0, 0, 0, 0}},
      {"metaball size up with q",
       [] { clickAs(3, 400, 400); },
       [] { key('q'); },
       "Undo: metaball size (0.010000 to 0.011000)\n",
       {0, 0, 0, 0, 0, 0, 0}},
      {"metaball size down with e",
       [] { clickAs(3, 400, 400); },
       [] { key('e'); },
       "Undo: metaball size (0.010000 to 0.009000)\n",
       {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    c.setup();
    // Strokes, right clicks and keys set no primitive type of their own, so the one left by the
    // setup is cleared here.
    panel().primitiveType = 0;
    const Snapshot before = snap(*this);
    // The setup has usually made edits of its own, so the depth is compared with this value and
    // not with 1.
    const size_t depth = history().undoCount();
    c.gesture();
    const Snapshot after = snap(*this);
    ASSERT_EQ(history().undoCount(), depth + 1) << "the gesture is one edit";
    // For the toggle and the size keys all count changes are 0; this line is what proves that the
    // gesture did something.
    ASSERT_NE(before.st, after.st);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(after.counts[i] - before.counts[i], c.added[i]) << "count " << i;

    // The capture encloses the key alone, because the text is compared whole and snap() also runs
    // a key handler.
    CaptureStdout();
    undo();
    std::string undoOut = GetCapturedStdout();
    EXPECT_EQ(undoOut, c.undoLine);
    expectSame(snap(*this), before, "after undo");
    expectIntegrity();

    CaptureStdout();
    redo();
    std::string redoOut = GetCapturedStdout();
    // Dropping the first four characters turns "Undo: particle (1 particle)" into ": particle (1
    // particle)", so both directions must describe the edit in the same words.
    EXPECT_EQ(redoOut, "Redo" + std::string(c.undoLine).substr(4));
    expectSame(snap(*this), after, "after redo");
    expectIntegrity();

    // Again both ways: a record survives its own round trip.
    undo();
    expectSame(snap(*this), before, "after the second undo");
    redo();
    expectSame(snap(*this), after, "after the second redo");
  }
}

// A gesture that leaves the structure alone must not leave a record, or Ctrl+Z would seem to do
// nothing. Moving a particle, by hand or by simulation, counts as no edit.
TEST_F(HistoryTest, WhatIsNoEditLeavesNothingToUndo) {
  struct Case {
    const char* name;
    bool onAParticle;  // a particle at pixel (300, 300) before the gesture
    std::function<void()> gesture;
  };
  const Case cases[] = {
      {"press with create mode off selects", true,
       [] {
         panel().createMode = 0;
         click(300, 300);
       }},
      {"click refused on top of a particle", true, [] { clickAs(0, 300, 300); }},
      {"first chain click on an existing particle", true, [] { clickAs(1, 300, 300); }},
      {"right click on empty space", true, [] { click(50, 50, 2); }},
      {"drag of a particle", true,
       [] {
         panel().createMode = 0;
         press(300, 300);
         motion(320, 320);
         release(320, 320);
       }},
      {"missing level file", true,
       [] {
         // The integrity check of the case before saved a level.txt, and reset() does not clean
         // the directory, so the file has to be removed here.
         remove("level.txt");
         input().levelIndex = 0;
         key('o');
       }},
      {"FLUSH! of an empty scene", false, [] { flush(); }},
      {"size keys without a metaball", true,
       [] {
         key('q');
         key('e');
       }},
      {"simulation frames", true,
       [] {
         panel().createMode = 0;
         frames(20);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (c.onAParticle) clickAs(0, 300, 300);
    // Forgets the click that placed the particle; otherwise undo would find that record and remove
    // the particle.
    history().clear();
    c.gesture();
    CaptureStdout();
    undo();
    EXPECT_EQ(GetCapturedStdout(), "Nothing to undo\n");
    CaptureStdout();
    redo();
    EXPECT_EQ(GetCapturedStdout(), "Nothing to redo\n");
    EXPECT_EQ(sys(0).particleCount(), c.onAParticle ? 1 : 0);
    expectIntegrity();
  }
}

// Ctrl with a letter arrives as a control character: 'Z' is 90, and 90 - 64 = 26; Ctrl+Y is 25 and
// Ctrl+X 24. The modifier bits are 1 for Shift, 2 for Ctrl and 4 for Alt, so 26 with 3 is
// Ctrl+Shift+Z, a redo.
TEST_F(HistoryTest, KeysForUndoAndRedo) {
  using edit::HistoryCommand;
  struct Case {
    unsigned char key;
    int modifiers;
    HistoryCommand command;
  } cases[] = {
      {26, 2, HistoryCommand::Undo},  {26, 3, HistoryCommand::Redo},  {25, 2, HistoryCommand::Redo},
      {25, 3, HistoryCommand::Redo},  {26, 6, HistoryCommand::Undo},  {'z', 0, HistoryCommand::None},
      {'y', 0, HistoryCommand::None}, {'Z', 1, HistoryCommand::None}, {24, 2, HistoryCommand::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edit::historyCommandForKey(c.key, c.modifiers), c.command) << (int)c.key << " mods " << c.modifiers;

  // The letters keep their own meaning and touch no history.
  clickAs(0, 300, 300);
  key('z');
  EXPECT_TRUE(field().useArcBall);
  key('y');
  key('Z');
  EXPECT_EQ(history().undoCount(), 1u);
  EXPECT_EQ(sys(0).particleCount(), 1);
}

TEST_F(HistoryTest, UndoLeavesTheRestWhereTheSimulationMovedIt) {
  panel().gravity = 1.0f;
  sys(0).gravity = 1.0f;
  sys(1).gravity = 1.0f;
  clickAs(1, 300, 100);
  clickAs(1, 400, 100);
  clickAs(3, 500, 200);
  clickAs(1, 500, 100);  // the edit to undo: one particle and one spring
  panel().createMode = 0;
  frames(30);
  // These are copies, since undo and redo change the vectors themselves. Entry 2 keeps the state
  // of the last particle at the moment it is undone.
  const std::vector<Particle> moved0 = sys(0).particles, moved1 = sys(1).particles;
  ASSERT_NE(moved0[0].y, wy(100)) << "the chain fell";

  undo();
  ASSERT_EQ(sys(0).particleCount(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sys(0).particles[i].x, moved0[i].x);
    EXPECT_EQ(sys(0).particles[i].y, moved0[i].y);
    EXPECT_EQ(sys(0).particles[i].vy, moved0[i].vy);
  }
  EXPECT_EQ(sys(1).particles[0].y, moved1[0].y);

  // Redo brings the particle back as it was when it was undone, then all move on.
  frames(10);
  // The two particles left have moved 10 frames further while the third was out. After the redo
  // they must match this copy, and the third must match moved0.
  const std::vector<Particle> later = sys(0).particles;
  redo();
  ASSERT_EQ(sys(0).particleCount(), 3);
  EXPECT_EQ(sys(0).particles[2].y, moved0[2].y);
  EXPECT_EQ(sys(0).particles[2].vy, moved0[2].vy);
  EXPECT_EQ(sys(0).particles[0].y, later[0].y);
  EXPECT_EQ(sys(0).springs.back().first, 1);
  EXPECT_EQ(sys(0).springs.back().second, 2);
  // The returned particle is 10 frames behind its neighbour, so its spring may start out
  // stretched; the scene must still stay finite.
  frames(10);
  for (const Particle& p : sys(0).particles) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));

  // FLUSH! and its undo bring the whole scene back as it had moved.
  const std::vector<Particle> beforeFlush = sys(0).particles;
  flush();
  undo();
  ASSERT_EQ(sys(0).particleCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sys(0).particles[i].y, beforeFlush[i].y);
  EXPECT_EQ(field().elements.size(), 1u);
}

TEST_F(HistoryTest, ChainTailsFollowUndoAndRedo) {
  clickAs(1, 100, 100);
  clickAs(1, 200, 100);
  clickAs(1, 300, 100);
  ASSERT_EQ(input().chainTail, 2);
  undo();  // the last link: the chain goes on from the particle before
  EXPECT_EQ(input().chainActive, 1);
  EXPECT_EQ(input().chainTail, 1);
  EXPECT_FLOAT_EQ(input().lastClickX, wx(200));
  // The new particle takes the freed index 2 and is linked from 1, which shows that the restored
  // tail is really used.
  clickAs(1, 250, 300);
  ASSERT_EQ(sys(0).particleCount(), 3);
  EXPECT_EQ(sys(0).springs.back().first, 1);
  EXPECT_EQ(sys(0).springs.back().second, 2);

  // A chain closed by a right click stays closed when a link is undone.
  click(700, 700, 2);
  undo();
  EXPECT_EQ(input().chainActive, 0);
  EXPECT_EQ(input().chainTail, 1);
  // Undoing the first click of a chain closes it.
  undo();
  undo();
  EXPECT_EQ(sys(0).particleCount(), 0);
  EXPECT_EQ(input().chainActive, 0);
  EXPECT_EQ(input().chainTail, -1);
  EXPECT_EQ(input().lastParticle, -1);
  // Redoing the first click opens the chain again with tail 0, although a right click had closed
  // it later on: the state that belongs to that click comes back.
  redo();
  EXPECT_EQ(input().chainActive, 1);
  EXPECT_EQ(input().chainTail, 0);

  // FLUSH! resets the tails; its undo gives them back, its redo takes them again.
  history().clear();
  clickAs(4, 100, 500);
  clickAs(4, 200, 500);
  flush();
  EXPECT_EQ(input().metaballChainTail, -1);
  undo();
  EXPECT_EQ(input().metaballChainTail, 1);
  EXPECT_EQ(input().lastMetaball, 1);
  redo();
  EXPECT_EQ(sys(1).particleCount(), 0);
  EXPECT_EQ(input().metaballChainTail, -1);
  EXPECT_EQ(input().chainActive, 0) << "no chain stays open without a tail";
  undo();
  clickAs(4, 300, 500);
  EXPECT_EQ(sys(1).springs.back().first, 1);
  EXPECT_EQ(sys(1).springs.back().second, 2);
  expectIntegrity();
}

TEST_F(HistoryTest, UndoInTheMiddleOfAStrokeEndsIt) {
  // Takes index 0, far from the stroke, so that a wrong link to an older particle would show in
  // the spring indices.
  clickAs(0, 700, 700);
  panel().createMode = 0;
  // At this fineness a point is laid every 3 motions: 9 motions give 3 points, and the 6 after the
  // undo give 2.
  panel().springFineness = 2;
  panel().freeformMode = 2;
  press(100, 400);
  for (int i = 1; i <= 9; ++i) motion(100 + 10 * i, 400);  // three points, two springs
  ASSERT_EQ(sys(0).particleCount(), 4);
  undo();  // the stroke so far
  EXPECT_EQ(sys(0).particleCount(), 1);
  EXPECT_EQ(sys(0).springCount(), 0);
  for (int i = 10; i <= 15; ++i) motion(100 + 10 * i, 400);  // two points of a new stroke
  release(250, 400);
  ASSERT_EQ(sys(0).particleCount(), 3);
  ASSERT_EQ(sys(0).springCount(), 1);
  EXPECT_EQ(sys(0).springs[0].first, 1) << "the new stroke does not link to the particle before it";
  undo();
  EXPECT_EQ(sys(0).particleCount(), 1);
  CaptureStdout();
  // The counts tell the two strokes apart: the undone one had 3 particles and 2 springs, this one
  // has 2 and 1.
  redo();
  EXPECT_EQ(GetCapturedStdout(), "Redo: freeform stroke (2 particles, 1 spring)\n");
  CaptureStdout();
  redo();
  EXPECT_EQ(GetCapturedStdout(), "Nothing to redo\n") << "the new stroke ended the undone one's redo";
  expectIntegrity();
}

TEST_F(HistoryTest, NewEditClearsRedoAndManyEditsAreKept) {
  // A grid of 15 by 10 clicks, 50 pixels apart, so that none is refused for landing on an earlier
  // particle.
  for (int i = 0; i < 150; ++i) clickAs(0, 20 + (i % 15) * 50, 20 + (i / 15) * 50);
  ASSERT_EQ(sys(0).particleCount(), 150);
  EXPECT_EQ(history().undoCount(), 150u);
  for (int i = 0; i < 3; ++i) undo();
  EXPECT_EQ(history().redoCount(), 3u);
  clickAs(3, 400, 400);
  EXPECT_EQ(history().redoCount(), 0u);
  CaptureStdout();
  redo();
  EXPECT_EQ(GetCapturedStdout(), "Nothing to redo\n");
  int undone = 0;
  while (history().undoCount() > 0) {
    undo();
    ++undone;
    if (undone % 37 == 0) expectIntegrity();
  }
  // 150 clicks less 3 undone plus the metaball make 148. As 148 is 4 times 37, the last integrity
  // check runs on the empty scene.
  EXPECT_EQ(undone, 148);
  EXPECT_EQ(sys(0).particleCount(), 0);
  EXPECT_EQ(sys(1).particleCount(), 0);
  CaptureStdout();
  undo();
  EXPECT_EQ(GetCapturedStdout(), "Nothing to undo\n");
  EXPECT_EQ(history().redoCount(), 148u);
  for (int i = 0; i < 148; ++i) redo();
  EXPECT_EQ(sys(0).particleCount(), 147);
  EXPECT_EQ(sys(1).particleCount(), 1);
  expectIntegrity();
}

TEST_F(HistoryTest, MemoryBoundDropsTheOldestAndKeepsALargeFlushWhole) {
  // Budget of a few small edits: the oldest go first.
  const size_t small = sizeof(edit::EditRecord) + 64;
  // The 64 bytes allow for what a record holds outside itself. It is an estimate, so the test
  // accepts any count from 4 to 19 and relies on the byte bound.
  history().byteBudget = 5 * small;
  for (int i = 0; i < 20; ++i) clickAs(0, 20 + i * 30, 100);
  EXPECT_LE(history().bytes, history().byteBudget);
  EXPECT_GE(history().undoCount(), 4u);
  EXPECT_LT(history().undoCount(), 20u);
  // Read before the loop, because each undo shrinks the count. With 5 records kept, 15 particles
  // would remain: losing a record does not touch the scene.
  const size_t kept = history().undoCount();
  for (size_t i = 0; i < kept; ++i) undo();
  EXPECT_EQ(sys(0).particleCount(), 20 - (int)kept) << "only the newest edits were undone";
  CaptureStdout();
  undo();
  EXPECT_EQ(GetCapturedStdout(), "Nothing to undo\n");

  // A FLUSH! far over the budget is still one edit, undone in one step.
  flush();
  history().clear();
  input().levelIndex = 0;
  // The header gives the number of particles and of springs; 5000 particles on one spot form a
  // single chain. The budget is still the small one set above.
  std::string big = "5000 4999\n";
  for (int i = 0; i < 5000; ++i) big += "0.100000 0.200000 0 1 0.001000 0.010000\n";
  for (int i = 0; i < 4999; ++i) big += std::to_string(i) + " " + std::to_string(i + 1) + " 6.0 0.12 0.0\n";
  writeFile("level.txt", big);
  CaptureStdout();
  key('o');
  GetCapturedStdout();
  const Snapshot full = snap(*this);
  writeFile("level.txt", big);
  flush();
  // The newest record stays even when it alone exceeds the budget; the older load goes, which
  // leaves a count of 1.
  EXPECT_EQ(history().undoCount(), 1u) << "the FLUSH! alone over the budget pushed out the load";
  EXPECT_GT(history().bytes, history().byteBudget);
  CaptureStdout();
  undo();
  EXPECT_EQ(GetCapturedStdout(), "Undo: FLUSH! (5000 particles, 4999 springs)\n");
  expectSame(snap(*this), full, "after the FLUSH! was undone");
  redo();
  EXPECT_EQ(sys(0).particleCount(), 0);
  // The next small edit drops the large one.
  clickAs(0, 400, 400);
  // The redo had put the FLUSH! back on the undo stack, so a count of 1 means that the click
  // replaced it, and the bytes fit the budget again.
  EXPECT_EQ(history().undoCount(), 1u);
  EXPECT_LE(history().bytes, history().byteBudget);
}
