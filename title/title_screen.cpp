// Placeholder until the title screen lands.
#include "app/app_state.h"

bool TitleImage::loadRaw(const char*, int, int, int) { return true; }
bool TitleImage::createTexture(int, int, int) { return true; }
void AppState::buildTitle() {}
void AppState::drawTitle() {}
