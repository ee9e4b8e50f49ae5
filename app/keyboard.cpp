// Keyboard commands of the InputHandler.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

#include "app/camera.h"
#include "app/editor_scene.h"
#include "app/input_handler.h"
#include "common/singleton.h"
#include "metaball/metaball_field.h"
#include "platform/fsound/fsound.h"
#include "sim/world.h"
#include "sound/sound_player.h"
#include "subdiv/subdivision_demo.h"

InputHandler& InputHandler::instance() { return singletonInstance<InputHandler>(); }

// The camera keys keep the window's current size, as the last reshape left it,
// so a resized window is neither cropped nor squashed by them.
static void reshapeAtWindowSize() {
  Camera& camera = Camera::instance();
  camera.reshape(camera.width, camera.height);
}

// The modifiers are only known inside a GLUT input callback of an initialised
// GLUT; a caller without one (a test) gets plain Ctrl.
static void undoOrRedo(unsigned char key) {
  int modifiers = glutGet(GLUT_INIT_STATE) ? glutGetModifiers() : GLUT_ACTIVE_CTRL;
  edit::HistoryCommand command = edit::historyCommandForKey(key, modifiers);
  if (command == edit::HistoryCommand::Undo) edit::history().undo(edit::editorScene());
  if (command == edit::HistoryCommand::Redo) edit::history().redo(edit::editorScene());
}

void InputHandler::onKey(unsigned char key, int, int) {
  static const char* const levelFiles[3] = {"level.txt", "level1.txt", "level2.txt"};
  MetaballField* field = nullptr;
  switch (key) {
    case 27:
      exit(1);
    case ' ':
      channel = SoundPlayer::instance().play("funky");
      volume = 100;
      FSOUND_SetVolume(channel, 100);
      spectrumShown = 1;
      break;
    case 'a':
      SubdivisionDemo::instance().subdivideStep();
      break;
    case 'c':
      MetaballField::instance().threshold -= 0.1f;
      break;
    case 'r':
      MetaballField::instance().threshold += 0.1f;
      break;
    case 'e':
    case 'q':
      // With no element there is nothing to resize: the keys do nothing.
      field = &MetaballField::instance();
      if (field->selectedElement >= 0 && field->selectedElement < (int)field->elements.size()) {
        float& size = field->elements[field->selectedElement].size;
        float before = size;
        size += (key == 'q') ? 0.001f : -0.001f;
        edit::history().recordMetaballSize(edit::editorScene(), field->selectedElement, before, size);
      }
      break;
    case 'i':
    case 'k':
      back += (key == 'i') ? 0.1f : -0.1f;
      printf("Back:%f\n", back);
      reshapeAtWindowSize();
      break;
    case 'j':
    case 'l':
      fov += (key == 'j') ? 1.0f : -1.0f;
      printf("FOV:%f\n", fov);
      reshapeAtWindowSize();
      break;
    case 'o':
      // A level only adds to system 0: the metaball field is not needed.
      edit::history().beginLevel(edit::editorScene(false), levelFiles[levelIndex]);
      World::instance().system(0).loadLevel(levelFiles[levelIndex], true);
      edit::history().endLevel(edit::editorScene(false));
      levelIndex += 1;
      if (levelIndex > 2) levelIndex = 0;
      break;
    case 's':
      World::instance().system(0).saveLevel();
      break;
    case 'z':
      MetaballField::instance().useArcBall = !MetaballField::instance().useArcBall;
      break;
    case 25:  // Ctrl+Y
    case 26:  // Ctrl+Z, or Ctrl+Shift+Z with shift
      undoOrRedo(key);
      break;
    default:
      break;
  }
  fflush(stdout);
}

void InputHandler::onSpecialKey(int key, int, int) {
  if (key == GLUT_KEY_UP) {
    volume += 10;
    FSOUND_SetVolume(channel, volume);
  } else if (key == GLUT_KEY_DOWN) {
    volume -= 10;
    FSOUND_SetVolume(channel, volume);
  }
}

void InputHandler::onKeyUp(int, int, int) {}
