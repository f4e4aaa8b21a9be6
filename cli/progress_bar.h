// What a person sees and can do while a simulation runs: a one-line progress bar on stderr (only
// when stderr is a terminal) fed by the library's progress reports, and Ctrl-C, which stops the
// simulation cleanly instead of killing the process in the middle of the library's work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "zuvarta/records.h"

namespace zucli {

bool stderrIsTerminal();

// The samples a run is expected to draw, from the same normal approximation the library sizes a
// run by: N = (z sqrt(alpha (1 - alpha)) / accuracy)^2 - 2 with z = Phi^-1(1 - missProbability/2),
// or the size given. Only the bar reads it (the library may add a few samples to fill its blocks).
double expectedSimulationSamples(const ZuComparisonRequest& request);

// The progress bar. begin() arms it for one run with the expected total; the library's progress
// callback (progressCallback, a ZuProgressCallback) redraws the line; end() clears it. Draws
// nothing before a second has passed, so short runs leave no trace.
void progressBegin(double expectedSamples);
void progressCallback(ZuInstanceHandle* handle, double elapsedSeconds, double count);
void progressEnd();

// Ctrl-C during a simulation. While the guard lives, SIGINT only sets a flag (the handler does
// nothing else, so that it is safe at any point); a watching thread sees the flag and calls
// zuhost::interruptSimulations() every 20 ms until the guard ends, which also stops a run that
// had not yet started when the signal came. The handler is a one-shot: a second Ctrl-C ends the
// process the usual way. The previous handling of SIGINT is restored at the end.
class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  // True once SIGINT arrived while the guard was in force.
  bool interrupted() const;

 private:
  struct sigaction previous_ {};
  bool installed_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread watcher_;
};

// The exit status of a run stopped by Ctrl-C: 130 (128 + SIGINT, as shells report it).
inline constexpr int kInterruptedExit = 130;

}  // namespace zucli
