/*
 * Exercises the SoundPlayer singleton with MP3 files and SDL's dummy audio driver, and checks its
 * slot table, the messages it prints and the spectrum and levels it fetches. Before each fixture
 * test the channels are stopped, a fresh SoundPlayer is assigned into the singleton and init()
 * runs, so no slot or channel carries over. Failing loads use a path at which these tests write no
 * file; working ones share one tone that is encoded on first use. The final test needs no sound
 * and hands spectrumPeak arrays it fills itself.
 */
#include "sound/sound_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/fsound/fsound.h"
#include "platform/fsound/fsound_internal.h"
#include "tests/sound/tone.h"

namespace {

struct SoundPlayerTest : ::testing::Test {
  void SetUp() override {
    // SDL reads this variable when it starts audio, so it has to be set before init().
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // silent, real-time pace
    fsoundStopAll();
    // instance() gives a reference, so this overwrites the one player in place and references to
    // it stay valid.
    SoundPlayer::instance() = SoundPlayer();
    SoundPlayer::instance().init();
  }
  void TearDown() override { fsoundStopAll(); }

  static std::string tone() {
    // The static encodes the file on the first call and later calls reuse the path. 22050 frames
    // at 44.1 kHz are half a second, left at amplitude 0.8 and right at 0.4.
    static const std::string path = writeToneMp3("tone.mp3", {1000, 0.8, 1000, 0.4, 22050});
    return path;
  }
  static std::string missing() { return scratchDir() + "/missing.mp3"; }
};

std::string playCapturingStdout(const char* name, int& channel) {
  testing::internal::CaptureStdout();
  channel = SoundPlayer::instance().play(name);
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST_F(SoundPlayerTest, InitEmptiesTheTable) {
  SoundPlayer& sp = SoundPlayer::instance();
  // A failed load still takes a slot, so init() has an entry to clear without needing a real file.
  sp.loadSample(missing().c_str(), "funky");
  sp.init();
  EXPECT_EQ(sp.sampleCount, 0);
  for (int i = 0; i < kSoundSlots; ++i) {
    EXPECT_EQ(sp.samples[i], nullptr);
    EXPECT_STREQ(sp.names[i], "");
    EXPECT_EQ(sp.channels[i], -1);
  }
}

TEST_F(SoundPlayerTest, PlayReportsWhatIsWrong) {
  static const char kFunky[] = "funky";
  struct Case {
    const char* what;
    // Loads go in list order into an emptied table, so entry i lands in slot i.
    std::vector<std::pair<bool, const char*>> loads;  // (good file?, name)
    const char* play;
    const char* printed;
    bool plays;
  } cases[] = {
      {"never loaded", {}, "funky", "SAMPLE NOT FOUND\n", false},
      {"other name", {{true, "groovy"}}, "funky", "SAMPLE NOT FOUND\n", false},
      {"case-sensitive", {{true, kFunky}}, "Funky", "SAMPLE NOT FOUND\n", false},
      {"failed load", {{false, kFunky}}, "funky", "SOMETHING WRONG\nSAMPLE NOT FOUND\n", false},
      {"two failed loads",
       {{false, kFunky}, {false, kFunky}},
       "funky",
       "SOMETHING WRONG\nSOMETHING WRONG\nSAMPLE NOT FOUND\n",
       false},
      {"failed then good", {{false, kFunky}, {true, kFunky}}, "funky", "SOMETHING WRONG\n", true},
      {"good", {{true, kFunky}}, "funky", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoundPlayer& sp = SoundPlayer::instance();
    // SetUp runs once per test, not once per case, so the table and the channels are cleared again
    // here.
    sp.init();
    fsoundStopAll();
    for (auto& [good, name] : c.loads) sp.loadSample(good ? tone().c_str() : missing().c_str(), name);
    // Starts at 0 so that an expected -1 can only have come from play().
    int channel = 0;
    EXPECT_EQ(playCapturingStdout(c.play, channel), c.printed);
    if (c.plays) {
      EXPECT_GE(channel, 0);
      // In the cases that play, the last load is the good one: slot 1 for "failed then good",
      // where the lookup must pass the failed slot 0 of the same name, and slot 0 for "good".
      EXPECT_EQ(sp.channels[(int)c.loads.size() - 1], channel);
    } else {
      EXPECT_EQ(channel, -1);
      for (int i = 0; i < kSoundSlots; ++i) EXPECT_EQ(sp.channels[i], -1);
    }
  }
}

TEST_F(SoundPlayerTest, LoadKeepsTheNamePointerAndTakesTheSlotOnFailure) {
  static const char kName[] = "funky";
  SoundPlayer& sp = SoundPlayer::instance();
  sp.loadSample(missing().c_str(), kName);
  sp.loadSample(tone().c_str(), kName);
  EXPECT_EQ(sp.sampleCount, 2);
  // EXPECT_EQ on char pointers compares addresses, not text. The player keeps the caller's
  // pointer, so a name must outlive its slot.
  EXPECT_EQ(sp.names[0], kName);
  EXPECT_EQ(sp.names[1], kName);
  EXPECT_EQ(sp.samples[0], nullptr);
  EXPECT_NE(sp.samples[1], nullptr);
}

TEST_F(SoundPlayerTest, ThirtyThirdSampleIsRefused) {
  SoundPlayer& sp = SoundPlayer::instance();
  for (int i = 0; i < kSoundSlots; ++i) sp.loadSample(missing().c_str(), "slot");
  FSOUND_SAMPLE* before[kSoundSlots];
  for (int i = 0; i < kSoundSlots; ++i) before[i] = sp.samples[i];
  const char* firstName = sp.names[0];
  testing::internal::CaptureStdout();
  // The file is a good one, so only the full table can be the reason for the refusal.
  sp.loadSample(tone().c_str(), "extra");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "SAMPLE TABLE FULL: extra not loaded\n");
  EXPECT_EQ(sp.sampleCount, kSoundSlots);
  // Nothing written past the table into the fields after it.
  EXPECT_EQ(sp.names[0], firstName);
  for (int i = 0; i < kSoundSlots; ++i) EXPECT_EQ(sp.samples[i], before[i]);
  int channel = 0;
  EXPECT_EQ(playCapturingStdout("extra", channel), "SAMPLE NOT FOUND\n");
}

TEST_F(SoundPlayerTest, UpdateFetchesSpectrumAndLevelsOfTheNamedSample) {
  SoundPlayer& sp = SoundPlayer::instance();
  sp.loadSample(missing().c_str(), "funky");
  sp.loadSample(tone().c_str(), "tone");
  // A failed sample is never asked for levels: they stay as they were.
  sp.levelLeft = 0.25f;
  sp.levelRight = 0.75f;
  sp.update("funky");
  ASSERT_NE(sp.spectrum, nullptr);
  EXPECT_EQ(spectrumPeak(sp.spectrum), -999) << "nothing plays";
  EXPECT_EQ(sp.levelLeft, 0.25f);
  EXPECT_EQ(sp.levelRight, 0.75f);

  int channel = 0;
  EXPECT_EQ(playCapturingStdout("tone", channel), "");
  ASSERT_GE(channel, 0);
  // Full volume, so that the levels can reach the tone's own amplitudes, 0.8 and 0.4.
  FSOUND_SetVolume(channel, 255);
  // The dummy driver plays in real time, a block every 23 ms; the spectrum
  // needs a whole block of the tone, the levels only a part of one.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls until both the left level and the spectrum have caught up. The deadline ends a run
  // without sound at the checks below instead of hanging it.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sp.update("tone");
  } while ((sp.levelLeft < 0.7f || spectrumPeak(sp.spectrum) != 23) && std::chrono::steady_clock::now() < end);
  EXPECT_NEAR(sp.levelLeft, 0.8f, 0.04f);
  EXPECT_NEAR(sp.levelRight, 0.4f, 0.04f);
  // 512 bands up to 22050 Hz are about 43.07 Hz wide, and 1000 / 43.07 = 23.2 falls in band 23.
  EXPECT_EQ(spectrumPeak(sp.spectrum), 23);
}

// -999 means that no band is above zero, which keeps silence apart from a peak in band 0. In the
// tie, bands 100 and 300 both hold 0.7 and 100 wins.
TEST(SpectrumPeak, LowestOfTheStrongestBandsAboveZero) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> set;  // band, value; the rest 0
    int peak;
  } cases[] = {
      {"silence", {}, -999},
      {"negative only", {{3, -0.5f}}, -999},
      {"one band", {{40, 0.3f}}, 40},
      {"first band", {{0, 0.1f}}, 0},
      {"last band", {{511, 0.01f}}, 511},
      {"tie: the lower", {{300, 0.7f}, {100, 0.7f}, {200, 0.5f}}, 100},
      {"largest wins", {{10, 0.2f}, {11, 0.9f}, {12, 0.4f}}, 11},
  };
  for (const Case& c : cases) {
    float spectrum[kSpectrumBands] = {};
    for (auto [band, value] : c.set) spectrum[band] = value;
    EXPECT_EQ(spectrumPeak(spectrum), c.peak) << c.what;
  }
}
