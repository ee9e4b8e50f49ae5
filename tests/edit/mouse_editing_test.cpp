// Window-to-world mapping, button dispatch, creation by clicking and freeform strokes.
#include <climits>
#include <string>
#include <vector>

#include "edit_fixture.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Expected values follow x -> (2x / w - 1) * aspect and y -> 1 - 2(y + 1) / h, where rows count
// downwards but world y points up. For an 800x800 window, pixel (400, 400) gives x = 0 and y = 1 -
// 802 / 800 = -0.0025. The bottom row maps to exactly -1, while the top row stops one pixel step
// short of +1, and likewise the rightmost column.
TEST_F(EditTest, MapsWindowPixelsToWorld) {
  struct Case {
    int w, h, x, y;
    float mx, my;
  } cases[] = {
      {800, 800, 0, 799, -1.0f, -1.0f},
      {800, 800, 400, 400, 0.0f, -0.0025f},
      {800, 800, 0, 0, -1.0f, 1.0f - 2.0f / 800.0f},
      {800, 800, 799, 799, 1.0f - 2.0f / 800.0f, -1.0f},
      // Aspect 2 widens x to [-2, 2).
      {1000, 500, 0, 250, -2.0f, -0.004f},
      {1000, 500, 999, 0, (1.0f - 2.0f / 1000.0f) * 2.0f, 1.0f - 2.0f / 500.0f},
      {1, 1, 0, 0, -1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.x << "," << c.y);
    // The size has to be set before the hover, because the mapping depends on the window's width,
    // height and aspect at the time of the event.
    resize(c.w, c.h);
    hover(c.x, c.y);
    EXPECT_NEAR(input().mouseX, c.mx, 1e-6f);
    EXPECT_NEAR(input().mouseY, c.my, 1e-6f);
  }
}

// The extreme pairs matter because flipping a row in int arithmetic, as in h - 1 - INT_MIN, would
// overflow. The results need not be meaningful positions, just finite, so that later distance and
// direction calculations don't start from NaN or infinity.
TEST_F(EditTest, MappingStaysFiniteFarOutsideAndBeforeFirstReshape) {
  // Pixel positions a held button reports far outside the window.
  const int far[][2] = {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {-100000, 100000}};
  for (const auto& p : far) {
    hover(p[0], p[1]);
    EXPECT_TRUE(std::isfinite(input().mouseX) && std::isfinite(input().mouseY));
  }
  // A Camera that has seen no reshape yet maps as the start-up window.
  Camera::instance() = Camera();
  // The expected values equal those of pixel (400, 400) in an 800x800 window, so the start-up
  // mapping must act as if that size had been reported.
  hover(400, 400);
  EXPECT_NEAR(input().mouseX, 0.0f, 1e-6f);
  EXPECT_NEAR(input().mouseY, -0.0025f, 1e-6f);
}

TEST_F(EditTest, FirstLeftReleaseDismissesTitleAndEndsTheHold) {
  struct Case {
    int createMode;
    const char* what;
  } cases[] = {{1, "create mode on: the press builds, the release only ends the hold"},
               {0, "create mode off: the press selects, the release lets go"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calling SetUp by hand gives each table row a fresh state within a single test. Without it,
    // particles and input flags from the first row would carry into the second.
    SetUp();
    addParticleFromPanel(sys(0), wx(100), wy(100), 0, 1);
    input().titleShown = 1;
    // Starts from the opposite of the value expected after the release, so the check further down
    // proves that the release itself set the flag.
    input().strokeStart = false;
    panel().createMode = c.createMode;
    panel().primitiveType = 0;
    press(300, 300);  // handled normally while the title shows
    EXPECT_EQ(sys(0).particleCount(), c.createMode ? 2 : 1);
    // This spot already holds the particle added above. In create mode the press therefore builds
    // nothing and the count stays at 2; otherwise it picks that particle.
    press(100, 100);
    EXPECT_EQ(sys(0).particles[0].selected, c.createMode ? 0 : 1);
    // Taken after both presses, so that the comparison below isolates what the release does.
    int count = sys(0).particleCount();
    release(100, 100);
    EXPECT_EQ(input().titleShown, 0);
    EXPECT_EQ(sys(0).particleCount(), count) << "the dismissing release creates nothing";
    EXPECT_FALSE(input().leftHeld);
    EXPECT_TRUE(input().strokeStart);
    EXPECT_EQ(sys(0).particles[0].selected, 0);
    // The next release acts as every release does.
    press(500, 500);
    release(500, 500);
    EXPECT_FALSE(input().leftHeld);
    EXPECT_EQ(input().titleShown, 0);
  }
}

// Runs 4 freeform modes x 2 create settings x 2 buttons, 16 combinations, each from a fresh state.
// A non-left drag must neither add anything nor leave a particle selected, and must not block a
// later left stroke.
TEST_F(EditTest, OnlyTheLeftButtonLaysOrPulls) {
  // From start-up: a left click dismisses the title, then a middle or right
  // drag in every freeform mode, with create mode on or off.
  const int buttons[] = {1, 2};
  for (int freeform = 1; freeform <= 4; ++freeform) {
    for (int createMode = 0; createMode <= 1; ++createMode) {
      for (int button : buttons) {
        SCOPED_TRACE(testing::Message() << "freeform " << freeform << ", createMode " << createMode << ", button "
                                        << button);
        SetUp();
        input().titleShown = 1;
        panel().freeformMode = freeform;
        panel().springFineness = 2;
        // Create mode stays off until the title click is done; with it on, that click would act as
        // a creation press instead of a selection.
        panel().createMode = 0;
        // One particle in each system at the same spot, so a wrongly handled press has something
        // to grab in either of them.
        addParticleFromPanel(sys(0), wx(400), wy(400), 0, 1);
        addParticleFromPanel(sys(1), wx(400), wy(400), 0, 1);
        click(400, 400);  // on the particles: the press selects them
        ASSERT_EQ(input().titleShown, 0);
        panel().createMode = createMode;
        // These baselines come after the setup click, so whatever it changed is not blamed on the
        // drag that follows.
        const int p0 = sys(0).particleCount(), s0 = sys(0).springCount();
        const int p1 = sys(1).particleCount(), s1 = sys(1).springCount();
        const size_t elements = field().elements.size();
        press(400, 400, button);
        // Thirty events at fineness 2 would lay ten times if the button counted as a left hold,
        // since a point is due on every third event. Each step also moves the pointer, so box
        // rungs would have a direction too. The last event lands on (610, 250), where the release
        // happens.
        for (int e = 1; e <= 30; ++e) motion(400 + 7 * e, 400 - 5 * e);
        EXPECT_EQ(sys(0).particleCount(), p0);
        EXPECT_EQ(sys(0).springCount(), s0);
        EXPECT_EQ(sys(1).particleCount(), p1);
        EXPECT_EQ(sys(1).springCount(), s1);
        EXPECT_EQ(field().elements.size(), elements);
        for (int s = 0; s < 2; ++s)
          for (const Particle& q : sys(s).particles) EXPECT_EQ(q.selected, 0) << "system " << s;
        release(610, 250, button);
        // A left stroke afterwards still lays points.
        panel().createMode = 0;
        press(100, 700);
        // Nine events are enough to lay points whatever count the earlier drag might have left,
        // because a point needs at most three.
        for (int e = 1; e <= 9; ++e) motion(100 + 10 * e, 700 - 10 * e);
        release(190, 610);
        // Mode 4 lays its points in system 1 and the other three modes in system 0, so each is
        // compared with its own baseline.
        EXPECT_GT(sys(freeform == 4 ? 1 : 0).particleCount(), freeform == 4 ? p1 : p0);
      }
    }
  }
}

TEST_F(EditTest, EveryButtonEventMapsAndSetsPreviousPosition) {
  // Wheel buttons (3, 4) and right release do nothing beyond the mapping.
  const int events[][2] = {{2, 1}, {3, 0}, {3, 1}, {4, 0}, {0, 0}, {1, 0}};
  int x = 10;
  for (const auto& e : events) {
    input().onMouseButton(e[0], e[1], x, 20);
    EXPECT_FLOAT_EQ(input().mouseX, wx(x));
    EXPECT_FLOAT_EQ(input().prevMouseX, wx(x));
    EXPECT_FLOAT_EQ(input().prevMouseY, wy(20));
    // Moving x on each round keeps a position left over from the previous event from passing the
    // check.
    x += 50;
  }
  EXPECT_EQ(sys(0).particleCount(), 0);
}

// Counts after a series of left clicks in create mode, per primitive type.
TEST_F(EditTest, CreatesEachPrimitiveByClicking) {
  // The digits 0 and 1 at the end of the count names stand for the system. Metaball rows fill
  // system 1 and the field's elements, while plain and collision chains fill system 0.
  struct Case {
    const char* name;
    int primitive;
    std::vector<std::pair<int, int>> clicks;
    int particles0, springs0, segments0, particles1, springs1, elements, chainActive;
  } cases[] = {
      {"particles", 0, {{100, 100}, {300, 100}, {500, 500}}, 3, 0, 0, 0, 0, 0, 0},
      {"particle on particle", 0, {{100, 100}, {100, 100}, {101, 100}}, 1, 0, 0, 0, 0, 0, 0},
      {"particle chain", 1, {{100, 100}, {300, 100}, {300, 400}}, 3, 2, 0, 0, 0, 0, 1},
      {"collision chain", 2, {{100, 100}, {300, 100}, {300, 400}}, 3, 2, 2, 0, 0, 0, 1},
      {"metaballs stack", 3, {{200, 200}, {200, 200}}, 0, 0, 0, 2, 0, 2, 0},
      {"metaball chain", 4, {{100, 100}, {300, 100}, {300, 400}}, 0, 0, 0, 3, 2, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    panel().createMode = 1;
    panel().primitiveType = c.primitive;
    // Chains of three clicks yield two links. In the row "particle on particle", the third click
    // is one pixel off, 2 / 800 = 0.0025 in world units, so it still counts as a hit and the count
    // stays at 1.
    for (auto [x, y] : c.clicks) click(x, y);
    EXPECT_EQ(sys(0).particleCount(), c.particles0);
    EXPECT_EQ(sys(0).springCount(), c.springs0);
    EXPECT_EQ((int)sys(0).collisionSegments.size(), c.segments0);
    EXPECT_EQ(sys(1).particleCount(), c.particles1);
    EXPECT_EQ(sys(1).springCount(), c.springs1);
    EXPECT_EQ((int)field().elements.size(), c.elements);
    EXPECT_EQ(input().chainActive, c.chainActive);
    // New particles sit at the mapped click, flag 1, with the panel's mass and radius.
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < sys(s).particleCount(); ++i) {
        const Particle& p = sys(s).particles[i];
        // Particle i can be compared with click i because in these rows each click adds a particle
        // in order, or, in the row with overlapping clicks, just the first one does.
        EXPECT_FLOAT_EQ(p.x, wx(c.clicks[i].first));
        EXPECT_FLOAT_EQ(p.y, wy(c.clicks[i].second));
        EXPECT_EQ(p.flag, 1);
        EXPECT_FLOAT_EQ(p.mass, 0.01f);
        EXPECT_FLOAT_EQ(p.radius, 0.001f);
      }
    // Chains link consecutive clicks with their distance as rest length.
    for (int s = 0; s < 2; ++s)
      for (int i = 0; i < sys(s).springCount(); ++i) {
        const Spring& sp = sys(s).springs[i];
        EXPECT_EQ(sp.first, i);
        EXPECT_EQ(sp.second, i + 1);
        EXPECT_FLOAT_EQ(sp.stiffness, 6.0f);
        EXPECT_FLOAT_EQ(sp.damping, 0.12f);
        auto a = c.clicks[i], b = c.clicks[i + 1];
        EXPECT_NEAR(sp.restLength, dist(wx(a.first), wy(a.second), wx(b.first), wy(b.second)), 1e-6f);
      }
    for (size_t i = 0; i < sys(0).collisionSegments.size(); ++i) {
      EXPECT_EQ(sys(0).collisionSegments[i].first, (int)i);
      EXPECT_EQ(sys(0).collisionSegments[i].second, (int)i + 1);
    }
    // An element refers to its particle in system 1 by index, so elements and particles have to be
    // appended in step.
    for (size_t i = 0; i < field().elements.size(); ++i) EXPECT_EQ(field().elements[i].particleIndex, (int)i);
  }
}

// Compares whole output strings, so wording, number format and line breaks are all part of what is
// tested.
TEST_F(EditTest, ParticleAndMetaballMessages) {
  panel().createMode = 1;
  CaptureStdout();
  click(400, 400);
  click(400, 400);
  // Within the pick reach of about 0.0316 (radius 0.001) counts as on top.
  click(410, 400);
  std::string out = GetCapturedStdout();
  EXPECT_EQ(out, "Cannot create on top of existing particle\nCannot create on top of existing particle\n");
  EXPECT_EQ(sys(0).particleCount(), 1);

  panel().primitiveType = 3;
  CaptureStdout();
  // These clicks land on the particle made above, yet no refusal is printed: metaballs may overlap
  // both particles and each other. The number after each position goes up from 0 with each new
  // ball.
  click(400, 400);
  click(400, 400);
  out = GetCapturedStdout();
  EXPECT_EQ(out, "Ball At: 0.000000 -0.002500\n0\nBall At: 0.000000 -0.002500\n1\n");
}

TEST_F(EditTest, FixedSettingsReachClickedParticles) {
  panel().createMode = 1;
  panel().particleFixed = 1;
  panel().metaballFixed = 1;
  for (int type = 0; type <= 4; ++type) {
    panel().primitiveType = type;
    // Types sit 120 pixels apart, 0.3 in world units, far beyond the pick reach. No click
    // therefore hits an earlier particle, which would leave its type without a new one to check.
    click(100 + 120 * type, 300);
    click(100 + 120 * type, 500);
  }
  for (int s = 0; s < 2; ++s)
    for (const Particle& p : sys(s).particles) EXPECT_EQ(p.fixed, 1);
  for (const MetaballElement& e : field().elements) EXPECT_EQ(e.fixed, 1);
}

// Follows one chain through a loop back to its start, a close, and a reopening on an existing
// particle, checking tail and link order at each stage.
TEST_F(EditTest, ChainLinksToExistingParticlesAndRestartsAfterRightPress) {
  panel().createMode = 1;
  panel().primitiveType = 1;
  click(100, 400);
  click(300, 400);
  // A press on the first particle while the chain is open links to it.
  click(100, 400);
  EXPECT_EQ(sys(0).particleCount(), 2);
  // The second spring joins the same pair as the first but in reverse, 1 to 0 after 0 to 1. A link
  // back is not treated as a duplicate, and the tail moves to the particle that was hit.
  ASSERT_EQ(sys(0).springCount(), 2);
  EXPECT_EQ(sys(0).springs[1].first, 1);
  EXPECT_EQ(sys(0).springs[1].second, 0);
  EXPECT_NEAR(sys(0).springs[1].restLength, particleDist(sys(0), 0, 1), 1e-6f);
  EXPECT_EQ(input().chainTail, 0);

  click(600, 600, 2);  // right press on empty space closes the chain
  EXPECT_EQ(input().chainActive, 0);
  // A new chain opened on an existing particle starts there.
  click(300, 400);
  EXPECT_EQ(sys(0).particleCount(), 2);
  // Opening on an existing particle adds neither a particle nor a spring; it just makes that
  // particle the tail, from which the next click links.
  EXPECT_EQ(input().chainTail, 1);
  EXPECT_FLOAT_EQ(input().lastClickX, wx(300));
  click(300, 600);
  ASSERT_EQ(sys(0).springCount(), 3);
  EXPECT_EQ(sys(0).springs[2].first, 1);
  EXPECT_EQ(sys(0).springs[2].second, 2);
  EXPECT_EQ(input().lastParticle, 2);
  EXPECT_FLOAT_EQ(input().lastClickY, wy(600));
}

// One open flag serves types 1, 2 and 4, but system 0 and system 1 each need their own tail, since
// an index into one means nothing in the other.
TEST_F(EditTest, ChainModesShareTheOpenFlagButKeepTheirOwnTails) {
  panel().createMode = 1;
  panel().primitiveType = 1;
  click(100, 100);
  click(200, 100);
  // Switching to metaball chains with the chain open: no metaball tail yet,
  // so the press starts a metaball chain of its own.
  panel().primitiveType = 4;
  click(100, 500);
  EXPECT_EQ(sys(1).particleCount(), 1);
  EXPECT_EQ(sys(1).springCount(), 0);
  click(200, 500);
  EXPECT_EQ(sys(1).springCount(), 1);
  // Back in plain chains the chain continues from its own tail.
  panel().primitiveType = 2;
  click(300, 100);
  ASSERT_EQ(sys(0).springCount(), 2);
  EXPECT_EQ(sys(0).springs[1].first, 1);
  EXPECT_EQ(sys(0).springs[1].second, 2);
  // Two springs but a single segment: the first link was made as a plain chain, and the collision
  // segment is added just for the link clicked while type 2 was set.
  ASSERT_EQ(sys(0).collisionSegments.size(), 1u);
  EXPECT_EQ(sys(0).collisionSegments[0].first, 1);
  // Particle and Metaball presses leave the chain open.
  panel().primitiveType = 0;
  click(700, 700);
  panel().primitiveType = 3;
  click(700, 700);
  EXPECT_EQ(input().chainActive, 1);
  panel().primitiveType = 4;
  click(300, 500);
  ASSERT_EQ(sys(1).springCount(), 2);
  // The loose metaball clicked at (700, 700) became particle 2 of system 1. A link starting at 1
  // shows that it did not take over as the chain's tail.
  EXPECT_EQ(sys(1).springs[1].first, 1);
}

// With the chain open but its tail unusable, the next click must begin a new chain rather than
// link to a particle that doesn't exist. Both forms are covered: -1 for no tail, and 7, which is
// out of range for the emptied system and still is after one new particle.
TEST_F(EditTest, OpenChainWithNoTailStartsAfresh) {
  struct Case {
    const char* name;
    int primitive;
    int system;
    int tail;  // stale tail left by the situation
  } cases[] = {
      {"particle chain after flush", 1, 0, -1},       {"collision chain after flush", 2, 0, -1},
      {"metaball chain after flush", 4, 1, -1},       {"particle chain, tail past the end", 1, 0, 7},
      {"metaball chain, tail past the end", 4, 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    panel().createMode = 1;
    panel().primitiveType = c.primitive;
    click(100, 100);
    click(200, 100);
    // The flush has to come before the tail is overwritten below, so that the forced value is the
    // one the next click meets.
    panel().onControl(4);  // FLUSH! keeps the chain open
    EXPECT_EQ(input().chainActive, 1);
    (c.system == 0 ? input().chainTail : input().metaballChainTail) = c.tail;
    CaptureStdout();
    click(300, 300);
    click(400, 300);
    std::string out = GetCapturedStdout();
    // A link with a bad index must not even be attempted, so a refusal message in the output
    // counts as a failure although the counts below might still be right.
    EXPECT_EQ(out.find("Rejected"), std::string::npos) << out;
    ASSERT_EQ(sys(c.system).particleCount(), 2);
    ASSERT_EQ(sys(c.system).springCount(), 1);
    EXPECT_EQ(sys(c.system).springs[0].first, 0);
    EXPECT_EQ(sys(c.system).springs[0].second, 1);
    EXPECT_EQ(sys(0).collisionSegments.size(), c.primitive == 2 ? 1u : 0u);
  }
}

// Drags with the left button held: which motion events lay a point.
TEST_F(EditTest, FinenessCountsMotionEventsAcrossStrokes) {
  panel().freeformMode = 1;
  panel().springFineness = 2;
  press(100, 100);
  std::vector<int> laidAt;
  for (int e = 1; e <= 9; ++e) {
    int before = sys(0).particleCount();
    motion(100 + 10 * e, 100);
    if (sys(0).particleCount() > before) laidAt.push_back(e);
  }
  EXPECT_EQ(laidAt, (std::vector<int>{3, 6, 9}));
  release(190, 100);

  // A drag of four events leaves one counted; the next drag lays on its second.
  press(100, 300);
  for (int e = 1; e <= 4; ++e) motion(100 + 10 * e, 300);
  release(140, 300);
  // Event 3 laid a point and reset the count, event 4 raised it to 1. Neither the release nor the
  // next press clears it, so the next stroke reaches 3 on its second event.
  EXPECT_EQ(input().motionCount, 1);
  press(100, 500);
  motion(110, 500);
  int before = sys(0).particleCount();
  motion(120, 500);
  EXPECT_EQ(sys(0).particleCount(), before + 1);
  EXPECT_FLOAT_EQ(sys(0).particles.back().x, wx(120));

  // Motion without the left button held counts nothing.
  release(120, 500);
  input().leftHeld = false;
  for (int e = 0; e < 10; ++e) motion(10 * e, 10);
  EXPECT_EQ(sys(0).particleCount(), before + 1);
}

// Each stroke lays three points, at events 3, 6 and 9, joined by two springs. A new press must
// break the link, so no spring joins particles 2 and 3.
TEST_F(EditTest, SingleChainStrokesAreNotLinkedToEachOther) {
  panel().freeformMode = 2;
  panel().springFineness = 2;
  panel().particleFixed = 1;  // freeform particles are never fixed
  for (int stroke = 0; stroke < 2; ++stroke) {
    int y = 200 + 200 * stroke;
    press(100, y);
    for (int e = 1; e <= 9; ++e) motion(100 + 15 * e, y + 3 * e);
    release(235, y);
  }
  ASSERT_EQ(sys(0).particleCount(), 6);
  ASSERT_EQ(sys(0).springCount(), 4);
  const int pairs[][2] = {{0, 1}, {1, 2}, {3, 4}, {4, 5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sys(0).springs[i].first, pairs[i][0]);
    EXPECT_EQ(sys(0).springs[i].second, pairs[i][1]);
    EXPECT_NEAR(sys(0).springs[i].restLength, particleDist(sys(0), pairs[i][0], pairs[i][1]), 1e-6f);
  }
  for (const Particle& p : sys(0).particles) {
    EXPECT_EQ(p.fixed, 0);
    EXPECT_EQ(p.flag, 1);
  }
  EXPECT_EQ(input().lastParticle, 5);
}

TEST_F(EditTest, BoxChainLaysBracedRungs) {
  panel().freeformMode = 3;
  panel().springFineness = 2;
  panel().particleFixed = 1;
  // Repeats the stroke with 1 to 4 rungs. Each rung adds two particles; the first has one spring
  // and each later one adds five, so 4 rungs give 8 particles and 1 + 5 * 3 = 16 springs.
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(testing::Message() << k << " rungs");
    // Clears the particles but not the input state, so each new stroke must start its own first
    // rung in spite of the indices remembered from the last one.
    clearSystem(sys(0));
    press(100, 400);
    // Three events per rung leave the motion count at 0 after each stroke, so the next one starts
    // on the same beat.
    for (int e = 1; e <= 3 * k; ++e) motion(100 + 20 * e, 400);
    release(100 + 60 * k, 400);
    ASSERT_EQ(sys(0).particleCount(), 2 * k);
    ASSERT_EQ(sys(0).springCount(), 1 + 5 * (k - 1));
    for (const Particle& p : sys(0).particles) EXPECT_EQ(p.fixed, 0);
    for (const Spring& s : sys(0).springs) EXPECT_NEAR(s.restLength, particleDist(sys(0), s.first, s.second), 1e-6f);
    EXPECT_EQ(input().lastParticle, k == 1 ? 1 : 2 * k - 1);
  }
  // The stroke runs along +x, so the rungs stand across it (boxSize 0.1 each side).
  const std::vector<Particle>& p = sys(0).particles;
  EXPECT_NEAR(p[0].x, wx(140), 1e-6f);  // previous position, one side
  EXPECT_NEAR(p[0].y, wy(400) + 0.1f, 1e-6f);
  EXPECT_NEAR(p[1].x, wx(160), 1e-6f);  // current position, other side
  EXPECT_NEAR(p[1].y, wy(400) - 0.1f, 1e-6f);
  EXPECT_EQ(sys(0).springs[0].first, 1);
  EXPECT_EQ(sys(0).springs[0].second, 0);
  // The second rung is laid in the opposite order, lower side first. Particles 1 and 2 thus share
  // one side and 0 and 3 the other, which decides which springs below are sides and which are
  // diagonals.
  EXPECT_NEAR(p[2].y, wy(400) - 0.1f, 1e-6f);
  EXPECT_NEAR(p[3].y, wy(400) + 0.1f, 1e-6f);
  // Second rung: the rung itself, then both sides and both diagonals.
  const int pairs[][2] = {{3, 2}, {1, 2}, {0, 3}, {1, 3}, {0, 2}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sys(0).springs[1 + i].first, pairs[i][0]);
    EXPECT_EQ(sys(0).springs[1 + i].second, pairs[i][1]);
  }
}

// A rung stands across the direction of the last move, and a move of zero length has none;
// normalising it would divide by zero. The rung must stay due instead of being dropped or laid
// with NaN positions.
TEST_F(EditTest, BoxChainWaitsOutAStepWithNoDirection) {
  panel().freeformMode = 3;
  panel().springFineness = 2;
  press(100, 400);
  motion(120, 400);
  motion(140, 400);
  motion(140, 400);  // due, but the same position as before: no rung
  EXPECT_EQ(sys(0).particleCount(), 0);
  motion(160, 400);  // the next move lays it
  ASSERT_EQ(sys(0).particleCount(), 2);
  // The count drops to 0 once the delayed rung is laid, so waiting doesn't shift the spacing of
  // the next one.
  EXPECT_EQ(input().motionCount, 0);
  for (const Particle& p : sys(0).particles) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  // Likewise for a further rung.
  motion(180, 400);
  motion(200, 400);
  motion(200, 400);
  EXPECT_EQ(sys(0).particleCount(), 2);
  // The delayed rung follows a vertical move this time, so the direction is taken from the new
  // step and not from the earlier horizontal ones.
  motion(200, 420);
  EXPECT_EQ(sys(0).particleCount(), 4);
  for (const Particle& p : sys(0).particles) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

// A mode 4 stroke builds a particle, a spring to the one before and a field element for each
// point, all in system 1 and the field.
TEST_F(EditTest, MetaballChainStrokeBindsElements) {
  panel().freeformMode = 4;
  panel().springFineness = 2;
  panel().metaballFixed = 1;
  CaptureStdout();
  press(100, 100);
  for (int e = 1; e <= 9; ++e) motion(100 + 20 * e, 100);
  release(280, 100);
  std::string out = GetCapturedStdout();
  EXPECT_NE(out.find("Ball At: "), std::string::npos);
  ASSERT_EQ(sys(1).particleCount(), 3);
  EXPECT_EQ(sys(1).springCount(), 2);
  EXPECT_EQ(sys(0).particleCount(), 0);
  ASSERT_EQ(field().elements.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The panel's metaball setting reaches the element but not the particle beneath it, unlike
    // metaballs made by clicking, where both end up fixed.
    EXPECT_EQ(sys(1).particles[i].fixed, 0);
    EXPECT_EQ(field().elements[i].fixed, 1);
    EXPECT_EQ(field().elements[i].particleIndex, i);
    EXPECT_FLOAT_EQ(field().elements[i].x, sys(1).particles[i].x);
  }
  EXPECT_EQ(input().lastMetaball, 2);
}

TEST_F(EditTest, FreeformWorksOutsideCreateModeAndSelectsToo) {
  panel().createMode = 1;
  click(100, 100);  // one particle to grab
  panel().createMode = 0;
  panel().freeformMode = 1;
  panel().springFineness = 2;
  // Five pixels off is 0.0125 in world units, well within the pick reach, so the same press both
  // selects the particle and starts a stroke.
  press(105, 100);
  EXPECT_EQ(sys(0).particles[0].selected, 1);
  for (int e = 1; e <= 3; ++e) motion(105 + 50 * e, 300);
  EXPECT_EQ(sys(0).particleCount(), 2);
}

// A stroke remembers indices of the points it laid last, and a flush in mid-drag makes them stale.
// Later points must start afresh instead of linking to particles that are gone.
TEST_F(EditTest, StrokesSurviveAFlushMidway) {
  for (int mode = 2; mode <= 4; ++mode) {
    SCOPED_TRACE(testing::Message() << "freeform mode " << mode);
    SetUp();
    panel().freeformMode = mode;
    panel().springFineness = 2;
    CaptureStdout();
    press(100, 100);
    for (int e = 1; e <= 6; ++e) motion(100 + 20 * e, 100 + 5 * e);
    panel().onControl(4);
    // The first six events end with the count at 0, and these six are enough for two more points,
    // so a link after the flush is exercised as well.
    for (int e = 7; e <= 12; ++e) motion(100 + 20 * e, 100 + 5 * e);
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out.find("Rejected"), std::string::npos) << out;
    int s = mode == 4 ? 1 : 0;
    EXPECT_GT(sys(s).particleCount(), 0);
    for (const Spring& sp : sys(s).springs) {
      // Checks both ends against the particle count after the flush; an index kept from before it
      // could point past the end.
      EXPECT_TRUE(sp.first >= 0 && sp.first < sys(s).particleCount());
      EXPECT_TRUE(sp.second >= 0 && sp.second < sys(s).particleCount());
    }
  }
}
