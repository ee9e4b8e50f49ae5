// Refines an OBJ model by Loop subdivision with the demo's library and writes
// the result as OBJ:
//
//   subdivide [--threads N] [--quiet] [--skip-memory-check] <in.obj> <levels> <out.obj>
//
// The model is read and built as the demo does it (positions scaled by the
// largest |x|, normals computed once), then refined `levels` times. The
// output has "v" and "vn" lines (one normal per position, unit length) and,
// per group, "g name" followed by its triangles as "f a//a b//b c//c".
// The library's own console lines go to stdout unchanged; this tool's lines
// start with "subdivide:" (errors on stderr). Exit status: 0 written,
// 1 failure (nothing written), 2 bad command line.
//
// --threads N: threads per step (default: one per core); the output is the
// same for every N. A step that would not fit in the memory the process may
// still take (free memory, RLIMIT_AS, RLIMIT_DATA, the control group's
// memory.max) is refused before it starts; an allocation that fails anyway
// ends the run with status 1, nothing written (--skip-memory-check leaves
// only that second guard). On a terminal a step that takes over a second
// shows a progress line on stderr; --quiet silences it. The text is
// formatted on the same threads and written in order.
//
// The output replaces <out.obj> only once it is complete; a device or a FIFO
// at that path (/dev/null, say) is written in place instead.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "common/safe_file.h"
#include "subdiv/half_edge_mesh.h"
#include "subdiv/memory_room.h"
#include "tools/subdivide/memory_check.h"
#include "tools/subdivide/obj_text.h"
#include "tools/subdivide/progress_line.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: subdivide [--threads N] [--quiet] [--skip-memory-check] <in.obj> <levels> <out.obj>\n"
               "       (levels: a whole number >= 0; N: threads per step, default one per core)\n");
}

bool parseCount(const char* text, long lowest, long highest, int& count) {
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < lowest || value > highest) return false;
  count = static_cast<int>(value);
  return true;
}

struct Options {
  const char* inPath = nullptr;
  const char* outPath = nullptr;
  int levels = 0;
  int threads = 0;  // 0: one per core
  bool quiet = false;
  bool memoryCheck = true;
};

// False after printing what is wrong (exit status 2).
bool parseOptions(int argc, char** argv, Options& o) {
  const char* positional[3];
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--skip-memory-check") {
      o.memoryCheck = false;
    } else if (arg == "--threads") {
      if (i + 1 == argc || !parseCount(argv[i + 1], 1, 4096, o.threads)) {
        std::fprintf(stderr, "subdivide: --threads needs a whole number from 1 to 4096\n");
        usage();
        return false;
      }
      ++i;
    } else if (count < 3) {
      positional[count++] = argv[i];
    } else {
      count = 4;
    }
  }
  if (count != 3) {
    usage();
    return false;
  }
  if (!parseCount(positional[1], 0, INT_MAX, o.levels)) {
    std::fprintf(stderr, "subdivide: levels must be a whole number >= 0, not \"%s\"\n", positional[1]);
    usage();
    return false;
  }
  o.inPath = positional[0];
  o.outPath = positional[2];
  return true;
}

int64_t faceCount(const HalfEdgeMesh& mesh) {
  int64_t faces = 0;
  for (const MeshGroup& g : mesh.groups) faces += g.faceCorners.size();
  return faces;
}

void sayTooLarge(int level, double needBytes, const MemoryRoom& room) {
  std::fputs(tooLargeText(level, needBytes, room).c_str(), stderr);
}

// Before any work: every level up to `levels` must stay within what the
// group records can index (int32) and, extrapolated at four times the memory
// per level, within the room the process has.
bool levelsFit(const HalfEdgeMesh& mesh, int levels, bool memoryCheck) {
  for (const MeshGroup& g : mesh.groups) {
    double halfEdges = 3.0 * g.faceCorners.size();
    for (int level = 1; level <= levels; ++level) {
      halfEdges *= 4;
      if (halfEdges > INT32_MAX) {
        std::fprintf(stderr, "subdivide: level %d would give group \"%s\" more faces than the mesh records can index\n",
                     level, safefile::escapeBytes(g.name).c_str());
        return false;
      }
    }
  }
  if (!memoryCheck) return true;
  const MemoryRoom room = memoryRoom();
  double need = static_cast<double>(estimateStepBytes(mesh, false));
  for (int level = 1; level <= levels; ++level) {
    if (need > static_cast<double>(usableRoom(room))) {
      sayTooLarge(level, need, room);
      return false;
    }
    // Four times the records, while the level before stays until the step ends.
    need *= level == 1 ? 5 : 4;
  }
  return true;
}

// Freed memory stays with the process for the next lists instead of going
// back to the system: every level frees the lists of the one before and
// takes larger ones, and unmapping them (on one thread) and faulting fresh
// pages in again cost several threads more than their share of the step.
void keepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
#endif
}

// What the allocator holds free: used memory to the system's figures, yet
// there for a step's lists.
uint64_t heldFreeBytes() {
#if defined(__GLIBC__)
  return mallinfo2().fordblks;
#else
  return 0;
#endif
}

// Before each step, with the library's estimate for it.
bool stepFits(const HalfEdgeMesh& mesh, int level, bool needsRebuild) {
  const uint64_t need = estimateStepBytes(mesh, needsRebuild);
  MemoryRoom room = memoryRoom();
  if (room.bytes != UINT64_MAX) room.bytes += std::min(heldFreeBytes(), UINT64_MAX - 1 - room.bytes);
  if (need <= usableRoom(room)) return true;
  sayTooLarge(level, static_cast<double>(need), room);
  return false;
}

// The demo's steps, level 1 to `levels`; false after printing why a step
// was refused or failed.
bool refine(HalfEdgeMesh& mesh, const Options& o) {
  ProgressLine progress(stderr, !o.quiet && isatty(STDERR_FILENO));
  StepTwins twins;
  for (int level = 1; level <= o.levels; ++level) {
    if (o.memoryCheck && !stepFits(mesh, level, level > 1)) {
      std::fprintf(stderr, "subdivide: stopped before level %d, nothing written\n", level);
      return false;
    }
    try {
      progress.start(level, o.levels);
      // The demo's step: link the previous level (with the twins the step
      // before left), then refine.
      // A failed step ends the run, so the step may free what it has read.
      mesh = mesh.subdivisionLevel != 0 ? rebuildAndSubdivide(mesh, &twins, &twins, true) : subdivide(mesh, &twins);
      progress.stop();
    } catch (const std::bad_alloc&) {
      progress.stop();
      std::fflush(stdout);
      std::fprintf(stderr, "\nsubdivide: out of memory during level %d, nothing written\n", level);
      return false;
    } catch (const std::system_error& e) {
      progress.stop();
      std::fflush(stdout);
      std::fprintf(stderr, "\nsubdivide: level %d failed (%s), nothing written\n", level, e.what());
      return false;
    }
    mesh.subdivisionLevel += 1;
  }
  return true;
}

// Where the text goes: a safefile::AtomicFile, or the path itself when it
// names something that is neither a regular file nor a folder.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  bool open(const char* path) {
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      // Waits for a reader when it is a FIFO, as a shell's redirection does.
      const int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        error_ = std::strerror(errno);
        return false;
      }
      if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        inPlace_ = fdopen(fd, "w");
        if (inPlace_) return true;
        error_ = std::strerror(errno);
        ::close(fd);
        return false;
      }
      ::close(fd);  // replaced by a regular file meanwhile
    }
    if (atomic_.open(path)) return true;
    error_ = atomic_.error;
    return false;
  }

  FILE* stream() const { return inPlace_ ? inPlace_ : atomic_.file; }
  const std::string& error() const { return error_; }

  bool commit() {
    if (!inPlace_) {
      if (atomic_.commit()) return true;
      error_ = atomic_.error;
      return false;
    }
    const bool ok = !ferror(inPlace_) && fflush(inPlace_) == 0;
    const int failure = errno;
    const bool closed = fclose(inPlace_) == 0;
    inPlace_ = nullptr;
    if (ok && closed) return true;
    error_ = std::string("writing failed: ") + std::strerror(ok ? errno : (failure ? failure : EIO));
    return false;
  }

  void abandon() {
    if (inPlace_) fclose(inPlace_);
    inPlace_ = nullptr;
    if (atomic_.file) atomic_.abandon();
  }

 private:
  safefile::AtomicFile atomic_;
  FILE* inPlace_ = nullptr;
  std::string error_;
};

// A regular file (or a new one) is written beside the output under
// path + ".tmp" and renamed over it only when complete: a failed write (a
// full disk, say) removes the temporary file and leaves whatever was at the
// output path, even the input itself. Anything else at the path (a device
// such as /dev/null, a FIFO) is written in place: renaming over it would
// replace the device itself.
bool writeObj(const HalfEdgeMesh& mesh, int levels, const char* path) {
  // The reader keeps every coordinate finite and small enough for the steps;
  // should anything still overflow, no "nan" or "inf" reaches the file.
  objtext::WriteOptions options;
  options.threads = subdivisionThreads();
  if (!objtext::allFinite(mesh, options.threads)) {
    std::fprintf(stderr, "subdivide: level %d has a value that is not a finite number, nothing written\n", levels);
    return false;
  }
  OutputFile file;
  if (!file.open(path)) {
    std::fprintf(stderr, "subdivide: cannot write %s: %s\n", path, file.error().c_str());
    return false;
  }
  bool written = false;
  try {
    written = objtext::writeObj(file.stream(), mesh, levels, options);
  } catch (const std::bad_alloc&) {
    file.abandon();
    std::fprintf(stderr, "subdivide: out of memory while writing %s, nothing written\n", path);
    return false;
  }
  if (!written) {
    const int failure = errno;
    file.abandon();
    std::fprintf(stderr, "subdivide: writing %s failed: writing failed: %s\n", path, std::strerror(failure));
    return false;
  }
  if (!file.commit()) {
    std::fprintf(stderr, "subdivide: writing %s failed: %s\n", path, file.error().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return 2;
  keepFreedMemory();
  setSubdivisionThreads(o.threads);
  const char* inPath = o.inPath;
  const char* outPath = o.outPath;
  const int levels = o.levels;

  HalfEdgeMesh mesh;
  if (readModelFile(inPath, mesh) != ModelReadStatus::ok) {
    std::fflush(stdout);
    std::fprintf(stderr, "subdivide: cannot use %s, nothing written\n", inPath);
    return 1;
  }
  buildConnectivity(mesh);
  mesh.subdivisionLevel = 0;
  computeVertexNormals(mesh);
  if (!levelsFit(mesh, levels, o.memoryCheck)) {
    std::fflush(stdout);
    std::fprintf(stderr, "subdivide: stopped before level 1, nothing written\n");
    return 1;
  }
  std::fflush(stdout);
  if (!refine(mesh, o)) return 1;
  if (!writeObj(mesh, levels, outPath)) return 1;
  std::printf("subdivide: wrote %s: level %d, %zu groups, %zu vertices, %lld faces\n", outPath, levels,
              mesh.groups.size(), mesh.positions.size(), static_cast<long long>(faceCount(mesh)));
  return 0;
}
