// With no usable audio device the layer falls back to SDL's dummy driver,
// which consumes the mix in real time: music, spectrum and levels still run.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/sound/tone.h"

TEST(SoundFallback, NoDeviceRunsSilentlyInRealTime) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);  // as if no sound card answered
  testing::internal::CaptureStderr();
  EXPECT_TRUE(FSOUND_Init(44100, 32, 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no audio device"), std::string::npos);
  EXPECT_STREQ(fsoundDriverName(), "dummy");
  FSOUND_DSP_SetActive(FSOUND_DSP_GetFFTUnit(), true);

  // A one-second one-shot tone: its channel frees itself after about a second.
  std::string path = writeToneMp3("second.mp3", {1000, 0.5, 1000, 0.5, 44100});
  FSOUND_SAMPLE* tone = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0, 0, 0);
  ASSERT_NE(tone, nullptr);
  auto start = std::chrono::steady_clock::now();
  int channel = FSOUND_PlaySound(FSOUND_FREE, tone);
  ASSERT_GE(channel, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  float left = 0, right = 0;
  ASSERT_TRUE(FSOUND_GetCurrentLevels(channel, &left, &right)) << "still playing after 0.3 s";
  EXPECT_NEAR(left, 0.5f, 0.03f);
  EXPECT_NEAR(right, 0.5f, 0.03f);
  const float* spectrum = FSOUND_DSP_GetSpectrum();
  // A half-scale sine, 0.22 bins off the centre of band 23: about -6.2 dBFS.
  EXPECT_NEAR(spectrum[23], fsoundBandValue(0.5f * 0.98f), 0.01f);
  while (FSOUND_SetVolume(channel, 255) && std::chrono::steady_clock::now() - start < std::chrono::seconds(6))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Real-time pace: not racing through the sample (the driver mixes a block
  // or two ahead), nor stalled; a loaded machine may run late.
  EXPECT_GT(seconds, 0.85);
  EXPECT_LT(seconds, 4.0);
}
