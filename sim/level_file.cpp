#include "sim/level_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/safe_file.h"

namespace sim {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

// White space as scanf sees it; line structure carries no meaning.
inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

struct Tokens {
  const char* p;
  const char* end;
  int line = 1;  // for messages only

  bool next(const char*& begin, const char*& stop) {
    while (p < end && isSpace(*p)) {
      if (*p == '\n') ++line;
      ++p;
    }
    if (p == end) return false;
    begin = p;
    while (p < end && !isSpace(*p)) ++p;
    stop = p;
    return true;
  }
};

// A token as the messages quote it: escaped, long ones cut.
std::string quoted(const char* begin, const char* stop) {
  return "'" + safefile::escapeBytes(begin, (size_t)(stop - begin)) + "'";
}

// The text must be the whole token: "12abc" or "1.5" is not a whole number.
// The token is followed by white space or the text's final NUL, where strtol stops.
bool parseInt(const char* begin, const char* stop, int32_t& value) {
  errno = 0;
  char* end = nullptr;
  long v = strtol(begin, &end, 10);
  if (end != stop || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  value = (int32_t)v;
  return true;
}

bool parseFloat(const char* begin, const char* stop, float& value) {
  char* end = nullptr;
  float v = strtof(begin, &end);
  if (end != stop || !std::isfinite(v)) return false;  // no inf or nan into the simulation
  value = v;
  return true;
}

const char* const particleFields[6] = {"x", "y", "fixed", "flag", "radius", "mass"};
const char* const springFields[5] = {"first", "second", "stiffness", "damping", "restLength"};

}  // namespace

bool parseLevel(const char* text, size_t size, int32_t existingParticles, bool append, bool echo, LevelContents& out,
                std::string& error) {
  return scanLevel(text, size, existingParticles, append, echo, &out, error);
}

bool scanLevel(const char* text, size_t size, int32_t existingParticles, bool append, bool echo, LevelContents* out,
               std::string& error) {
  Tokens tokens{text, text + size};
  const char *b = nullptr, *e = nullptr;

  int32_t header[2];
  for (int k = 0; k < 2; ++k) {
    if (!tokens.next(b, e)) {
      error = k == 0 ? "the file is empty" : "the header ends after the particle count";
      return false;
    }
    if (!parseInt(b, e, header[k])) {
      error = format("line %d: the header should be two whole numbers (particles, springs), found %s", tokens.line,
                     quoted(b, e).c_str());
      return false;
    }
  }
  const int32_t N = header[0], M = header[1];
  if (echo) printf("Have got %d %d\n", N, M);
  if (N < 0 || M < 0) {
    error = format("the header announces %d particles and %d springs; counts cannot be negative", N, M);
    return false;
  }
  if (N > INT32_MAX - existingParticles) {
    error = format("%d more particles would take the system past %d particles", N, INT32_MAX);
    return false;
  }

  // Never reserve from the header alone: the shortest particle line takes 12
  // bytes and the shortest spring line 10.
  if (out) {
    out->particles.reserve(std::min((size_t)N, size / 12 + 1));
    out->springs.reserve(std::min((size_t)M, size / 10 + 1));
  }

  for (int32_t i = 0; i < N; ++i) {
    float f[6];
    int32_t whole[2];
    for (int k = 0; k < 6; ++k) {
      if (!tokens.next(b, e)) {
        error = format("the file ends after %d of the %d particles it announces", i, N);
        return false;
      }
      bool isInt = k == 2 || k == 3;
      bool ok = isInt ? parseInt(b, e, whole[k - 2]) : parseFloat(b, e, f[k]);
      if (!ok) {
        error = format("line %d: particle %d, field %s: %s is not %s", tokens.line, i, particleFields[k],
                       quoted(b, e).c_str(), isInt ? "a whole number" : "a finite number");
        return false;
      }
    }
    if (echo) printf("Got %f %f %d %d %f %f\n", f[0], f[1], whole[0], whole[1], f[4], f[5]);
    if (whole[0] != 0 && whole[0] != 1) {
      error = format("line %d: particle %d has fixed %d; it must be 0 or 1", tokens.line, i, whole[0]);
      return false;
    }
    Particle p{};
    p.x = f[0];
    p.y = f[1];
    p.fixed = whole[0];
    p.flag = whole[1];
    p.radius = f[4];
    p.mass = f[5];
    if (out) out->particles.push_back(p);
  }

  // With append the file's own particles are numbered from 0; without, the
  // indices stand as written and may name any particle of the system.
  const int32_t limit = append ? N : existingParticles + N;
  for (int32_t j = 0; j < M; ++j) {
    int32_t index[2];
    float f[3];
    for (int k = 0; k < 5; ++k) {
      if (!tokens.next(b, e)) {
        error = format("the file ends after %d of the %d springs it announces", j, M);
        return false;
      }
      bool isInt = k < 2;
      bool ok = isInt ? parseInt(b, e, index[k]) : parseFloat(b, e, f[k - 2]);
      if (!ok) {
        error = format("line %d: spring %d, field %s: %s is not %s", tokens.line, j, springFields[k],
                       quoted(b, e).c_str(), isInt ? "a whole number" : "a finite number");
        return false;
      }
    }
    if (echo) printf("Got %d %d %f %f %f\n", index[0], index[1], f[0], f[1], f[2]);
    for (int k = 0; k < 2; ++k) {
      if (index[k] < 0 || index[k] >= limit) {
        if (limit == 0)
          error = format("line %d: spring %d joins particles %d and %d, but there are no particles", tokens.line, j,
                         index[0], index[1]);
        else
          error = format("line %d: spring %d joins particles %d and %d, but the %s has particles 0 to %d only",
                         tokens.line, j, index[0], index[1], append ? "file" : "system", limit - 1);
        return false;
      }
    }
    int32_t shift = append ? existingParticles : 0;
    if (out) out->springs.push_back(Spring{index[0] + shift, index[1] + shift, f[0], f[1], f[2]});
  }
  const int ignoredFromLine = tokens.next(b, e) ? tokens.line : 0;
  if (out) out->ignoredFromLine = ignoredFromLine;
  return true;
}

bool writeLevel(FILE* f, const SpringSystem& system, std::string& error) {
  for (size_t i = 0; i < system.particles.size(); ++i) {
    const Particle& p = system.particles[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.radius) || !std::isfinite(p.mass)) {
      error = format("particle %zu has a value that is not a finite number", i);
      return false;
    }
  }
  for (size_t j = 0; j < system.springs.size(); ++j) {
    const Spring& s = system.springs[j];
    if (!std::isfinite(s.stiffness) || !std::isfinite(s.damping) || !std::isfinite(s.restLength)) {
      error = format("spring %zu has a value that is not a finite number", j);
      return false;
    }
  }
  fprintf(f, "%d %d\n", system.particleCount(), system.springCount());
  for (const Particle& p : system.particles)
    fprintf(f, "%f %f %d %d %f %f\n", p.x, p.y, p.fixed, p.flag, p.radius, p.mass);
  for (const Spring& s : system.springs)
    fprintf(f, "%d %d %f %f %f\n", s.first, s.second, s.stiffness, s.damping, s.restLength);
  if (ferror(f)) {
    error = format("writing failed: %s", strerror(errno));
    return false;
  }
  return true;
}

}  // namespace sim

// Written to level.txt.tmp beside level.txt and renamed over it, so that a
// failed save never leaves a truncated level.txt behind, and a save killed
// half-way leaves that one file, which the next save replaces.
void SpringSystem::saveLevel() {
  safefile::AtomicFile out;
  if (!out.open("level.txt")) {
    printf("Level not saved: %s; level.txt is unchanged\n", out.error.c_str());
    return;
  }
  std::string error;
  if (!sim::writeLevel(out.file, *this, error)) {
    out.abandon();
    printf("Level not saved: %s; level.txt is unchanged\n", error.c_str());
    return;
  }
  if (!out.commit()) printf("Level not saved: %s; level.txt is unchanged\n", out.error.c_str());
}

void SpringSystem::loadLevel(const char* path, bool append) {
  // Read whole, up to a bound far above any real level (a 100k-particle level
  // is 5 MB). Only regular files are read: a FIFO would hold the program until
  // a writer comes, a device could be endless.
  std::string text, reason;
  const safefile::OpenStatus status = safefile::readWhole(path, safefile::kMaxTextBytes, text, reason);
  if (status == safefile::OpenStatus::cannotOpen) {
    printf("Couldnt open file");
    return;
  }

  const int32_t N0 = particleCount();
  printf("Current Size %d %d\n", N0, springCount());
  if (status == safefile::OpenStatus::tooLarge) {
    printf("Level file %s is larger than 1 GiB; nothing was loaded\n", path);
    return;
  }
  if (status != safefile::OpenStatus::ok) {
    printf("Level file %s could not be read (%s); nothing was loaded\n", path, reason.c_str());
    return;
  }

  // Checked whole before any record is made, so that a file refused at its
  // end never costs the memory of the records before the fault. The checking
  // pass prints the echo lines (up to the fault for a refused file); the
  // second only makes the records.
  sim::LevelContents level;
  std::string error;
  if (!sim::scanLevel(text.c_str(), text.size(), N0, append, true, nullptr, error) ||
      !sim::parseLevel(text.c_str(), text.size(), N0, append, false, level, error)) {
    printf("Level file %s rejected, nothing was loaded: %s\n", path, error.c_str());
    return;
  }
  if (level.ignoredFromLine > 0)
    printf("Level file %s: ignored the text from line %d on, after the last spring\n", path, level.ignoredFromLine);
  // Everything checked: append in one go.
  particles.reserve(particles.size() + level.particles.size());
  for (const Particle& p : level.particles) addParticle(p.x, p.y, p.fixed, p.flag, p.radius, p.mass);
  springs.reserve(springs.size() + level.springs.size());
  for (const Spring& s : level.springs) addSpring(s.first, s.second, s.stiffness, s.damping, s.restLength);
}
