// One command run as several processes. See mpi_session.h.
#include "cli/mpi_session.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cli/input_limits.h"
#include "cli/plot.h"
#include "host/executor.h"
#include "host/mpi_group.h"
#include "host/simulation_worker.h"

namespace zucli {
namespace {

// Seconds a process waits for the others at the end.
constexpr double kExitAgreementSeconds = 60.0;

// Whether a launcher started this process as one of a group (Open MPI, PMI, PMIx).
bool launched() {
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"}) {
    if (std::getenv(name) != nullptr) return true;
  }
  return false;
}

// A whole number >= 1 from the environment, else 0.
long positiveFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 1 << 16 ? value : 0;
}

// SIGTERM from the launcher interrupts as SIGINT does: the command line's interrupt handler is in
// place while a simulation runs (and the default ends the process otherwise).
void onTerminate(int) { std::raise(SIGINT); }

// A file in memory holding bytes, positioned at its start; -1 when it cannot be made.
int memoryFile(const std::string& bytes) {
  const int fd = memfd_create("zuvarta-input", 0);
  if (fd < 0) return -1;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    at += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Up to limit bytes of a stream; false on a read error.
bool readUpTo(std::FILE* stream, std::uint64_t limit, std::string& out) {
  char block[1 << 16];
  while (out.size() < limit) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - out.size()));
    const std::size_t got = std::fread(block, 1, want, stream);
    out.append(block, got);
    if (got < want) return std::ferror(stream) == 0;
  }
  return true;
}

// Copies what fd holds, from its start, to the file descriptor out, each line prefixed.
void copyPrefixed(int fd, int out, const std::string& prefix) {
  if (fd < 0 || out < 0) return;
  lseek(fd, 0, SEEK_SET);
  std::string text;
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(n));
  std::string lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // A progress bar redraws its line with a carriage return: keep the last drawing.
    const std::size_t cr = line.find_last_of('\r');
    if (cr != std::string::npos) line = line.substr(cr + 1);
    if (!line.empty()) lines += prefix + line + "\n";
    at = end + 1;
  }
  if (!lines.empty() && write(out, lines.data(), lines.size()) < 0) return;
}

}  // namespace

MpiSession::MpiSession(int* argc, char*** argv) {
  if (const long threads = positiveFromEnvironment("ZUVARTA_THREADS"); threads > 0) {
    zuhost::setExecutorThreads(static_cast<int>(threads));
  }
  if (!zuhost::processGroupBuilt()) return;
  if (!launched()) return;
  std::string error;
  started_ = zuhost::startProcessGroup(argc, argv, &error);
  if (!started_) {
    startError_ = "cannot run as several processes: " + error;
    return;
  }
  several_ = zuhost::processCount() > 1;
#ifdef ZU_TEST_HOOKS
  // Test builds: "rank:n" makes the nth chunk of simulation work on that rank fault.
  if (const char* hook = std::getenv("ZUVARTA_TEST_FAIL_CHUNK")) {
    int rank = -1;
    long long nth = 0;
    if (std::sscanf(hook, "%d:%lld", &rank, &nth) == 2 && rank == zuhost::processRank()) zuhost::failWorkerChunk(nth);
  }
#endif
  if (!several_) return;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  if (zuhost::processRank() != 0) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
    savedStderr_ = dup(STDERR_FILENO);
    capturedStderr_ = memfd_create("zuvarta-stderr", 0);
    if (capturedStderr_ >= 0) dup2(capturedStderr_, STDERR_FILENO);
  }
}

MpiSession::~MpiSession() {
  if (!plotDirectory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(plotDirectory_, ignored);
  }
  if (started_) zuhost::finishProcessGroup();
}

void MpiSession::shareInput(std::string& path, std::uint64_t maxBytes) {
  if (!several_ || path.empty()) return;
  if (maxBytes == 0) maxBytes = kDefaultMaxInputBytes;
  const bool standardInput = path == "-";
  std::string bytes;
  bool present = false;
  if (zuhost::processRank() == 0) {
    // One byte beyond the limit, so that the command itself finds the input too long. A source
    // that cannot be read is left to the command, which names the fault; the others are told.
    std::FILE* stream = standardInput ? stdin : nullptr;
    std::error_code error;
    if (!standardInput && !std::filesystem::is_directory(path, error)) stream = std::fopen(path.c_str(), "rb");
    if (stream != nullptr) present = readUpTo(stream, maxBytes + 1, bytes);
    if (stream != nullptr && !standardInput) std::fclose(stream);
  }
  zuhost::broadcastBytes(bytes, present);
  if (!present) {
    // Rank 0 reports the fault; the others fail to read as well and run nothing.
    if (zuhost::processRank() != 0) path = "/nonexistent/zuvarta-input-not-shared";
    return;
  }
  if (zuhost::processRank() == 0 && !standardInput) return;  // reads its file again, as it is
  const int fd = memoryFile(bytes);
  if (fd < 0) {
    if (zuhost::processRank() != 0) path = "/nonexistent/zuvarta-input-not-shared";
    return;
  }
  if (standardInput) {
    dup2(fd, STDIN_FILENO);
    close(fd);
    std::clearerr(stdin);
  } else {
    path = "/proc/self/fd/" + std::to_string(fd);
  }
}

void MpiSession::placePlot(std::string& path) {
  if (!several_ || zuhost::processRank() == 0 || path.empty() || !isPlotPath(path)) return;
  if (plotDirectory_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvarta-plot-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    plotDirectory_ = pattern;
  }
  path = plotDirectory_ + "/plot" + path.substr(path.size() - 4);
}

int MpiSession::finish(int code) {
  if (!several_) return code;
  std::fflush(stdout);
  std::fflush(stderr);
  const int rank = zuhost::processRank();
  const std::string prefix = "zuvarta process " + std::to_string(rank) + ": ";
  int agreed = code;
  if (!zuhost::agreeOnExit(code, kExitAgreementSeconds, &agreed)) {
    // Another process is still inside the command: stop them all.
    if (rank != 0) copyPrefixed(capturedStderr_, savedStderr_, prefix);
    const std::string line = prefix + "ended with status " + std::to_string(code) +
                             " while other processes went on; stopping them all\n";
    if (write(rank != 0 && savedStderr_ >= 0 ? savedStderr_ : STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more can be said.
    }
    zuhost::abortProcessGroup(code != 0 ? code : 1);
  }
  // The others' standard error is shown when their status differs from rank 0's, or when the
  // simulation's times were asked for (each process prints its own).
  if (rank != 0 && (code != agreed || std::getenv("ZUVARTA_SIMULATION_TIMES") != nullptr)) {
    copyPrefixed(capturedStderr_, savedStderr_, prefix);
  }
  return agreed;
}

}  // namespace zucli
