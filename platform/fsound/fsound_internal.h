#pragma once

// Pieces of the sound layer that its own tests reach; the program uses fsound.h only.

#include "platform/fsound/fsound.h"

constexpr int kFsoundMaxChannels = 32;
constexpr int kFsoundFftSize = 1024;
constexpr int kFsoundBands = kFsoundFftSize / 2;
constexpr int kFsoundBlockFrames = 1024;

// The spectrum's scale: a band's amplitude a (a full-scale sine centred on the
// band has a = 1, that is 0 dBFS) reads 1 + 20 log10(a) / kFsoundRangeDb,
// clamped to [0, 1]: 0 dBFS and above read 1, -90 dBFS and below read 0, and
// each 0.1 of bar height is 9 dB. Silence reads 0.
constexpr float kFsoundRangeDb = 90.0f;
constexpr float kFsoundFloorAmplitude = 3.16227766e-5f;  // -90 dBFS
float fsoundBandValue(float amplitude);

// Spectrum of kFsoundFftSize mono samples (oldest first): periodic Hann window,
// bins 0..kFsoundBands-1 scaled so a sine centred on a bin reads its amplitude,
// each shown by fsoundBandValue. Not reentrant (one FFT plan); the layer calls
// it from the thread that calls FSOUND_DSP_GetSpectrum.
void fsoundSpectrumOf(const float* mono, float* bands);

// Decoded length in frames and interleaved stereo PCM of a loaded sample.
int fsoundSampleFrames(const FSOUND_SAMPLE* sample);
const float* fsoundSamplePcm(const FSOUND_SAMPLE* sample);

// Stops every channel and clears the levels and the mix history.
void fsoundStopAll();

// Name of the SDL audio driver in use, or "" when no output runs.
const char* fsoundDriverName();

// Stops every channel and frees every loaded sample (tests and fuzzing, which
// load many; the program keeps its samples for the whole run).
void fsoundReleaseSamples();
