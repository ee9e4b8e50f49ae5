#pragma once
// Undo and redo of the editor's edits.
//
// An edit is one user gesture: what a left press made up to its release
// (a particle, a metaball, a chain link, a whole freeform stroke), a fixed
// toggle, FLUSH!, a level appended with 'o', a metaball size step. Records
// and arrays only grow by appending and are emptied whole, so every edit is
// a structural delta: the counts of each array before and after it. Undo and
// redo run strictly last-in first-out, so the delta of the edit being undone
// is always the tail of every array and can be cut off or appended again,
// while the particles before it keep whatever motion the simulation gave
// them. What an edit removed (FLUSH!) or undid is kept in its record.
//
// Headless: the history works on the arrays an EditorScene points to and
// knows nothing of windows, the panel or the input record.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "metaball/metaball_field.h"
#include "sim/spring_system.h"

namespace edit {

// The state edits change: both systems, the metaball elements and the
// editor's remembered indices. elements may be null for an edit that cannot
// touch them (a level load), so that it does not have to make the field.
struct EditorScene {
  SpringSystem* systems[2];
  std::vector<MetaballElement>* elements;
  int* chainActive;
  float* lastClickX;
  float* lastClickY;
  int* lastParticle;
  int* chainTail;
  int* lastMetaball;
  int* metaballChainTail;
  bool* strokeStart;
};

// The remembered indices an edit may move (the chain tails above all).
struct EditorMarks {
  int chainActive;
  float lastClickX, lastClickY;
  int lastParticle, chainTail, lastMetaball, metaballChainTail;
};

struct SceneCounts {
  int32_t particles[2], springs[2], segments[2];
  int32_t elements;  // -1: not looked at
};

enum class EditKind { Gesture, Flush, Level, FixedToggle, MetaballSize };

struct EditRecord {
  EditKind kind = EditKind::Gesture;
  std::string name;  // what the console calls the edit
  SceneCounts before{}, after{};
  EditorMarks marksBefore{}, marksAfter{};
  // Content the scene does not hold in the record's present state: what a
  // FLUSH! emptied while it is done, what an appending edit added while it is
  // undone.
  std::vector<Particle> particles[2];
  std::vector<Spring> springs[2];
  std::vector<CollisionSegment> segments[2];
  std::vector<MetaballElement> elements;
  bool stroke = false;  // the gesture laid freeform points
  int index = -1;       // FixedToggle: particle of system 0; MetaballSize: element
  int fixedBefore = 0, fixedAfter = 0;
  float sizeBefore = 0.0f, sizeAfter = 0.0f;
  size_t bytes = 0;  // memory the record holds, as last counted
};

enum class HistoryCommand { None, Undo, Redo };

// Ctrl+Z arrives as 26, Ctrl+Y as 25; Ctrl+Shift+Z is 26 with shift held.
// modifiers are GLUT's (shift 1, ctrl 2, alt 4).
HistoryCommand historyCommandForKey(unsigned char key, int modifiers);

struct EditHistory {
  // Enough for hundreds of FLUSH!es of scenes of thousands of particles; a
  // small edit costs a few hundred bytes.
  static const size_t kDefaultByteBudget = size_t(64) << 20;

  std::deque<EditRecord> records;  // oldest first
  size_t done = 0;                 // records[0, done) are done, the rest can be redone
  size_t byteBudget = kDefaultByteBudget;
  size_t bytes = 0;   // held by all records
  bool open = false;  // a gesture or a begun edit is in pending
  EditRecord pending;

  static EditHistory& instance();

  // Left press: a new gesture (one still open from a lost release ends first).
  void startGesture(const EditorScene& scene);
  // Before each freeform point: the gesture goes on, or starts again after an
  // undo or another edit broke into the stroke.
  void continueGesture(const EditorScene& scene);
  // Left release: the gesture becomes an edit if it changed anything.
  void endGesture(const EditorScene& scene);

  // FLUSH!: begin takes the scene's whole content into the record (the clear
  // that follows finds the arrays empty), end notes what the clear left.
  void beginFlush(const EditorScene& scene);
  void endFlush(const EditorScene& scene);
  // 'o': around the level load; a load that appends nothing is no edit.
  void beginLevel(const EditorScene& scene, const char* path);
  void endLevel(const EditorScene& scene);
  // After the change was made.
  void recordFixedToggle(const EditorScene& scene, int particle, int before, int after);
  void recordMetaballSize(const EditorScene& scene, int element, float before, float after);

  // Each prints one line saying what was undone or redone; false when there
  // was nothing to do.
  bool undo(const EditorScene& scene);
  bool redo(const EditorScene& scene);

  void clear();
  size_t undoCount() const { return done; }
  size_t redoCount() const { return records.size() - done; }

 private:
  void begin(const EditorScene& scene, EditKind kind);
  void finishPending(const EditorScene& scene);
  void push(EditRecord&& record);
  void recount(EditRecord& record);
  // Undo (forward false) or redo of the record next in that direction.
  bool travel(const EditorScene& scene, bool forward);
};

SceneCounts countsOf(const EditorScene& scene);
EditorMarks marksOf(const EditorScene& scene);

}  // namespace edit
