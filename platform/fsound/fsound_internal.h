#pragma once

// Pieces of the sound layer that its own tests reach; the program uses fsound.h only.

#include "platform/fsound/fsound.h"

constexpr int kFsoundMaxChannels = 32;
constexpr int kFsoundFftSize = 1024;
constexpr int kFsoundBands = kFsoundFftSize / 2;
constexpr int kFsoundBlockFrames = 1024;

// Magnitude spectrum of kFsoundFftSize mono samples (oldest first): periodic
// Hann window, bins 0..kFsoundBands-1 scaled so a sine centred on a bin reads
// its amplitude, clamped to [0, 1]. Not reentrant (one FFT plan); the layer
// calls it from the thread that calls FSOUND_DSP_GetSpectrum.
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
