#pragma once

#include <cstdint>
#include <vector>

#include "sim/force_settings.h"
#include "sim/segment_frame.h"

struct Particle {
  float mass;
  float radius;
  float x, y;
  float vx, vy;
  float fx, fy;
  int32_t fixed;
  int32_t flag;
  uint8_t onFloor;
  uint8_t hovered;
  uint8_t selected;
};

struct Spring {
  int32_t first, second;
  float stiffness;
  float damping;
  float restLength;
};

struct CollisionSegment {
  int32_t first, second;
};

struct ParticleDerivative {
  float velocityX, velocityY;
  float accelerationX, accelerationY;
};

// What one Runge-Kutta stage needs of a particle, packed so that a spring
// touches one cache line per end. Scratch of step() only.
struct StageParticle {
  float x, y, vx, vy;
  float fx, fy;
  int32_t fixed;
  float gravityTerm;  // 0 - gravity mass, or 0 on the floor: the same in every stage
};

// The springs of each group of eight particles, slot by slot (scratch of step()).
struct EightLanes {
  std::vector<uint32_t> start;     // per group: its first entry
  std::vector<uint32_t> slotOf;    // per spring end: its entry (the first past the last: none)
  std::vector<float> pairs;        // per entry: Fx of the evaluation, then per entry Fy
  std::vector<int32_t> noSprings;  // per particle: -1 when no spring touches it
  std::vector<uint8_t> scalar;     // per group: summed one particle at a time
  std::vector<float> columns;      // per stage: x, y, vx, vy, fx, fy, sums, ... of eight particles
                                   // (pairs: each group's block, then the stage records)
  std::vector<int32_t> masks;      // per particle: fixed is 1, fixed is not 0
  // The same slots with each pair's x, y side by side (512-bit registers).
  bool pairLayout = false;             // which of the two ways pairs holds
  bool anyScalar = false;              // some group is summed one particle at a time
  std::vector<uint16_t> noSpringBits;  // per group: two bits per particle no spring touches
  std::vector<uint16_t> bits;          // per group and step: fixed is 1, then fixed is not 0
  std::vector<uint32_t> selected;      // particles under the mouse, per step
  std::vector<uint32_t> ends;          // per spring end: the byte offset of its stage record
};

// Scratch of collideWithSegments(), kept so it is not reallocated every frame.
struct CollisionScratch {
  std::vector<sim::SegmentFrame> frames;
  std::vector<uint32_t> firstOwn;
  std::vector<int32_t> lastAt;
  std::vector<sim::CellRange> segmentCells;  // the cells of each segment's box
  std::vector<uint32_t> cellStart, cellList, fill, stamp, candidates;
  std::vector<float> boxes;         // per segment: where it can act (min x, y, max x, y)
  std::vector<uint64_t> slabMasks;  // up to 64 segments: per column, then per row, those it touches
};

// One simulated mass-spring network. Springs and segments name particles by
// index; indices are checked when a record is added, so every stored index is
// valid until the next clear().
struct SpringSystem {
  std::vector<Particle> particles;
  std::vector<Spring> springs;
  std::vector<ParticleDerivative> derivatives;
  std::vector<CollisionSegment> collisionSegments;
  float gravity;
  float viscosity;
  // Scratch of step(), kept between calls only so it is not reallocated every frame.
  std::vector<StageParticle> stageScratch;
  std::vector<ParticleDerivative> sumScratch;
  std::vector<float> springScratch;  // stiffness, damping, rest length: one array each
  std::vector<float> forceScratch;   // each spring's force pair in one evaluation
  // Each particle's springs in spring order, and the ends they were made for.
  std::vector<uint32_t> incidenceStart, incidenceList;
  std::vector<int32_t> incidenceEnds;
  EightLanes eightLanes;
  int unstableSteps = 0;  // steps that had to stop a diverging particle (reported sparingly)
  // x, y of every particle when the last step began, for the collision pass
  // that follows it (which keeps each particle on its side of every segment).
  std::vector<float> frameStart;
  CollisionScratch collisionScratch;

  explicit SpringSystem(float gravity = 0, float viscosity = 0);  // empty

  void addParticle(float x, float y, int32_t fixed, int32_t flag, float radius, float mass);
  void addSpring(int32_t first, int32_t second, float stiffness, float damping, float restLength);
  void addCollisionSegment(int32_t first, int32_t second);
  bool pickParticle(float x, float y, int32_t& index);
  int32_t particleCount() const { return (int32_t)particles.size(); }
  int32_t springCount() const { return (int32_t)springs.size(); }
  void clear();

  // Motion (forces.cpp, integrate.cpp, collide.cpp).
  void computeForces(std::vector<Particle>& state, const sim::ForceSettings& set);
  void computeDerivatives(const std::vector<Particle>& state);
  void step(float h, const sim::ForceSettings& set);
  // The widest registers step() may use, in floats (16, 8 or 4), where the
  // processor has them (every width gives the same bits; tests run each).
  static int maxLanes;
  void collideWithSegments(float restitution);
  void clampToBounds();
  // One frame of motion: step(0.03) and the collisions unless create mode is
  // on, then the bounds in every frame.
  void advance(const sim::ForceSettings& set);

  // Level files (level_file.cpp).
  void saveLevel();
  void loadLevel(const char* path, bool append);
};
