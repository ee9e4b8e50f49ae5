#pragma once

// Our stand-in for the eight sound-library operations the player relies on:
// decoding with libmpg123, mixing on SDL2 audio, spectrum with kissfft.

struct FSOUND_SAMPLE;
struct FSOUND_DSPUNIT;

constexpr int FSOUND_FREE = -1;
constexpr unsigned FSOUND_LOOP_NORMAL = 2;

bool FSOUND_Init(int mixRate, int maxChannels, unsigned flags);
FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit();
bool FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, bool active);
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* path, unsigned mode, int offset, int length);
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
bool FSOUND_SetVolume(int channel, int volume);
float* FSOUND_DSP_GetSpectrum();
bool FSOUND_GetCurrentLevels(int channel, float* left, float* right);
