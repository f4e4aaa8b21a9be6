#include "frame/instance_lifecycle.h"

#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/request_state.h"
#include "zuvarta/common.h"

namespace zu {
namespace {

std::uint32_t firstQueryEntry(ZuExtensionEntry*, std::uint64_t* out1, std::uint64_t* out2, std::uint64_t* out3) {
  if (out1) *out1 = 7;
  if (out2) *out2 = 1;
  if (out3) *out3 = 1;
  return 0;
}

std::uint32_t secondQueryEntry(ZuExtensionEntry*, std::uint64_t* out1, std::uint64_t* out2, std::uint64_t* out3) {
  if (out1) *out1 = 1;
  if (out2) *out2 = 0;
  if (out3) *out3 = 0;
  return 0;
}

std::uint32_t unloadEntry(ZuExtensionEntry* entry) { return UnloadExtension(entry); }

// Releases what an instance holds, in the fixed order: format and its extension, lock, journal,
// locale, the letter-display pool, the coefficient work vector, the work pool, the instance pool.
void releaseInstance(ZuInstanceHandle* handle, ComparisonState* state, ZuPool* instancePool) {
  if (state != nullptr) {
    if (FormatterRecord* formatter = state->formatter) {
      if (formatter->format != nullptr) formatter->format->ops->FormatClose(formatter->format);
      if (formatter->extension != nullptr) {
        formatter->extension->ops->ExtensionRelease(reinterpret_cast<ZuExtension*>(formatter->extension));
      }
      state->formatter = nullptr;
    }
    if (state->lock != nullptr) {
      state->lock->LockDestroy(state->lock);
      state->lock = nullptr;
    }
    if (handle != nullptr && handle->journal != nullptr) {
      handle->journal->JournalDestroy(handle->journal);
      handle->journal = nullptr;
    }
    if (state->locale != nullptr) {
      state->locale->LocaleRelease(state->locale);
      state->locale = nullptr;
    }
    if (state->letterDisplay != nullptr) {
      // The letter-display record lives in its own pool, whose handle is its first word.
      ZuPool* letterPool = *static_cast<ZuPool**>(state->letterDisplay);
      state->letterDisplay = nullptr;
      if (letterPool != nullptr) letterPool->PoolDestroy(letterPool);
    }
    if (state->coefficientWork != nullptr) {
      ZuCoefficients* coefficients = state->request.coefficients;
      if (coefficients != nullptr && coefficients->work == state->coefficientWork) coefficients->work = nullptr;
      poolFree(state->workPool, state->coefficientWork);
      state->coefficientWork = nullptr;
    }
    if (state->workPool != nullptr) {
      ZuPool* work = state->workPool;
      state->workPool = nullptr;
      work->PoolDestroy(work);
    }
  }
  if (instancePool != nullptr) instancePool->PoolDestroy(instancePool);
}

ZuInstanceHandle* failCreate(ZuInstanceHandle* handle, ComparisonState* state, ZuPool* instancePool,
                             ZuJournal* environment) {
  releaseInstance(handle, state, instancePool);
  if (environment != nullptr) ReportCode(environment, 4, status::kCreateFailed);
  return nullptr;
}

}  // namespace

ZuExtensionEntry* BuildExtensionEntry(ZuJournal* environment, ZuCreateEntry create) {
  const ZuHostTable* host = hostTable();
  if (host == nullptr) return nullptr;
  ZuPoolOptions options{};
  ZuPool* pool = host->PoolCreate(&options, environment, nullptr);
  if (pool == nullptr) return nullptr;
  auto* entry = static_cast<ZuExtensionEntry*>(poolAlloc(pool, sizeof(ZuExtensionEntry)));
  if (entry == nullptr) {
    pool->PoolDestroy(pool);
    if (environment != nullptr) ReportCode(environment, 4, status::kHostOutOfMemory);
    return nullptr;
  }
  entry->query1 = firstQueryEntry;
  entry->query2 = secondQueryEntry;
  entry->unload = unloadEntry;
  entry->pool = pool;
  entry->clock = static_cast<ZuExtension*>(host->ExtensionLoad(u"zubelo", 6, nullptr));
  entry->create = create;
  return entry;
}

std::uint32_t UnloadExtension(ZuExtensionEntry* entry) {
  if (entry == nullptr) return 0;
  if (entry->clock != nullptr) {
    entry->clock->ExtensionRelease(entry->clock);
    entry->clock = nullptr;
  }
  ZuPool* pool = entry->pool;
  if (pool != nullptr) pool->PoolDestroy(pool);
  return 0;
}

ZuInstanceHandle* CreateInstance(ZuExtensionEntry* entry, const ZuComparisonRequest* request,
                                 ZuJournal* environment, const ZuMethodTable& slots) {
  const ZuHostTable* host = hostTable();
  if (request == nullptr || host == nullptr) return failCreate(nullptr, nullptr, nullptr, environment);

  // Instance pool, handle and state.
  ZuPoolOptions named{};
  named.kind = kZuPoolNamed;
  ZuPool* instancePool = host->PoolCreate(&named, nullptr, u"WORKPOOL");
  if (instancePool == nullptr) return failCreate(nullptr, nullptr, nullptr, environment);
  auto* handle = static_cast<ZuInstanceHandle*>(poolAlloc(instancePool, sizeof(ZuInstanceHandle)));
  if (handle == nullptr) return failCreate(nullptr, nullptr, instancePool, environment);
  auto* state = static_cast<ComparisonState*>(poolAlloc(instancePool, sizeof(ComparisonState)));
  if (state == nullptr) return failCreate(handle, nullptr, instancePool, environment);
  handle->state = state;
  state->instancePool = instancePool;
  state->handle = handle;

  // Work pool: unnamed when the caller's arrays are shared.
  ZuPoolOptions workOptions{};
  workOptions.kind = (request->flags & 1) ? kZuPoolUnnamed : kZuPoolNamed;
  state->workPool = host->PoolCreate(&workOptions, nullptr, (request->flags & 1) ? nullptr : u"WORKPOOL");
  if (state->workPool == nullptr) return failCreate(handle, state, instancePool, environment);

  // Progress block and method table.
  handle->progress = static_cast<ZuProgressBlock*>(poolAlloc(instancePool, sizeof(ZuProgressBlock)));
  handle->methods = static_cast<ZuMethodTable*>(poolAlloc(instancePool, sizeof(ZuMethodTable)));
  if (handle->progress == nullptr || handle->methods == nullptr) {
    return failCreate(handle, state, instancePool, environment);
  }
  *handle->methods = slots;

  // Clock and the message mode.
  state->clock = entry != nullptr ? entry->clock : nullptr;
  state->reportByCode = 1;
  if (const ZuSessionInfo* session = host->SessionInfo(); session != nullptr && session->messageMode == 1) {
    state->reportByCode = 0;
  }

  // Locale (stored unchecked) and journal.
  if (request->localeName != nullptr) {
    state->locale = host->LocaleService->LocaleCreate(request->localeName,
                                                      static_cast<std::int64_t>(wideLength(request->localeName)));
  } else {
    state->locale = host->LocaleService->LocaleCreate(u"en_US", 5);
  }
  ZuJournalOptions journalOptions{};
  journalOptions.sizeHint = 1024000;
  journalOptions.locale = state->locale;
  handle->journal = host->JournalCreate(&journalOptions, nullptr, u"zuvartaJnl");
  if (handle->journal == nullptr) return failCreate(handle, state, instancePool, environment);

  // Count, copy (under the lock unless the arrays are shared), validate, derive.
  state->comparisonCount = comparisonCountFor(request->comparisonType, request->k);
  if (request->flags & 1) {
    copyRequest(state, *request);
  } else {
    ZuLockOptions lockOptions{};
    lockOptions.bytes[0] = 0;
    lockOptions.bytes[1] = (request->flags & 2) ? 0 : 1;
    state->lock = host->LockCreate(&lockOptions, handle->journal, u"zuvartaLock");
    if (state->lock == nullptr) {
      ReportCode(handle->journal, 4, status::kOutOfMemory);
      return failCreate(handle, state, instancePool, environment);
    }
    state->lock->LockAcquire(state->lock, 1, 1);
    const bool copied = copyRequest(state, *request);
    state->lock->LockRelease(state->lock);
    if (!copied) {
      ReportCode(handle->journal, 4, status::kOutOfMemory);
      return failCreate(handle, state, instancePool, environment);
    }
  }
  if (!validateRequest(handle)) {
    ReportCode(handle->journal, 4, status::kRequestRejected);
    return failCreate(handle, state, instancePool, environment);
  }
  deriveResultFields(state);
  state->rank = -1;
  state->criticalValue = missingValue();

  // Simulation result record.
  if (state->request.method == kMethodSimulation) {
    constexpr std::size_t kSimulationRecordBytes = 96;
    poolFree(state->workPool, state->simulationRecord);
    state->simulationRecord = poolAlloc(state->workPool, kSimulationRecordBytes);
    if (state->simulationRecord == nullptr) return failCreate(handle, state, instancePool, environment);
  }

  // Numeric formatter for messages and diagnostics.
  if (state->request.diagnostic != 0 || state->request.debug != 0 || state->request.method == kMethodSimulation) {
    auto* formatter = static_cast<FormatterRecord*>(poolAlloc(state->workPool, sizeof(FormatterRecord)));
    if (formatter == nullptr) return failCreate(handle, state, instancePool, environment);
    auto* extension = static_cast<ZuFormatExtension*>(host->ExtensionLoad(u"zufarn", 6, environment));
    if (extension == nullptr) {
      poolFree(state->workPool, formatter);
      return failCreate(handle, state, instancePool, environment);
    }
    // A handle that starts with the wide text "ZUFM" carries its table at its second word; this
    // host's extension always does.
    ZuOpenFormat* format = extension->ops->FormatOpen(u"BEST", 4, state->locale, 1, environment);
    if (format == nullptr) {
      extension->ops->ExtensionRelease(reinterpret_cast<ZuExtension*>(extension));
      poolFree(state->workPool, formatter);
    } else {
      formatter->extension = extension;
      formatter->format = format;
      state->formatter = formatter;
    }
  }

  // Encoding dump under debug.
  if (state->request.encodingId > 0 && state->request.debug != 0) {
    ZuEncodingInfo info{};
    const int code = host->LocaleService->EncodingInfo(state->request.encodingId, &info);
    if (code != 0) {
      ReportCode(handle->journal, 4, static_cast<std::uint32_t>(code));
    } else {
      PrintEncodingDump(handle->journal, info);
    }
  }
  return handle;
}

std::uint32_t DestroyInstance(ZuInstanceHandle** pointer) {
  if (pointer == nullptr) return 0;
  ZuInstanceHandle* handle = *pointer;
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return 0;
  releaseInstance(handle, state, state->instancePool);
  *pointer = nullptr;
  return 0;
}

std::uint32_t QueryAttribute(ZuInstanceHandle* handle, std::uint32_t code, void* destination, std::uint64_t* size) {
  constexpr std::uint32_t kLastCode = 20;
  static constexpr std::uint8_t kWidth[kLastCode + 1] = {4, 4, 4, 4, 4, 1, 4, 8, 8, 8, 8,
                                                         4, 4, 8, 8, 8, 8, 8, 8, 4, 4};
  if (size != nullptr && *size == 0 && destination == nullptr) {
    if (code > kLastCode) return status::kAttributeUnknown;
    *size = kWidth[code];
    return 0;
  }
  if (destination == nullptr) return status::kNoDestination;
  if (code > kLastCode) return status::kAttributeUnknown;
  const std::uint64_t width = kWidth[code];
  if (size != nullptr && *size < width) {
    *size = width;
    return status::kDestinationTooSmall;
  }
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return status::kNoDestination;
  const void* source = nullptr;
  const void* statePointer = state;
  switch (code) {
    case 0: source = &state->structure; break;
    case 1: source = &state->exactApplies; break;
    case 2: source = &state->comparisonCount; break;
    case 3: source = &state->typeInUse; break;
    case 4: source = &state->hypothesisColumnsInUse; break;
    case 5: source = &state->sidednessInUse; break;
    case 6: source = &state->seedInUse; break;
    case 7: source = &state->missProbabilityInUse; break;
    case 8: source = &state->accuracyInUse; break;
    case 9: source = &state->sampleSizeInUse; break;
    case 10: source = &state->totalSamples; break;
    case 11: source = &state->blockSizeInUse; break;
    case 12: source = &state->controlVariateInUse; break;
    case 13: source = &state->comparisonCriticalValues; break;
    case 14: source = &state->criticalValue; break;
    case 15: source = &state->adjustedP; break;
    case 16: source = &statePointer; break;
    case 17: source = &state->simulationRecord; break;
    case 18: source = &state->stepDownRecord; break;
    case 19: source = &state->maxSeverity; break;
    default: source = &state->zeroVarianceMet; break;
  }
  std::memcpy(destination, source, width);
  return 0;
}

void CopyVersionRecord(void* destination) {
  // Pointers to zero-terminated texts, one 32-bit value, zero fill to 208 bytes.
  struct VersionRecord {
    const char* product;
    const char* version;
    const char* sourceStamp;
    const char* buildStamp;
    std::uint32_t value;
  };
  static const char kProduct[] = "zuvarta";
  static const char kVersion[] = ZU_PROJECT_VERSION;  // the CMake project version
  static const char kSourceStamp[] = "zuvarta/main";
  static const char kBuildStamp[] = "zuvarta-build-1";
  // Field by field into a zeroed buffer: the struct's tail padding is never copied, so every
  // byte of the record is defined and the same on each call.
  const VersionRecord record{kProduct, kVersion, kSourceStamp, kBuildStamp, 0x00000100u};
  unsigned char bytes[kZuVersionRecordSize] = {};
  static_assert(sizeof(VersionRecord) <= kZuVersionRecordSize);
  std::memcpy(bytes + offsetof(VersionRecord, product), &record.product, sizeof record.product);
  std::memcpy(bytes + offsetof(VersionRecord, version), &record.version, sizeof record.version);
  std::memcpy(bytes + offsetof(VersionRecord, sourceStamp), &record.sourceStamp, sizeof record.sourceStamp);
  std::memcpy(bytes + offsetof(VersionRecord, buildStamp), &record.buildStamp, sizeof record.buildStamp);
  std::memcpy(bytes + offsetof(VersionRecord, value), &record.value, sizeof record.value);
  std::memcpy(destination, bytes, sizeof bytes);
}

}  // namespace zu
