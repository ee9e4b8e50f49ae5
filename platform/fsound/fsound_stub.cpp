// Placeholder until the sound layer lands.
#include "platform/fsound/fsound.h"

bool FSOUND_Init(int, int, unsigned) { return true; }
FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit() { return nullptr; }
bool FSOUND_DSP_SetActive(FSOUND_DSPUNIT*, bool) { return true; }
FSOUND_SAMPLE* FSOUND_Sample_Load(int, const char*, unsigned, int, int) { return nullptr; }
int FSOUND_PlaySound(int, FSOUND_SAMPLE*) { return -1; }
bool FSOUND_SetVolume(int, int) { return false; }
float* FSOUND_DSP_GetSpectrum() {
  // Static storage starts out zeroed and outlives the call, so the returned pointer stays valid
  // for the whole run; each call hands out the same array.
  static float zeros[512];
  return zeros;
}
bool FSOUND_GetCurrentLevels(int, float*, float*) { return false; }
