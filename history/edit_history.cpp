#include "history/edit_history.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "common/singleton.h"

namespace edit {

HistoryCommand historyCommandForKey(unsigned char key, int modifiers) {
  const int kShift = 1;
  if (key == 26) return (modifiers & kShift) != 0 ? HistoryCommand::Redo : HistoryCommand::Undo;
  if (key == 25) return HistoryCommand::Redo;
  return HistoryCommand::None;
}

EditHistory& EditHistory::instance() { return singletonInstance<EditHistory>(); }

SceneCounts countsOf(const EditorScene& scene) {
  SceneCounts c{};
  for (int s = 0; s < 2; ++s) {
    const SpringSystem& sys = *scene.systems[s];
    c.particles[s] = (int32_t)sys.particles.size();
    c.springs[s] = (int32_t)sys.springs.size();
    c.segments[s] = (int32_t)sys.collisionSegments.size();
  }
  c.elements = scene.elements ? (int32_t)scene.elements->size() : -1;
  return c;
}

EditorMarks marksOf(const EditorScene& scene) {
  return EditorMarks{*scene.chainActive, *scene.lastClickX,   *scene.lastClickY,       *scene.lastParticle,
                     *scene.chainTail,   *scene.lastMetaball, *scene.metaballChainTail};
}

static bool sameStructure(const SceneCounts& a, const SceneCounts& b) {
  for (int s = 0; s < 2; ++s)
    if (a.particles[s] != b.particles[s] || a.springs[s] != b.springs[s] || a.segments[s] != b.segments[s])
      return false;
  // -1 is "not looked at" and matches anything.
  return a.elements < 0 || b.elements < 0 || a.elements == b.elements;
}

// A remembered index moves with the edit only if nothing else moved it since:
// a chain the user closed by a right click stays closed when a link is undone.
template <typename T>
static void follow(T& field, const T& from, const T& to) {
  if (memcmp(&from, &to, sizeof(T)) != 0 && memcmp(&field, &from, sizeof(T)) == 0) field = to;
}

static void moveMarks(const EditorScene& scene, const EditorMarks& from, const EditorMarks& to) {
  follow(*scene.chainActive, from.chainActive, to.chainActive);
  follow(*scene.lastClickX, from.lastClickX, to.lastClickX);
  follow(*scene.lastClickY, from.lastClickY, to.lastClickY);
  follow(*scene.lastParticle, from.lastParticle, to.lastParticle);
  follow(*scene.chainTail, from.chainTail, to.chainTail);
  follow(*scene.lastMetaball, from.lastMetaball, to.lastMetaball);
  follow(*scene.metaballChainTail, from.metaballChainTail, to.metaballChainTail);
}

// No remembered index may name a particle that is gone, and an open chain
// needs a tail to continue from.
static void keepMarksValid(const EditorScene& scene) {
  const int32_t n0 = scene.systems[0]->particleCount(), n1 = scene.systems[1]->particleCount();
  auto check = [](int* index, int32_t n) {
    if (*index < -1 || *index >= n) *index = -1;
  };
  check(scene.lastParticle, n0);
  check(scene.chainTail, n0);
  check(scene.lastMetaball, n1);
  check(scene.metaballChainTail, n1);
  if (*scene.chainActive != 0 && *scene.chainTail < 0 && *scene.metaballChainTail < 0) *scene.chainActive = 0;
}

template <typename T>
static size_t held(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

void EditHistory::recount(EditRecord& r) {
  size_t b = sizeof(EditRecord) + r.name.capacity() + held(r.elements);
  for (int s = 0; s < 2; ++s) b += held(r.particles[s]) + held(r.springs[s]) + held(r.segments[s]);
  bytes = bytes - r.bytes + b;
  r.bytes = b;
}

// Cuts [keep, end) off from and keeps it in into.
template <typename T>
static void cutTail(std::vector<T>& from, int32_t keep, std::vector<T>& into) {
  into.assign(from.begin() + keep, from.end());
  from.erase(from.begin() + keep, from.end());
}

// Appends what into held and releases its storage.
template <typename T>
static void appendBack(std::vector<T>& to, std::vector<T>& held) {
  to.insert(to.end(), held.begin(), held.end());
  std::vector<T>().swap(held);
}

// Particles coming back are neither hovered nor held by a drag that has ended.
static void calmFrom(std::vector<Particle>& particles, size_t first) {
  for (size_t i = first; i < particles.size(); ++i) {
    particles[i].hovered = 0;
    particles[i].selected = 0;
  }
}

static void plural(std::string& out, int n, const char* what) {
  if (n <= 0) return;
  char buf[64];
  snprintf(buf, sizeof buf, "%s%d %s%s", out.empty() ? "" : ", ", n, what, n == 1 ? "" : "s");
  out += buf;
}

// "(2 particles, 1 spring)": what more holds beyond less.
static std::string summary(const SceneCounts& more, const SceneCounts& less) {
  int metaballs = more.particles[1] - less.particles[1];
  if (more.elements >= 0 && less.elements >= 0 && more.elements - less.elements > metaballs)
    metaballs = more.elements - less.elements;
  std::string s;
  plural(s, more.particles[0] - less.particles[0], "particle");
  plural(s, metaballs, "metaball");
  plural(s, more.springs[0] + more.springs[1] - less.springs[0] - less.springs[1], "spring");
  plural(s, more.segments[0] + more.segments[1] - less.segments[0] - less.segments[1], "collision segment");
  return s.empty() ? s : " (" + s + ")";
}

static const char* gestureName(const EditRecord& r) {
  if (r.stroke) return "freeform stroke";
  if (r.after.segments[0] + r.after.segments[1] > r.before.segments[0] + r.before.segments[1])
    return "collision chain link";
  if (r.after.springs[1] > r.before.springs[1]) return "metaball chain link";
  if (r.after.springs[0] > r.before.springs[0]) return "chain link";
  if (r.after.particles[1] > r.before.particles[1]) return "metaball";
  return "particle";
}

void EditHistory::begin(const EditorScene& scene, EditKind kind) {
  finishPending(scene);
  pending = EditRecord();
  pending.kind = kind;
  pending.before = countsOf(scene);
  pending.marksBefore = marksOf(scene);
  open = true;
}

void EditHistory::finishPending(const EditorScene& scene) {
  if (!open) return;
  open = false;
  EditRecord& r = pending;
  r.after = countsOf(scene);
  if (r.before.elements < 0 || r.after.elements < 0) r.before.elements = r.after.elements = -1;
  r.marksAfter = marksOf(scene);
  // Only what changed the scene's structure is an edit: a press that selected
  // a particle, a click refused on top of another, a load of a missing file
  // or a FLUSH! of an empty scene leave nothing to undo.
  if (sameStructure(r.before, r.after)) {
    pending = EditRecord();
    return;
  }
  switch (r.kind) {
    case EditKind::Gesture:
      r.name = std::string(gestureName(r)) + summary(r.after, r.before);
      break;
    case EditKind::Level:
      r.name += summary(r.after, r.before);
      break;
    case EditKind::Flush:
      r.name = "FLUSH!" + summary(r.before, r.after);
      break;
    default:
      break;
  }
  push(std::move(r));
  pending = EditRecord();
}

void EditHistory::push(EditRecord&& record) {
  // A new edit ends every redo.
  while (records.size() > done) {
    bytes -= records.back().bytes;
    records.pop_back();
  }
  record.bytes = 0;
  records.push_back(std::move(record));
  recount(records.back());
  ++done;
  // The newest edit is kept even alone over the budget: it held no more than
  // the scene itself did a moment ago.
  while (bytes > byteBudget && done > 1) {
    bytes -= records.front().bytes;
    records.pop_front();
    --done;
  }
}

void EditHistory::startGesture(const EditorScene& scene) { begin(scene, EditKind::Gesture); }

void EditHistory::continueGesture(const EditorScene& scene) {
  if (!open || pending.kind != EditKind::Gesture) begin(scene, EditKind::Gesture);
  pending.stroke = true;
}

void EditHistory::endGesture(const EditorScene& scene) {
  if (open && pending.kind == EditKind::Gesture) finishPending(scene);
}

void EditHistory::beginFlush(const EditorScene& scene) {
  begin(scene, EditKind::Flush);
  // Moved, not copied: a FLUSH! of a large scene costs no more than the clear.
  for (int s = 0; s < 2; ++s) {
    SpringSystem& sys = *scene.systems[s];
    pending.particles[s].swap(sys.particles);
    pending.springs[s].swap(sys.springs);
    pending.segments[s].swap(sys.collisionSegments);
  }
  if (scene.elements) pending.elements.swap(*scene.elements);
}

void EditHistory::endFlush(const EditorScene& scene) {
  if (open && pending.kind == EditKind::Flush) finishPending(scene);
}

void EditHistory::beginLevel(const EditorScene& scene, const char* path) {
  begin(scene, EditKind::Level);
  pending.name = std::string("level ") + path;
}

void EditHistory::endLevel(const EditorScene& scene) {
  if (open && pending.kind == EditKind::Level) finishPending(scene);
}

// An edit that changes one value of one record: the scene's structure and
// marks are the same on both sides of it.
static EditRecord inPlaceEdit(const EditorScene& scene, EditKind kind, int index) {
  EditRecord r;
  r.kind = kind;
  r.before = r.after = countsOf(scene);
  r.marksBefore = r.marksAfter = marksOf(scene);
  r.index = index;
  return r;
}

void EditHistory::recordFixedToggle(const EditorScene& scene, int particle, int before, int after) {
  finishPending(scene);
  if (before == after) return;
  EditRecord r = inPlaceEdit(scene, EditKind::FixedToggle, particle);
  r.fixedBefore = before;
  r.fixedAfter = after;
  char buf[64];
  snprintf(buf, sizeof buf, "fixed toggle (particle %d)", particle);
  r.name = buf;
  push(std::move(r));
}

void EditHistory::recordMetaballSize(const EditorScene& scene, int element, float before, float after) {
  finishPending(scene);
  if (memcmp(&before, &after, sizeof before) == 0) return;
  EditRecord r = inPlaceEdit(scene, EditKind::MetaballSize, element);
  r.sizeBefore = before;
  r.sizeAfter = after;
  char buf[80];
  snprintf(buf, sizeof buf, "metaball size (%f to %f)", before, after);
  r.name = buf;
  push(std::move(r));
}

// Undo (forward false) or redo (forward true) of r on the scene. False, with
// nothing changed, if the scene is not in the state the record expects.
static bool apply(const EditorScene& scene, EditRecord& r, bool forward) {
  const SceneCounts& from = forward ? r.before : r.after;
  const SceneCounts& to = forward ? r.after : r.before;
  if (!sameStructure(countsOf(scene), from)) return false;
  const bool withElements = scene.elements != nullptr && r.before.elements >= 0;
  switch (r.kind) {
    case EditKind::Gesture:
    case EditKind::Level:
      for (int s = 0; s < 2; ++s) {
        SpringSystem& sys = *scene.systems[s];
        if (forward) {
          const size_t first = sys.particles.size();
          appendBack(sys.particles, r.particles[s]);
          calmFrom(sys.particles, first);
          appendBack(sys.springs, r.springs[s]);
          appendBack(sys.collisionSegments, r.segments[s]);
        } else {
          cutTail(sys.particles, to.particles[s], r.particles[s]);
          cutTail(sys.springs, to.springs[s], r.springs[s]);
          cutTail(sys.collisionSegments, to.segments[s], r.segments[s]);
        }
      }
      if (withElements) {
        if (forward)
          appendBack(*scene.elements, r.elements);
        else
          cutTail(*scene.elements, to.elements, r.elements);
      }
      break;
    case EditKind::Flush:
      // The scene is empty on one side and the record on the other: swap.
      for (int s = 0; s < 2; ++s) {
        SpringSystem& sys = *scene.systems[s];
        sys.particles.swap(r.particles[s]);
        sys.springs.swap(r.springs[s]);
        sys.collisionSegments.swap(r.segments[s]);
        calmFrom(sys.particles, 0);
      }
      if (withElements) scene.elements->swap(r.elements);
      break;
    case EditKind::FixedToggle: {
      SpringSystem& sys = *scene.systems[0];
      if (r.index < 0 || r.index >= sys.particleCount()) return false;
      sys.particles[r.index].fixed = forward ? r.fixedAfter : r.fixedBefore;
      break;
    }
    case EditKind::MetaballSize:
      if (!scene.elements || r.index < 0 || r.index >= (int)scene.elements->size()) return false;
      (*scene.elements)[r.index].size = forward ? r.sizeAfter : r.sizeBefore;
      break;
  }
  EditorMarks& target = forward ? r.marksAfter : r.marksBefore;
  moveMarks(scene, forward ? r.marksBefore : r.marksAfter, target);
  // What the check closes or resets becomes part of the side reached, so the
  // opposite step gives it back (a chain open before a redone FLUSH! reopens
  // when it is undone).
  const EditorMarks moved = marksOf(scene);
  keepMarksValid(scene);
  const EditorMarks checked = marksOf(scene);
  if (checked.chainActive != moved.chainActive) target.chainActive = checked.chainActive;
  if (checked.lastParticle != moved.lastParticle) target.lastParticle = checked.lastParticle;
  if (checked.chainTail != moved.chainTail) target.chainTail = checked.chainTail;
  if (checked.lastMetaball != moved.lastMetaball) target.lastMetaball = checked.lastMetaball;
  if (checked.metaballChainTail != moved.metaballChainTail) target.metaballChainTail = checked.metaballChainTail;
  // A stroke still being drawn never links across an undo or redo.
  *scene.strokeStart = true;
  return true;
}

bool EditHistory::travel(const EditorScene& scene, bool forward) {
  finishPending(scene);
  const char* verb = forward ? "redo" : "undo";
  if (forward ? done == records.size() : done == 0) {
    printf("Nothing to %s\n", verb);
    fflush(stdout);
    return false;
  }
  EditRecord& r = records[forward ? done : done - 1];
  if (!apply(scene, r, forward)) {
    // Only an edit that bypassed the history can get here; cutting arrays
    // that no longer match could break indices, so the history goes instead.
    printf("Cannot %s %s: the scene was changed outside the edit history, which is now empty\n", verb, r.name.c_str());
    fflush(stdout);
    clear();
    return false;
  }
  if (forward)
    ++done;
  else
    --done;
  recount(r);
  printf("%s: %s\n", forward ? "Redo" : "Undo", r.name.c_str());
  fflush(stdout);
  return true;
}

bool EditHistory::undo(const EditorScene& scene) { return travel(scene, false); }

bool EditHistory::redo(const EditorScene& scene) { return travel(scene, true); }

void EditHistory::clear() {
  records.clear();
  done = 0;
  bytes = 0;
  open = false;
  pending = EditRecord();
}

}  // namespace edit
