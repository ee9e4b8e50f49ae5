// Level reader: whatever the file holds, the system stays consistent.
#include <cmath>
#include <cstdlib>

#include "sim/spring_system.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzSilenceStdout();
  std::string path = fuzzWriteInput("level", data, size);
  // The panel's start-up physics and sizes.
  SpringSystem system(0.0f, 0.0005f);
  system.addParticle(0.5f, 0.5f, 0, 1, 0.001f, 0.01f);  // something to append to
  system.loadLevel(path.c_str(), true);
  int n = system.particleCount();
  for (const Spring& s : system.springs)
    if (s.first < 0 || s.first >= n || s.second < 0 || s.second >= n) abort();
  for (const Particle& p : system.particles)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.mass) || !std::isfinite(p.radius)) abort();
  for (const Spring& s : system.springs)
    if (!std::isfinite(s.stiffness) || !std::isfinite(s.damping) || !std::isfinite(s.restLength)) abort();
  // A few frames of motion on what was read must stay finite too.
  system.gravity = 1.0f;
  // No mouse and no muscle drive; the panel's start-up restitution.
  sim::ForceSettings set{};
  set.collisionRestitution = 0.9f;
  for (int i = 0; i < 3; ++i) {
    set.gravity = system.gravity;
    set.viscosity = system.viscosity;
    system.advance(set);
  }
  for (const Particle& p : system.particles)
    if (!p.fixed && (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.vx) || !std::isfinite(p.vy)))
      abort();
  return 0;
}
