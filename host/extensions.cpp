// Sibling extensions: the wall clock, the numeric formats, and the simulation executor and worker.
// See extensions.h (the executor and the worker: executor.h, simulation_worker.h).
#include "host/extensions.h"

#include <atomic>
#include <cmath>
#include <ctime>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "host/best_format.h"
#include "host/executor.h"
#include "host/fp_quiet.h"
#include "host/simulation_worker.h"
#include "host/status.h"
#include "host/text.h"

namespace zuhost {
namespace {

std::atomic<std::int64_t> gLiveExtensions{0};
std::atomic<std::int64_t> gLiveFormats{0};
std::atomic<bool> gFormatOpenFails{false};
std::mutex gHookMutex;
std::set<std::string> gFailingLoads;
double gClockStep = 0;
std::uint64_t gClockReads = 0;

// ---- zubelo: the wall clock -------------------------------------------------------------------

void clockRelease(ZuExtension* extension) {
  if (extension == nullptr) return;
  delete reinterpret_cast<ZuClockExtension*>(extension);
  --gLiveExtensions;
}

int clockRead(ZuClockExtension* /*clock*/, ZuClockTime* out) {
  if (out == nullptr) return static_cast<int>(status::kInvalidArgument);
  QuietFloatingPoint quiet;
  {
    std::lock_guard lock(gHookMutex);
    if (gClockStep > 0) {
      const double t = 1e9 + gClockStep * static_cast<double>(gClockReads++);
      const double whole = std::floor(t);
      out->seconds = static_cast<std::uint64_t>(whole);
      out->microseconds = static_cast<std::uint64_t>(std::llround((t - whole) * 1e6));
      if (out->microseconds >= 1000000) {
        ++out->seconds;
        out->microseconds -= 1000000;
      }
      return 0;
    }
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  out->seconds = static_cast<std::uint64_t>(now.tv_sec);
  out->microseconds = static_cast<std::uint64_t>(now.tv_nsec / 1000);
  return 0;
}

ZuExtension* loadClock() {
  auto* clock = new (std::nothrow) ZuClockExtension{clockRelease, clockRead};
  if (clock != nullptr) ++gLiveExtensions;
  return reinterpret_cast<ZuExtension*>(clock);
}

// ---- zufarn: numeric formats --------------------------------------------------------------------

// The open format: the module's parameter block first, at the offsets of ZuOpenFormat.
struct FormatShell {
  ZuOpenFormat format;
};

void formatClose(ZuOpenFormat* format) {
  if (format == nullptr) return;
  delete reinterpret_cast<FormatShell*>(format);
  --gLiveFormats;
}

constexpr ZuOpenFormatOps kOpenFormatOps = [] {
  ZuOpenFormatOps ops{};
  ops.FormatClose = formatClose;
  return ops;
}();

int formatValueBest(ZuOpenFormat* format, int /*flags*/) {
  if (format == nullptr || format->value == nullptr || format->output == nullptr) {
    return static_cast<int>(status::kInvalidArgument);
  }
  if (format->valueSize != 0 && format->valueSize != 8) return static_cast<int>(status::kInvalidArgument);
  if (format->capacity <= 0) return static_cast<int>(status::kDestinationTooSmall);
  int width = format->width > 0 ? format->width : kBestDefaultWidth;
  if (width > format->capacity) width = format->capacity;
  const std::u16string text = formatBest(*format->value, width);
  text.copy(format->output, text.size());
  if (static_cast<std::int32_t>(text.size()) < format->capacity) format->output[text.size()] = 0;
  format->renderedLength = static_cast<std::int32_t>(text.size());
  return 0;
}

ZuOpenFormat* formatOpen(const ZuChar* name, std::int64_t length, ZuLocale* /*locale*/, int /*mode*/,
                         ZuJournal* /*environment*/) {
  if (name == nullptr || gFormatOpenFails.load()) return nullptr;
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : wideLength(name);
  if (!equalsAscii(std::u16string_view(name, n), "BEST")) return nullptr;
  auto* shell = new (std::nothrow) FormatShell{};
  if (shell == nullptr) return nullptr;
  shell->format.valueSize = 8;
  shell->format.capacity = 32;
  shell->format.FormatValue = formatValueBest;
  shell->format.ops = &kOpenFormatOps;
  ++gLiveFormats;
  return &shell->format;
}

struct FormatExtensionShell {
  ZuFormatExtension handle;
};

void formatExtensionRelease(ZuExtension* extension) {
  if (extension == nullptr) return;
  delete reinterpret_cast<FormatExtensionShell*>(extension);
  --gLiveExtensions;
}

constexpr ZuFormatExtensionOps kFormatExtensionOps{formatExtensionRelease, formatOpen};

void* loadFormats() {
  auto* shell = new (std::nothrow) FormatExtensionShell{{{u'Z', u'U', u'F', u'M'}, &kFormatExtensionOps}};
  if (shell != nullptr) ++gLiveExtensions;
  return shell;
}

bool loadFails(const std::string& name) {
  std::lock_guard lock(gHookMutex);
  return gFailingLoads.count(name) != 0;
}

}  // namespace

void* loadExtension(const ZuChar* name, std::int64_t length, ZuJournal* /*environment*/) {
  if (name == nullptr) return nullptr;
  const std::size_t n = length > 0 ? static_cast<std::size_t>(length) : wideLength(name);
  const std::u16string_view wide(name, n);
  const std::string utf8 = toUtf8(wide);
  if (loadFails(utf8)) return nullptr;
  if (utf8 == "zubelo") return loadClock();
  if (utf8 == "zufarn") return loadFormats();
  if (utf8 == "zuromil") return loadExecutor();
  if (utf8 == "zuvendi") return loadWorker();
  return nullptr;
}

void setExtensionLoadFails(std::string_view name, bool fails) {
  std::lock_guard lock(gHookMutex);
  if (fails) {
    gFailingLoads.insert(std::string(name));
  } else {
    gFailingLoads.erase(std::string(name));
  }
}

void setFormatOpenFails(bool fails) { gFormatOpenFails = fails; }

void setClockStep(double step) {
  std::lock_guard lock(gHookMutex);
  gClockStep = step;
  gClockReads = 0;
}

void clearExtensionHooks() {
  {
    std::lock_guard lock(gHookMutex);
    gFailingLoads.clear();
    gClockStep = 0;
    gClockReads = 0;
  }
  gFormatOpenFails = false;
  clearSimulationHooks();
}

std::int64_t liveExtensions() { return gLiveExtensions.load() + liveExecutors() + liveWorkers(); }
std::int64_t liveOpenFormats() { return gLiveFormats.load(); }

}  // namespace zuhost
