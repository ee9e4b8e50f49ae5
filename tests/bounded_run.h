#pragma once
// Runs a piece of code in a child process with a time limit, so that a reader
// that blocks (a FIFO without a writer) fails its test instead of hanging it;
// and the paths such a reader must refuse.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

struct BoundedRun {
  bool finished = false;   // ended on its own within the limit
  int exitStatus = -1;     // when it exited normally
  int signal = 0;          // when a signal ended it
  std::string output;      // everything it wrote to stdout and stderr
  long peakKilobytes = 0;  // its largest resident size
};

// `body` runs in the child with stdout and stderr sent to a pipe; the child
// exits 0 when body returns. After `seconds` it is killed.
inline BoundedRun runBounded(const std::function<void()>& body, double seconds = 10.0) {
  BoundedRun run;
  fflush(stdout);
  fflush(stderr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    body();
    fflush(stdout);
    fflush(stderr);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string output;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, (size_t)n);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  struct rusage usage {};
  pid_t done = 0;
  while ((done = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
  } else {
    run.finished = true;
  }
  reader.join();
  close(pipeFds[0]);
  run.output = output;
  run.peakKilobytes = usage.ru_maxrss;
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

// A path that is no regular file, with what it is.
struct IrregularPath {
  std::string path;
  const char* kind;
};

// Makes a FIFO (with no writer) at `fifo` and a folder at `folder`; returns
// them with a character device, or nothing when they cannot be made.
inline std::vector<IrregularPath> makeIrregularPaths(const std::string& fifo, const std::string& folder) {
  if (mkfifo(fifo.c_str(), 0644) != 0 || mkdir(folder.c_str(), 0755) != 0) return {};
  return {{fifo, "a FIFO"}, {folder, "a directory"}, {"/dev/zero", "a character device"}};
}

// A sparse file of `bytes` bytes: past a reader's size bound, it costs nothing
// to make (reading it would).
inline bool makeSparseFile(const std::string& path, off_t bytes) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  const bool ok = ftruncate(fileno(f), bytes) == 0;
  fclose(f);
  return ok;
}
