/*
 * Plays named samples through FSOUND and reads back their levels and the output spectrum. init
 * empties the table, so it has to run before loadSample, which fills the slots in order. play
 * finds a slot by name and keeps the channel there for update to query.
 */
#include "sound/sound_player.h"

#include <cstdio>
#include <cstring>

#include "common/singleton.h"
#include "platform/fsound/fsound.h"

SoundPlayer::SoundPlayer() {
  for (int i = 0; i < kSoundSlots; ++i) {
    names[i] = "";
    channels[i] = -1;
  }
}

SoundPlayer& SoundPlayer::instance() { return singletonInstance<SoundPlayer>(); }

void SoundPlayer::init() {
  FSOUND_Init(44100, 32, 0);
  for (int i = 0; i < kSoundSlots; ++i) {
    samples[i] = nullptr;
    names[i] = "";
  }
  sampleCount = 0;
  // The spectrum that update fetches is computed by this unit, which has to be active.
  FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), true);
}

void SoundPlayer::loadSample(const char* path, const char* name) {
  if (sampleCount >= kSoundSlots) {
    printf("SAMPLE TABLE FULL: %s not loaded\n", name ? name : "");
    fflush(stdout);
    return;
  }
  samples[sampleCount] = FSOUND_Sample_Load(FSOUND_FREE, path, FSOUND_LOOP_NORMAL, 0, 0);
  names[sampleCount] = name;
  sampleCount += 1;
}

int SoundPlayer::play(const char* name) {
  for (int i = 0; i < kSoundSlots; ++i) {
    if (!names[i] || !name || strcmp(names[i], name) != 0) continue;
    if (samples[i]) {
      int c = FSOUND_PlaySound(FSOUND_FREE, samples[i]);
      channels[i] = c;
      return c;
    }
    // The name matched but its load gave no sample; the search goes on, so a later slot of the
    // same name can still play.
    printf("SOMETHING WRONG\n");
    fflush(stdout);
  }
  printf("SAMPLE NOT FOUND\n");
  fflush(stdout);
  return -1;
}

void SoundPlayer::update(const char* name) {
  spectrum = FSOUND_DSP_GetSpectrum();
  for (int i = 0; i < kSoundSlots; ++i) {
    if (!names[i] || !name || strcmp(names[i], name) != 0 || !samples[i]) continue;
    FSOUND_GetCurrentLevels(channels[i], &levelLeft, &levelRight);
  }
}

int spectrumPeak(const float* spectrum) {
  float best = 0.0f;
  int peak = -999;
  for (int i = 0; i < kSpectrumBands; ++i) {
    // Strictly greater, so bands 0.2, 0.5, 0.5 and then zeros give 1.
    if (spectrum[i] > best) {
      best = spectrum[i];
      peak = i;
    }
  }
  return peak;
}
