// One command run as several processes (mpirun -np N zuvarta compare ...): every process runs the
// same command on the same input, the simulation executor shares the work among them (host/
// mpi_group.h), and only rank 0 writes. Started by a launcher or not, a build without MPI, or a
// process not started by a launcher, runs alone and the session does nothing.
//
// What each process does:
//   - rank 0 reads each input once (a request, CSV tables, standard input) and sends its bytes to
//     the others, which read them from memory: they need neither the files nor standard input;
//   - ranks other than 0 write nothing: their standard output is discarded and their standard
//     error kept aside, shown (prefixed with the rank) only when that process ends otherwise than
//     rank 0 or cannot agree with the others; a plot they would draw goes to a private temporary
//     directory, removed at the end;
//   - at the end the processes agree on rank 0's exit status, which every process returns; one
//     that cannot reach the others within a minute (a process stopped apart from the rest) ends
//     them all (MPI_Abort), so nothing waits for ever;
//   - SIGTERM, which the launcher sends every process when it is interrupted (Ctrl-C), interrupts
//     a simulation as SIGINT does: each process stops at its next piece of work.
//
// Threads per process: ZUVARTA_THREADS (a whole number >= 1) in the environment, else the cores of
// the machine divided among the processes on it.
#pragma once

#include <cstdint>
#include <string>

namespace zucli {

class MpiSession {
 public:
  MpiSession(int* argc, char*** argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;

  // A message when the processes could not be started (empty otherwise): the command then exits 2.
  const std::string& startError() const { return startError_; }
  bool several() const { return several_; }

  // Rank 0's input at path ("-": standard input) for every process; path may be changed to
  // where this process now reads it. maxBytes: the command's input limit (0: the default).
  void shareInput(std::string& path, std::uint64_t maxBytes);
  // A plot file: kept on rank 0, moved to a private temporary directory elsewhere.
  void placePlot(std::string& path);

  // The exit status every process returns: rank 0's.
  int finish(int code);

 private:
  bool several_ = false;
  bool started_ = false;
  std::string startError_;
  int savedStderr_ = -1;   // the real standard error of ranks other than 0
  int capturedStderr_ = -1;  // what they wrote to it instead
  std::string plotDirectory_;
};

}  // namespace zucli
