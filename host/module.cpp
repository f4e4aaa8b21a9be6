// The facade that drives the module. See module.h.
#include "host/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/host_table.h"

#ifndef ZU_MODULE_FILE
#define ZU_MODULE_FILE "libzuvarta.so"
#endif

namespace zuhost {
namespace {

std::string executableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

}  // namespace

const char* Module::moduleFileName() { return ZU_MODULE_FILE; }

std::vector<std::string> Module::defaultCandidates() {
  std::vector<std::string> out;
  const std::string dir = executableDirectory();
  if (!dir.empty()) out.push_back((std::filesystem::path(dir) / moduleFileName()).string());
  out.emplace_back(moduleFileName());  // bare name: the dynamic loader's search
  return out;
}

void Module::noteException(ZuJournal* journal, const char* operation, std::uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
  printToJournal(journal, 4,
                 std::string("Platform exception ") + hex + " (" + exceptionName(code) + ") in " + operation + ".");
}

Module::Module(const std::string& location) {
  std::vector<std::string> candidates;
  if (!location.empty()) {
    std::error_code error;
    candidates.push_back(std::filesystem::is_directory(location, error)
                             ? (std::filesystem::path(location) / moduleFileName()).string()
                             : location);
  } else {
    candidates = defaultCandidates();
  }
  std::string failures;
  for (const std::string& file : candidates) {
    // A bare name goes to the loader's search; a path must exist to be worth a try.
    std::error_code error;
    if (file.find('/') != std::string::npos && !std::filesystem::exists(file, error)) {
      failures += file + ": no such file; ";
      continue;
    }
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      failures += file + ": " + (why != nullptr ? why : "dlopen failed") + "; ";
      continue;
    }
    library_ = library;
    path_ = file;
    break;
  }
  if (library_ == nullptr) {
    error_ = "module not loaded: " + failures;
    return;
  }
  if (!load(path_)) {
    if (library_ != nullptr) dlclose(library_);
    library_ = nullptr;
  }
}

bool Module::load(const std::string& file) {
  auto resolve = [&](const char* name) {
    void* symbol = dlsym(library_, name);
    if (symbol == nullptr) error_ += std::string(error_.empty() ? "" : " ") + file + ": no export " + name + ".";
    return symbol;
  };
  exports_.zuvarta = reinterpret_cast<ZuEntryExport>(resolve("zuvarta"));
  exports_.zuextent = reinterpret_cast<ZuExtentExport>(resolve("zuextent"));
  exports_.zuextver = reinterpret_cast<ZuExtverExport>(resolve("zuextver"));
  exports_.zuvercn1 = reinterpret_cast<ZuVercn1Export>(resolve("zuvercn1"));
  if (!error_.empty()) return false;

  std::uint32_t result = 0;
  if (guard("zuextver", [&] { result = exports_.zuextver(hostTable(), &version_[0], &version_[1]); }) != 0) {
    error_ = "zuextver raised a platform exception";
    return false;
  }
  if (result != 0) {
    error_ = "zuextver refused the host table";
    return false;
  }
  ZuExtensionEntry* entry = nullptr;
  if (guard("zuvarta", [&] { entry = exports_.zuvarta(nullptr, environment_.get()); }) != 0) {
    error_ = "zuvarta raised a platform exception";
    return false;
  }
  if (entry == nullptr) {
    error_ = "zuvarta returned no extension entry";
    return false;
  }
  entry_ = entry;
  return true;
}

Module::~Module() {
  // Instances left alive are destroyed first: the entry and its pool go with unload.
  while (!live_.empty()) (*live_.begin())->destroy();
  if (entry_ != nullptr && entry_->unload != nullptr) {
    ZuExtensionEntry* entry = entry_;
    guard("unload", [&] { entry->unload(entry); });
  }
  entry_ = nullptr;
  if (library_ != nullptr) dlclose(library_);
}

std::uint32_t Module::versionRecord(std::array<std::uint8_t, kZuVersionRecordSize>& out) {
  if (exports_.zuvercn1 == nullptr) return status::kCallFailed;
  std::uint32_t result = 0;
  if (guard("zuvercn1", [&] { result = exports_.zuvercn1(out.data()); }) != 0) return status::kCallFailed;
  return result;
}

std::unique_ptr<Instance> Module::create(const ZuComparisonRequest* request, CreateOutcome* outcome) {
  if (outcome != nullptr) *outcome = CreateOutcome{};
  if (entry_ == nullptr || entry_->create == nullptr) return nullptr;
  const std::uint64_t mark = journalSequence();
  ZuInstanceHandle* handle = nullptr;
  ZuExtensionEntry* entry = entry_;
  const std::uint32_t code = guard("create", [&] { handle = entry->create(entry, request, environment_.get()); });
  if (code != 0 || handle == nullptr) {
    if (outcome != nullptr) {
      outcome->exception = code;
      for (RetiredJournal& journal : retiredJournalsSince(mark)) {
        for (JournalLine& line : journal.lines) outcome->instanceLines.push_back(std::move(line));
      }
    }
    return nullptr;
  }
  std::unique_ptr<Instance> instance(new Instance(this, handle));
  live_.insert(instance.get());
  return instance;
}

// ---- Instance -----------------------------------------------------------------------------------

Instance::Instance(Module* module, ZuInstanceHandle* handle)
    : module_(module), handle_(handle), journalId_(journalId(handle->journal)) {}

Instance::~Instance() {
  destroy();
}

std::uint32_t Instance::call(const char* operation, std::uint32_t (*ZuMethodTable::*slot)(ZuInstanceHandle*)) {
  if (handle_ == nullptr || handle_->methods == nullptr || handle_->methods->*slot == nullptr) {
    return status::kCallFailed;
  }
  ZuInstanceHandle* handle = handle_;
  std::uint32_t result = 0;
  const std::uint32_t code = guarded([&] { result = (handle->methods->*slot)(handle); });
  if (code != 0) {
    lastException_ = code;
    ZuJournal* journal = isHostJournal(handle->journal) ? handle->journal : module_->environment().get();
    Module::noteException(journal, operation, code);
    return status::kCallFailed;
  }
  return result;
}

std::uint32_t Instance::compute() { return call("Compute", &ZuMethodTable::Compute); }
std::uint32_t Instance::computeAtLevel() { return call("ComputeAtLevel", &ZuMethodTable::ComputeAtLevel); }
std::uint32_t Instance::simulate() { return call("Simulate", &ZuMethodTable::Simulate); }
std::uint32_t Instance::buildLetterDisplay() {
  return call("BuildLetterDisplay", &ZuMethodTable::BuildLetterDisplay);
}

std::uint32_t Instance::queryAttribute(std::uint32_t code, void* destination, std::uint64_t* size) {
  if (handle_ == nullptr || handle_->methods == nullptr || handle_->methods->QueryAttribute == nullptr) {
    return status::kCallFailed;
  }
  ZuInstanceHandle* handle = handle_;
  std::uint32_t result = 0;
  const std::uint32_t fault = guarded([&] { result = handle->methods->QueryAttribute(handle, code, destination, size); });
  if (fault != 0) {
    lastException_ = fault;
    Module::noteException(handle->journal, "QueryAttribute", fault);
    return status::kCallFailed;
  }
  return result;
}

std::uint32_t Instance::destroy() {
  if (handle_ == nullptr) return 0;
  std::uint32_t result = 0;
  ZuInstanceHandle* handle = handle_;
  ZuMethodTable* methods = handle->methods;
  const std::uint32_t fault =
      methods == nullptr || methods->DestroyInstance == nullptr
          ? 0
          : guarded([&] { result = methods->DestroyInstance(&handle); });
  if (fault != 0) {
    lastException_ = fault;
    Module::noteException(module_->environment().get(), "DestroyInstance", fault);
    result = status::kCallFailed;
  }
  // Whatever the outcome, the handle is not ours to use again.
  handle_ = nullptr;
  module_->forget(this);
  return result;
}

std::vector<double> Instance::comparisonArray(std::uint32_t code) {
  const std::optional<std::int32_t> count = comparisonCount();
  const std::optional<const void*> array = attribute<const void*>(code);
  if (!count || !array || *array == nullptr || *count <= 0) return {};
  const auto* values = static_cast<const double*>(*array);
  return std::vector<double>(values, values + *count);
}

std::vector<JournalLine> Instance::journalLines() const {
  if (handle_ != nullptr && isHostJournal(handle_->journal)) return zuhost::journalLines(handle_->journal);
  if (journalId_ == 0) return {};
  for (RetiredJournal& journal : retiredJournalsSince(journalId_ - 1)) {
    if (journal.id == journalId_) return std::move(journal.lines);
  }
  return {};
}

void Instance::setCompletionCallback(ZuCompletionCallback callback) {
  if (handle_ != nullptr && handle_->progress != nullptr) handle_->progress->completion = callback;
}

void Instance::setProgressCallback(ZuProgressCallback callback) {
  if (handle_ != nullptr && handle_->progress != nullptr) handle_->progress->progress = callback;
}

}  // namespace zuhost
