/*
 * Draws a one-line progress bar on stderr for a simulation run and turns Ctrl-C into a request to
 * stop simulations. The bar's functions share two file-level variables: progressBegin sets the
 * expected total, each progressCallback redraws the line, and progressEnd clears it only if
 * something was drawn. InterruptGuard installs a one-shot SIGINT handler that only sets a flag. A
 * watcher thread polls that flag and calls zuhost::interruptSimulations while the guard lives.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "dist/normal.h"
#include "host/executor.h"
#include "zuvarta/common.h"

namespace zucli {
namespace {

// Written by the signal handler and read by the watcher thread and interrupted(). It is reset to 0
// by each new guard.
volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

// The bar's state: one run at a time, and the library calls the callback one call at a time.
double gExpected = 0;
bool gDrawn = false;

constexpr double kFirstDrawSeconds = 1.0;
constexpr int kBarWidth = 30;

}  // namespace

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

double expectedSimulationSamples(const ZuComparisonRequest& request) {
  // A given size wins, with its fraction dropped. For example, with no size, alpha 0.05,
  // missProbability 0.05 and accuracy 0.005, z is 1.96, root is about 85.43 and the estimate is
  // about 7297.
  if (request.sampleSize >= 1) return std::trunc(request.sampleSize);
  const double alpha = request.alpha, gamma = request.missProbability, epsilon = request.accuracy;
  // Parameters outside their ranges, NaN included, give 0. The bar then shows 0% but still prints
  // the count.
  if (!(alpha > 0 && alpha < 1 && gamma > 0 && gamma < 1 && epsilon > 0)) return 0;
  const double z = zu::normalQuantile(1 - gamma / 2);
  const double root = z * std::sqrt(alpha * (1 - alpha)) / epsilon;
  const double n = root * root - 2;
  return n > 0 ? std::trunc(n) : 0;
}

void progressBegin(double expectedSamples) {
  gExpected = expectedSamples;
  gDrawn = false;
}

void progressCallback(ZuInstanceHandle*, double elapsedSeconds, double count) {
  // The negated test also returns on a NaN elapsed time.
  if (!(elapsedSeconds >= kFirstDrawSeconds)) return;
  // The total is an estimate: the bar stops short of full until the run says it is over.
  double fraction = gExpected > 0 ? count / gExpected : 0;
  // The negated test also catches NaN, as from 0/0. For example, count 500 of about 1000 gives
  // 0.5, 15 of 30 marks and 50%.
  if (!(fraction >= 0)) fraction = 0;
  if (fraction > 0.99) fraction = 0.99;
  const int filled = static_cast<int>(fraction * kBarWidth);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r\033[Ksimulating [%s] %3d%%  %.0f of about %.0f samples, %.0f s (Ctrl-C stops)", bar,
               static_cast<int>(fraction * 100), count, gExpected, elapsedSeconds);
  std::fflush(stderr);
  gDrawn = true;
}

void progressEnd() {
  if (gDrawn) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
  gDrawn = false;
}

InterruptGuard::InterruptGuard() {
  gInterrupted = 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  // SA_RESETHAND returns SIGINT to its default after the first signal. The previous action is
  // restored in the destructor only when this call succeeded.
  installed_ = sigaction(SIGINT, &action, &previous_) == 0;
  watcher_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // Wakes at least every 20 ms, or at once when the destructor notifies it.
      wake_.wait_for(lock, std::chrono::milliseconds(20));
      // Repeated while the run lasts: an interruption only stops runs already started.
      if (gInterrupted != 0) zuhost::interruptSimulations();
    }
  });
}

InterruptGuard::~InterruptGuard() {
  {
    // stop_ is set under the mutex, so the watcher cannot miss it between its test and its wait.
    // The thread is joined before the handler is restored.
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  if (installed_) sigaction(SIGINT, &previous_, nullptr);
}

bool InterruptGuard::interrupted() const { return gInterrupted != 0; }

}  // namespace zucli
