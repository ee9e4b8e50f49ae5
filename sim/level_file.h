#pragma once
// Level text without the file around it: the writer and the checking reader
// behind saveLevel and loadLevel.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/spring_system.h"

namespace sim {

struct LevelContents {
  std::vector<Particle> particles;  // as addParticle with radius and mass makes them
  std::vector<Spring> springs;      // indices already shifted for the system
  int ignoredFromLine = 0;          // line of text found after the last spring, 0 if none
};

// Reads a whole level text. existingParticles is the system's count before the
// load; with append, file indices are shifted by it. With echo the "Have got"
// and "Got" lines are printed as records are read. On a malformed text returns
// false with the reason in error and out partly filled.
bool parseLevel(const char* text, size_t size, int32_t existingParticles, bool append, bool echo, LevelContents& out,
                std::string& error);
// The same reading with out null: checks (and echoes) without making records.
bool scanLevel(const char* text, size_t size, int32_t existingParticles, bool append, bool echo, LevelContents* out,
               std::string& error);

// The header, particle and spring lines; false if a value is not finite
// (nothing is written then) or the stream failed.
bool writeLevel(FILE* f, const SpringSystem& system, std::string& error);

}  // namespace sim
