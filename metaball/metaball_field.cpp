#include "metaball/metaball_field.h"

#include <cstdio>

#include "app/control_panel.h"
#include "app/singleton.h"

MetaballField::MetaballField() { threshold = ControlPanel::instance().metaballThreshold; }

MetaballField& MetaballField::instance() { return singletonInstance<MetaballField>(); }

void MetaballField::addElement(float x, float y, float size, int fixed, int particleIndex) {
  printf("Ball At: %f %f\n", x, y);
  elements.push_back(MetaballElement{x, y, 0.0f, size, fixed, particleIndex});
}

void MetaballField::clearElements() { std::vector<MetaballElement>().swap(elements); }

void MetaballField::draw() {}
