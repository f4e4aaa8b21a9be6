// Records that cross the module's C interface: the request, the result record, the coefficient
// record, the extension entry, the instance handle, the method table and the progress block.
// Plain structs; their sizes and every published offset are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zuvarta/host_kernel.h"

extern "C" {

// One result record per comparison, in enumeration order.
struct ZuResultRecord {
  double t;              // 0
  double lower;          // 8
  double estimate;       // 16
  std::uint64_t user24;  // 24: not touched by the module
  double upper;          // 32
  double stderror;       // 40: scaled standard error
  double adjustedP;      // 48
  std::uint8_t selected; // 56
  std::uint8_t pad57[7];
  std::uint64_t user64;  // 64: not touched by the module
};
static_assert(sizeof(ZuResultRecord) == 72);
static_assert(offsetof(ZuResultRecord, lower) == 8);
static_assert(offsetof(ZuResultRecord, estimate) == 16);
static_assert(offsetof(ZuResultRecord, upper) == 32);
static_assert(offsetof(ZuResultRecord, stderror) == 40);
static_assert(offsetof(ZuResultRecord, adjustedP) == 48);
static_assert(offsetof(ZuResultRecord, selected) == 56);
static_assert(offsetof(ZuResultRecord, user64) == 64);

// Coefficient record: the means expressed in a linear model's parameters.
struct ZuCoefficients {
  std::int32_t n;            // 0: parameters
  std::int32_t kept;         // 4: parameters kept by the mask
  std::int32_t mode;         // 8: storage mode of E and V (0, 1, other)
  std::int32_t pad12;
  double tolerance;          // 16: estimability tolerance; 0 becomes 1e-4
  double* rows;              // 24: k rows of n doubles
  double* covariance;        // 32: parameter covariance V, or null
  double* estimates;         // 40: parameter estimates, or null
  double* averageRow;        // 48: managed by the type -5 statistic
  std::int32_t* mask;        // 56: n int32, nonzero = kept, or null
  void* estimability;        // 64: E (mode 0: n x n row-major; mode 1: n row pointers), or null
  double* work;              // 72: work vector of n doubles, allocated by Compute
};
static_assert(sizeof(ZuCoefficients) == 80);
static_assert(offsetof(ZuCoefficients, tolerance) == 16);
static_assert(offsetof(ZuCoefficients, rows) == 24);
static_assert(offsetof(ZuCoefficients, averageRow) == 48);
static_assert(offsetof(ZuCoefficients, mask) == 56);
static_assert(offsetof(ZuCoefficients, estimability) == 64);
static_assert(offsetof(ZuCoefficients, work) == 72);

// The request the caller fills and hands to create. The instance state repeats these fields at
// the same offsets.
struct ZuComparisonRequest {
  std::int32_t debug;               // 0
  std::int32_t flags;               // 4: bit 0 share arrays; bit 1 lock option
  std::int32_t k;                   // 8
  std::int32_t rankReduction;       // 12
  std::int32_t method;              // 16
  std::int32_t comparisonType;      // 20
  std::int32_t rowNorm;             // 24
  std::uint8_t pad28[4];            // 28
  double* hypothesisRows;           // 32
  std::int32_t hypothesisColumns;   // 40
  std::int32_t unitWeights;         // 44
  char sidedness;                   // 48
  std::uint8_t pad49[3];            // 49
  std::int32_t extraPointCount;     // 52
  std::int32_t stepDown;            // 56
  std::int32_t stepDownOption;      // 60
  std::int32_t setLimit;            // 64
  std::int32_t setOption;           // 68
  std::int32_t engineOption;        // 72
  std::int32_t timeLimit;           // 76
  std::int32_t control;             // 80
  std::int32_t singleBlock;         // 84
  std::int32_t encodingId;          // 88
  std::uint8_t pad92[4];            // 92
  double df;                        // 96
  double* comparisonDf;             // 104
  double* covariance;               // 112
  double* meanWeights;              // 120
  double* extraPoints;              // 128
  double alpha;                     // 136
  std::int32_t blockSize;           // 144
  std::int32_t seed;                // 148
  double accuracy;                  // 152
  double missProbability;           // 160
  double sampleSize;                // 168
  std::int32_t diagnostic;          // 176
  std::int32_t controlVariate;      // 180
  std::int32_t exactAccuracy;       // 184
  std::int32_t progressInterval;    // 188
  double* estimates;                // 192
  std::int32_t* comparisonMask;     // 200
  double scale;                     // 208
  ZuCoefficients* coefficients;     // 216
  ZuResultRecord* results;          // 224
  ZuChar* localeName;               // 232
  std::uint8_t pad240[8];           // 240
  std::uint64_t reserved248;        // 248
  std::uint8_t work256[32];         // 256: working values of the simulation
};
static_assert(sizeof(ZuComparisonRequest) == 288);
static_assert(offsetof(ZuComparisonRequest, flags) == 4);
static_assert(offsetof(ZuComparisonRequest, k) == 8);
static_assert(offsetof(ZuComparisonRequest, rankReduction) == 12);
static_assert(offsetof(ZuComparisonRequest, method) == 16);
static_assert(offsetof(ZuComparisonRequest, comparisonType) == 20);
static_assert(offsetof(ZuComparisonRequest, rowNorm) == 24);
static_assert(offsetof(ZuComparisonRequest, hypothesisRows) == 32);
static_assert(offsetof(ZuComparisonRequest, hypothesisColumns) == 40);
static_assert(offsetof(ZuComparisonRequest, unitWeights) == 44);
static_assert(offsetof(ZuComparisonRequest, sidedness) == 48);
static_assert(offsetof(ZuComparisonRequest, extraPointCount) == 52);
static_assert(offsetof(ZuComparisonRequest, stepDown) == 56);
static_assert(offsetof(ZuComparisonRequest, stepDownOption) == 60);
static_assert(offsetof(ZuComparisonRequest, setLimit) == 64);
static_assert(offsetof(ZuComparisonRequest, setOption) == 68);
static_assert(offsetof(ZuComparisonRequest, engineOption) == 72);
static_assert(offsetof(ZuComparisonRequest, timeLimit) == 76);
static_assert(offsetof(ZuComparisonRequest, control) == 80);
static_assert(offsetof(ZuComparisonRequest, singleBlock) == 84);
static_assert(offsetof(ZuComparisonRequest, encodingId) == 88);
static_assert(offsetof(ZuComparisonRequest, df) == 96);
static_assert(offsetof(ZuComparisonRequest, comparisonDf) == 104);
static_assert(offsetof(ZuComparisonRequest, covariance) == 112);
static_assert(offsetof(ZuComparisonRequest, meanWeights) == 120);
static_assert(offsetof(ZuComparisonRequest, extraPoints) == 128);
static_assert(offsetof(ZuComparisonRequest, alpha) == 136);
static_assert(offsetof(ZuComparisonRequest, blockSize) == 144);
static_assert(offsetof(ZuComparisonRequest, seed) == 148);
static_assert(offsetof(ZuComparisonRequest, accuracy) == 152);
static_assert(offsetof(ZuComparisonRequest, missProbability) == 160);
static_assert(offsetof(ZuComparisonRequest, sampleSize) == 168);
static_assert(offsetof(ZuComparisonRequest, diagnostic) == 176);
static_assert(offsetof(ZuComparisonRequest, controlVariate) == 180);
static_assert(offsetof(ZuComparisonRequest, exactAccuracy) == 184);
static_assert(offsetof(ZuComparisonRequest, progressInterval) == 188);
static_assert(offsetof(ZuComparisonRequest, estimates) == 192);
static_assert(offsetof(ZuComparisonRequest, comparisonMask) == 200);
static_assert(offsetof(ZuComparisonRequest, scale) == 208);
static_assert(offsetof(ZuComparisonRequest, coefficients) == 216);
static_assert(offsetof(ZuComparisonRequest, results) == 224);
static_assert(offsetof(ZuComparisonRequest, localeName) == 232);
static_assert(offsetof(ZuComparisonRequest, reserved248) == 248);
static_assert(offsetof(ZuComparisonRequest, work256) == 256);

struct ZuInstanceHandle;

// Progress block: word 0 an optional completion callback set by the caller; word 1 the caller's
// ProgressCallback(handle, elapsed seconds, count). The module writes neither.
typedef void (*ZuCompletionCallback)(ZuInstanceHandle* handle);
typedef void (*ZuProgressCallback)(ZuInstanceHandle* handle, double elapsedSeconds, double count);
struct ZuProgressBlock {
  ZuCompletionCallback completion;
  ZuProgressCallback progress;
};
static_assert(sizeof(ZuProgressBlock) == 16);

struct ZuMethodTable {
  std::uint32_t (*QueryAttribute)(ZuInstanceHandle* handle, std::uint32_t code, void* destination,
                                  std::uint64_t* size);
  std::uint32_t (*DestroyInstance)(ZuInstanceHandle** handle);
  std::uint32_t (*ComputeAtLevel)(ZuInstanceHandle* handle);
  std::uint32_t (*Simulate)(ZuInstanceHandle* handle);
  std::uint32_t (*Compute)(ZuInstanceHandle* handle);
  std::uint32_t (*BuildLetterDisplay)(ZuInstanceHandle* handle);
};
static_assert(sizeof(ZuMethodTable) == 48);

struct ZuInstanceHandle {
  ZuJournal* journal;
  void* state;  // the ComparisonState
  ZuProgressBlock* progress;
  ZuMethodTable* methods;
};
static_assert(sizeof(ZuInstanceHandle) == 32);

struct ZuExtensionEntry;
typedef std::uint32_t (*ZuQueryEntry)(ZuExtensionEntry* entry, std::uint64_t* out1, std::uint64_t* out2,
                                      std::uint64_t* out3);
typedef std::uint32_t (*ZuUnloadEntry)(ZuExtensionEntry* entry);
typedef ZuInstanceHandle* (*ZuCreateEntry)(ZuExtensionEntry* entry, const ZuComparisonRequest* request,
                                           ZuJournal* environment);

struct ZuExtensionEntry {
  std::uint8_t zero0[24];      // 0
  ZuQueryEntry query1;         // 24: stores 7, 1, 1
  ZuQueryEntry query2;         // 32: stores 1, 0, 0
  std::uint8_t zero40[8];      // 40
  ZuUnloadEntry unload;        // 48
  std::uint8_t zero56[16];     // 56
  ZuPool* pool;                // 72
  ZuExtension* clock;          // 80: the zubelo handle, or null
  ZuCreateEntry create;        // 88
};
static_assert(sizeof(ZuExtensionEntry) == 96);
static_assert(offsetof(ZuExtensionEntry, query1) == 24);
static_assert(offsetof(ZuExtensionEntry, query2) == 32);
static_assert(offsetof(ZuExtensionEntry, unload) == 48);
static_assert(offsetof(ZuExtensionEntry, pool) == 72);
static_assert(offsetof(ZuExtensionEntry, clock) == 80);
static_assert(offsetof(ZuExtensionEntry, create) == 88);

inline constexpr std::size_t kZuVersionRecordSize = 208;

// ---- simulation of the maximum statistic ----------------------------------------------------------
// The module hands a simulation to two sibling extensions of the host: the executor "zuromil", a
// pool of threads, and the worker "zuvendi" it loads, which draws the samples. The records below
// are what the three exchange.

// One row of the simulation-result record: a value q at which the simulated distribution of the
// maximum statistic is evaluated. 64 bytes.
struct ZuSimulationRow {
  double q;                // 0: the value (missing: the row has no simulated values)
  double unused8[2];       // 8
  double simulatedP;       // 24: simulated P(max <= q), written by the worker
  double computedP;        // 32: the p-value computed by the module for comparison
  double unused40;         // 40
  double variance;         // 48: variance of simulatedP, written by the worker
  double rowNorm;          // 56: length of the comparison's factor row (row-norm option)
};
static_assert(sizeof(ZuSimulationRow) == 64);
static_assert(offsetof(ZuSimulationRow, simulatedP) == 24);
static_assert(offsetof(ZuSimulationRow, computedP) == 32);
static_assert(offsetof(ZuSimulationRow, variance) == 48);
static_assert(offsetof(ZuSimulationRow, rowNorm) == 56);

// The simulation-result record of an instance (attribute 17). 96 bytes.
struct ZuSimulationRecord {
  std::uint32_t seed;          // 0: the seed the run started from
  std::uint8_t pad4[4];        // 4
  double criticalValue;        // 8: simulated critical value at alpha (worker)
  std::uint8_t unused16[16];   // 16
  double computedP;            // 32: probability at the simulated critical value
  std::uint8_t unused40[32];   // 40
  std::int32_t rowCount;       // 72
  std::uint8_t pad76[4];       // 76
  ZuSimulationRow* rows;       // 80
  std::int32_t blockCount;     // 88: number of blocks of the last run
  std::uint8_t pad92[4];       // 92
};
static_assert(sizeof(ZuSimulationRecord) == 96);
static_assert(offsetof(ZuSimulationRecord, criticalValue) == 8);
static_assert(offsetof(ZuSimulationRecord, computedP) == 32);
static_assert(offsetof(ZuSimulationRecord, rowCount) == 72);
static_assert(offsetof(ZuSimulationRecord, rows) == 80);
static_assert(offsetof(ZuSimulationRecord, blockCount) == 88);

// Where the worker finds the three per-position sums in the step-down record (three pointers to
// positionCount doubles each).
inline constexpr std::size_t kZuStepDownSumsOffset = 56;

// The task record: what the worker is to simulate, and where it leaves the results. Written by
// the module, read by the worker through the executor; the worker writes seedAfter, maxima,
// companion, the result record's critical value, probability and rows, and the step-down sums.
// The last three fields belong to the module's progress reports. 336 bytes.
struct ZuSimulationTask {
  std::int32_t zero0[4];             // 0
  std::int32_t seed;                 // 16
  std::int32_t blockSize;            // 20: samples per block (b)
  std::int32_t blockCount;           // 24
  std::int32_t executorOptionsFlag;  // 28
  std::uint64_t totalSamples;        // 32: b (blockCount - 1) + the last block's size
  double df;                         // 40: common degrees of freedom (missing: infinite)
  double alpha;                      // 48
  double controlCritical;            // 56: exact critical value of the control variate, or 0
  double missProbability;            // 64
  std::int32_t debug;                // 72
  std::int32_t diagnostic;           // 76
  std::int32_t rowNorm;              // 80
  char sidedness;                    // 84: 'B' two-sided maximum of |t|, otherwise of t
  std::uint8_t pad85[3];             // 85
  std::int32_t passThrough;          // 88: an option passed through unchanged
  std::int32_t comparisonType;       // 92
  std::int32_t comparisonCount;      // 96: rows m of the factor matrix
  std::int32_t controlCount;         // 100: m with the control variate, else 0
  std::int32_t columns;              // 104: columns c of the factor matrices
  std::int32_t dfCount;              // 108: m with per-comparison degrees of freedom, else 0
  std::int32_t rowCount;             // 112: rows of the result record
  std::int32_t positionCount;        // 116: positions of the step-down record, else 0
  const double* comparisonDf;        // 120: m, or null
  const double* factors;             // 128: m x c, unit rows
  const double* controlFactors;      // 136: m x c, or null
  const double* rowNorms;            // 144: rowCount
  const double* rowValues;           // 152: rowCount values q
  const double* rowComputed;         // 160: rowCount computed p-values
  const double* positionStatistics;  // 168: positionCount
  const std::int32_t* membership;    // 176: positionCount rows of m flags, indexed by step
  const std::int32_t* comparisonOfStep;  // 184: m
  std::uint8_t reserved192[64];      // 192
  std::int32_t seedAfter;            // 256: seed that continues the stream (worker)
  std::uint8_t pad260[4];            // 260
  double* maxima;                    // 264: the first block's maxima
  double* companion;                 // 272: their control-variate companions, or null
  ZuSimulationRecord* result;        // 280
  void* stepDownRecord;              // 288: or null
  void* reserved296;                 // 296
  ZuInstanceHandle* instance;        // 304
  double progressWait;               // 312: seconds
  double startTime;                  // 320: seconds
  double lastCheck;                  // 328: seconds
};
static_assert(sizeof(ZuSimulationTask) == 336);
static_assert(offsetof(ZuSimulationTask, seed) == 16);
static_assert(offsetof(ZuSimulationTask, totalSamples) == 32);
static_assert(offsetof(ZuSimulationTask, debug) == 72);
static_assert(offsetof(ZuSimulationTask, sidedness) == 84);
static_assert(offsetof(ZuSimulationTask, passThrough) == 88);
static_assert(offsetof(ZuSimulationTask, positionCount) == 116);
static_assert(offsetof(ZuSimulationTask, comparisonDf) == 120);
static_assert(offsetof(ZuSimulationTask, comparisonOfStep) == 184);
static_assert(offsetof(ZuSimulationTask, seedAfter) == 256);
static_assert(offsetof(ZuSimulationTask, maxima) == 264);
static_assert(offsetof(ZuSimulationTask, stepDownRecord) == 288);
static_assert(offsetof(ZuSimulationTask, instance) == 304);
static_assert(offsetof(ZuSimulationTask, lastCheck) == 328);

// Called by the executor, on one of its threads, with the task and the samples done so far.
typedef void (*ZuSimulationProgress)(ZuSimulationTask* task, std::uint64_t samplesDone);

// The executor request: zero-filled by the module, initialised by the executor, then filled.
// Executor options: the int at byte 212 is the number of threads (0: the executor's default),
// the int at byte 220 the least time between progress calls in milliseconds (0: after every
// piece of work). 264 bytes.
struct ZuExecutorRequest {
  std::int32_t size;                 // 0: 264
  std::uint8_t pad4[4];              // 4
  ZuSimulationTask* task;            // 8
  const ZuChar* workerName;          // 16: u"zuvendi"
  std::int64_t workerNameLength;     // 24: 7
  std::uint8_t options[192];         // 32..223
  std::uint8_t unused224[8];         // 224
  ZuSimulationProgress progress;     // 232
  std::uint8_t reserved240[24];      // 240
};
static_assert(sizeof(ZuExecutorRequest) == 264);
static_assert(offsetof(ZuExecutorRequest, task) == 8);
static_assert(offsetof(ZuExecutorRequest, workerName) == 16);
static_assert(offsetof(ZuExecutorRequest, options) == 32);
static_assert(offsetof(ZuExecutorRequest, progress) == 232);
inline constexpr std::size_t kZuExecutorThreadsOption = 212;
inline constexpr std::size_t kZuExecutorProgressOption = 220;

// The host operations an executor is prepared with: the host table (to load the worker, create
// pools) and the journal its failures are described in.
struct ZuExecutorHost {
  const ZuHostTable* table;
  ZuJournal* journal;
};

// The loaded executor "zuromil": its operations in the order the module drives them. Status
// results are 0 on success. Wait returns 0 when the run has finished, 0x803fc006 while it is still
// running (the timeout passed; -1 waits without limit), any other code for a failed run: a
// platform exception code, 0x803fc002 (out of memory), or the executor's own codes.
struct ZuExecutor {
  void (*ExtensionRelease)(ZuExtension* executor);
  void (*Initialise)(ZuExecutor* executor, ZuExecutorRequest* request);
  std::uint32_t (*Prepare)(ZuExecutor* executor, ZuExecutorRequest* request, const ZuExecutorHost* host);
  std::int32_t (*WorkerCount)(ZuExecutor* executor);
  std::uint32_t (*Run)(ZuExecutor* executor, ZuSimulationTask* task);
  std::uint32_t (*Wait)(ZuExecutor* executor, std::int64_t timeoutMilliseconds);
  std::uint64_t (*ProgressCount)(ZuExecutor* executor);
  std::uint32_t (*Finish)(ZuExecutor* executor, std::int32_t seed);
  void (*Release)(ZuExecutor* executor);  // the prepared run: threads joined, worker unloaded
};

// The four exports of the module.
typedef ZuExtensionEntry* (*ZuEntryExport)(void* ignored, ZuJournal* environment);   // zuvarta
typedef std::uint32_t (*ZuExtentExport)(const ZuHostTable* table);                     // zuextent
typedef std::uint32_t (*ZuExtverExport)(const ZuHostTable* table, std::uint64_t* out1,
                                        std::uint64_t* out2);                          // zuextver
typedef std::uint32_t (*ZuVercn1Export)(void* destination);                            // zuvercn1

}  // extern "C"
