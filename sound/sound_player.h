#pragma once

struct FSOUND_SAMPLE;

constexpr int kSoundSlots = 32;
constexpr int kSpectrumBands = 512;

struct SoundPlayer {
  float* spectrum = nullptr;  // owned by the sound layer, refreshed by update
  float levelRight = 0.0f;
  float levelLeft = 0.0f;
  FSOUND_SAMPLE* samples[kSoundSlots] = {};
  const char* names[kSoundSlots];  // the callers' pointers, not copies
  int channels[kSoundSlots];
  int sampleCount = 0;

  SoundPlayer();
  static SoundPlayer& instance();

  void init();
  void loadSample(const char* path, const char* name);
  int play(const char* name);
  void update(const char* name);
  void drawSpectrum();
};

// Index of the strongest band (the lowest of equal maxima), or -999 when no
// band is above 0.
int spectrumPeak(const float* spectrum);

// The 512 bars along the bottom of the view, the peak band in red.
void drawSpectrumBars(const float* spectrum);
