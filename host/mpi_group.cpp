// The processes of one command. See mpi_group.h.
#include "host/mpi_group.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#ifdef ZU_HAVE_MPI
#include <mpi.h>
#endif

namespace zuhost {
namespace {

int gRank = 0;
int gCount = 1;
int gLocal = 1;
#ifdef ZU_HAVE_MPI
bool gStarted = false;
MPI_Comm gExecutorComm = MPI_COMM_NULL;  // the executor's exchanges
MPI_Comm gSessionComm = MPI_COMM_NULL;   // the command line's (input, exit)
MPI_Datatype gPageType = MPI_DATATYPE_NULL;  // one page of the merge

// Waits for a request without holding a core: a process that finishes its share first must not
// spin against the others (several processes often share a machine's cores, and a spinning
// waiter takes the core a slower process needs to catch up). It tests for a short while, which is
// what a transfer between processes already under way needs, then sleeps between tests, the
// pause growing to a tenth of a millisecond.
void complete(MPI_Request& request) {
  using Clock = std::chrono::steady_clock;
  const auto spinUntil = Clock::now() + std::chrono::microseconds(50);
  auto pause = std::chrono::microseconds(5);
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0) return;
    if (Clock::now() < spinUntil) continue;
    std::this_thread::sleep_for(pause);
    pause = std::min(2 * pause, std::chrono::microseconds(100));
  }
}
#endif

// Words per page of the merge: 4 KiB.
constexpr std::size_t kPageWords = 512;

}  // namespace

int processRank() { return gRank; }
int processCount() { return gCount; }
int processesOnThisMachine() { return gLocal; }

#ifdef ZU_HAVE_MPI

bool processGroupBuilt() { return true; }

bool startProcessGroup(int* argc, char*** argv, std::string* error) {
  int provided = 0;
  if (MPI_Init_thread(argc, argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
    if (error != nullptr) *error = "MPI could not be started";
    return false;
  }
  gStarted = true;
  MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_ARE_FATAL);
  if (provided < MPI_THREAD_SERIALIZED) {
    // The exchanges run on the executor's driver thread, not the thread that started MPI.
    if (error != nullptr) *error = "the MPI library does not allow calls from more than one thread";
    return false;
  }
  MPI_Comm_dup(MPI_COMM_WORLD, &gExecutorComm);
  MPI_Comm_dup(MPI_COMM_WORLD, &gSessionComm);
  MPI_Type_contiguous(static_cast<int>(kPageWords), MPI_UINT64_T, &gPageType);
  MPI_Type_commit(&gPageType);
  MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
  MPI_Comm_size(MPI_COMM_WORLD, &gCount);
  MPI_Comm local = MPI_COMM_NULL;
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local) == MPI_SUCCESS) {
    MPI_Comm_size(local, &gLocal);
    MPI_Comm_free(&local);
  }
  return true;
}

void finishProcessGroup() {
  if (!gStarted) return;
  if (gExecutorComm != MPI_COMM_NULL) MPI_Comm_free(&gExecutorComm);
  if (gSessionComm != MPI_COMM_NULL) MPI_Comm_free(&gSessionComm);
  if (gPageType != MPI_DATATYPE_NULL) MPI_Type_free(&gPageType);
  MPI_Finalize();
  gStarted = false;
  gRank = 0;
  gCount = 1;
  gLocal = 1;
}

void abortProcessGroup(int code) {
  if (gStarted) MPI_Abort(MPI_COMM_WORLD, code);
  std::_Exit(code);
}

void broadcastBytes(std::string& bytes, bool& present) {
  if (gCount <= 1) return;
  std::uint64_t head[2] = {present ? 1u : 0u, static_cast<std::uint64_t>(bytes.size())};
  MPI_Bcast(head, 2, MPI_UINT64_T, 0, gSessionComm);
  present = head[0] != 0;
  if (gRank != 0) bytes.assign(static_cast<std::size_t>(head[1]), '\0');
  // In pieces below 2^31 bytes, the count MPI takes.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  for (std::uint64_t at = 0; at < head[1]; at += kPiece) {
    const std::uint64_t n = std::min(kPiece, head[1] - at);
    MPI_Bcast(bytes.data() + at, static_cast<int>(n), MPI_BYTE, 0, gSessionComm);
  }
}

bool agreeOnExit(int code, double timeoutSeconds, int* agreed) {
  if (gCount <= 1) {
    *agreed = code;
    return true;
  }
  std::vector<int> codes(static_cast<std::size_t>(gCount), 0);
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Iallgather(&code, 1, MPI_INT, codes.data(), 1, MPI_INT, gSessionComm, &request);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    int done = 0;
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done != 0) break;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  *agreed = codes[0];
  return true;
}

std::uint32_t exchangeFailures(std::uint32_t local, std::uint64_t check, int* rank, double mySeconds,
                               double* seconds) {
  *rank = local != 0 ? gRank : -1;
  if (seconds != nullptr) seconds[0] = mySeconds;
  if (gCount <= 1) return local;
  std::uint64_t mine[3] = {local, check, 0};
  std::memcpy(&mine[2], &mySeconds, sizeof mySeconds);
  std::vector<std::uint64_t> all(3 * static_cast<std::size_t>(gCount));
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Iallgather(mine, 3, MPI_UINT64_T, all.data(), 3, MPI_UINT64_T, gExecutorComm, &request);
  complete(request);
  if (seconds != nullptr) {
    for (int r = 0; r < gCount; ++r) std::memcpy(&seconds[r], &all[3 * static_cast<std::size_t>(r) + 2], sizeof(double));
  }
  for (int r = 1; r < gCount; ++r) {
    if (all[3 * static_cast<std::size_t>(r) + 1] != all[1]) {
      *rank = r;
      return kProcessesOutOfStep;
    }
  }
  for (int r = 0; r < gCount; ++r) {
    const auto code = static_cast<std::uint32_t>(all[3 * static_cast<std::size_t>(r)]);
    if (code != 0) {
      *rank = r;
      return code;
    }
  }
  *rank = -1;
  return 0;
}

void gatherPieces(void* data, const std::uint64_t* offsets) {
  if (gCount <= 1) return;
  auto* bytes = static_cast<unsigned char*>(data);
  const auto ranks = static_cast<std::size_t>(gCount);
  MPI_Request request = MPI_REQUEST_NULL;
  if (offsets[ranks] <= static_cast<std::uint64_t>(INT_MAX)) {
    std::vector<int> counts(ranks);
    std::vector<int> displacements(ranks);
    for (std::size_t r = 0; r < ranks; ++r) {
      counts[r] = static_cast<int>(offsets[r + 1] - offsets[r]);
      displacements[r] = static_cast<int>(offsets[r]);
    }
    MPI_Iallgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, bytes, counts.data(), displacements.data(), MPI_BYTE,
                    gExecutorComm, &request);
    complete(request);
    return;
  }
  // Beyond what the counts of one exchange can hold: each process's piece broadcast from it, at
  // most 1 GiB at a time.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 30;
  for (std::size_t r = 0; r < ranks; ++r) {
    for (std::uint64_t at = offsets[r]; at < offsets[r + 1];) {
      const std::uint64_t n = std::min(kMost, offsets[r + 1] - at);
      MPI_Ibcast(bytes + at, static_cast<int>(n), MPI_BYTE, static_cast<int>(r), gExecutorComm, &request);
      complete(request);
      at += n;
    }
  }
}

#else  // one process

bool processGroupBuilt() { return false; }
bool startProcessGroup(int*, char***, std::string* error) {
  if (error != nullptr) *error = "this build has no MPI support (build option ZU_MPI)";
  return false;
}
void finishProcessGroup() {}
void abortProcessGroup(int code) { std::_Exit(code); }
void broadcastBytes(std::string&, bool&) {}
bool agreeOnExit(int code, double, int* agreed) {
  *agreed = code;
  return true;
}
std::uint32_t exchangeFailures(std::uint32_t local, std::uint64_t, int* rank, double mySeconds, double* seconds) {
  *rank = local != 0 ? 0 : -1;
  if (seconds != nullptr) seconds[0] = mySeconds;
  return local;
}
void gatherPieces(void*, const std::uint64_t*) {}

#endif

// ---- the merge -------------------------------------------------------------------------------------
// The twin is the regions' words (a region's last partial word padded with zeros) as they were
// when equal everywhere. After the work each process's words differ from the twin exactly where it
// wrote (its differences, twin XOR now). As no two processes write the same word, applying every
// other process's differences to this process's words gives twin XOR all differences: the merged
// state, bit for bit, the same on every process.

namespace {

// Calls run(index, bytes, n) for the runs of n whole words that lie within one page, and
// tail(index, bytes, n) for a region's last partial word of n bytes; index counts words.
template <class Run, class Tail>
void forEachRun(const std::vector<SharedRegion>& regions, Run&& run, Tail&& tail) {
  std::size_t index = 0;
  for (const SharedRegion& r : regions) {
    auto* bytes = static_cast<unsigned char*>(r.data);
    const std::size_t full = static_cast<std::size_t>(r.bytes / 8);
    for (std::size_t w = 0; w < full;) {
      const std::size_t n = std::min(full - w, kPageWords - index % kPageWords);
      run(index, bytes + 8 * w, n);
      index += n;
      w += n;
    }
    if (r.bytes % 8 != 0) tail(index++, bytes + 8 * full, static_cast<std::size_t>(r.bytes % 8));
  }
}

}  // namespace

void RegionMerge::snapshot(const std::vector<SharedRegion>& regions) {
  regions_ = regions;
  std::size_t words = 0;
  for (const SharedRegion& r : regions_) words += static_cast<std::size_t>((r.bytes + 7) / 8);
  words_ = words;
  // Whole pages, the last one padded with zeros: a page of differences is sent as it lies.
  const std::size_t pages = (words + kPageWords - 1) / kPageWords;
  twin_.resize(pages * kPageWords);
  std::fill(twin_.begin() + static_cast<std::ptrdiff_t>(words), twin_.end(), 0);
  forEachRun(
      regions_, [&](std::size_t i, const unsigned char* p, std::size_t n) { std::memcpy(&twin_[i], p, 8 * n); },
      [&](std::size_t i, const unsigned char* p, std::size_t n) {
        twin_[i] = 0;
        std::memcpy(&twin_[i], p, n);
      });
}

void RegionMerge::merge() {
  if (processCount() <= 1) return;
#ifdef ZU_HAVE_MPI
  const std::size_t pages = twin_.size() / kPageWords;
  const std::size_t ranks = static_cast<std::size_t>(gCount);
  // The pages this process changed: a run equal to its snapshot is left alone (most of the memory
  // is not written in a batch, and comparing costs less than computing differences).
  pages_.assign(pages, 0);
  forEachRun(
      regions_,
      [&](std::size_t i, const unsigned char* p, std::size_t n) {
        if (pages_[i / kPageWords] == 0 && std::memcmp(&twin_[i], p, 8 * n) != 0) pages_[i / kPageWords] = 1;
      },
      [&](std::size_t i, const unsigned char* p, std::size_t n) {
        std::uint64_t now = 0;
        std::memcpy(&now, p, n);
        if (twin_[i] != now) pages_[i / kPageWords] = 1;
      });
  // In those pages twin_ becomes this process's differences, twin XOR now (zero where unchanged,
  // as in a run of the page that nobody wrote, and in the padding).
  forEachRun(
      regions_,
      [&](std::size_t i, const unsigned char* p, std::size_t n) {
        if (pages_[i / kPageWords] == 0) return;
        for (std::size_t w = 0; w < n; ++w) {
          std::uint64_t now;
          std::memcpy(&now, p + 8 * w, 8);
          twin_[i + w] ^= now;
        }
      },
      [&](std::size_t i, const unsigned char* p, std::size_t n) {
        if (pages_[i / kPageWords] == 0) return;
        std::uint64_t now = 0;
        std::memcpy(&now, p, n);
        twin_[i] ^= now;
      });
  // Which pages each process changed.
  changed_.resize(pages * ranks);
  MPI_Request request = MPI_REQUEST_NULL;
  MPI_Iallgather(pages_.data(), static_cast<int>(pages), MPI_UNSIGNED_CHAR, changed_.data(), static_cast<int>(pages),
                 MPI_UNSIGNED_CHAR, gExecutorComm, &request);
  complete(request);
  // Each process sends the differences of its own changed pages, in page order, straight from
  // twin_ (runs of consecutive pages), and receives everyone's.
  starts_.clear();
  lengths_.clear();
  for (std::size_t p = 0; p < pages; ++p) {
    if (pages_[p] == 0) continue;
    if (!starts_.empty() && static_cast<std::size_t>(starts_.back() + lengths_.back()) == p) {
      ++lengths_.back();
    } else {
      starts_.push_back(static_cast<int>(p));
      lengths_.push_back(1);
    }
  }
  counts_.assign(ranks, 0);
  displacements_.assign(ranks, 0);
  std::size_t total = 0;
  for (std::size_t r = 0; r < ranks; ++r) {
    std::size_t count = 0;
    for (std::size_t p = 0; p < pages; ++p) count += changed_[r * pages + p];
    displacements_[r] = static_cast<int>(total);
    counts_[r] = static_cast<int>(count);
    total += count;
  }
  MPI_Datatype mine = MPI_DATATYPE_NULL;
  MPI_Type_indexed(static_cast<int>(starts_.size()), lengths_.data(), starts_.data(), gPageType, &mine);
  MPI_Type_commit(&mine);
  receive_.resize(total * kPageWords);
  const int sending = counts_[static_cast<std::size_t>(gRank)] > 0 ? 1 : 0;
  MPI_Iallgatherv(twin_.data(), sending, mine, receive_.data(), counts_.data(), displacements_.data(), gPageType,
                  gExecutorComm, &request);
  complete(request);
  MPI_Type_free(&mine);
  // Per page, the others' differences: one process's as received, several XORed together into
  // twin_ (no longer needed as this process's own). Then into memory: now XOR the others'
  // differences = twin XOR all differences.
  others_.assign(pages, nullptr);
  for (std::size_t r = 0; r < ranks; ++r) {
    if (r == static_cast<std::size_t>(gRank)) continue;
    const std::uint64_t* from = receive_.data() + static_cast<std::size_t>(displacements_[r]) * kPageWords;
    for (std::size_t p = 0; p < pages; ++p) {
      if (changed_[r * pages + p] == 0) continue;
      std::uint64_t* page = &twin_[p * kPageWords];
      if (others_[p] == nullptr) {
        others_[p] = from;
      } else {
        if (others_[p] != page) std::memcpy(page, others_[p], kPageWords * sizeof(std::uint64_t));
        for (std::size_t w = 0; w < kPageWords; ++w) page[w] ^= from[w];
        others_[p] = page;
      }
      from += kPageWords;
    }
  }
  forEachRun(
      regions_,
      [&](std::size_t i, unsigned char* p, std::size_t n) {
        const std::uint64_t* d = others_[i / kPageWords];
        if (d == nullptr) return;
        d += i % kPageWords;
        for (std::size_t w = 0; w < n; ++w) {
          std::uint64_t now;
          std::memcpy(&now, p + 8 * w, 8);
          now ^= d[w];
          std::memcpy(p + 8 * w, &now, 8);
        }
      },
      [&](std::size_t i, unsigned char* p, std::size_t n) {
        const std::uint64_t* d = others_[i / kPageWords];
        if (d == nullptr) return;
        std::uint64_t now = 0;
        std::memcpy(&now, p, n);
        now ^= d[i % kPageWords];
        std::memcpy(p, &now, n);
      });
#endif
}

}  // namespace zuhost
