// Drawing of the spectrum bars; the only GL code of the sound player.
#include <GL/gl.h>

#include "sound/sound_player.h"

void drawSpectrumBars(const float* spectrum) {
  glPushMatrix();
  const int peak = spectrumPeak(spectrum);
  for (int i = 0; i < kSpectrumBands; ++i) {
    if (i == peak)
      glColor3f(1.0f, 0.0f, 0.0f);
    else
      glColor3f(0.3f, 0.5f, 0.67f);
    // One begin/end per bar, as the bars have always been drawn.
    glBegin(GL_LINES);
    const float x = (float)i * 0.00390625f - 1.0f;
    glVertex3f(x, -1.0f, 0.0f);
    glVertex3f(x, spectrum[i] - 1.0f, 0.0f);
    glEnd();
  }
  glPopMatrix();
}

void SoundPlayer::drawSpectrum() {
  update("funky");
  if (spectrum) drawSpectrumBars(spectrum);
}
