#pragma once

// Receiver of every input callback. Keyboard handling lives in app/,
// mouse handling in edit/.
struct InputHandler {
  int chainActive = 0;
  float lastClickX = 0.0f, lastClickY = 0.0f;
  int lastParticle = -1, chainTail = -1, lastMetaball = -1, metaballChainTail = -1;
  float fov = 90.0f;
  float back = -1.0f;
  bool strokeStart = true;
  int motionCount = 0;
  int levelIndex = 0;
  // -1 is no channel: the sound layer ignores it until Space starts the music.
  int channel = -1;
  int volume = 0;
  int spectrumShown = 0;
  int titleShown = 1;
  bool leftHeld = false, middleHeld = false;
  float mouseX = 0.0f, mouseY = 0.0f, prevMouseX = 0.0f, prevMouseY = 0.0f;

  static InputHandler& instance();

  void onKey(unsigned char key, int x, int y);
  void onSpecialKey(int key, int x, int y);
  void onKeyUp(int key, int x, int y);

  void onMouseButton(int button, int state, int x, int y);
  void onMouseMotion(int x, int y);
  void onPassiveMotion(int x, int y);
};
