// The sound layer against real output: SDL's disk driver writes what is
// played to a file, a little faster than real time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/bounded_run.h"
#include "tests/sound/tone.h"

namespace {

// One output per process: the first FSOUND_Init picks the driver.
const std::string& diskOutput() {
  static const std::string* path = [] {
    auto* p = new std::string(scratchDir() + "/out.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", p->c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "4", 1);  // ms between 1024-frame blocks: about 6x real time
    EXPECT_TRUE(FSOUND_Init(44100, 32, 0));
    EXPECT_STREQ(fsoundDriverName(), "disk");
    EXPECT_TRUE(FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), true));
    return p;
  }();
  return *path;
}

bool waitFor(const std::function<bool()>& pred, double seconds = 5.0) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

long fileFrames(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  fseek(f, 0, SEEK_END);
  long bytes = ftell(f);
  fclose(f);
  return bytes / 8;
}

std::vector<float> readFrames(const std::string& path, long fromFrame, long count) {
  std::vector<float> out((size_t)count * 2);
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return {};
  fseek(f, fromFrame * 8, SEEK_SET);
  size_t got = fread(out.data(), 8, (size_t)count, f);
  fclose(f);
  out.resize(got * 2);
  return out;
}

// Waits until whatever was mixed so far has reached the file: the driver
// has at most one block in hand, so two more blocks written are enough.
void flushOutput() {
  const long now = fileFrames(diskOutput());
  EXPECT_TRUE(waitFor([&] { return fileFrames(diskOutput()) >= now + 2 * kFsoundBlockFrames; }));
}

// Silence everything, and let the blocks mixed before that reach the file.
void quiet() {
  diskOutput();
  fsoundStopAll();
  flushOutput();
}

FSOUND_SAMPLE* loadTone(const std::string& name, const Tone& tone, unsigned mode = FSOUND_LOOP_NORMAL) {
  std::string path = writeToneMp3(name, tone);
  EXPECT_FALSE(path.empty());
  return FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), mode, 0, 0);
}

// Levels of a channel once its mix has reached the expected level (or after
// a few seconds, for the assertions to report).
void settledLevels(int channel, float want, float& left, float& right) {
  left = right = -1.0f;
  waitFor([&] {
    return FSOUND_GetCurrentLevels(channel, &left, &right) && std::fabs(left - want) < 0.02f &&
           std::fabs(right - want) < 0.02f;
  });
}

float maxBand(const float* spectrum) { return *std::max_element(spectrum, spectrum + kFsoundBands); }

// 0.25 s: a whole number of periods of 1 and 2 kHz, so the loop itself is smooth.
const Tone kStereoTone = {1000, 0.5, 2000, 0.25, 11025};
const Tone kFullScale1k = {1000, 0.999, 1000, 0.999, 44100};

}  // namespace

TEST(SoundLayerLoad, FilesThatAreNotMp3LoadAsNull) {
  std::string random;
  uint32_t s = 0x12345678u;
  for (int i = 0; i < 20000; ++i) {
    s = s * 1664525u + 1013904223u;
    random.push_back((char)(s >> 24));
  }
  std::string id3v1 = "TAG" + std::string(125, ' ');
  std::string id3v2 = std::string("ID3\x04\x00\x00\x00\x00\x00\x0a", 10) + std::string(10, '\0');
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {
      {"missing", scratchDir() + "/no-such.mp3"},
      {"empty", writeScratchFile("empty.mp3", "")},
      {"text", writeScratchFile("text.mp3", "This is not music.\nJust a few lines of text.\n")},
      {"random bytes", writeScratchFile("random.mp3", random)},
      {"ID3v1 tag only", writeScratchFile("id3v1.mp3", id3v1)},
      {"ID3v2 tag only", writeScratchFile("id3v2.mp3", id3v2)},
      {"a folder", scratchDir()},
  };
  for (const Case& c : cases) EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, c.path.c_str(), 2, 0, 0), nullptr) << c.what;
  EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, nullptr, 2, 0, 0), nullptr);
  EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, nullptr), -1);
}

// Paths that are no regular file, or a file too large to decode whole, are
// refused before any decoding, with a line that says why; a FIFO without a
// writer does not hold the load.
TEST(SoundLayerLoad, OnlyRegularFilesOfABoundedSizeAreDecoded) {
  const std::string fifo = scratchDir() + "/fifo.mp3", huge = scratchDir() + "/huge.mp3";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_TRUE(makeSparseFile(huge, (off_t(64) << 20) + 1));
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {fifo, "it is a FIFO, not a regular file"},
      {scratchDir(), "it is a directory, not a regular file"},
      {"/dev/zero", "it is a character device, not a regular file"},
      {huge, "it is larger than 64 MiB (67108865 bytes)"},
  };
  for (const Case& c : cases) {
    BoundedRun run =
        runBounded([&] { printf("|%d", FSOUND_Sample_Load(FSOUND_FREE, c.path.c_str(), 2, 0, 0) != nullptr); });
    ASSERT_TRUE(run.finished) << c.path << " held the load";
    EXPECT_EQ(run.output, "Sound: " + c.path + " not loaded: " + c.reason + "\n|0") << c.path;
  }
  unlink(fifo.c_str());
  unlink(huge.c_str());
}

TEST(SoundLayerLoad, RoundTripIsGaplessAndTruncatedFilesKeepWhatDecodes) {
  const Tone tone = {440, 0.7, 660, 0.5, 44100};
  std::string path = writeToneMp3("full.mp3", tone);
  FSOUND_SAMPLE* full = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 2, 0, 0);
  ASSERT_NE(full, nullptr);
  // The encoder delay and padding are trimmed: exactly the frames that went in.
  ASSERT_EQ(fsoundSampleFrames(full), tone.frames);
  std::vector<float> original = tonePcm(tone);
  const float* pcm = fsoundSamplePcm(full);
  // In step with the original: a slip of one frame would leave an error of about 0.04.
  double worst = 0, sum = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    double e = std::fabs(pcm[i] - original[i]);
    worst = std::max(worst, e);
    sum += e * e;
  }
  EXPECT_LT(worst, 0.02);
  EXPECT_LT(std::sqrt(sum / (double)original.size()), 0.002);

  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string bytes(1 << 20, '\0');
  bytes.resize(fread(&bytes[0], 1, bytes.size(), f));
  fclose(f);
  std::string cut = writeScratchFile("cut.mp3", bytes.substr(0, bytes.size() * 2 / 5));
  FSOUND_SAMPLE* part = FSOUND_Sample_Load(FSOUND_FREE, cut.c_str(), 2, 0, 0);
  ASSERT_NE(part, nullptr);
  int frames = fsoundSampleFrames(part);
  EXPECT_GT(frames, tone.frames / 4);
  EXPECT_LT(frames, tone.frames * 3 / 5);
  const float* partPcm = fsoundSamplePcm(part);
  for (int i = 0; i < 2 * (frames - 2000); ++i) ASSERT_NEAR(partPcm[i], pcm[i], 1e-6) << i;
}

// What reaches the device is the decoded sample times volume / 255, frame by
// frame, across several loop points.
TEST(SoundLayerOutput, OutputIsDecodedPcmTimesVolume) {
  FSOUND_SAMPLE* sample = loadTone("stereo.mp3", kStereoTone);
  ASSERT_NE(sample, nullptr);
  const int n = fsoundSampleFrames(sample);
  ASSERT_EQ(n, kStereoTone.frames);
  const float* pcm = fsoundSamplePcm(sample);
  int firstSound = 0;
  while (firstSound < n && pcm[2 * firstSound] == 0.0f && pcm[2 * firstSound + 1] == 0.0f) ++firstSound;

  for (int volume : {255, 128, 37}) {
    SCOPED_TRACE(volume);
    quiet();
    const long start = fileFrames(diskOutput());
    int channel = FSOUND_PlaySound(FSOUND_FREE, sample);
    ASSERT_GE(channel, 0);
    ASSERT_TRUE(FSOUND_SetVolume(channel, volume));
    ASSERT_TRUE(waitFor([&] { return fileFrames(diskOutput()) - start > 5L * n; }));
    fsoundStopAll();
    std::vector<float> out = readFrames(diskOutput(), start, 5L * n);
    const long frames = (long)out.size() / 2;
    long k0 = 0;  // leading silence: how long it lasts depends on timing
    while (k0 < frames && out[2 * k0] == 0.0f && out[2 * k0 + 1] == 0.0f) ++k0;
    ASSERT_LT(k0 + 4L * n, frames);
    // The first block may have been mixed before the volume call reached the channel.
    const float gain = (float)volume / 255.0f;
    long mismatches = 0;
    for (long k = k0 + 1024; k < k0 + 4L * n; ++k) {
      long j = (k - k0 + firstSound) % n;
      if (std::fabs(out[2 * k] - pcm[2 * j] * gain) > 1e-6f ||
          std::fabs(out[2 * k + 1] - pcm[2 * j + 1] * gain) > 1e-6f)
        ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The tone holds whole periods, so played round and round it is one unbroken
// sine: the decoded frames on both sides of the joint match it.
TEST(SoundLayerOutput, LoopJointIsSeamless) {
  FSOUND_SAMPLE* sample = loadTone("stereo.mp3", kStereoTone);
  ASSERT_NE(sample, nullptr);
  const int n = fsoundSampleFrames(sample);
  ASSERT_EQ(n, kStereoTone.frames);
  const float* pcm = fsoundSamplePcm(sample);
  std::vector<float> original = tonePcm(kStereoTone);
  double worst = 0;
  for (int k = -64; k < 64; ++k) {
    int j = (k + n) % n;
    for (int ch = 0; ch < 2; ++ch) worst = std::max(worst, (double)std::fabs(pcm[2 * j + ch] - original[2 * j + ch]));
  }
  EXPECT_LT(worst, 0.02);
}

TEST(SoundLayerOutput, VolumeIsClampedAndBadHandlesAreIgnored) {
  quiet();
  FSOUND_SAMPLE* sample = loadTone("full1k.mp3", kFullScale1k);
  ASSERT_NE(sample, nullptr);
  int channel = FSOUND_PlaySound(FSOUND_FREE, sample);
  ASSERT_GE(channel, 0);
  struct Case {
    int volume;
    float level;  // expected peak level, both sides
  } cases[] = {{255, 1.0f}, {128, 0.5f}, {0, 0.0f}, {300, 1.0f}, {-40, 0.0f}, {INT_MAX, 1.0f}, {INT_MIN, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_TRUE(FSOUND_SetVolume(channel, c.volume));
    float left, right;
    settledLevels(channel, c.level, left, right);
    EXPECT_NEAR(left, c.level, 0.03f);
    EXPECT_NEAR(right, c.level, 0.03f);
  }
  // Handles that name no playing channel change nothing and report nothing.
  FSOUND_SetVolume(channel, 255);
  for (int bad : {-1, 0, 31, channel + 32, channel ^ (1 << 20), INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FSOUND_SetVolume(bad, 0));
    float left = 7.0f, right = 7.0f;
    EXPECT_FALSE(FSOUND_GetCurrentLevels(bad, &left, &right));
    EXPECT_EQ(left, 7.0f);
    EXPECT_EQ(right, 7.0f);
  }
  float left, right;
  settledLevels(channel, 1.0f, left, right);
  EXPECT_NEAR(left, 1.0f, 0.03f);
  // A stopped channel's handle is dead too.
  fsoundStopAll();
  EXPECT_FALSE(FSOUND_SetVolume(channel, 100));
  EXPECT_FALSE(FSOUND_GetCurrentLevels(channel, &left, &right));
}

TEST(SoundLayerSpectrum, FollowsTheMix) {
  quiet();
  float* spectrum = FSOUND_DSP_GetSpectrum();
  ASSERT_NE(spectrum, nullptr);
  EXPECT_EQ(maxBand(spectrum), 0.0f) << "silence";

  FSOUND_SAMPLE* sample = loadTone("full1k.mp3", kFullScale1k);
  ASSERT_NE(sample, nullptr);
  int channel = FSOUND_PlaySound(FSOUND_FREE, sample);
  ASSERT_TRUE(FSOUND_SetVolume(channel, 255));
  waitFor([&] { return FSOUND_DSP_GetSpectrum()[23] > 0.9f; });
  spectrum = FSOUND_DSP_GetSpectrum();
  EXPECT_EQ(spectrum, FSOUND_DSP_GetSpectrum()) << "one buffer, owned by the layer";
  // 1 kHz sits 0.22 bins above the centre of bin 23 = round(1000 * 1024 / 44100).
  EXPECT_EQ(std::max_element(spectrum, spectrum + kFsoundBands) - spectrum, 23);
  const float full = spectrum[23];
  EXPECT_NEAR(full, 1.0f, 0.05f);
  for (int k = 0; k < kFsoundBands; ++k) {
    ASSERT_GE(spectrum[k], 0.0f);
    ASSERT_LE(spectrum[k], 1.0f);
  }

  // Volume 128 is 6 dB down: 6/90 of the bar's height.
  ASSERT_TRUE(FSOUND_SetVolume(channel, 128));
  const float half = full + 20.0f * std::log10(128.0f / 255.0f) / kFsoundRangeDb;
  waitFor([&] { return std::fabs(FSOUND_DSP_GetSpectrum()[23] - half) < 0.005f; });
  EXPECT_NEAR(FSOUND_DSP_GetSpectrum()[23], half, 0.01f);

  // Switched off, the unit computes nothing.
  EXPECT_FALSE(FSOUND_DSP_SetActive(nullptr, false));
  ASSERT_TRUE(FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), false));
  EXPECT_EQ(maxBand(FSOUND_DSP_GetSpectrum()), 0.0f);
  ASSERT_TRUE(FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), true));
  EXPECT_GT(maxBand(FSOUND_DSP_GetSpectrum()), 0.3f);

  fsoundStopAll();
  waitFor([&] { return maxBand(FSOUND_DSP_GetSpectrum()) == 0.0f; });
  EXPECT_EQ(maxBand(FSOUND_DSP_GetSpectrum()), 0.0f) << "silence again";
}

TEST(SoundLayerSpectrum, BinCentredSinesReadTheirLevelInDecibels) {
  struct Case {
    int bin;
    double amp;
    float expect;  // 1 + dBFS / 90, clamped to [0, 1]
  } cases[] = {{1, 0.5, 0.933104f},   {23, 1.0, 1.0f},        {100, 0.25, 0.866208f}, {511, 0.8, 0.978464f},
               {40, 0.01, 0.555556f}, {60, 0.001, 0.333333f}, {200, 1e-4, 0.111111f}, {300, 1e-5, 0.0f}};
  float mono[kFsoundFftSize], bands[kFsoundBands];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bin);
    for (int n = 0; n < kFsoundFftSize; ++n)
      mono[n] = (float)(c.amp * std::sin(2.0 * 3.14159265358979323846 * c.bin * n / kFsoundFftSize + 0.3));
    fsoundSpectrumOf(mono, bands);
    EXPECT_NEAR(bands[c.bin], c.expect, 1e-4);
    // A Hann window leaks into the two neighbours only: the rest stay below -80 dBFS.
    for (int k = 0; k < kFsoundBands; ++k) {
      if (std::abs(k - c.bin) > 1) {
        ASSERT_LT(bands[k], 0.111f) << k;
      }
    }
  }
  // A full-scale square wave's fundamental (4/pi, above 0 dBFS) is clamped to 1; silence is all zeros.
  for (int n = 0; n < kFsoundFftSize; ++n) mono[n] = (n / 32) % 2 ? 1.0f : -1.0f;
  fsoundSpectrumOf(mono, bands);
  EXPECT_EQ(bands[16], 1.0f);
  std::fill(mono, mono + kFsoundFftSize, 0.0f);
  fsoundSpectrumOf(mono, bands);
  EXPECT_EQ(*std::max_element(bands, bands + kFsoundBands), 0.0f);
}

TEST(SoundLayerSpectrum, DecibelScaleOfSingleValues) {
  struct Case {
    float amplitude, value;
  } cases[] = {{0.0f, 0.0f},    {-0.5f, 0.0f},        {NAN, 0.0f},           {1e-30f, 0.0f},
               {3.0e-5f, 0.0f}, {1e-4f, 1.0f / 9.0f}, {0.001f, 1.0f / 3.0f}, {0.1f, 7.0f / 9.0f},
               {1.0f, 1.0f},    {4.0f, 1.0f},         {INFINITY, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    EXPECT_NEAR(fsoundBandValue(c.amplitude), c.value, 1e-5f);
  }
  // Louder never reads lower, so the strongest band stays the strongest.
  float previous = 0.0f;
  for (float a = 1e-6f; a < 2.0f; a *= 1.01f) {
    float v = fsoundBandValue(a);
    ASSERT_GE(v, previous) << a;
    previous = v;
  }
}

TEST(SoundLayerSpectrum, NoiseStandsAtItsLevelAndQuietInputDrawsNothing) {
  struct Case {
    double sigma;  // standard deviation of white Gaussian noise
  } cases[] = {{0.3}, {0.1}, {0.01}, {0.001}};
  std::mt19937 rng(12);
  float mono[kFsoundFftSize], bands[kFsoundBands];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sigma);
    std::normal_distribution<double> noise(0.0, c.sigma);
    // A band of white noise after a Hann window and the 4/N scale has mean
    // power 6 sigma^2 / N; its magnitude is Rayleigh, whose median is
    // sqrt(ln 2) of the root mean square.
    const double medianAmp = std::sqrt(6.0 * c.sigma * c.sigma / kFsoundFftSize * std::log(2.0));
    const float want = std::clamp(1.0f + 20.0f * (float)std::log10(medianAmp) / kFsoundRangeDb, 0.0f, 1.0f);
    std::vector<float> pooled;
    for (int block = 0; block < 16; ++block) {
      for (float& v : mono) v = (float)noise(rng);
      fsoundSpectrumOf(mono, bands);
      pooled.insert(pooled.end(), bands + 1, bands + kFsoundBands);
    }
    std::sort(pooled.begin(), pooled.end());
    EXPECT_NEAR(pooled[pooled.size() / 2], want, 0.01f);
    EXPECT_LT(pooled.back(), 1.0f) << "noise has no band at full scale";
  }
  // Silence, and a sine 120 dB below full scale, read 0 everywhere: no bar, no peak.
  const double quiet[] = {0.0, 1e-6};
  for (double amp : quiet) {
    for (int n = 0; n < kFsoundFftSize; ++n) mono[n] = (float)(amp * std::sin(0.37 * n));
    fsoundSpectrumOf(mono, bands);
    EXPECT_EQ(*std::max_element(bands, bands + kFsoundBands), 0.0f) << amp;
  }
}

TEST(SoundLayerChannels, ThirtyTwoChannelsThenNone) {
  quiet();
  FSOUND_SAMPLE* sample = loadTone("stereo.mp3", kStereoTone);
  ASSERT_NE(sample, nullptr);
  std::vector<int> handles;
  for (int i = 0; i < 32; ++i) handles.push_back(FSOUND_PlaySound(FSOUND_FREE, sample));
  std::vector<int> sorted = handles;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "distinct handles";
  for (int h : handles) {
    EXPECT_GE(h, 0);
    EXPECT_TRUE(FSOUND_SetVolume(h, 5));
  }
  EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, sample), -1) << "no 33rd channel";
  EXPECT_EQ(FSOUND_PlaySound(32, sample), -1) << "no such channel";
  fsoundStopAll();
  int again = FSOUND_PlaySound(FSOUND_FREE, sample);
  EXPECT_GE(again, 0);
  EXPECT_EQ(std::count(handles.begin(), handles.end(), again), 0) << "a new play gets a new handle";
  fsoundStopAll();
}

TEST(SoundLayerChannels, OneShotSampleFreesItsChannel) {
  quiet();
  const Tone shortTone = {500, 0.5, 500, 0.5, 4410};
  FSOUND_SAMPLE* once = loadTone("once.mp3", shortTone, 0);
  ASSERT_NE(once, nullptr);
  const long start = fileFrames(diskOutput());
  int channel = FSOUND_PlaySound(FSOUND_FREE, once);
  ASSERT_GE(channel, 0);
  EXPECT_TRUE(waitFor([&] { return !FSOUND_SetVolume(channel, 255); }));
  flushOutput();
  std::vector<float> out = readFrames(diskOutput(), start, fileFrames(diskOutput()) - start);
  long sounding = 0;
  for (size_t i = 0; i < out.size(); i += 2)
    if (out[i] != 0.0f || out[i + 1] != 0.0f) ++sounding;
  EXPECT_LE(sounding, shortTone.frames);
  EXPECT_GT(sounding, shortTone.frames * 9 / 10);
}
