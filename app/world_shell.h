#pragma once
// What the program hands to the simulation and the metaball field, and what
// it does around them: the one place where the panel, the input record, the
// frame clock and the music level meet the headless cores.

#include <cstdint>

#include "metaball/metaball_field.h"
#include "sim/force_settings.h"
#include "sim/spring_system.h"
#include "sim/system_draw.h"
#include "sim/world.h"

// The frame's settings for one system: its gravity and viscosity, the mouse,
// the muscle drive from the panel, clock and music level, the restitution and
// create mode.
sim::ForceSettings gatherForceSettings(const SpringSystem& system);
// The open chain's line from the last click to the mouse.
sim::RubberBand gatherRubberBand();

// Records as the mouse makes them: mass and radius, or stiffness and damping,
// from the panel's current settings.
void addParticleFromPanel(SpringSystem& system, float x, float y, int32_t fixed, int32_t flag);
void addSpringFromPanel(SpringSystem& system, int32_t first, int32_t second, float restLength);
// Empties the system and forgets the particles the input record remembers
// (last particle, chain tails), which no longer exist.
void clearSystem(SpringSystem& system);

// Objects with the panel's current values, as first use makes them.
SpringSystem systemWithPanelPhysics();
World worldWithPanelPhysics();
MetaballField fieldWithPanelThreshold();

// One scene frame of the World: system 0 advanced and drawn, then, while
// "Metaball Display" is ticked, system 1 and the metaball surface.
void drawWorld(World& world);
