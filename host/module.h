// The facade that tests, the command line and benchmarks use to drive the module the way a host
// does: dlopen the shared object, hand it the host table through zuextver, take the extension
// entry from zuvarta, create instances and call their method table, destroy, unload.
//
// Every call into the module runs under the host guard (guard.h). A platform exception raised
// inside a call (overflow, division by zero, invalid operation, negative base) does not end the
// process: the call returns status::kCallFailed (0x827fe80f), the exception code is kept
// (lastException) and one line naming the operation and the exception (severity 4) goes to the
// instance journal, or to the environment journal for calls that have no instance.
//
// Finding the module file (ZU_MODULE_FILE, the file name of the build's module):
//   1. A location given to the constructor is the only place tried: a directory (the file name is
//      appended) or the path of the file itself.
//   2. Without one: the directory of the running executable (test executables, the command line
//      and the benchmarks are built next to the module), then the dynamic loader's own search
//      by bare file name (LD_LIBRARY_PATH, the system directories), as any host would.
//
// Lifetime: destroy instances before their module. A Module that is destroyed with instances
// still alive destroys them first (they stay as empty objects whose calls fail).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/guard.h"
#include "host/journal.h"
#include "host/status.h"
#include "zuvarta/records.h"

namespace zuhost {

class Instance;

// The module's exports as resolved by dlsym.
struct ModuleExports {
  ZuEntryExport zuvarta = nullptr;
  ZuExtentExport zuextent = nullptr;
  ZuExtverExport zuextver = nullptr;
  ZuVercn1Export zuvercn1 = nullptr;
};

// What a create call left behind when it failed (or raised an exception).
struct CreateOutcome {
  std::uint32_t exception = 0;             // platform exception code, 0 when none was raised
  std::vector<JournalLine> instanceLines;  // lines of instance journals the failed create destroyed
};

class Module {
 public:
  // location: see the head of this file; empty for the default search.
  explicit Module(const std::string& location = {});
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // True when the file was loaded, every export resolved, zuextver accepted the host table and
  // zuvarta returned an entry. Otherwise error() says what failed.
  bool ok() const { return entry_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }  // the file that was loaded
  const ModuleExports& exports() const { return exports_; }
  ZuExtensionEntry* entry() const { return entry_; }
  // The two numbers zuextver returned (7 and 1 for this module).
  std::uint64_t versionMajor() const { return version_[0]; }
  std::uint64_t versionMinor() const { return version_[1]; }

  // The environment journal handed to zuvarta and to every create.
  Journal& environment() { return environment_; }

  // zuvercn1 into a 208-byte record; returns its result, or kCallFailed on an exception.
  std::uint32_t versionRecord(std::array<std::uint8_t, kZuVersionRecordSize>& out);

  // create(entry, request, environment). Null when create returned null (the request may be null,
  // to drive that path) or raised an exception; outcome, when given, says which and keeps what
  // the instance journal printed before create unwound.
  std::unique_ptr<Instance> create(const ZuComparisonRequest* request, CreateOutcome* outcome = nullptr);
  std::unique_ptr<Instance> create(const ZuComparisonRequest& request, CreateOutcome* outcome = nullptr) {
    return create(&request, outcome);
  }

  // Runs f() under the guard. On a platform exception: one line naming the operation goes to the
  // environment journal and the exception code is returned; otherwise 0.
  template <class F>
  std::uint32_t guard(const char* operation, F&& f) {
    const std::uint32_t code = guarded(std::forward<F>(f));
    if (code != 0) noteException(environment_.get(), operation, code);
    return code;
  }

  // The candidate files the default search would try, in order (for diagnostics and tests).
  static std::vector<std::string> defaultCandidates();
  static const char* moduleFileName();

  // Writes the line of an exception raised in operation to a host journal.
  static void noteException(ZuJournal* journal, const char* operation, std::uint32_t code);

 private:
  friend class Instance;
  bool load(const std::string& file);
  void forget(Instance* instance) { live_.erase(instance); }

  Journal environment_{"environment"};
  std::string path_;
  std::string error_;
  void* library_ = nullptr;
  ModuleExports exports_;
  ZuExtensionEntry* entry_ = nullptr;
  std::uint64_t version_[2] = {0, 0};
  std::set<Instance*> live_;
};

class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  ZuInstanceHandle* handle() const { return handle_; }
  bool alive() const { return handle_ != nullptr; }
  Module& module() const { return *module_; }

  // The method table, each under the guard. A destroyed instance returns kCallFailed.
  std::uint32_t compute();
  std::uint32_t computeAtLevel();
  std::uint32_t simulate();
  std::uint32_t buildLetterDisplay();
  std::uint32_t queryAttribute(std::uint32_t code, void* destination, std::uint64_t* size);
  // DestroyInstance; afterwards the instance is empty (its journal lines stay readable).
  std::uint32_t destroy();

  // Typed attribute readers: the value when the attribute's width is sizeof(T) and the query
  // succeeds, else nothing.
  template <class T>
  std::optional<T> attribute(std::uint32_t code);

  // Attribute codes, by name.
  std::optional<std::int32_t> structure() { return attribute<std::int32_t>(0); }
  std::optional<std::int32_t> exactApplies() { return attribute<std::int32_t>(1); }
  std::optional<std::int32_t> comparisonCount() { return attribute<std::int32_t>(2); }
  std::optional<std::int32_t> typeInUse() { return attribute<std::int32_t>(3); }
  std::optional<std::int32_t> hypothesisColumns() { return attribute<std::int32_t>(4); }
  std::optional<char> sidedness() { return attribute<char>(5); }
  std::optional<std::int32_t> seed() { return attribute<std::int32_t>(6); }
  std::optional<double> missProbability() { return attribute<double>(7); }
  std::optional<double> accuracy() { return attribute<double>(8); }
  std::optional<double> sampleSize() { return attribute<double>(9); }
  std::optional<double> totalSamples() { return attribute<double>(10); }
  std::optional<std::int32_t> blockSize() { return attribute<std::int32_t>(11); }
  std::optional<std::int32_t> controlVariate() { return attribute<std::int32_t>(12); }
  std::optional<double> criticalValue() { return attribute<double>(14); }
  std::optional<const void*> state() { return attribute<const void*>(16); }
  std::optional<const void*> simulationRecord() { return attribute<const void*>(17); }
  std::optional<const void*> stepDownRecord() { return attribute<const void*>(18); }
  std::optional<std::int32_t> maxSeverity() { return attribute<std::int32_t>(19); }
  std::optional<std::int32_t> zeroVarianceMet() { return attribute<std::int32_t>(20); }
  // The per-comparison arrays (codes 13 and 15), comparisonCount values each; empty when absent.
  std::vector<double> comparisonCriticalValues() { return comparisonArray(13); }
  std::vector<double> adjustedP() { return comparisonArray(15); }

  // Lines of the instance journal (still readable after destroy).
  std::vector<JournalLine> journalLines() const;
  // The environment journal of the module.
  Journal& environment() const { return module_->environment(); }
  // The code of the last platform exception a call raised, 0 when none did.
  std::uint32_t lastException() const { return lastException_; }

  // The progress block's words (the module never writes them).
  void setCompletionCallback(ZuCompletionCallback callback);
  void setProgressCallback(ZuProgressCallback callback);

 private:
  friend class Module;
  Instance(Module* module, ZuInstanceHandle* handle);
  std::uint32_t call(const char* operation, std::uint32_t (*ZuMethodTable::*slot)(ZuInstanceHandle*));
  std::vector<double> comparisonArray(std::uint32_t code);

  Module* module_;
  ZuInstanceHandle* handle_;
  std::uint64_t journalId_ = 0;
  std::uint32_t lastException_ = 0;
};

template <class T>
std::optional<T> Instance::attribute(std::uint32_t code) {
  std::uint64_t size = 0;
  if (queryAttribute(code, nullptr, &size) != 0 || size != sizeof(T)) return std::nullopt;
  T value{};
  if (queryAttribute(code, &value, &size) != 0) return std::nullopt;
  return value;
}

}  // namespace zuhost
