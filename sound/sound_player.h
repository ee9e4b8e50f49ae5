#pragma once

struct FSOUND_SAMPLE;

struct SoundPlayer {
  float* spectrum = nullptr;
  float levelRight = 0.0f;
  float levelLeft = 0.0f;
  FSOUND_SAMPLE* samples[32] = {};
  const char* names[32];
  int channels[32];
  int sampleCount = 0;

  SoundPlayer();
  static SoundPlayer& instance();

  void init();
  void loadSample(const char* path, const char* name);
  int play(const char* name);
  void update(const char* name);
  void drawSpectrum();
};
