// Copy rules of the model record, the console, and the face check shared by
// the reader and the builds.
#include "subdiv/half_edge_mesh.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/safe_file.h"
#include "subdiv/mesh_internal.h"

static FILE* consoleStream = stdout;
static bool consoleSet = false;

void setMeshConsole(FILE* out) {
  consoleStream = out;
  consoleSet = true;
}

FILE* meshConsole() { return consoleSet ? consoleStream : stdout; }

static int threadSetting = 0;

void setSubdivisionThreads(int count) { threadSetting = count > 0 ? count : 0; }

// One per core the process may run on (its affinity mask, as nproc counts).
int subdivisionThreads() {
  if (threadSetting > 0) return threadSetting;
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) return CPU_COUNT(&cores);
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? (int)all : 1;
}

namespace meshdetail {

// Below this many items per range a thread costs more than it saves. With
// several threads, each takes a few ranges in turn, so that a thread held up
// (by another process on its core, say) leaves its share to the others.
static const int64_t kItemsPerRange = 8192;
static const int64_t kRangesPerThread = 4, kMostRanges = 256, kMostThreads = 64;

std::vector<int64_t> rangeStarts(int64_t count) {
  const int64_t threads = subdivisionThreads();
  const int64_t wanted = threads == 1 ? 1 : std::min(threads * kRangesPerThread, kMostRanges);
  const int64_t ranges = std::max<int64_t>(1, std::min(wanted, count / kItemsPerRange));
  std::vector<int64_t> starts((size_t)ranges + 1);
  for (int64_t i = 0; i <= ranges; ++i) starts[(size_t)i] = count * i / ranges;
  return starts;
}

bool severalRanges(int64_t count) { return subdivisionThreads() > 1 && count / kItemsPerRange >= 2; }

// Threads kept between passes: a step runs a dozen passes, and starting
// threads for each costs more than the pass itself on small meshes. The
// workers wait for a job, take part if the job wants them, and are joined
// when the program ends. One job at a time: a caller that finds the pool in
// use (another thread's step, or a pass started from inside a pass) starts
// threads of its own instead.
struct RangePool {
  std::mutex lock;
  std::condition_variable wake, done;
  std::vector<std::thread> workers;
  const std::function<void()>* job = nullptr;
  size_t wanted = 0, running = 0;
  uint64_t generation = 0;
  bool stopping = false;
  pid_t owner = getpid();
  RangePool* inherited = nullptr;  // kept reachable, never used

  void serve(size_t index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      wake.wait(hold, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      if (index >= wanted) continue;
      const std::function<void()>* work = job;
      hold.unlock();
      (*work)();
      hold.lock();
      if (--running == 0) done.notify_one();
    }
  }

  // Up to `helpers` workers, started as needed; how many there are.
  size_t grow(size_t helpers) {
    std::lock_guard<std::mutex> hold(lock);
    while (workers.size() < helpers) {
      try {
        workers.emplace_back(&RangePool::serve, this, workers.size());
      } catch (const std::system_error&) {
        break;  // the threads there are take every range
      }
    }
    return std::min(helpers, workers.size());
  }

  // Runs `work` on `helpers` workers and the calling thread; returns when all are done.
  void run(const std::function<void()>& work, size_t helpers) {
    {
      std::lock_guard<std::mutex> hold(lock);
      job = &work;
      wanted = running = helpers;
      ++generation;
    }
    wake.notify_all();
    work();
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return running == 0; });
    job = nullptr;
    wanted = 0;
  }

  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
    workers.clear();
  }
};

static std::atomic<bool> poolInUse{false};
static RangePool* pool = nullptr;

// Joins the workers when the program ends; passes run after that start
// threads of their own.
static struct PoolShutdown {
  ~PoolShutdown() {
    if (!poolInUse.exchange(true) && pool && pool->owner == getpid()) pool->stop();
  }
} poolShutdown;

// The pool for this process, or null. A child made by fork() inherits the
// records but not the threads: it leaves them be and starts its own.
static RangePool* takePool() {
  if (poolInUse.exchange(true)) return nullptr;
  if (!pool || pool->owner != getpid()) {
    RangePool* fresh = new RangePool;
    fresh->inherited = pool;
    pool = fresh;
  }
  return pool;
}

// Threads started for one call, when the pool is in use.
static void runOnOwnThreads(const std::function<void()>& work, size_t helpers) {
  std::vector<std::thread> own;
  own.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      own.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads there are take every range
    }
  }
  work();
  for (std::thread& t : own) t.join();
}

void runRanges(const std::vector<int64_t>& starts, const std::function<void(size_t)>& body) {
  const size_t ranges = starts.size() - 1;
  const size_t threads = std::min<size_t>({ranges, (size_t)subdivisionThreads(), kMostThreads});
  if (threads <= 1) {
    for (size_t i = 0; i < ranges; ++i) body(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failure(ranges);
  // Takes ranges until none is left or one has failed.
  const std::function<void()> work = [&] {
    for (size_t i; !failed.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < ranges;) {
      try {
        body(i);
      } catch (...) {
        failure[i] = std::current_exception();
        failed = true;
      }
    }
  };
  if (RangePool* p = takePool()) {
    p->run(work, p->grow(threads - 1));
    poolInUse = false;
  } else {
    runOnOwnThreads(work, threads - 1);
  }
  for (const std::exception_ptr& f : failure)
    if (f) std::rethrow_exception(f);
}

void parallelRanges(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
  const std::vector<int64_t> starts = rangeStarts(count);
  runRanges(starts, [&](size_t i) { body(starts[i], starts[i + 1]); });
}

void prefault(void* at, size_t bytes) {
  static const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  const uintptr_t first = ((uintptr_t)at + page - 1) & ~(page - 1), last = ((uintptr_t)at + bytes) & ~(page - 1);
  if (last <= first || !severalRanges((int64_t)((last - first) / page))) return;
  // The pages there already (all of them, in memory the process had used
  // before) are left alone.
  std::vector<unsigned char> there((last - first) / page);
  if (mincore(reinterpret_cast<void*>(first), last - first, there.data()) != 0) return;
  if (std::all_of(there.begin(), there.end(), [](unsigned char p) { return p & 1; })) return;
  // Each run of missing pages asked for ready to write; where the system
  // cannot, a write to each that leaves its byte as it is (a read first
  // would map the zero page, then copy it on the write).
  parallelRanges((int64_t)there.size(), [&](int64_t a, int64_t b) {
    for (int64_t i = a, end; i < b; i = end) {
      for (end = i + 1; end < b && (there[(size_t)end] & 1) == (there[(size_t)i] & 1);) ++end;
      if (there[(size_t)i] & 1) continue;
      char* run = reinterpret_cast<char*>(first + (uintptr_t)i * page);
#if defined(MADV_POPULATE_WRITE)
      if (madvise(run, (size_t)(end - i) * page, MADV_POPULATE_WRITE) == 0) continue;
#endif
      for (int64_t k = 0; k < end - i; ++k) __atomic_fetch_or(run + k * page, 0, __ATOMIC_RELAXED);
    }
  });
}

void quit(int status) {
  fflush(stdout);
  if (meshConsole()) fflush(meshConsole());
  exit(status);
}

const MeshPoint* normalsPerPosition(const HalfEdgeMesh& mesh, std::vector<MeshPoint>& padded) {
  if (mesh.normals.size() >= mesh.positions.size()) return mesh.normals.data();
  padded.assign(mesh.normals.begin(), mesh.normals.end());
  padded.resize(mesh.positions.size());
  return padded.data();
}

}  // namespace meshdetail

// One normal per position, none when the source has none. A source with
// fewer normals than positions gets (0, 0, 0) for the missing ones.
static void copyNormalsPerPosition(PointList& to, const PointList& from, size_t count) {
  to.clear();
  if (from.empty()) return;
  size_t kept = from.size() < count ? from.size() : count;
  to.append(from.begin(), from.begin() + kept);
  to.resize(count);
}

HalfEdgeMesh::HalfEdgeMesh(const HalfEdgeMesh& o) : groups(o.groups), positions(o.positions) {
  copyNormalsPerPosition(normals, o.normals, positions.size());
}

HalfEdgeMesh& HalfEdgeMesh::operator=(const HalfEdgeMesh& o) {
  if (this != &o) {
    groups = o.groups;
    positions = o.positions;
    copyNormalsPerPosition(normals, o.normals, positions.size());
  }
  return *this;
}

HalfEdgeMesh& HalfEdgeMesh::operator=(HalfEdgeMesh&& o) noexcept {
  if (this != &o) {
    // Groups moved keep their faceNormals; the copy rules drop them.
    groups = std::move(o.groups);
    for (MeshGroup& g : groups) g.faceNormals.clear();
    positions = std::move(o.positions);
    if (o.normals.empty()) {
      normals.clear();
    } else {
      normals = std::move(o.normals);
      normals.resize(positions.size());
    }
  }
  return *this;
}

int dropUnusableFaces(HalfEdgeMesh& mesh) {
  const int64_t positionCount = (int64_t)mesh.positions.size();
  int dropped = 0;
  for (MeshGroup& group : mesh.groups) {
    FaceCornerList& list = group.faceCorners;
    if (list.stepMade()) {
      // A step's faces are triangles; only a point outside the positions
      // (records changed by hand) makes one unusable.
      bool usable = true;
      for (int32_t p : list.childPoints) usable = usable && p >= 0 && p < positionCount;
      if (usable) continue;
      list.makeWhole();
    }
    const int32_t faceCount = list.size();
    int32_t kept = 0, keptCorners = 0;
    for (int32_t f = 0; f < faceCount; ++f) {
      const int32_t start = list.faceStart[f], count = list.cornerCount(f);
      const FaceCorner* c = list.corners.data() + start;
      bool usable = true;
      if (count < 3) {
        meshdetail::say("Face %d of group \"%s\" skipped: it has %d corners, a face needs three\n", f + 1,
                        safefile::escapeBytes(group.name, 64).c_str(), count);
        usable = false;
      } else {
        // Only the first three corners are ever used.
        for (int32_t i = 0; i < 3 && usable; ++i) {
          if (c[i].vertexIndex < 0 || c[i].vertexIndex >= positionCount) {
            meshdetail::say("Face %d of group \"%s\" skipped: vertex %lld is not in the model (%lld vertices)\n", f + 1,
                            safefile::escapeBytes(group.name, 64).c_str(), (long long)c[i].vertexIndex + 1,
                            (long long)positionCount);
            usable = false;
          }
        }
      }
      if (!usable) {
        ++dropped;
        continue;
      }
      if (keptCorners != start) std::copy(c, c + count, list.corners.begin() + keptCorners);
      list.faceStart[kept++] = keptCorners;
      keptCorners += count;
    }
    list.faceStart.resize(kept);
    list.corners.resize(keptCorners);
  }
  return dropped;
}
