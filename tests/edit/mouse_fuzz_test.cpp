// Long seeded streams of random mouse events and panel changes, with the
// world advancing between them. Replay one stream with KELVANE_MOUSE_SEED=<seed>.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "app/world_shell.h"
#include "edit_fixture.h"

namespace {

// Drives the input handlers, panel fields and window size with seeded random events, and after
// every event checks that the simulation, the remembered indices and the arcball still hold legal
// values. One generator supplies every draw of a stream, so adding, removing or reordering a draw
// changes everything that follows for that seed. The test loop picks an event, sometimes advances
// the systems, then runs the validity check, which returns the first violation it finds. State
// lives in singletons, so each stream begins by setting up the fixture again.
struct Stream {
  std::mt19937 rng;
  explicit Stream(unsigned seed) : rng(seed) {}

  // Both ends are inclusive, hence n - 1: below(840) gives 0 to 839. n must be at least 1. The
  // distribution is built afresh on each call, so no state is kept outside rng.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

  // Mostly inside the window, sometimes far outside, rarely at the int limits.
  int coordinate() {
    int r = below(100);
    // Gives -20 to 819, so some of these points fall just past the window's edges.
    if (r < 70) return below(840) - 20;
    if (r < 90) return below(10001) - 5000;
    if (r < 98) return below(2000001) - 1000000;
    return chance(0.5) ? INT_MIN : INT_MAX;
  }

  void changePanel() {
    ControlPanel& p = ControlPanel::instance();
    // Eighteen equally likely draws: the doubled labels give primitiveType and freeformMode two
    // chances each, and the default takes the one left, 17.
    switch (below(18)) {
      case 0:
        p.createMode = below(2);
        break;
      case 1:
      case 2:
        p.primitiveType = below(5);
        break;
      case 3:
      case 4:
        p.freeformMode = below(5);
        break;
      case 5:
        // Small values are favoured: 2 to 5 in seven draws of ten, otherwise 2 to 25.
        p.springFineness = chance(0.7) ? 2 + below(4) : 2 + below(24);
        break;
      case 6:
        p.boxSize = chance(0.2) ? 0.0001f : uniform(0.0001f, 3.0f);
        break;
      case 7:
        p.particleRadius = chance(0.5) ? 0.001f : uniform(0.001f, 1.0f);
        break;
      case 8:
        // Exactly zero is forced in a fifth of the draws, because the continuous range would
        // hardly ever produce it.
        p.particleMass = chance(0.2) ? 0.0f : uniform(0.0f, 5000.0f);
        break;
      case 9:
        p.springK = uniform(0.0f, 25.0f);
        break;
      case 10:
        p.springB = uniform(0.0f, 5.0f);
        break;
      case 11:
        p.gravity = uniform(-5.0f, 5.0f);
        p.onControl(0);
        break;
      case 12:
        p.viscosity = uniform(0.0f, 5.0f);
        p.onControl(1);
        break;
      case 13:
        p.collisionRestitution = uniform(0.0001f, 10.0f);
        break;
      case 14:
        p.metaballDisplay = below(2);
        break;
      case 15:
        p.particleFixed = below(2);
        break;
      case 16:
        p.metaballFixed = below(2);
        break;
      default:
        p.metaballSize = uniform(0.0001f, 1.0f);
        break;
    }
  }
};

// What the drawing would do to the systems in one frame, without GL.
void advanceWorld() {
  const ControlPanel& p = ControlPanel::instance();
  for (int i = 0; i < 2; ++i) {
    // While metaballs are hidden, system 1 stands still but keeps its particles, and worldIsValid
    // still checks them.
    if (i == 1 && p.metaballDisplay != 1) continue;
    SpringSystem& s = World::instance().system(i);
    s.advance(gatherForceSettings(s));
  }
}

bool finite(float v) { return std::isfinite(v); }

testing::AssertionResult worldIsValid() {
  World& world = World::instance();
  const InputHandler& in = InputHandler::instance();
  for (int i = 0; i < 2; ++i) {
    const SpringSystem& s = world.system(i);
    int n = s.particleCount();
    for (int k = 0; k < n; ++k) {
      const Particle& p = s.particles[k];
      if (!finite(p.x) || !finite(p.y) || !finite(p.vx) || !finite(p.vy))
        return testing::AssertionFailure() << "system " << i << " particle " << k << " at " << p.x << "," << p.y
                                           << " velocity " << p.vx << "," << p.vy;
    }
    for (const Spring& sp : s.springs)
      if (sp.first < 0 || sp.first >= n || sp.second < 0 || sp.second >= n || !finite(sp.restLength))
        return testing::AssertionFailure() << "system " << i << " spring " << sp.first << "-" << sp.second << " rest "
                                           << sp.restLength << " of " << n;
    for (const CollisionSegment& c : s.collisionSegments)
      if (c.first < 0 || c.first >= n || c.second < 0 || c.second >= n)
        return testing::AssertionFailure() << "system " << i << " segment " << c.first << "-" << c.second;
  }
  // -1 passes as "none remembered". With an empty system it is the only value that passes, so
  // whatever empties a system must also reset these indices.
  auto valid = [&](int index, int system) { return index >= -1 && index < world.system(system).particleCount(); };
  if (!valid(in.lastParticle, 0) || !valid(in.chainTail, 0) || !valid(in.lastMetaball, 1) ||
      !valid(in.metaballChainTail, 1))
    return testing::AssertionFailure() << "remembered index out of range: " << in.lastParticle << " " << in.chainTail
                                       << " " << in.lastMetaball << " " << in.metaballChainTail;
  // Unlike the remembered indices, an element has no "none" value: it must name an existing
  // particle of system 1.
  for (const MetaballElement& e : MetaballField::instance().elements)
    if (e.particleIndex < 0 || e.particleIndex >= world.system(1).particleCount())
      return testing::AssertionFailure() << "element bound to " << e.particleIndex;
  if (!finite(in.mouseX) || !finite(in.mouseY)) return testing::AssertionFailure() << "mouse position";
  for (float v : ArcBall::instance().transform)
    if (!finite(v)) return testing::AssertionFailure() << "arcball transform";
  return testing::AssertionSuccess();
}

}  // namespace

TEST_F(EditTest, RandomMouseStreamsKeepTheWorldValid) {
  unsigned first = 20240601u;
  int streams = 8;
  if (const char* env = getenv("KELVANE_MOUSE_SEED")) {
    // Text that is not a number parses as 0, which then runs as seed 0.
    first = (unsigned)strtoul(env, nullptr, 10);
    streams = 1;
  }
  for (int k = 0; k < streams; ++k) {
    unsigned seed = first + (unsigned)k;
    printf("mouse stream seed %u\n", seed);
    // Flushed before the capture below redirects stdout, so the seed is still visible if the
    // stream crashes.
    fflush(stdout);
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (replay with KELVANE_MOUSE_SEED=" << seed << ")");
    SetUp();
    input().titleShown = 1;
    Stream r(seed);
    // The simulation refuses springs and segments that name no particle, with
    // a message: none may come from the mouse.
    testing::internal::CaptureStdout();
    for (int event = 0; event < 6000; ++event) {
      int kind = r.below(100);
      if (kind < 40) {
        input().onMouseMotion(r.coordinate(), r.coordinate());
      } else if (kind < 52) {
        input().onPassiveMotion(r.coordinate(), r.coordinate());
      } else if (kind < 85) {
        int b = r.below(10);
        // Out of ten draws, five give button 0, two give 2, two give 1, and one gives 3 or 4. The
        // state is drawn independently, so releases without a press and repeated presses both
        // occur.
        int button = b < 5 ? 0 : b < 7 ? 2 : b < 9 ? 1 : 3 + r.below(2);
        input().onMouseButton(button, r.below(2), r.coordinate(), r.coordinate());
      } else if (kind < 96) {
        r.changePanel();
      } else if (kind < 97) {
        if (r.chance(0.3)) panel().onControl(4);
      } else {
        // A window resize, down to one pixel.
        int w = r.chance(0.2) ? 1 : 1 + r.below(2000), h = r.chance(0.2) ? 1 : 1 + r.below(2000);
        resize(w, h);
        ArcBall::instance().setBounds((float)w, (float)h);
      }
      // Keep the systems small enough for the sanitizer build.
      if (sys(0).particleCount() + sys(1).particleCount() > 600) panel().onControl(4);
      if (r.chance(0.3)) advanceWorld();
      if (testing::AssertionResult valid = worldIsValid(); !valid) {
        // FAIL returns from the test at once, so the capture has to be ended first or stdout would
        // stay redirected.
        testing::internal::GetCapturedStdout();
        FAIL() << valid.message() << " after event " << event;
      }
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Rejected"), std::string::npos);
  }
}
