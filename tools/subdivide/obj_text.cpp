// The OBJ text in chunks: the lines are cut into chunks of at most
// linesPerChunk lines (a group's chunks after its "g" line), threads take the
// next chunk in turn and format it into one of a few buffers, and the
// caller's thread writes the buffers in chunk order. A buffer is taken again
// only once its chunk is written, which bounds the memory and lets a failed
// write stop every thread at once.
#include "tools/subdivide/obj_text.h"

#include <fcntl.h>
#include <sys/stat.h>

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

namespace {

// 10^-32 .. 10^55 as the nearest doubles: the scales a float's nine digits need.
constexpr int kLowestPower = -32;
constexpr double kPowersOfTen[] = {
    1e-32, 1e-31, 1e-30, 1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18,
    1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,
    1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,
    1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,
    1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,  1e52,  1e53,  1e54,  1e55};

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The nine digits of 100000000 <= d < 1000000000.
void putNineDigits(char* at, uint32_t d) {
  at[0] = static_cast<char>('0' + d / 100000000);
  d %= 100000000;
  for (int i = 3; i >= 0; --i, d /= 100) std::memcpy(at + 1 + 2 * i, kDigitPairs + 2 * (d % 100), 2);
}

// The nine digits of d (100000000 <= d < 1000000000) with decimal exponent
// x, laid out as "%g" lays them out.
inline char* putDigits(char* at, uint32_t d, int x) {
  char digits[16];  // nine and room for the fixed-size copies below
  putNineDigits(digits, d);
  int n = 9;  // without the trailing zeros, as "%g" writes them
  while (digits[n - 1] == '0') --n;
  // The copies are of a fixed size (no call), the end then set back: they
  // stay within the kLongestNumber characters the caller has room for.
  if (x >= 0 && x < 9) {  // "123.45", "12345"
    std::memcpy(at, digits, 9);
    at += x + 1;
    if (n > x + 1) {
      *at++ = '.';
      std::memcpy(at, digits + x + 1, 8);
      at += n - x - 1;
    }
    return at;
  }
  if (x < 0 && x >= -4) {  // "0.00012345"
    *at++ = '0';
    *at++ = '.';
    for (int i = -1; i > x; --i) *at++ = '0';
    std::memcpy(at, digits, 9);
    return at + n;
  }
  *at++ = digits[0];  // "1.2345e-05", "1e+09"
  if (n > 1) {
    *at++ = '.';
    std::memcpy(at, digits + 1, 8);
    at += n - 1;
  }
  *at++ = 'e';
  *at++ = x < 0 ? '-' : '+';
  const int magnitude = x < 0 ? -x : x;
  std::memcpy(at, kDigitPairs + 2 * magnitude, 2);  // at least two digits; floats stay below 100
  return at + 2;
}

}  // namespace

// The float times 10^(8 - x), with x its decimal exponent, is a double in
// [1e8, 1e9) within about 3e-7 of the exact product (two roundings of 2^-53
// each); rounded to a whole number it gives printf's nine digits, except
// within 1e-5 of a half, where the exact form (std::to_chars, defined as
// printf's) decides. Checked against printf for every finite float.
char* putFloat(char* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits >> 31) *at++ = '-';
  const float a = std::fabs(value);
  if (a == 0.0f) {
    *at++ = '0';
    return at;
  }
  int binaryExponent = static_cast<int>((bits >> 23) & 0xff) - 127;  // a = 1.f * 2^e
  if (binaryExponent == -127) {                                      // below the normal range
    std::frexp(a, &binaryExponent);
    binaryExponent -= 1;
  }
  int x = (binaryExponent * 78913) >> 18;  // floor(e * log10(2)): x or x - 1
  double scaled = static_cast<double>(a) * kPowersOfTen[8 - x - kLowestPower];
  if (scaled >= 1e9) {
    ++x;
    scaled = static_cast<double>(a) * kPowersOfTen[8 - x - kLowestPower];
  } else if (scaled < 1e8) {
    --x;
    scaled = static_cast<double>(a) * kPowersOfTen[8 - x - kLowestPower];
  }
  const uint32_t whole = static_cast<uint32_t>(scaled);
  const double fraction = scaled - whole;
  if (std::fabs(fraction - 0.5) < 1e-5) return std::to_chars(at, at + 16, a, std::chars_format::general, 9).ptr;
  uint32_t d = whole + (fraction > 0.5);
  if (d == 1000000000u) {  // rounded up to the next power of ten
    d = 100000000u;
    ++x;
  }
  return putDigits(at, d, x);
}

char* putInt(char* at, int64_t value) { return std::to_chars(at, at + kLongestNumber, value).ptr; }

namespace {

constexpr int32_t kPositions = -2, kNormals = -1;  // else a group number

// Beyond this many threads the writing, not the formatting, sets the pace.
constexpr int kMostThreads = 16;
// Buffers: while one thread is held up (on a shared machine), the others
// fill the rest before the writer has to wait for it. Up to 8 per thread, at
// most 32 in all (21 MB), and never fewer than 2 per thread.
size_t slotsFor(int threads) {
  const size_t t = static_cast<size_t>(threads);
  return std::max<size_t>(2 * t, std::min<size_t>(8 * t, 32));
}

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

// "x y z\n" after the line's tag.
char* putPoint(char* at, const MeshPoint& p) {
  at = putFloat(at, p.x);
  *at++ = ' ';
  at = putFloat(at, p.y);
  *at++ = ' ';
  at = putFloat(at, p.z);
  *at++ = '\n';
  return at;
}

// "n//n" for n = vertexIndex + 1: the number is formatted once and copied
// twice, each time by a copy of all the eleven places an int32 may take (no
// call); the ends are set back.
char* putCornerPair(char* at, int32_t vertexIndex) {
  char number[kLongestNumber];
  const char* end = vertexIndex >= 0
                        ? std::to_chars(number, number + sizeof number, static_cast<uint32_t>(vertexIndex) + 1u).ptr
                        : putInt(number, static_cast<int64_t>(vertexIndex) + 1);
  const size_t digits = static_cast<size_t>(end - number);
  std::memcpy(at, number, 11);
  at += digits;
  *at++ = '/';
  *at++ = '/';
  std::memcpy(at, number, 11);
  return at + digits;
}

// The chunk's lines at `at`; returns the end.
char* formatChunk(char* at, const HalfEdgeMesh& mesh, const Chunk& c) {
  if (c.section == kPositions) {
    for (int64_t i = c.begin; i < c.end; ++i) {
      at[0] = 'v';
      at[1] = ' ';
      at = putPoint(at + 2, mesh.positions[i]);
    }
  } else if (c.section == kNormals) {
    for (int64_t i = c.begin; i < c.end; ++i) {
      MeshPoint n = static_cast<size_t>(i) < mesh.normals.size() ? mesh.normals[i] : MeshPoint{};
      float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      if (len > 0) n = {n.x / len, n.y / len, n.z / len};  // carried normals are not unit length
      at[0] = 'v';
      at[1] = 'n';
      at[2] = ' ';
      at = putPoint(at + 3, n);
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

// Where the chunks go. The kernel is told to start writing a regular file
// out every 32 MB, so that the flush at the end (the atomic replacement
// syncs the file) has little left to wait for.
struct Sink {
  FILE* out;
  int fd;  // -1: no hints (not a file, or hints refused)
  uint64_t bytes = 0, hinted = 0;

  explicit Sink(FILE* stream) : out(stream), fd(fileno(stream)) {
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) fd = -1;
  }
  bool put(const char* text, size_t length) {
    if (std::fwrite(text, 1, length, out) != length) return false;
    bytes += length;
    if (fd >= 0 && bytes - hinted >= (32u << 20)) {
      // Only what has reached the kernel; the stream may still hold a little.
      if (sync_file_range(fd, static_cast<off_t>(hinted), static_cast<off_t>(bytes - hinted), SYNC_FILE_RANGE_WRITE) !=
          0)
        fd = -1;
      hinted = bytes;
    }
    return true;
  }
};

// The "g" line goes before a group's first chunk.
bool writeChunk(Sink& sink, const HalfEdgeMesh& mesh, const Chunk& c, const char* text, size_t length) {
  if (c.section >= 0 && c.begin == 0) {
    const std::string& name = mesh.groups[c.section].name;
    if (std::fprintf(sink.out, name.empty() ? "g\n" : "g %s\n", name.c_str()) < 0) return false;
  }
  return sink.put(text, length);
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
bool writeChunks(Ring& r, Sink& sink) {
  const int64_t count = static_cast<int64_t>(r.chunks.size());
  for (int64_t n = 0; n < count; ++n) {
    const size_t slot = static_cast<size_t>(n) % r.slots;
    size_t length;
    {
      std::unique_lock<std::mutex> lock(r.mutex);
      r.changed.wait(lock, [&] { return r.holds[slot] == n; });
      length = r.length[slot];
    }
    if (!writeChunk(sink, r.mesh, r.chunks[n], r.slotText(slot), length)) return false;
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.written = n + 1;
    }
    r.changed.notify_all();
  }
  return true;
}

bool writeInTurn(Sink& sink, const HalfEdgeMesh& mesh, const std::vector<Chunk>& chunks, size_t slotBytes) {
  std::unique_ptr<char[]> text(new char[slotBytes]);
  for (const Chunk& c : chunks) {
    const size_t length = static_cast<size_t>(formatChunk(text.get(), mesh, c) - text.get());
    if (!writeChunk(sink, mesh, c, text.get(), length)) return false;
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
  // A number may write up to kLongestNumber characters before its end is set
  // back: the slack after the last line.
  const size_t slotBytes = static_cast<size_t>(linesPerChunk) * kLongestLine + 2 * kLongestNumber;
  const int threads = std::max(1, std::min<int>({options.threads, kMostThreads, static_cast<int>(chunks.size())}));
  Sink sink(out);
  if (threads == 1) return writeInTurn(sink, mesh, chunks, slotBytes);

  Ring r(mesh, chunks, slotsFor(threads), slotBytes);
  std::vector<std::thread> formatters;
  for (int i = 0; i < threads; ++i) {
    try {
      formatters.emplace_back(formatChunks, std::ref(r));
    } catch (const std::system_error&) {
      break;  // the threads already started do all the chunks
    }
  }
  if (formatters.empty()) return writeInTurn(sink, mesh, chunks, slotBytes);
  const bool ok = writeChunks(r, sink);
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
