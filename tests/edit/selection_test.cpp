// Hover, selection for dragging, release and the right-button fixed toggle.
#include "app/world_shell.h"
#include "edit_fixture.h"

// The press at pixel (400, 400) lands at world (0, -0.0025).
static const float kX = 0.0f, kY = -0.0025f;

TEST_F(EditTest, SelectionReachIsRadiusSquaredPlusMargin) {
  struct Case {
    int system;
    float radius, distance;
    bool selected;
  } cases[] = {
      {0, 0.001f, 0.0700f, true}, {0, 0.001f, 0.0710f, false}, {0, 0.1f, 0.122f, true},  {0, 0.1f, 0.123f, false},
      {1, 0.001f, 0.1410f, true}, {1, 0.001f, 0.1415f, false}, {1, 0.1f, 0.1730f, true}, {1, 0.1f, 0.1735f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "system " << c.system << " radius " << c.radius << " at " << c.distance);
    SetUp();
    sys(c.system).addParticle(kX + c.distance, kY, 0, 1, c.radius, 0.01f);
    // Start from the opposite flag, so both setting and clearing show.
    sys(c.system).particles[0].selected = c.selected ? 0 : 1;
    press(400, 400);
    EXPECT_EQ(sys(c.system).particles[0].selected, c.selected ? 1 : 0);
  }
}

TEST_F(EditTest, SelectsFirstUnfixedInIndexOrder) {
  SpringSystem& s = sys(0);
  addParticleFromPanel(s, kX + 0.5f, kY, 0, 1);   // out of reach: loses its flag
  addParticleFromPanel(s, kX, kY, 1, 1);          // fixed and nearest: skipped, flags kept
  addParticleFromPanel(s, kX + 0.05f, kY, 0, 1);  // first unfixed in reach
  addParticleFromPanel(s, kX + 0.01f, kY, 0, 1);  // nearer but after the hit: untouched
  s.particles[0].selected = 1;
  s.particles[1].selected = 1;
  s.particles[3].selected = 1;
  press(400, 400);
  EXPECT_EQ(s.particles[0].selected, 0);
  EXPECT_EQ(s.particles[1].selected, 1);
  EXPECT_EQ(s.particles[2].selected, 1);
  EXPECT_EQ(s.particles[3].selected, 1);
  EXPECT_EQ(s.particles[1].fixed, 1);

  // A press far from everything clears every flag it tests, fixed particles' too.
  release(400, 400);
  s.particles[0].selected = s.particles[1].selected = s.particles[2].selected = 1;
  press(0, 0);
  EXPECT_EQ(s.particles[0].selected, 0);
  EXPECT_EQ(s.particles[1].selected, 0);
  EXPECT_EQ(s.particles[2].selected, 0);
  EXPECT_EQ(s.particles[3].selected, 0);
}

TEST_F(EditTest, MetaballsAreSelectableOnlyWhileDisplayed) {
  addParticleFromPanel(sys(0), kX, kY, 0, 1);
  addParticleFromPanel(sys(1), kX + 0.1f, kY, 0, 1);
  panel().metaballDisplay = 0;
  press(400, 400);
  EXPECT_EQ(sys(0).particles[0].selected, 1);
  EXPECT_EQ(sys(1).particles[0].selected, 0);
  release(400, 400);
  EXPECT_EQ(sys(0).particles[0].selected, 0);

  panel().metaballDisplay = 1;
  press(400, 400);
  EXPECT_EQ(sys(0).particles[0].selected, 1);
  EXPECT_EQ(sys(1).particles[0].selected, 1);
  // A release in create mode keeps both; one with create mode off clears both.
  panel().createMode = 1;
  release(400, 400);
  EXPECT_EQ(sys(0).particles[0].selected, 1);
  EXPECT_EQ(sys(1).particles[0].selected, 1);
  panel().createMode = 0;
  release(400, 400);
  EXPECT_EQ(sys(0).particles[0].selected, 0);
  EXPECT_EQ(sys(1).particles[0].selected, 0);
}

TEST_F(EditTest, DraggedParticleFollowsThePointer) {
  addParticleFromPanel(sys(0), wx(600), wy(200), 0, 1);
  press(600, 200);
  motion(200, 200);  // pointer well to the left
  float x0 = sys(0).particles[0].x;
  for (int i = 0; i < 30; ++i) {
    sys(0).step(0.03f, gatherForceSettings(sys(0)));
    sys(0).clampToBounds();
  }
  EXPECT_LT(sys(0).particles[0].x, x0 - 0.05f);
  release(200, 200);
  EXPECT_EQ(sys(0).particles[0].selected, 0);
}

TEST_F(EditTest, RightPressTogglesFixedAndClosesTheChain) {
  struct Case {
    const char* name;
    int system;
    int fixed;
    float distance;
    int fixedAfter;
  } cases[] = {
      {"unfixed particle", 0, 0, 0.0f, 1},
      {"fixed particle", 0, 1, 0.0f, 0},
      // The toggle uses the pick's reach (about 0.0316), not the selection's.
      {"within pick reach", 0, 0, 0.03f, 1},
      {"beyond pick reach", 0, 0, 0.05f, 0},
      {"metaball particle", 1, 0, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    addParticleFromPanel(sys(c.system), kX + c.distance, kY, c.fixed, 1);
    input().chainActive = 1;
    release(400, 400, 2);  // the right release does nothing
    EXPECT_EQ(input().chainActive, 1);
    press(400, 400, 2);
    EXPECT_EQ(sys(c.system).particles[0].fixed, c.fixedAfter);
    EXPECT_EQ(input().chainActive, 0);
  }
}

TEST_F(EditTest, HoverFollowsThePickInBothSystems) {
  addParticleFromPanel(sys(0), wx(100), wy(100), 0, 1);
  addParticleFromPanel(sys(0), wx(300), wy(100), 0, 1);
  addParticleFromPanel(sys(1), wx(300), wy(100), 0, 1);
  input().prevMouseX = 5.0f;
  hover(300, 100);
  EXPECT_EQ(sys(0).particles[0].hovered, 0);
  EXPECT_EQ(sys(0).particles[1].hovered, 1);
  EXPECT_EQ(sys(1).particles[0].hovered, 1);
  EXPECT_FLOAT_EQ(ArcBall::instance().mousePoint[0], 300.0f);
  EXPECT_FLOAT_EQ(ArcBall::instance().mousePoint[1], 100.0f);
  EXPECT_FLOAT_EQ(input().prevMouseX, 5.0f);  // passive motion leaves it
  // A hit on an earlier particle leaves later flags as they were.
  hover(100, 100);
  EXPECT_EQ(sys(0).particles[0].hovered, 1);
  EXPECT_EQ(sys(0).particles[1].hovered, 1);
  EXPECT_EQ(sys(1).particles[0].hovered, 0);
  // Nothing hit: every flag cleared.
  hover(700, 700);
  EXPECT_EQ(sys(0).particles[0].hovered, 0);
  EXPECT_EQ(sys(0).particles[1].hovered, 0);
}
