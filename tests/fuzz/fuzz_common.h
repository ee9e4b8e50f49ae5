#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// The readers print a line per record; keep the fuzzer's console quiet and fast.
inline void fuzzSilenceStdout() {
  static bool done = false;
  if (done) return;
  done = true;
  fflush(stdout);
  int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) dup2(fd, 1);
}

// The readers take a path: hand them the input through a private file.
inline std::string fuzzWriteInput(const char* tag, const uint8_t* data, size_t size) {
  static std::string path;
  if (path.empty()) {
    const char* dir = getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/kelvane-fuzz-" + tag + "-" + std::to_string(getpid());
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  return path;
}
