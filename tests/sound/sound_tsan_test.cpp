// Built with -fsanitize=thread: the caller's thread reads the spectrum and
// levels, changes volumes and starts and stops channels while SDL's thread
// mixes. ThreadSanitizer fails the run on any unguarded access.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/sound/tone.h"

int main() {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  std::string path = writeToneMp3("tsan.mp3", {1000, 0.8, 1500, 0.6, 8820});
  FSOUND_SAMPLE* loop = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
  FSOUND_SAMPLE* once = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0, 0, 0);
  if (!loop || !once || !FSOUND_Init(44100, 32, 0)) {
    fprintf(stderr, "setup failed\n");
    return 1;
  }
  FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), true);
  std::vector<int> channels;
  float sum = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    if (i % 50 == 0) channels.push_back(FSOUND_PlaySound(FSOUND_FREE, i % 100 ? loop : once));
    if (i % 2000 == 1999) {
      fsoundStopAll();
      channels.clear();
    }
    for (int c : channels) {
      FSOUND_SetVolume(c, i % 300);
      float left = 0, right = 0;
      FSOUND_GetCurrentLevels(c, &left, &right);
      sum += left + right;
    }
    const float* spectrum = FSOUND_DSP_GetSpectrum();
    sum += spectrum[23];
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  printf("ok (%s, %.1f)\n", fsoundDriverName(), sum);
  return 0;
}
