// The processes of one command started by an MPI launcher (mpirun -np N zuvarta ...). Every
// process runs the same command on the same input; the simulation executor (executor.h) divides
// each batch of simulation work over them and gives every process the complete results, so each
// drives the module through identical steps and rank 0 alone writes the output.
//
// Built with MPI only when the build option ZU_MPI is on, and then the MPI calls live in a module
// of their own (mpi_transport.h) that startProcessGroup opens: a process no launcher started never
// loads MPI. Without MPI, or until startProcessGroup has succeeded, there is one process: rank 0
// of 1, and every exchange below is the identity.
//
// Threads: the group is started at MPI_THREAD_SERIALIZED. The executor calls its exchanges from
// its driver thread, the command line calls its own from the main thread, never at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zuhost {

// Whether this build can run as several processes.
bool processGroupBuilt();

// Opens the MPI module and starts the group (MPI_Init_thread). False with the reason in *error
// when it cannot (the module does not load, the thread level is too low, or the library fails);
// the process then runs alone. Call once, first thing.
bool startProcessGroup(int* argc, char*** argv, std::string* error);
// Ends the group (MPI_Finalize) after every process has agreed on its exit (agreeOnExit).
void finishProcessGroup();
// Ends every process of the group at once with the code (MPI_Abort): for a process that cannot
// agree with the others. Does not return.
[[noreturn]] void abortProcessGroup(int code);

int processRank();   // 0 alone
int processCount();  // 1 alone
// Processes of the group on this machine (1 alone), for the default thread count.
int processesOnThisMachine();

// Rank 0's bytes (and whether it has any) copied to every process.
void broadcastBytes(std::string& bytes, bool& present);

// The end of a command: every process offers its exit code; true once all have, with rank 0's
// code in *agreed. False when not all processes arrive within timeoutSeconds (one is still
// inside a simulation the others have left): the caller then aborts the group.
bool agreeOnExit(int code, double timeoutSeconds, int* agreed);

// ---- the executor's exchanges (collective: every process calls them in the same order) --------

// Every process's failure code (0: none) and a check word; returns the failure of the lowest
// rank that has one (0: none) and that rank in *rank (-1 when none). Processes whose check words
// differ are out of step: then kProcessesOutOfStep, *rank the first that differs from rank 0.
// With seconds (processCount() values, may be null) each process also offers a number, and
// seconds[r] receives process r's.
inline constexpr std::uint32_t kProcessesOutOfStep = 0x803fc0c6;
std::uint32_t exchangeFailures(std::uint32_t local, std::uint64_t check, int* rank, double mySeconds = 0.0,
                               double* seconds = nullptr);

// A piece of memory the executor keeps equal on every process.
struct SharedRegion {
  void* data;
  std::uint64_t bytes;
};

// Collective. An array of which the processes wrote consecutive pieces, process r the bytes
// [offsets[r], offsets[r + 1]) (offsets: processCount() + 1 values, equal on every process);
// afterwards every process holds every piece. Each piece is sent as it lies, nothing copied.
void gatherPieces(void* data, const std::uint64_t* offsets);

// Snapshot of regions, taken while they are equal on every process.
class RegionMerge {
 public:
  // Copies the regions as they are now (equal everywhere).
  void snapshot(const std::vector<SharedRegion>& regions);
  // Collective. Each process has since changed words no other process changed; afterwards every
  // process holds every change. Each process sends only the 4 KiB pages it changed.
  void merge();
  std::uint64_t words() const { return words_; }

 private:
  std::vector<SharedRegion> regions_;
  std::uint64_t words_ = 0;
  std::vector<std::uint64_t> twin_;  // the words (then this process's differences), whole pages
  std::vector<std::uint8_t> pages_;   // per page: this process changed it
  std::vector<std::uint8_t> changed_;  // per process, the pages it changed
  std::vector<std::uint64_t> receive_;
  std::vector<const std::uint64_t*> others_;  // per page: the others' differences, or null
  std::vector<int> counts_;
  std::vector<int> displacements_;
  std::vector<int> starts_;  // this process's changed pages, runs of consecutive pages
  std::vector<int> lengths_;
};

}  // namespace zuhost
