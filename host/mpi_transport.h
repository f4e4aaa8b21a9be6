// The transport between the processes of a group: the MPI calls the process group (mpi_group.h)
// needs, in a module of their own (zuvarta_mpi.so, host/mpi_module.cpp). Only that module links
// the MPI library, and the host layer opens it only when a launcher has started the process, so
// every other run of the program starts without mapping and relocating MPI and the libraries
// behind it (about a hundred pages touched at start, a few milliseconds per command).
//
// The module exports one C function, zuvarta_mpi_transport, returning the table below. Every
// exchange carries bytes (the processes of a group share one data representation); at most one
// non-blocking exchange is outstanding at a time, and test() polls it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuhost {

// The name under which the module exports its table, and the table's version.
inline constexpr char kMpiTransportSymbol[] = "zuvarta_mpi_transport";
inline constexpr std::uint32_t kMpiTransportVersion = 1;
// Bytes per page of the region merge (mpi_group.cpp): 512 words of 8 bytes.
inline constexpr int kMpiPageBytes = 4096;

// The two channels: the executor's exchanges and the command line's (input, exit), kept apart so
// that neither can match the other's messages.
enum class MpiChannel : std::int32_t { Executor = 0, Session = 1 };

struct MpiTransport {
  std::uint32_t version;  // kMpiTransportVersion
  std::uint32_t bytes;    // sizeof(MpiTransport)
  // Starts MPI at the serialized thread level; null on success with rank, count and processes on
  // this machine filled in, else the reason (a static string).
  const char* (*start)(int* argc, char*** argv, int* rank, int* count, int* local);
  void (*finish)();
  void (*abort)(int code);
  // Blocking: root's bytes (fewer than 2^31) to every process.
  void (*broadcast)(MpiChannel channel, void* data, int bytes, int root);
  // Non-blocking, each completed by test() before the next is started:
  //   root's bytes to every process;
  void (*startBroadcast)(MpiChannel channel, void* data, int bytes, int root);
  //   every process's `bytes` bytes, process r's at all + r * bytes;
  void (*startAllgather)(MpiChannel channel, const void* mine, int bytes, void* all);
  //   in place: process r's piece, counts[r] bytes at displacements[r], to every process;
  void (*startAllgatherInPlace)(MpiChannel channel, void* data, const int* counts, const int* displacements);
  //   pages (kMpiPageBytes each): this process sends the runs (starts[i], lengths[i]) of its pages
  //   when sending is 1, receives process r's counts[r] pages at page displacements[r].
  void (*startAllgatherPages)(MpiChannel channel, const void* pages, int runs, const int* starts,
                              const int* lengths, int sending, void* receive, const int* counts,
                              const int* displacements);
  // Whether the outstanding exchange has completed (1) or not (0); 1 when there is none.
  int (*test)();
};

static_assert(sizeof(MpiChannel) == 4);
static_assert(offsetof(MpiTransport, version) == 0 && offsetof(MpiTransport, bytes) == 4);
static_assert(offsetof(MpiTransport, start) == 8 && offsetof(MpiTransport, test) == 8 + 8 * sizeof(void*));
static_assert(sizeof(MpiTransport) == 8 + 9 * sizeof(void*));

}  // namespace zuhost

extern "C" {
// The module's one export.
typedef const zuhost::MpiTransport* (*ZuMpiTransportEntry)();
}
