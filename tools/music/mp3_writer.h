#pragma once

// Encodes float PCM (interleaved, full scale +/-1) to an MP3 file with
// libmp3lame. The file starts with a LAME/Info frame that records the encoder
// delay and padding, so a decoder that honours it gets back exactly `frames`
// samples per channel and a loop of the file is gapless.
// Returns false (and leaves no usable file) on any failure.
bool writeMp3(const char* path, const float* interleaved, int frames, int channels, int sampleRate, int kbps);
