// Level reader: whatever the file holds, the system stays consistent.
#include <cmath>
#include <cstdlib>

#include "app/control_panel.h"
#include "sim/spring_system.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzSilenceStdout();
  static bool init = false;
  if (!init) {
    ControlPanel::instance().setDefaults();
    init = true;
  }
  std::string path = fuzzWriteInput("level", data, size);
  SpringSystem system;
  system.addParticle(0.5f, 0.5f, 0, 1);  // something to append to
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
  for (int i = 0; i < 3; ++i) {
    system.step(0.03f);
    system.collideWithSegments();
    system.clampToBounds();
  }
  for (const Particle& p : system.particles)
    if (!p.fixed && (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.vx) || !std::isfinite(p.vy)))
      abort();
  return 0;
}
