// The processes of one command. See mpi_group.h.
#include "host/mpi_group.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/mpi_transport.h"

namespace zuhost {
namespace {

int gRank = 0;
int gCount = 1;
int gLocal = 1;
// The MPI transport while the group is started (null alone). Its module, once opened, stays
// loaded: MPI cannot be unloaded once started.
const MpiTransport* gTransport = nullptr;

// Waits for the outstanding exchange without holding a core: a process that finishes its share
// first must not spin against the others (several processes often share a machine's cores, and a
// spinning waiter takes the core a slower process needs to catch up). It tests for a short while,
// which is what a transfer between processes already under way needs, then sleeps between tests,
// the pause growing to a tenth of a millisecond.
void complete() {
  using Clock = std::chrono::steady_clock;
  const auto spinUntil = Clock::now() + std::chrono::microseconds(50);
  auto pause = std::chrono::microseconds(5);
  for (;;) {
    if (gTransport->test() != 0) return;
    if (Clock::now() < spinUntil) continue;
    std::this_thread::sleep_for(pause);
    pause = std::min(2 * pause, std::chrono::microseconds(100));
  }
}

// Words per page of the merge: 4 KiB.
constexpr std::size_t kPageWords = kMpiPageBytes / 8;
static_assert(kPageWords * 8 == kMpiPageBytes);

#ifdef ZU_MPI_MODULE_FILE
// The transport module beside the object holding this layer: libzuhost.so, in the build tree
// and installed alike, or the program that carries the layer itself (beside it in the build tree,
// in the library directory when installed). Opened with its symbols global: MPI's own components,
// which it opens in turn, resolve against them. Null with the reason in *error when it cannot be
// opened or is not the module of this build.
const MpiTransport* openTransport(std::string* error) {
  Dl_info self{};
  std::string file = ZU_MPI_MODULE_FILE;
  if (dladdr(reinterpret_cast<void*>(&openTransport), &self) != 0 && self.dli_fname != nullptr) {
    const std::filesystem::path dir = std::filesystem::path(self.dli_fname).parent_path();
    file = (dir / ZU_MPI_MODULE_FILE).string();
#ifdef ZU_BIN_TO_LIB
    std::error_code missing;
    const std::filesystem::path installed = dir / ZU_BIN_TO_LIB / ZU_MPI_MODULE_FILE;
    if (!std::filesystem::exists(file, missing) && std::filesystem::exists(installed, missing)) {
      file = installed.string();
    }
#endif
  }
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (module == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the MPI module: " + std::string(why != nullptr ? why : file);
    return nullptr;
  }
  auto entry = reinterpret_cast<ZuMpiTransportEntry>(dlsym(module, kMpiTransportSymbol));
  const MpiTransport* transport = entry != nullptr ? entry() : nullptr;
  if (transport == nullptr || transport->version != kMpiTransportVersion || transport->bytes != sizeof(MpiTransport)) {
    *error = "cannot load the MPI module: " + file + " is not the MPI module of this build";
    dlclose(module);
    return nullptr;
  }
  return transport;
}
#endif

}  // namespace

int processRank() { return gRank; }
int processCount() { return gCount; }
int processesOnThisMachine() { return gLocal; }

#ifdef ZU_MPI_MODULE_FILE
bool processGroupBuilt() { return true; }
#else
bool processGroupBuilt() { return false; }
#endif

bool startProcessGroup(int* argc, char*** argv, std::string* error) {
  std::string reason = "this build has no MPI support (build option ZU_MPI)";
#ifdef ZU_MPI_MODULE_FILE
  if (gTransport == nullptr) {
    const MpiTransport* transport = openTransport(&reason);
    if (transport != nullptr) {
      // Once MPI has been started, even when it then refuses, it must be finished or aborted.
      gTransport = transport;
      int rank = 0, count = 1, local = 1;
      const char* failure = transport->start(argc, argv, &rank, &count, &local);
      if (failure == nullptr) {
        gRank = rank;
        gCount = count;
        gLocal = local;
        return true;
      }
      reason = failure;
    }
  } else {
    reason = "the processes are already started";
  }
#else
  (void)argc;
  (void)argv;
#endif
  if (error != nullptr) *error = reason;
  return false;
}

void finishProcessGroup() {
  if (gTransport == nullptr) return;
  gTransport->finish();
  gTransport = nullptr;
  gRank = 0;
  gCount = 1;
  gLocal = 1;
}

void abortProcessGroup(int code) {
  if (gTransport != nullptr) gTransport->abort(code);
  std::_Exit(code);
}

void broadcastBytes(std::string& bytes, bool& present) {
  if (gCount <= 1) return;
  std::uint64_t head[2] = {present ? 1u : 0u, static_cast<std::uint64_t>(bytes.size())};
  gTransport->broadcast(MpiChannel::Session, head, sizeof head, 0);
  present = head[0] != 0;
  if (gRank != 0) bytes.assign(static_cast<std::size_t>(head[1]), '\0');
  // In pieces below 2^31 bytes, the count MPI takes.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 30;
  for (std::uint64_t at = 0; at < head[1]; at += kPiece) {
    const std::uint64_t n = std::min(kPiece, head[1] - at);
    gTransport->broadcast(MpiChannel::Session, bytes.data() + at, static_cast<int>(n), 0);
  }
}

bool agreeOnExit(int code, double timeoutSeconds, int* agreed) {
  if (gCount <= 1) {
    *agreed = code;
    return true;
  }
  // Static: a process that gives up waiting leaves the exchange outstanding (and then aborts), so
  // the buffers must outlive this call.
  static int mine = 0;
  static std::vector<int> codes;
  mine = code;
  codes.assign(static_cast<std::size_t>(gCount), 0);
  gTransport->startAllgather(MpiChannel::Session, &mine, sizeof mine, codes.data());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (gTransport->test() == 0) {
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
  gTransport->startAllgather(MpiChannel::Executor, mine, sizeof mine, all.data());
  complete();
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
  if (offsets[ranks] <= static_cast<std::uint64_t>(INT_MAX)) {
    std::vector<int> counts(ranks);
    std::vector<int> displacements(ranks);
    for (std::size_t r = 0; r < ranks; ++r) {
      counts[r] = static_cast<int>(offsets[r + 1] - offsets[r]);
      displacements[r] = static_cast<int>(offsets[r]);
    }
    gTransport->startAllgatherInPlace(MpiChannel::Executor, bytes, counts.data(), displacements.data());
    complete();
    return;
  }
  // Beyond what the counts of one exchange can hold: each process's piece broadcast from it, at
  // most 1 GiB at a time.
  constexpr std::uint64_t kMost = std::uint64_t{1} << 30;
  for (std::size_t r = 0; r < ranks; ++r) {
    for (std::uint64_t at = offsets[r]; at < offsets[r + 1];) {
      const std::uint64_t n = std::min(kMost, offsets[r + 1] - at);
      gTransport->startBroadcast(MpiChannel::Executor, bytes + at, static_cast<int>(n), static_cast<int>(r));
      complete();
      at += n;
    }
  }
}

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
  gTransport->startAllgather(MpiChannel::Executor, pages_.data(), static_cast<int>(pages), changed_.data());
  complete();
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
  receive_.resize(total * kPageWords);
  const int sending = counts_[static_cast<std::size_t>(gRank)] > 0 ? 1 : 0;
  gTransport->startAllgatherPages(MpiChannel::Executor, twin_.data(), static_cast<int>(starts_.size()), starts_.data(),
                                  lengths_.data(), sending, receive_.data(), counts_.data(), displacements_.data());
  complete();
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
}

}  // namespace zuhost
