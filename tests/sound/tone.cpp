/*
 * Makes stereo sine tones, encodes them to MP3 and puts them, or raw bytes, into one temporary
 * folder per process. The folder is made on the first use of scratchDir(), which also registers
 * its removal at exit.
 */
#include "tests/sound/tone.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/music/mp3_writer.h"

std::vector<float> tonePcm(const Tone& tone) {
  std::vector<float> pcm((size_t)tone.frames * 2);
  const double w = 2.0 * 3.14159265358979323846 / 44100.0;
  for (int i = 0; i < tone.frames; ++i) {
    pcm[2 * i] = (float)(tone.leftAmp * std::sin(w * tone.leftHz * i));
    pcm[2 * i + 1] = (float)(tone.rightAmp * std::sin(w * tone.rightHz * i));
  }
  return pcm;
}

static void removeScratch() {
  std::error_code ignored;
  // The error_code overload reports a failure without throwing, which matters in an exit handler.
  std::filesystem::remove_all(scratchDir(), ignored);
}

const std::string& scratchDir() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string* dir = [] {
    char pattern[] = "/tmp/kv-sound-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    auto* d = new std::string(made ? made : "/tmp");
    // Registered only when mkdtemp succeeded: after the fallback to "/tmp" the handler would
    // delete the shared folder's contents.
    if (made) atexit(removeScratch);
    return d;
  }();
  return *dir;
}

std::string writeToneMp3(const std::string& name, const Tone& tone) {
  std::string path = scratchDir() + "/" + name;
  std::vector<float> pcm = tonePcm(tone);
  return writeMp3(path.c_str(), pcm.data(), tone.frames, 2, 44100, 320) ? path : std::string();
}

std::string writeScratchFile(const std::string& name, const std::string& bytes) {
  std::string path = scratchDir() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return "";
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}
