// The host kernel interface as the module sees it: the operation table handed over by
// zuextent/zuextver, and the objects (pool, journal, lock, locale, loaded extensions, open format)
// it returns. Every object is a table of operations that takes the object as its first argument;
// the host's private data follows the operations in its own records.
//
// Text is 16-bit (char16_t). Message and journal arguments travel as a pointer to a va_list
// (printf-style: %d takes a 64-bit integer, %s a zero-terminated 16-bit text, %g/%f/%e a double,
// %.*g a 64-bit precision then a double).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

typedef char16_t ZuChar;

// ---- pools --------------------------------------------------------------------------------------
inline constexpr std::uint64_t kZuPoolNamed = 0x80000000u;   // first option word of a named pool
inline constexpr std::uint64_t kZuPoolUnnamed = 1u;          // first option word of the unnamed pool
inline constexpr std::uint32_t kZuAllocZeroFill = 0x80000000u;  // every allocation passes this flag

struct ZuPoolOptions {
  std::uint64_t kind;  // 0 (entry pool), kZuPoolNamed or kZuPoolUnnamed
  std::uint64_t reserved[2];
};
static_assert(sizeof(ZuPoolOptions) == 24);

struct ZuPool {
  void (*PoolDestroy)(ZuPool* pool);
  void* (*PoolAlloc)(ZuPool* pool, std::uint64_t bytes, std::uint32_t flags);  // zero-filled or null
  void (*PoolFree)(ZuPool* pool, void* block);
};

// ---- journal ------------------------------------------------------------------------------------
struct ZuJournal {
  void (*JournalDestroy)(ZuJournal* journal);
  // Prints one line. length 0: text is a zero-terminated fixed heading, printed as it stands;
  // otherwise text is a format of that many characters filled from *args.
  int (*JournalPrint)(ZuJournal* journal, int severity, const ZuChar* text, std::int64_t length, va_list* args);
  // Renders the catalogue text of code (with its severity prefix, if any). buffer null: only the
  // length is returned in *outLength. Returns 0 or a status code.
  int (*MessageText)(ZuJournal* journal, std::uint32_t code, ZuChar* buffer, std::int64_t capacity,
                     std::int64_t* outLength, va_list* args);
  // Prints the catalogue text of code; the text's prefix, when it has one, gives the severity.
  int (*ReportStatus)(ZuJournal* journal, int severity, std::uint32_t code, va_list* args);
};

struct ZuLocale;

struct ZuJournalOptions {
  std::uint64_t sizeHint;  // 1024000
  std::int32_t zero;
  std::int32_t reserved;
  ZuLocale* locale;
};
static_assert(sizeof(ZuJournalOptions) == 24);

// ---- lock ---------------------------------------------------------------------------------------
struct ZuLockOptions {
  std::uint8_t bytes[24];  // byte 0 = 0; byte 1 = 1 unless the request's flags bit 1 is set
};
static_assert(sizeof(ZuLockOptions) == 24);

struct ZuLock {
  void (*LockDestroy)(ZuLock* lock);
  int (*LockAcquire)(ZuLock* lock, int mode, int wait);
  int (*LockRelease)(ZuLock* lock);
};

// ---- locale and encoding ------------------------------------------------------------------------
struct ZuLocale {
  void (*LocaleRelease)(ZuLocale* locale);
};

// Encoding properties record, at the byte offsets the module's encoding dump reads.
struct ZuEncodingInfo {
  std::int32_t size;           // 0
  std::int32_t method;         // 4: encoding method
  std::uint8_t reserved8[12];  // 8
  std::int8_t maxCharWidth;    // 20
  std::uint8_t reserved21;     // 21
  ZuChar qax4[9];              // 22
  ZuChar qax12[20];            // 40
  ZuChar qax32[40];            // 80
  ZuChar cei[24];              // 160
  ZuChar description[64];      // 208
};
static_assert(offsetof(ZuEncodingInfo, method) == 4);
static_assert(offsetof(ZuEncodingInfo, maxCharWidth) == 20);
static_assert(offsetof(ZuEncodingInfo, qax4) == 22);
static_assert(offsetof(ZuEncodingInfo, qax12) == 40);
static_assert(offsetof(ZuEncodingInfo, qax32) == 80);
static_assert(offsetof(ZuEncodingInfo, cei) == 160);
static_assert(offsetof(ZuEncodingInfo, description) == 208);
static_assert(sizeof(ZuEncodingInfo) == 336);

struct ZuLocaleService {
  ZuLocale* (*LocaleCreate)(const ZuChar* name, std::int64_t length);
  int (*EncodingInfo)(std::int32_t encodingId, ZuEncodingInfo* out);  // 0 or a status code
};

// ---- session ------------------------------------------------------------------------------------
struct ZuSessionInfo {
  std::int32_t messageMode;  // 1: the module renders message texts itself
  std::int32_t reserved;
};

// ---- loaded extensions --------------------------------------------------------------------------
// Every loaded extension handle starts with its release operation or, for the numeric-format
// extension, with the wide magic "ZUFM" followed by a pointer to its operation table.
struct ZuExtension {
  void (*ExtensionRelease)(ZuExtension* extension);
};

// Wall clock (zubelo).
struct ZuClockTime {
  std::uint64_t seconds;
  std::uint64_t microseconds;
};
struct ZuClockExtension {
  void (*ExtensionRelease)(ZuExtension* extension);
  int (*ClockRead)(ZuClockExtension* clock, ZuClockTime* out);
};

// Numeric formats (zufarn). The open format is the host's record; the module writes the parameter
// block before each FormatValue call.
struct ZuOpenFormat;
struct ZuOpenFormatOps {
  void* reserved[12];                             // 0..95
  void (*FormatClose)(ZuOpenFormat* format);      // 96
};
static_assert(offsetof(ZuOpenFormatOps, FormatClose) == 96);

struct ZuOpenFormat {
  std::int32_t width;          // 0
  std::int32_t zero4;          // 4
  const double* value;         // 8
  std::int32_t valueSize;      // 16: 8
  std::int32_t pad20;          // 20
  ZuChar* output;              // 24
  std::int32_t capacity;       // 32: 32 characters
  std::int32_t renderedLength; // 36: read back
  std::uint8_t pad40[16];      // 40
  std::int32_t zero56;         // 56
  std::uint8_t pad60[92];      // 60
  int (*FormatValue)(ZuOpenFormat* format, int flags);  // 152: 0 on success
  std::uint8_t pad160[64];     // 160
  const ZuOpenFormatOps* ops;  // 224
};
static_assert(offsetof(ZuOpenFormat, value) == 8);
static_assert(offsetof(ZuOpenFormat, valueSize) == 16);
static_assert(offsetof(ZuOpenFormat, output) == 24);
static_assert(offsetof(ZuOpenFormat, capacity) == 32);
static_assert(offsetof(ZuOpenFormat, renderedLength) == 36);
static_assert(offsetof(ZuOpenFormat, zero56) == 56);
static_assert(offsetof(ZuOpenFormat, FormatValue) == 152);
static_assert(offsetof(ZuOpenFormat, ops) == 224);

struct ZuFormatExtensionOps {
  void (*ExtensionRelease)(ZuExtension* extension);  // called with the handle
  ZuOpenFormat* (*FormatOpen)(const ZuChar* name, std::int64_t length, ZuLocale* locale, int mode,
                              ZuJournal* environment);
};
struct ZuFormatExtension {
  ZuChar magic[4];  // u"ZUFM"
  const ZuFormatExtensionOps* ops;
};
static_assert(offsetof(ZuFormatExtension, ops) == 8);

// ---- the host table -----------------------------------------------------------------------------
struct ZuHostTable {
  ZuLock* (*LockCreate)(const ZuLockOptions* options, ZuJournal* journal, const ZuChar* name);
  ZuJournal* (*JournalCreate)(const ZuJournalOptions* options, void* parent, const ZuChar* name);
  ZuPool* (*PoolCreate)(const ZuPoolOptions* options, void* parent, const ZuChar* name);
  void* (*ExtensionLoad)(const ZuChar* name, std::int64_t length, ZuJournal* environment);
  const ZuSessionInfo* (*SessionInfo)();
  const ZuLocaleService* LocaleService;
  int (*FormatToBuffer)(void* context, const ZuChar* format, std::int64_t length, ZuChar* buffer,
                        std::int64_t capacity, std::int64_t* outLength, ...);
};

}  // extern "C"
