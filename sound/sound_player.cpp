#include "sound/sound_player.h"

#include <cstdio>

#include "app/singleton.h"

SoundPlayer::SoundPlayer() {
  for (int i = 0; i < 32; ++i) {
    names[i] = "";
    channels[i] = -1;
  }
}

SoundPlayer& SoundPlayer::instance() { return singletonInstance<SoundPlayer>(); }

// Placeholders until the sound subsystem lands.
void SoundPlayer::init() {}
void SoundPlayer::loadSample(const char*, const char*) {}
int SoundPlayer::play(const char*) {
  printf("SAMPLE NOT FOUND\n");
  return -1;
}
void SoundPlayer::update(const char*) {}
void SoundPlayer::drawSpectrum() {}
