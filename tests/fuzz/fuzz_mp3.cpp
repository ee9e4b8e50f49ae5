// MP3 sample loader: any file either fails cleanly or gives finite stereo PCM.
#include <cmath>
#include <cstdlib>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzSilenceStdout();
  std::string path = fuzzWriteInput("mp3", data, size);
  FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
  if (!sample) return 0;
  int frames = fsoundSampleFrames(sample);
  const float* pcm = fsoundSamplePcm(sample);
  if (frames < 1 || !pcm) abort();
  // inf and NaN times zero are NaN: one test for the whole buffer.
  float probe = 0.0f;
  for (int i = 0; i < 2 * frames; ++i) probe += pcm[i] * 0.0f;
  if (!std::isfinite(probe)) abort();
  // Samples live for the whole run in the program; here they would pile up.
  fsoundReleaseSamples();
  return 0;
}
