#pragma once
// The subdivide tool's OBJ text, formatted in chunks on several threads and
// written in order. The text is the same, byte for byte, as printf gives for
//
//   "# Loop subdivision level %d of %s\n"    (levels, the model's source path)
//   "v %.9g %.9g %.9g\n"                      per position
//   "vn %.9g %.9g %.9g\n"                     per position: its normal, unit length
//   "g\n" or "g %s\n"                         per group, then per triangle
//   "f %d//%d %d//%d %d//%d\n"                (1-based, first three corners)
//
// for every mesh and every thread count. At most 32 chunks of text (8 per
// thread up to four threads; at most 16 threads format) are held at a time,
// so the memory it takes does not grow with the mesh.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "subdiv/half_edge_mesh.h"

namespace objtext {

// printf's "%.9g" of a float (nine digits keep every float exactly) and
// "%d", at `at`; both return the end. Room: kLongestNumber characters (a
// float may write past its end within them).
char* putFloat(char* at, float value);
char* putInt(char* at, int64_t value);
constexpr size_t kLongestNumber = 20;

// The longest "v", "vn" or "f" line: "f " and three "n//n" of int32 numbers
// (up to 11 characters each), two spaces and the line feed make 77.
constexpr size_t kLongestLine = 80;

struct WriteOptions {
  int threads = 1;               // formatting threads (at most 16); 1 formats on the caller's thread
  int32_t linesPerChunk = 8192;  // lines one thread formats at a time
};

// Whether every position and normal is a finite number (checked on
// `threads` threads), so that no "nan" or "inf" reaches the text.
bool allFinite(const HalfEdgeMesh& mesh, int threads);

// The whole text of `mesh` on `out`. False as soon as a write fails, with
// errno as the failed write left it; what was written stays written.
bool writeObj(FILE* out, const HalfEdgeMesh& mesh, int levels, const WriteOptions& options);

}  // namespace objtext
