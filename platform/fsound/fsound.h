#pragma once

// Our stand-in for the eight sound-library operations the player relies on:
// decoding with libmpg123, mixing on SDL2 audio, spectrum with kissfft.
// Call them from one thread (the GLUT thread); the mixing runs on SDL's.

struct FSOUND_SAMPLE;
struct FSOUND_DSPUNIT;

constexpr int FSOUND_FREE = -1;
constexpr unsigned FSOUND_LOOP_NORMAL = 2;

// Opens 44.1 kHz stereo output with up to 32 channels, falling back to SDL's
// silent dummy driver when no device opens. False when no output runs at all
// (the other calls still work). Later calls change nothing.
bool FSOUND_Init(int mixRate, int maxChannels, unsigned flags);
FSOUND_DSPUNIT* FSOUND_DSP_GetFFTUnit();
bool FSOUND_DSP_SetActive(FSOUND_DSPUNIT* unit, bool active);
// Decodes a whole MP3 file; null when it is missing or nothing in it decodes.
// Mode FSOUND_LOOP_NORMAL loops it, otherwise it plays once. The index, offset
// and length arguments are ignored. Samples live for the whole run.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* path, unsigned mode, int offset, int length);
// Starts the sample at volume 255 on a free channel (FSOUND_FREE) or on the
// given channel number; returns a channel handle (never -1), -1 when none is free.
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
// Volume 0..255 (values outside are clamped); false for a handle that names no playing channel.
bool FSOUND_SetVolume(int channel, int volume);
// 512 band levels in [0, 1] of the latest 1024 mixed samples, in decibels:
// -90 dBFS or less reads 0, a full-scale sine reads 1 (silence reads 0). The
// buffer is the layer's own and is refreshed by each call. All zero while the
// FFT unit is off.
float* FSOUND_DSP_GetSpectrum();
// Peak levels in [0, 1] of the channel in its latest mixed block; false (and
// nothing written) for a handle that names no playing channel.
bool FSOUND_GetCurrentLevels(int channel, float* left, float* right);
