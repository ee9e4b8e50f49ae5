// The music the build makes: a loop of the right length that the layer plays
// gaplessly, and the same bytes every time it is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/sound/tone.h"

namespace {

const std::string kMusic = std::string(KELVANE_SOURCE_DIR) + "/sound_data/funk.mp3";

std::string bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double rms(const float* pcm, int fromFrame, int frames) {
  double sum = 0;
  for (int i = 2 * fromFrame; i < 2 * (fromFrame + frames); ++i) sum += (double)pcm[i] * pcm[i];
  return std::sqrt(sum / (2.0 * frames));
}

}  // namespace

TEST(FunkMusic, LoopsGaplesslyAndIsNeitherSilentNorClipped) {
  FSOUND_SAMPLE* music = FSOUND_Sample_Load(FSOUND_FREE, kMusic.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
  ASSERT_NE(music, nullptr) << kMusic;
  const int n = fsoundSampleFrames(music);
  EXPECT_GE(n, 8 * 44100);
  EXPECT_LE(n, 16 * 44100);
  const float* pcm = fsoundSamplePcm(music);
  float peak = 0;
  for (int i = 0; i < 2 * n; ++i) peak = std::max(peak, std::fabs(pcm[i]));
  EXPECT_LT(peak, 1.0f);
  EXPECT_GT(rms(pcm, 0, n), 0.1);
  // The encoder's delay and padding are trimmed: the loop is busy right up to
  // its end and from its first frame, with no gap of silence at the joint.
  EXPECT_GT(rms(pcm, 0, 256), 0.02);
  EXPECT_GT(rms(pcm, n - 256, 256), 0.02);
  double inner = 0;
  for (int i = 1; i < n; ++i) inner = std::max(inner, (double)std::fabs(pcm[2 * i] - pcm[2 * i - 2]));
  EXPECT_LT(std::fabs(pcm[0] - pcm[2 * n - 2]), inner);
}

// The bars the music gives, through the layer's own spectrum of what the mixer
// hears: the mono mix of the first six seconds at the volume Space sets, in
// consecutive blocks of 1024 frames.
TEST(FunkMusic, SpectrumBarsStandClearOfTheBottomAndRarelyReachTheTop) {
  FSOUND_SAMPLE* music = FSOUND_Sample_Load(FSOUND_FREE, kMusic.c_str(), FSOUND_LOOP_NORMAL, 0, 0);
  ASSERT_NE(music, nullptr) << kMusic;
  const float* pcm = fsoundSamplePcm(music);
  const int blocks = std::min(fsoundSampleFrames(music), 6 * 44100) / kFsoundFftSize;
  struct Case {
    int volume;
    double medianAtLeast, topShareAtMost;
  } cases[] = {{100, 0.1, 0.0}, {255, 0.1, 0.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    const float gain = (float)c.volume / 255.0f;
    std::vector<float> low, blockMedians;
    int blocksAtTop = 0;
    float mono[kFsoundFftSize], bands[kFsoundBands];
    for (int b = 0; b < blocks; ++b) {
      for (int i = 0; i < kFsoundFftSize; ++i) {
        const int f = b * kFsoundFftSize + i;
        mono[i] = 0.5f * (pcm[2 * f] + pcm[2 * f + 1]) * gain;
      }
      fsoundSpectrumOf(mono, bands);
      low.insert(low.end(), bands, bands + 128);
      std::vector<float> first(bands, bands + 128);
      std::nth_element(first.begin(), first.begin() + 64, first.end());
      blockMedians.push_back(first[64]);
      if (*std::max_element(bands, bands + kFsoundBands) >= 1.0f) ++blocksAtTop;
    }
    std::sort(low.begin(), low.end());
    std::sort(blockMedians.begin(), blockMedians.end());
    const double median = low[low.size() / 2];
    const double top = low.back();
    const double quietBlock = blockMedians[blockMedians.size() / 10];
    printf(
        "volume %d: median of bands 0-127 %.3f, tenth-percentile block median %.3f, highest %.3f, "
        "blocks reaching 1: %d of %d\n",
        c.volume, median, quietBlock, top, blocksAtTop, blocks);
    EXPECT_GE(median, c.medianAtLeast) << "most of the first 128 bands stand clear of the bottom";
    EXPECT_GE(quietBlock, 0.1) << "also in the quieter blocks";
    EXPECT_LE((double)blocksAtTop / blocks, c.topShareAtMost) << "the loudest rarely reach the top";
  }
}

TEST(FunkMusic, SynthesiserIsDeterministic) {
  std::string again = scratchDir() + "/again.mp3";
  std::string command = std::string(FUNK_SYNTH) + " " + again;
  ASSERT_EQ(system(command.c_str()), 0);
  std::string made = bytesOf(again);
  EXPECT_GT(made.size(), 100000u);
  EXPECT_TRUE(made == bytesOf(kMusic)) << "a fresh run differs from sound_data/funk.mp3";
}
