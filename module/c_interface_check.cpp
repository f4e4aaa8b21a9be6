// The public C interface (zuvarta/zuvarta.h) and the C++ records the module is written against
// (zuvarta/records.h, host_kernel.h, common.h) describe the same bytes. This translation unit
// checks, at compile time, every record's size and alignment and every field's offset and size,
// and every code the C header states, against the C++ side: a change to one that is not made to
// the other fails the build. Nothing here becomes code.
#include <cstddef>
#include <type_traits>

#include "zuvarta/common.h"
#include "zuvarta/records.h"
#include "zuvarta/zuvarta.h"

namespace {

// The two enumerations are distinct types with the same values.
constexpr bool same(long long a, long long b) { return a == b; }

// Same size and alignment of the two records.
#define ZU_SAME_RECORD(C, Cpp)                                                          \
  static_assert(sizeof(C) == sizeof(Cpp), #C " and " #Cpp " differ in size");          \
  static_assert(alignof(C) == alignof(Cpp), #C " and " #Cpp " differ in alignment");   \
  static_assert(std::is_standard_layout_v<C> && std::is_trivially_copyable_v<C>, #C " is not a plain record")
// Same offset and size of one field.
#define ZU_SAME_FIELD(C, Cpp, field)                                                                   \
  static_assert(offsetof(C, field) == offsetof(Cpp, field), #C "." #field ": offset differs");        \
  static_assert(sizeof(C::field) == sizeof(Cpp::field), #C "." #field ": size differs")

// Each record is checked as a whole before its fields: equal size and alignment, and on the C side
// a standard-layout, trivially copyable type, so copying its bytes between the two views is well
// defined.
ZU_SAME_RECORD(zuvarta_result, ZuResultRecord);
// Fields are compared one at a time for offset and size; a field that exists on only one side
// stops compilation here, since both offsetof expressions name it.
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, t);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, lower);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, estimate);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, user24);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, upper);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, stderror);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, adjustedP);
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, selected);
// Padding members are listed like data fields, so a gap that moves or changes width on one side
// breaks the build just as a data field would.
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, pad57);
// user64 must stay the last field listed for this record: the end check below adds its size to its
// offset and requires the sum to equal the whole record's size.
ZU_SAME_FIELD(zuvarta_result, ZuResultRecord, user64);

// Same pattern for the coefficient record; work is its last field and is tied to the record's end
// below.
ZU_SAME_RECORD(zuvarta_coefficients, ZuCoefficients);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, n);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, kept);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, mode);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, pad12);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, tolerance);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, rows);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, covariance);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, estimates);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, averageRow);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, mask);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, estimability);
ZU_SAME_FIELD(zuvarta_coefficients, ZuCoefficients, work);

// The request record has the longest list; its last field, work256, is tied to the record's end
// after the lists, so a field appended after it needs a line here and a change to that end check.
ZU_SAME_RECORD(zuvarta_request, ZuComparisonRequest);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, debug);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, flags);
// Listing order does not matter to these checks, which compare each field by name; following the
// record's own order only makes a missing field easier to spot.
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, k);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, rankReduction);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, method);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, comparisonType);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, rowNorm);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, pad28);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, hypothesisRows);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, hypothesisColumns);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, unitWeights);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, sidedness);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, pad49);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, extraPointCount);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, stepDown);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, stepDownOption);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, setLimit);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, setOption);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, engineOption);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, timeLimit);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, control);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, singleBlock);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, encodingId);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, pad92);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, df);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, comparisonDf);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, covariance);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, meanWeights);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, extraPoints);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, alpha);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, blockSize);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, seed);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, accuracy);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, missProbability);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, sampleSize);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, diagnostic);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, controlVariate);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, exactAccuracy);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, progressInterval);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, estimates);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, comparisonMask);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, scale);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, coefficients);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, results);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, localeName);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, pad240);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, reserved248);
ZU_SAME_FIELD(zuvarta_request, ZuComparisonRequest, work256);

// Small records follow the same two-step pattern; for those without an end check below, only the
// equal record sizes cover any bytes after their last listed field.
ZU_SAME_RECORD(zuvarta_progress_block, ZuProgressBlock);
ZU_SAME_FIELD(zuvarta_progress_block, ZuProgressBlock, completion);
ZU_SAME_FIELD(zuvarta_progress_block, ZuProgressBlock, progress);

// module_exports.cpp fills ZuMethodTable positionally in this order: query, destroy, compute at
// level, simulate, compute, letter display. Equal offsets keep each C slot where the C++ one is,
// so a host calling through the C record reaches the function placed there.
ZU_SAME_RECORD(zuvarta_method_table, ZuMethodTable);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, QueryAttribute);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, DestroyInstance);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, ComputeAtLevel);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, Simulate);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, Compute);
ZU_SAME_FIELD(zuvarta_method_table, ZuMethodTable, BuildLetterDisplay);

// The instance handle is what createEntry returns and every method-table slot takes, so host and
// module must agree on where methods and the other three fields sit.
ZU_SAME_RECORD(zuvarta_instance, ZuInstanceHandle);
ZU_SAME_FIELD(zuvarta_instance, ZuInstanceHandle, journal);
ZU_SAME_FIELD(zuvarta_instance, ZuInstanceHandle, state);
ZU_SAME_FIELD(zuvarta_instance, ZuInstanceHandle, progress);
ZU_SAME_FIELD(zuvarta_instance, ZuInstanceHandle, methods);

// The extension entry is the record zuvarta returns; create is its last field and is tied to the
// record's end below.
ZU_SAME_RECORD(zuvarta_extension_entry, ZuExtensionEntry);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, zero0);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, query1);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, query2);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, zero40);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, unload);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, zero56);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, pool);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, clock);
ZU_SAME_FIELD(zuvarta_extension_entry, ZuExtensionEntry, create);

ZU_SAME_RECORD(zuvarta_pool_options, ZuPoolOptions);
ZU_SAME_FIELD(zuvarta_pool_options, ZuPoolOptions, kind);
ZU_SAME_FIELD(zuvarta_pool_options, ZuPoolOptions, reserved);

// Swapping two function members of the same type on one side leaves the record's size unchanged
// but moves their offsets, so the field checks here still fail.
ZU_SAME_RECORD(zuvarta_pool, ZuPool);
ZU_SAME_FIELD(zuvarta_pool, ZuPool, PoolDestroy);
ZU_SAME_FIELD(zuvarta_pool, ZuPool, PoolAlloc);
ZU_SAME_FIELD(zuvarta_pool, ZuPool, PoolFree);

// The journal is the type zuvarta and createEntry take as their environment argument.
ZU_SAME_RECORD(zuvarta_journal, ZuJournal);
ZU_SAME_FIELD(zuvarta_journal, ZuJournal, JournalDestroy);
ZU_SAME_FIELD(zuvarta_journal, ZuJournal, JournalPrint);
ZU_SAME_FIELD(zuvarta_journal, ZuJournal, MessageText);
ZU_SAME_FIELD(zuvarta_journal, ZuJournal, ReportStatus);

ZU_SAME_RECORD(zuvarta_journal_options, ZuJournalOptions);
ZU_SAME_FIELD(zuvarta_journal_options, ZuJournalOptions, sizeHint);
ZU_SAME_FIELD(zuvarta_journal_options, ZuJournalOptions, zero);
ZU_SAME_FIELD(zuvarta_journal_options, ZuJournalOptions, reserved);
ZU_SAME_FIELD(zuvarta_journal_options, ZuJournalOptions, locale);

ZU_SAME_RECORD(zuvarta_lock_options, ZuLockOptions);
ZU_SAME_FIELD(zuvarta_lock_options, ZuLockOptions, bytes);

ZU_SAME_RECORD(zuvarta_lock, ZuLock);
ZU_SAME_FIELD(zuvarta_lock, ZuLock, LockDestroy);
ZU_SAME_FIELD(zuvarta_lock, ZuLock, LockAcquire);
ZU_SAME_FIELD(zuvarta_lock, ZuLock, LockRelease);

ZU_SAME_RECORD(zuvarta_locale, ZuLocale);
ZU_SAME_FIELD(zuvarta_locale, ZuLocale, LocaleRelease);

// The encoding-info record mixes sized, reserved and descriptive fields; description is last and
// tied to the record's end below.
ZU_SAME_RECORD(zuvarta_encoding_info, ZuEncodingInfo);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, size);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, method);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, reserved8);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, maxCharWidth);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, reserved21);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, qax4);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, qax12);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, qax32);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, cei);
ZU_SAME_FIELD(zuvarta_encoding_info, ZuEncodingInfo, description);

ZU_SAME_RECORD(zuvarta_locale_service, ZuLocaleService);
ZU_SAME_FIELD(zuvarta_locale_service, ZuLocaleService, LocaleCreate);
ZU_SAME_FIELD(zuvarta_locale_service, ZuLocaleService, EncodingInfo);

// Session info pairs messageMode with reserved bytes, whose size must match even though nothing
// here names their contents.
ZU_SAME_RECORD(zuvarta_session_info, ZuSessionInfo);
ZU_SAME_FIELD(zuvarta_session_info, ZuSessionInfo, messageMode);
ZU_SAME_FIELD(zuvarta_session_info, ZuSessionInfo, reserved);

// ExtensionRelease appears here, in the clock extension and in the format extension ops; each is
// checked within its own record, and agreement in one says nothing of the others.
ZU_SAME_RECORD(zuvarta_extension, ZuExtension);
ZU_SAME_FIELD(zuvarta_extension, ZuExtension, ExtensionRelease);

// seconds and microseconds are compared by offset and size only; the macros check neither
// signedness nor meaning.
ZU_SAME_RECORD(zuvarta_clock_time, ZuClockTime);
ZU_SAME_FIELD(zuvarta_clock_time, ZuClockTime, seconds);
ZU_SAME_FIELD(zuvarta_clock_time, ZuClockTime, microseconds);

ZU_SAME_RECORD(zuvarta_clock_extension, ZuClockExtension);
ZU_SAME_FIELD(zuvarta_clock_extension, ZuClockExtension, ExtensionRelease);
ZU_SAME_FIELD(zuvarta_clock_extension, ZuClockExtension, ClockRead);

ZU_SAME_RECORD(zuvarta_open_format_ops, ZuOpenFormatOps);
ZU_SAME_FIELD(zuvarta_open_format_ops, ZuOpenFormatOps, reserved);
ZU_SAME_FIELD(zuvarta_open_format_ops, ZuOpenFormatOps, FormatClose);

// The open format record interleaves named fields with pad and zero members; ops is last and tied
// to the record's end below.
ZU_SAME_RECORD(zuvarta_open_format, ZuOpenFormat);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, width);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, zero4);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, value);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, valueSize);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, pad20);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, output);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, capacity);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, renderedLength);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, pad40);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, zero56);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, pad60);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, FormatValue);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, pad160);
ZU_SAME_FIELD(zuvarta_open_format, ZuOpenFormat, ops);

ZU_SAME_RECORD(zuvarta_format_extension_ops, ZuFormatExtensionOps);
ZU_SAME_FIELD(zuvarta_format_extension_ops, ZuFormatExtensionOps, ExtensionRelease);
ZU_SAME_FIELD(zuvarta_format_extension_ops, ZuFormatExtensionOps, FormatOpen);

ZU_SAME_RECORD(zuvarta_format_extension, ZuFormatExtension);
ZU_SAME_FIELD(zuvarta_format_extension, ZuFormatExtension, magic);
ZU_SAME_FIELD(zuvarta_format_extension, ZuFormatExtension, ops);

// The host table is what zuextent and zuextver receive from the host, so its slots must sit where
// the C header puts them.
ZU_SAME_RECORD(zuvarta_host_table, ZuHostTable);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, LockCreate);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, JournalCreate);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, PoolCreate);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, ExtensionLoad);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, SessionInfo);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, LocaleService);
ZU_SAME_FIELD(zuvarta_host_table, ZuHostTable, FormatToBuffer);

// The last field ends where the record ends (no field was left out of a list above).
static_assert(offsetof(zuvarta_request, work256) + sizeof(zuvarta_request::work256) == sizeof(ZuComparisonRequest));
// Six records are tied to their ends this way, the request included; the rest rely on the
// record-size check alone.
static_assert(offsetof(zuvarta_result, user64) + sizeof(zuvarta_result::user64) == sizeof(ZuResultRecord));
static_assert(offsetof(zuvarta_coefficients, work) + sizeof(zuvarta_coefficients::work) == sizeof(ZuCoefficients));
static_assert(offsetof(zuvarta_extension_entry, create) + sizeof(zuvarta_extension_entry::create) ==
              sizeof(ZuExtensionEntry));
static_assert(offsetof(zuvarta_open_format, ops) + sizeof(zuvarta_open_format::ops) == sizeof(ZuOpenFormat));
static_assert(offsetof(zuvarta_encoding_info, description) + sizeof(zuvarta_encoding_info::description) ==
              sizeof(ZuEncodingInfo));
// The character type must be one and the same type, not only of equal size, so strings declared
// through either header share a pointer type.
static_assert(std::is_same_v<zuvarta_char, ZuChar>);
// zuvercn1 copies the version record into memory the caller supplies, and a C caller can take that
// record's size only from the header's constant.
static_assert(ZUVARTA_VERSION_RECORD_SIZE == kZuVersionRecordSize);

// The version the header states is the project's (the build passes the project version).
static_assert(ZUVARTA_VERSION_MAJOR == ZU_PROJECT_VERSION_MAJOR && ZUVARTA_VERSION_MINOR == ZU_PROJECT_VERSION_MINOR &&
              ZUVARTA_VERSION_PATCH == ZU_PROJECT_VERSION_PATCH);

// Missing value, pools, comparison types, methods, sidedness.
static_assert(ZUVARTA_MISSING_BITS == zu::kMissingBits);
// Pool kinds and the zero-fill allocation flag are compared as plain values.
static_assert(ZUVARTA_POOL_NAMED == kZuPoolNamed && ZUVARTA_POOL_UNNAMED == kZuPoolUnnamed);
static_assert(ZUVARTA_ALLOC_ZERO_FILL == kZuAllocZeroFill);
// Types and methods are compared through same(), which converts both sides to long long first, so
// values of two distinct enumeration types never meet in one ==.
static_assert(same(ZUVARTA_TYPE_ALL_PAIRS, zu::kTypeAllPairs) && same(ZUVARTA_TYPE_CONTROL, zu::kTypeControl) &&
              same(ZUVARTA_TYPE_CONTROL_UPPER, zu::kTypeControlUpper) &&
              same(ZUVARTA_TYPE_CONTROL_LOWER, zu::kTypeControlLower) &&
              same(ZUVARTA_TYPE_MEAN_DEVIATION, zu::kTypeMeanDeviation) &&
              same(ZUVARTA_TYPE_SINGLE_MEAN, zu::kTypeSingleMean));
// Seven method codes are checked; a code added to either side is checked only once it is added
// here.
static_assert(same(ZUVARTA_METHOD_EXACT, zu::kMethodExact) && same(ZUVARTA_METHOD_BONFERRONI, zu::kMethodBonferroni) &&
              same(ZUVARTA_METHOD_SIDAK, zu::kMethodSidak) && same(ZUVARTA_METHOD_MAX_MODULUS, zu::kMethodMaxModulus) &&
              same(ZUVARTA_METHOD_SCHEFFE, zu::kMethodScheffe) && same(ZUVARTA_METHOD_SIMULATION, zu::kMethodSimulation) &&
              same(ZUVARTA_METHOD_UNADJUSTED, zu::kMethodUnadjusted));
// Sidedness values are compared with == directly, without same().
static_assert(ZUVARTA_SIDE_BOTH == zu::kSideBoth && ZUVARTA_SIDE_LOWER == zu::kSideLower &&
              ZUVARTA_SIDE_UPPER == zu::kSideUpper);

// Status and message codes.
namespace st = zu::status;
static_assert(std::is_same_v<decltype(ZUVARTA_STATUS_FAILED), unsigned int> && sizeof(unsigned int) == 4);
// Status values are part of the interface: each code a host may test must agree here, and a new
// code is checked only once it has its own line.
static_assert(ZUVARTA_STATUS_OK == st::kOk);
static_assert(ZUVARTA_STATUS_HOST_OUT_OF_MEMORY == st::kHostOutOfMemory);
static_assert(ZUVARTA_STATUS_HOST_SIBLING_FAILURE == st::kHostSiblingFailure);
static_assert(ZUVARTA_STATUS_NO_DESTINATION == st::kNoDestination);
static_assert(ZUVARTA_STATUS_DESTINATION_TOO_SMALL == st::kDestinationTooSmall);
static_assert(ZUVARTA_STATUS_ATTRIBUTE_UNKNOWN == st::kAttributeUnknown);
static_assert(ZUVARTA_STATUS_ENGINE_INCONCLUSIVE == st::kEngineInconclusive);
// One code per assertion, so a failing build points at the single code that differs.
static_assert(ZUVARTA_STATUS_ACCURACY_ADJUSTED == st::kAccuracyAdjusted);
static_assert(ZUVARTA_STATUS_VARIANCE_NOT_POSITIVE == st::kVarianceNotPositive);
static_assert(ZUVARTA_STATUS_SAMPLE_SIZE_TOO_LARGE == st::kSampleSizeTooLarge);
static_assert(ZUVARTA_STATUS_FACTOR_APPROX_FAILED == st::kFactorApproxFailed);
static_assert(ZUVARTA_STATUS_BOUND_KNOWN_MEAN == st::kBoundKnownMean);
static_assert(ZUVARTA_STATUS_FACTOR_APPROX_FAILED_DEVIATION == st::kFactorApproxFailedDeviation);
static_assert(ZUVARTA_STATUS_BOUND_STATISTIC_WEIGHTS == st::kBoundStatisticWeights);
static_assert(ZUVARTA_STATUS_SET_TIME_LIMIT == st::kSetTimeLimit);
static_assert(ZUVARTA_STATUS_OUT_OF_MEMORY == st::kOutOfMemory);
static_assert(ZUVARTA_STATUS_NOT_COMPUTED == st::kNotComputed);
static_assert(ZUVARTA_STATUS_TYPE_OUT_OF_RANGE == st::kTypeOutOfRange);
static_assert(ZUVARTA_STATUS_METHOD_OUT_OF_RANGE == st::kMethodOutOfRange);
static_assert(ZUVARTA_STATUS_REQUEST_REJECTED == st::kRequestRejected);
static_assert(ZUVARTA_STATUS_FAILED == st::kFailed);
static_assert(ZUVARTA_STATUS_ESTIMATES_MISSING == st::kEstimatesMissing);
static_assert(ZUVARTA_STATUS_ADJUSTED_P_MISSING == st::kAdjustedPMissing);
static_assert(ZUVARTA_STATUS_SIMULATION_IMPOSSIBLE == st::kSimulationImpossible);
static_assert(ZUVARTA_STATUS_NOT_ESTIMABLE == st::kNotEstimable);
static_assert(ZUVARTA_STATUS_ARRAYS_ABSENT == st::kArraysAbsent);
static_assert(ZUVARTA_STATUS_COUNT_TOO_SMALL == st::kCountTooSmall);
static_assert(ZUVARTA_STATUS_SIDEDNESS_INVALID == st::kSidednessInvalid);
static_assert(ZUVARTA_STATUS_SCALE_NEGATIVE == st::kScaleNegative);
static_assert(ZUVARTA_STATUS_VARIANCE_NOT_POSITIVE_MEANS == st::kVarianceNotPositiveMeans);
static_assert(ZUVARTA_STATUS_CREATE_FAILED == st::kCreateFailed);
static_assert(ZUVARTA_STATUS_BOUND_NO_COMMON_FACTOR == st::kBoundNoCommonFactor);
// A code removed on the C++ side stops compilation here, because its st:: name no longer exists.
static_assert(ZUVARTA_STATUS_LOADING_CAPPED == st::kLoadingCapped);
// The four floating-point exception codes share one assertion, so a failure here does not say
// which of them differs.
static_assert(ZUVARTA_EXCEPTION_OVERFLOW == zu::fpcode::kOverflow &&
              ZUVARTA_EXCEPTION_DIVIDE_BY_ZERO == zu::fpcode::kDivideByZero &&
              ZUVARTA_EXCEPTION_INVALID == zu::fpcode::kInvalid &&
              ZUVARTA_EXCEPTION_NEGATIVE_BASE == zu::fpcode::kNegativeBase);

// The exports' C declarations and the C++ pointer types agree slot for slot (same parameter and
// result widths); the C++ types are those module_exports.cpp defines the exports with.
static_assert(std::is_same_v<decltype(&zuvarta), zuvarta_entry_export> &&
              std::is_same_v<decltype(&zuextent), zuvarta_extent_export> &&
              std::is_same_v<decltype(&zuextver), zuvarta_extver_export> &&
              std::is_same_v<decltype(&zuvercn1), zuvarta_vercn1_export>);

#undef ZU_SAME_RECORD
#undef ZU_SAME_FIELD

}  // namespace
