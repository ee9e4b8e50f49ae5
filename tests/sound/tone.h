#pragma once

#include <string>
#include <vector>

// Test tones, encoded to MP3 by the tests themselves.
struct Tone {
  double leftHz, leftAmp, rightHz, rightAmp;
  int frames;  // 44.1 kHz stereo frames
};

// Interleaved stereo PCM of the tone (sines starting at phase 0).
std::vector<float> tonePcm(const Tone& tone);

// A fresh folder for this process's files, removed at exit.
const std::string& scratchDir();

// Writes the tone as an MP3 into scratchDir() and returns its path ("" on failure).
std::string writeToneMp3(const std::string& name, const Tone& tone);

// Writes raw bytes into scratchDir() and returns the path.
std::string writeScratchFile(const std::string& name, const std::string& bytes);
