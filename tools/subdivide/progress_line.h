#pragma once
// The subdivide tool's progress line: while a step runs for longer than
// `after`, a line on `out` rewritten in place every `every` ("subdivide:
// level L of N, S s"), ended by a line feed when the step ends. The tool
// enables it only when its standard error is a terminal.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

class ProgressLine {
 public:
  ProgressLine(FILE* out, bool enabled, std::chrono::milliseconds after = std::chrono::seconds(1),
               std::chrono::milliseconds every = std::chrono::milliseconds(250))
      : out_(out), enabled_(enabled), after_(after), every_(every) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { stop(); }

  void start(int level, int levels) {
    if (!enabled_) return;
    stop();
    done_ = false;
    watcher_ = std::thread([this, level, levels] { watch(level, levels); });
  }
  void stop() {
    if (!watcher_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
  }

 private:
  void watch(int level, int levels) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, after_, [this] { return done_; })) return;
    // The library's console line of the step may be unfinished on stdout.
    std::fputc('\n', out_);
    do {
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::fprintf(out_, "\rsubdivide: level %d of %d, %.1f s", level, levels, seconds);
      std::fflush(out_);
    } while (!wake_.wait_for(lock, every_, [this] { return done_; }));
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  FILE* out_;
  bool enabled_;
  std::chrono::milliseconds after_, every_;
  bool done_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread watcher_;
};
