// Drawing of the spectrum bars; the only GL code of the sound player.
#include <GL/gl.h>

#include "sound/sound_player.h"

// All bars in one call: a line per bar, in band order (neighbouring bars
// overlap at width 2, so the order shows), each end in its bar's colour.
void drawSpectrumBars(const float* spectrum) {
  static GLfloat ends[kSpectrumBands * 2 * 2];
  static GLfloat colours[kSpectrumBands * 2 * 3];
  const int peak = spectrumPeak(spectrum);
  for (int i = 0; i < kSpectrumBands; ++i) {
    const float x = (float)i * 0.00390625f - 1.0f;
    GLfloat* e = &ends[i * 4];
    e[0] = x, e[1] = -1.0f, e[2] = x, e[3] = spectrum[i] - 1.0f;
    const bool red = i == peak;
    GLfloat* c = &colours[i * 6];
    c[0] = c[3] = red ? 1.0f : 0.3f;
    c[1] = c[4] = red ? 0.0f : 0.5f;
    c[2] = c[5] = red ? 0.0f : 0.67f;
  }
  glPushMatrix();
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_COLOR_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, ends);
  glColorPointer(3, GL_FLOAT, 0, colours);
  glDrawArrays(GL_LINES, 0, kSpectrumBands * 2);
  glDisableClientState(GL_COLOR_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  // The last bar's colour stays current, as it did when each bar set its own.
  const GLfloat* last = &colours[(kSpectrumBands - 1) * 6];
  glColor3f(last[0], last[1], last[2]);
  glPopMatrix();
}

void SoundPlayer::drawSpectrum() {
  update("funky");
  if (spectrum) drawSpectrumBars(spectrum);
}
