// The MPI transport module (zuvarta_mpi.so). See mpi_transport.h.
#include <mpi.h>

#include "host/mpi_transport.h"

namespace zuhost {
namespace {

// Set as soon as MPI_Init_thread succeeds, even if start then returns a failure, so finish and
// abortAll still end an MPI that was started.
bool gStarted = false;
MPI_Comm gExecutorComm = MPI_COMM_NULL;
MPI_Comm gSessionComm = MPI_COMM_NULL;
MPI_Datatype gPageType = MPI_DATATYPE_NULL;  // one page of the merge
// Every non-blocking start stores its request here; MPI_Test resets it to MPI_REQUEST_NULL once
// complete, so test then returns 1 without calling MPI.
MPI_Request gPending = MPI_REQUEST_NULL;     // the outstanding exchange

MPI_Comm communicator(MpiChannel channel) { return channel == MpiChannel::Session ? gSessionComm : gExecutorComm; }

const char* start(int* argc, char*** argv, int* rank, int* count, int* local) {
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) return "MPI could not be started";
  gStarted = true;
  // Set before the duplicates are made: MPI_Comm_dup copies the error handler, so both channels
  // also end the job on error.
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
  // The exchanges run on the executor's driver thread, not the thread that started MPI.
  if (provided < MPI_THREAD_SERIALIZED) return "the MPI library does not allow calls from more than one thread";
  // Two separate communicators keep executor and session messages from ever matching each other.
  MPI_Comm_dup(MPI_COMM_WORLD, &gExecutorComm);
  MPI_Comm_dup(MPI_COMM_WORLD, &gSessionComm);
  // Counts and displacements given in this type are in pages: a displacement of 3 is byte 12288.
  MPI_Type_contiguous(kMpiPageBytes, MPI_BYTE, &gPageType);
  MPI_Type_commit(&gPageType);
  MPI_Comm_rank(MPI_COMM_WORLD, rank);
  MPI_Comm_size(MPI_COMM_WORLD, count);
  *local = 1;
  MPI_Comm shared = MPI_COMM_NULL;
  // Size of the group sharing memory with this process; if the split fails, local stays 1.
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &shared) == MPI_SUCCESS) {
    MPI_Comm_size(shared, local);
    MPI_Comm_free(&shared);
  }
  return nullptr;
}

void finish() {
  if (!gStarted) return;
  // These stay null when start returned early on a thread level that was too low.
  if (gExecutorComm != MPI_COMM_NULL) MPI_Comm_free(&gExecutorComm);
  if (gSessionComm != MPI_COMM_NULL) MPI_Comm_free(&gSessionComm);
  if (gPageType != MPI_DATATYPE_NULL) MPI_Type_free(&gPageType);
  MPI_Finalize();
  gStarted = false;
}

void abortAll(int code) {
  if (gStarted) MPI_Abort(MPI_COMM_WORLD, code);
}

void broadcast(MpiChannel channel, void* data, int bytes, int root) {
  MPI_Bcast(data, bytes, MPI_BYTE, root, communicator(channel));
}

void startBroadcast(MpiChannel channel, void* data, int bytes, int root) {
  MPI_Ibcast(data, bytes, MPI_BYTE, root, communicator(channel), &gPending);
}

void startAllgather(MpiChannel channel, const void* mine, int bytes, void* all) {
  MPI_Iallgather(mine, bytes, MPI_BYTE, all, bytes, MPI_BYTE, communicator(channel), &gPending);
}

void startAllgatherInPlace(MpiChannel channel, void* data, const int* counts, const int* displacements) {
  // With MPI_IN_PLACE, this process's piece is already at data + displacements[rank], and the send
  // arguments are ignored.
  MPI_Iallgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, data, counts, displacements, MPI_BYTE, communicator(channel),
                  &gPending);
}

void startAllgatherPages(MpiChannel channel, const void* pages, int runs, const int* starts, const int* lengths,
                         int sending, void* receive, const int* counts, const int* displacements) {
  // This process's pages as one indexed type, sent straight from where they lie; the type may be
  // freed at once (MPI keeps it until the exchange completes).
  MPI_Datatype mine = MPI_DATATYPE_NULL;
  // A run with start 2 and length 3 covers pages 2 to 4, bytes 8192 to 20479 of pages.
  MPI_Type_indexed(runs, lengths, starts, gPageType, &mine);
  MPI_Type_commit(&mine);
  // When sending is 0, no pages are sent, matching the count of 0 the others hold for this rank.
  MPI_Iallgatherv(pages, sending, mine, receive, counts, displacements, gPageType, communicator(channel), &gPending);
  MPI_Type_free(&mine);
}

int test() {
  if (gPending == MPI_REQUEST_NULL) return 1;
  int done = 0;
  MPI_Test(&gPending, &done, MPI_STATUS_IGNORE);
  return done != 0 ? 1 : 0;
}

// The loader checks version and size against its own build before using this table.
constexpr MpiTransport kTransport = {kMpiTransportVersion,
                                     sizeof(MpiTransport),
                                     start,
                                     finish,
                                     abortAll,
                                     broadcast,
                                     startBroadcast,
                                     startAllgather,
                                     startAllgatherInPlace,
                                     startAllgatherPages,
                                     test};

}  // namespace
}  // namespace zuhost

// Unmangled and visible, so dlsym finds it under kMpiTransportSymbol.
extern "C" __attribute__((visibility("default"))) const zuhost::MpiTransport* zuvarta_mpi_transport() {
  return &zuhost::kTransport;
}
