// The OBJ text in chunks: the lines are cut into chunks of at most
// linesPerChunk lines (a group's chunks after its "g" line), threads take the
// next chunk in turn and format it into one of 2 × threads buffers, and the
// caller's thread writes the buffers in chunk order. A buffer is taken again
// only once its chunk is written, which bounds the memory and lets a failed
// write stop every thread at once.
#include "tools/subdivide/obj_text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace objtext {

// std::to_chars with a precision is defined as printf's form with it.
char* putFloat(char* at, float value) {
  return std::to_chars(at, at + kLongestNumber, value, std::chars_format::general, 9).ptr;
}

char* putInt(char* at, int64_t value) { return std::to_chars(at, at + kLongestNumber, value).ptr; }

namespace {

constexpr int32_t kPositions = -2, kNormals = -1;  // else a group number

struct Chunk {
  int32_t section;
  int64_t begin, end;
};

std::vector<Chunk> cutIntoChunks(const HalfEdgeMesh& mesh, int64_t linesPerChunk) {
  std::vector<Chunk> chunks;
  auto cut = [&](int32_t section, int64_t count) {
    int64_t begin = 0;
    do {
      const int64_t end = std::min(count, begin + linesPerChunk);
      chunks.push_back({section, begin, end});
      begin = end;
    } while (begin < count);
  };
  const int64_t points = static_cast<int64_t>(mesh.positions.size());
  if (points > 0) {
    cut(kPositions, points);
    cut(kNormals, points);
  }
  // Every group has a first chunk, even without faces: it carries the "g" line.
  for (size_t g = 0; g < mesh.groups.size(); ++g) cut(static_cast<int32_t>(g), mesh.groups[g].faceCorners.size());
  return chunks;
}

char* putPoint(char* at, const char* tag, size_t tagLength, const MeshPoint& p) {
  std::memcpy(at, tag, tagLength);
  at = putFloat(at + tagLength, p.x);
  *at++ = ' ';
  at = putFloat(at, p.y);
  *at++ = ' ';
  at = putFloat(at, p.z);
  *at++ = '\n';
  return at;
}

// "n//n" for n = vertexIndex + 1: the number is formatted once and copied.
char* putCornerPair(char* at, int32_t vertexIndex) {
  char* const first = at;
  at = vertexIndex >= 0 ? std::to_chars(at, at + kLongestNumber, static_cast<uint32_t>(vertexIndex) + 1u).ptr
                        : putInt(at, static_cast<int64_t>(vertexIndex) + 1);
  const size_t digits = static_cast<size_t>(at - first);
  *at++ = '/';
  *at++ = '/';
  std::memcpy(at, first, digits);
  return at + digits;
}

// The chunk's lines at `at`; returns the end.
char* formatChunk(char* at, const HalfEdgeMesh& mesh, const Chunk& c) {
  if (c.section == kPositions) {
    for (int64_t i = c.begin; i < c.end; ++i) at = putPoint(at, "v ", 2, mesh.positions[i]);
  } else if (c.section == kNormals) {
    for (int64_t i = c.begin; i < c.end; ++i) {
      MeshPoint n = static_cast<size_t>(i) < mesh.normals.size() ? mesh.normals[i] : MeshPoint{};
      float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      if (len > 0) n = {n.x / len, n.y / len, n.z / len};  // carried normals are not unit length
      at = putPoint(at, "vn ", 3, n);
    }
  } else {
    const FaceCornerList& faces = mesh.groups[c.section].faceCorners;
    for (int64_t f = c.begin; f < c.end; ++f) {
      FaceCornerList::Face face = faces[static_cast<int32_t>(f)];
      if (face.size() < 3) continue;
      // The triangle the library works with: the first three corners.
      *at++ = 'f';
      *at++ = ' ';
      at = putCornerPair(at, face[0].vertexIndex);
      *at++ = ' ';
      at = putCornerPair(at, face[1].vertexIndex);
      *at++ = ' ';
      at = putCornerPair(at, face[2].vertexIndex);
      *at++ = '\n';
    }
  }
  return at;
}

// The "g" line goes before a group's first chunk.
bool writeChunk(FILE* out, const HalfEdgeMesh& mesh, const Chunk& c, const char* text, size_t length) {
  if (c.section >= 0 && c.begin == 0) {
    const std::string& name = mesh.groups[c.section].name;
    if (std::fprintf(out, name.empty() ? "g\n" : "g %s\n", name.c_str()) < 0) return false;
  }
  return std::fwrite(text, 1, length, out) == length;
}

struct Ring {
  const HalfEdgeMesh& mesh;
  const std::vector<Chunk>& chunks;
  size_t slots;
  size_t slotBytes;
  std::unique_ptr<char[]> text;  // slots × slotBytes
  std::vector<size_t> length;
  std::vector<int64_t> holds;  // the chunk formatted in each slot, -1 before the first

  std::mutex mutex;
  std::condition_variable changed;
  int64_t nextToFormat = 0;
  int64_t written = 0;  // chunks 0 .. written - 1 are out
  bool stopped = false;

  Ring(const HalfEdgeMesh& m, const std::vector<Chunk>& c, size_t slotCount, size_t bytesPerSlot)
      : mesh(m),
        chunks(c),
        slots(slotCount),
        slotBytes(bytesPerSlot),
        text(new char[slotCount * bytesPerSlot]),
        length(slotCount, 0),
        holds(slotCount, -1) {}
  char* slotText(size_t slot) { return text.get() + slot * slotBytes; }
};

void formatChunks(Ring& r) {
  const int64_t count = static_cast<int64_t>(r.chunks.size());
  for (;;) {
    int64_t n;
    size_t slot;
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      if (r.stopped || r.nextToFormat == count) return;
      n = r.nextToFormat++;
      slot = static_cast<size_t>(n) % r.slots;
      // The slot's earlier chunk, n - slots, must be out first.
      r.changed.wait(lock, [&] { return r.stopped || n < r.written + static_cast<int64_t>(r.slots); });
      if (r.stopped) return;
    }
    char* text = r.slotText(slot);
    const size_t length = static_cast<size_t>(formatChunk(text, r.mesh, r.chunks[n]) - text);
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.length[slot] = length;
      r.holds[slot] = n;
    }
    r.changed.notify_all();
  }
}

// The caller's side: each chunk in order once it is formatted.
bool writeChunks(Ring& r, FILE* out) {
  const int64_t count = static_cast<int64_t>(r.chunks.size());
  for (int64_t n = 0; n < count; ++n) {
    const size_t slot = static_cast<size_t>(n) % r.slots;
    size_t length;
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.changed.wait(lock, [&] { return r.holds[slot] == n; });
      length = r.length[slot];
    }
    if (!writeChunk(out, r.mesh, r.chunks[n], r.slotText(slot), length)) return false;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.written = n + 1;
    }
    r.changed.notify_all();
  }
  return true;
}

bool writeInTurn(FILE* out, const HalfEdgeMesh& mesh, const std::vector<Chunk>& chunks, size_t slotBytes) {
  std::unique_ptr<char[]> text(new char[slotBytes]);
  for (const Chunk& c : chunks) {
    const size_t length = static_cast<size_t>(formatChunk(text.get(), mesh, c) - text.get());
    if (!writeChunk(out, mesh, c, text.get(), length)) return false;
  }
  return true;
}

}  // namespace

bool allFinite(const HalfEdgeMesh& mesh, int threads) {
  const size_t points = mesh.positions.size(), count = points + mesh.normals.size();
  // Points [begin, end) of the positions followed by the normals.
  auto finite = [&](size_t begin, size_t end) {
    bool ok = true;
    for (size_t i = begin; i < end; ++i) {
      const MeshPoint& p = i < points ? mesh.positions[i] : mesh.normals[i - points];
      ok &= std::isfinite(p.x) & std::isfinite(p.y) & std::isfinite(p.z);
    }
    return ok;
  };
  const size_t ranges = std::max<size_t>(1, std::min<size_t>(threads, count / 65536));
  std::vector<char> rangeOk(ranges, 1);
  std::vector<std::thread> helpers;
  size_t started = 1;
  for (; started < ranges; ++started) {
    try {
      helpers.emplace_back(
          [&, started] { rangeOk[started] = finite(count * started / ranges, count * (started + 1) / ranges); });
    } catch (const std::system_error&) {
      break;
    }
  }
  rangeOk[0] = finite(0, count / ranges);
  for (size_t i = started; i < ranges; ++i) rangeOk[i] = finite(count * i / ranges, count * (i + 1) / ranges);
  for (std::thread& t : helpers) t.join();
  return std::find(rangeOk.begin(), rangeOk.end(), 0) == rangeOk.end();
}

bool writeObj(FILE* out, const HalfEdgeMesh& mesh, int levels, const WriteOptions& options) {
  if (std::fprintf(out, "# Loop subdivision level %d of %s\n", levels, mesh.sourcePath.c_str()) < 0) return false;
  const int64_t linesPerChunk = std::max<int32_t>(1, options.linesPerChunk);
  const std::vector<Chunk> chunks = cutIntoChunks(mesh, linesPerChunk);
  const size_t slotBytes = static_cast<size_t>(linesPerChunk) * kLongestLine;
  const int threads = std::max(1, std::min<int>(options.threads, static_cast<int>(chunks.size())));
  if (threads == 1) return writeInTurn(out, mesh, chunks, slotBytes);

  Ring r(mesh, chunks, 2 * static_cast<size_t>(threads), slotBytes);
  std::vector<std::thread> formatters;
  for (int i = 0; i < threads; ++i) {
    try {
      formatters.emplace_back(formatChunks, std::ref(r));
    } catch (const std::system_error&) {
      break;  // the threads already started do all the chunks
    }
  }
  if (formatters.empty()) return writeInTurn(out, mesh, chunks, slotBytes);
  const bool ok = writeChunks(r, out);
  const int failure = errno;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.stopped = true;
  }
  r.changed.notify_all();
  for (std::thread& t : formatters) t.join();
  errno = failure;
  return ok;
}

}  // namespace objtext
