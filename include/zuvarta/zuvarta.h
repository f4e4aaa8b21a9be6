/*
 * zuvarta.h: the public C interface of the zuvarta module (libzuvarta.so).
 *
 * Valid C11 and C++: a C host, or a C++ program that prefers plain C declarations, includes only
 * this file. It declares
 *   - the host kernel interface the module calls back into (pools, journal, lock, locale, loaded
 *     extensions, the host table handed over by zuextent/zuextver);
 *   - the records that cross the interface: the comparison request, the 72-byte result record,
 *     the coefficient record, the extension entry, the instance handle, its method table and the
 *     progress block;
 *   - the four exports zuvarta, zuextent, zuextver and zuvercn1;
 *   - the attribute codes 0-20 of QueryAttribute, the comparison-type, method and sidedness codes,
 *     the status and message codes, the platform exception codes and the missing value.
 *
 * The layouts are those of the C++ records in zuvarta/records.h and zuvarta/host_kernel.h; a
 * translation unit of the library checks every size and offset against them, and this header
 * checks the published offsets itself (the static assertions below), so the two cannot drift.
 *
 * How a host drives the module (every step returns a 32-bit status, 0 on success, unless noted):
 *   1. zuextver(&table, &major, &minor)  (or zuextent(&table)): hands over the host table; the
 *      module keeps the pointer for its whole life. The table and everything it returns must
 *      stay valid until the entry's unload has returned.
 *   2. entry = zuvarta(NULL, environment): the extension entry (NULL on failure).
 *   3. handle = entry->create(entry, &request, environment): one instance per computation (NULL
 *      on failure; the reason is in the journals). The request is copied.
 *   4. handle->methods->Compute(handle), then ComputeAtLevel(handle): fills request.results and
 *      the attributes; QueryAttribute reads them (see ZUVARTA_ATTR_*). With the simulation
 *      method, Simulate(handle) then draws the samples (through the host's siblings "zuromil"
 *      and "zuvendi") and stores the simulated critical value and adjusted p-values.
 *   5. handle->methods->DestroyInstance(&handle); entry->unload(entry) at the end.
 * The module computes with the invalid-operation, divide-by-zero and overflow exceptions
 * trapping and raises them as SIGFPE (the platform exception code in si_value for its own
 * raises); a host that wants to survive them runs each call under its own SIGFPE guard. The
 * caller's floating-point environment is restored on every return.
 *
 * Text passed through the host interface is 16-bit (zuvarta_char), zero-terminated unless a
 * length is given. Numbers in message arguments travel as a pointer to a va_list.
 */
#ifndef ZUVARTA_ZUVARTA_H
#define ZUVARTA_ZUVARTA_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define ZUVARTA_STATIC_ASSERT(condition, text) static_assert(condition, text)
extern "C" {
typedef char16_t zuvarta_char;
#else
#define ZUVARTA_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
typedef uint16_t zuvarta_char;
#endif

/* ---- version of this interface (the module's own version record: zuvercn1) ------------------ */
#define ZUVARTA_VERSION_MAJOR 0
#define ZUVARTA_VERSION_MINOR 1
#define ZUVARTA_VERSION_PATCH 0
/* zuextver reports the host interface level it implements: 7 and 1. */
#define ZUVARTA_INTERFACE_MAJOR 7
#define ZUVARTA_INTERFACE_MINOR 1

/* ---- missing values ------------------------------------------------------------------------- */
/* The host's missing double is a quiet NaN with bit pattern 0xFFFFD10000000000; any double whose
 * upper 16 bits are all ones counts as missing. A missing degrees-of-freedom value means infinite
 * degrees of freedom. Never compare a possibly missing value with <, <=, >, >= while the
 * module's traps are on: use isnan() first (those operators raise invalid-operation on a NaN). */
#define ZUVARTA_MISSING_BITS UINT64_C(0xFFFFD10000000000)

static inline double zuvarta_missing(void) {
  const uint64_t bits = ZUVARTA_MISSING_BITS;
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

static inline int zuvarta_is_missing(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return (bits >> 48) == 0xFFFFu;
}

/* Packed symmetric storage: element (i, j), j <= i, of an n x n matrix at i(i+1)/2 + j (0-based);
 * the matrix takes n(n+1)/2 doubles. */
static inline size_t zuvarta_packed_index(size_t i, size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

/* ---- comparison types, methods, sidedness --------------------------------------------------- */
enum zuvarta_comparison_type {
  ZUVARTA_TYPE_ALL_PAIRS = -1,      /* every pair of means */
  ZUVARTA_TYPE_CONTROL = -2,        /* each mean against the control, two-sided */
  ZUVARTA_TYPE_CONTROL_UPPER = -3,  /* each mean against the control, upper one-sided */
  ZUVARTA_TYPE_CONTROL_LOWER = -4,  /* each mean against the control, lower one-sided */
  ZUVARTA_TYPE_MEAN_DEVIATION = -5, /* each mean against the weighted average of all means */
  ZUVARTA_TYPE_SINGLE_MEAN = -6     /* each mean by itself */
};

enum zuvarta_method {
  ZUVARTA_METHOD_EXACT = 0,        /* the exact method of the comparison type */
  ZUVARTA_METHOD_BONFERRONI = -1,
  ZUVARTA_METHOD_SIDAK = -2,
  ZUVARTA_METHOD_MAX_MODULUS = -3, /* studentized maximum modulus */
  ZUVARTA_METHOD_SCHEFFE = -4,
  ZUVARTA_METHOD_SIMULATION = -5,
  ZUVARTA_METHOD_UNADJUSTED = -6   /* unadjusted t */
};

/* Sidedness (request field `sidedness`): one character. */
#define ZUVARTA_SIDE_BOTH 'B'
#define ZUVARTA_SIDE_LOWER 'L'
#define ZUVARTA_SIDE_UPPER 'U'

/* ---- attribute codes of QueryAttribute ------------------------------------------------------ */
/* QueryAttribute(handle, code, destination, &size): with destination NULL and size 0 it stores
 * the attribute's width in size; otherwise it copies width bytes to destination (size, when
 * given, must be at least the width; a smaller one is answered with the width and
 * ZUVARTA_STATUS_DESTINATION_TOO_SMALL). Pointer attributes point into the instance and stay
 * valid until the next operation on it. */
enum zuvarta_attribute {
  ZUVARTA_ATTR_STRUCTURE = 0,            /* int32: covariance structure, 0 independent equal
                                            variances, 1 unequal variances, 2 correlated,
                                            -1 not estimable */
  ZUVARTA_ATTR_EXACT_APPLIES = 1,        /* int32: 1 when the exact method needs no approximation */
  ZUVARTA_ATTR_COMPARISON_COUNT = 2,     /* int32: number of comparisons */
  ZUVARTA_ATTR_TYPE_IN_USE = 3,          /* int32: comparison type in use */
  ZUVARTA_ATTR_HYPOTHESIS_COLUMNS = 4,   /* int32: hypothesis columns in use */
  ZUVARTA_ATTR_SIDEDNESS = 5,            /* char: sidedness in use */
  ZUVARTA_ATTR_SEED = 6,                 /* int32: simulation seed in use */
  ZUVARTA_ATTR_MISS_PROBABILITY = 7,     /* double: simulation miss probability in use */
  ZUVARTA_ATTR_ACCURACY = 8,             /* double: simulation accuracy in use */
  ZUVARTA_ATTR_SAMPLE_SIZE = 9,          /* double: simulation sample size in use */
  ZUVARTA_ATTR_TOTAL_SAMPLES = 10,       /* double: samples drawn in all */
  ZUVARTA_ATTR_BLOCK_SIZE = 11,          /* int32: simulation block size in use */
  ZUVARTA_ATTR_CONTROL_VARIATE = 12,     /* int32: control variate in use */
  ZUVARTA_ATTR_COMPARISON_CRITICAL = 13, /* const double*: critical value per comparison */
  ZUVARTA_ATTR_CRITICAL_VALUE = 14,      /* double: critical value of the family */
  ZUVARTA_ATTR_ADJUSTED_P = 15,          /* const double*: adjusted p-value per comparison */
  ZUVARTA_ATTR_STATE = 16,               /* const void*: the instance state */
  ZUVARTA_ATTR_SIMULATION_RECORD = 17,   /* const zuvarta_simulation_record*, or NULL */
  ZUVARTA_ATTR_STEP_DOWN_RECORD = 18,    /* const zuvarta_step_down_record*, or NULL */
  ZUVARTA_ATTR_MAX_SEVERITY = 19,        /* int32: highest severity printed to the journal */
  ZUVARTA_ATTR_ZERO_VARIANCE_MET = 20    /* int32: 1 when a mean of zero variance was met */
};
#define ZUVARTA_ATTR_LAST 20

/* ---- status and message codes --------------------------------------------------------------- */
/* 32-bit unsigned values (beyond the range of a C enum): 0 success, 0x827fe8xx the module's own,
 * 0x803fcxxx the host's general ones. The module prints the message of a failure to the instance
 * journal before it returns the code. */
#define ZUVARTA_STATUS_OK 0x00000000u
#define ZUVARTA_STATUS_HOST_OUT_OF_MEMORY 0x803fc002u      /* host: out of memory */
#define ZUVARTA_STATUS_HOST_SIBLING_FAILURE 0x803fc006u    /* host: a sibling operation is still running */
#define ZUVARTA_STATUS_NO_DESTINATION 0x803fc264u          /* no destination for an attribute value */
#define ZUVARTA_STATUS_DESTINATION_TOO_SMALL 0x803fc268u   /* destination too small for the value */
#define ZUVARTA_STATUS_ATTRIBUTE_UNKNOWN 0x803fc26au       /* attribute code not known */
#define ZUVARTA_STATUS_ENGINE_INCONCLUSIVE 0x827fe801u     /* step-down inconclusive (warning) */
#define ZUVARTA_STATUS_ACCURACY_ADJUSTED 0x827fe802u       /* simulation accuracy replaced (warning) */
#define ZUVARTA_STATUS_VARIANCE_NOT_POSITIVE 0x827fe803u   /* a variance is not positive (simulation) */
#define ZUVARTA_STATUS_SAMPLE_SIZE_TOO_LARGE 0x827fe804u   /* simulation sample size too large */
#define ZUVARTA_STATUS_FACTOR_APPROX_FAILED 0x827fe805u    /* factor-analytic approximation failed,
                                                              comparisons with the control (warning) */
#define ZUVARTA_STATUS_BOUND_KNOWN_MEAN 0x827fe806u      /* a compared mean has variance 0: the
                                                              maximum-modulus bound is used (warning) */
#define ZUVARTA_STATUS_FACTOR_APPROX_FAILED_DEVIATION 0x827fe807u /* the same, comparisons with the
                                                              average (warning) */
#define ZUVARTA_STATUS_BOUND_STATISTIC_WEIGHTS 0x827fe808u /* mean weights not the inverse variances:
                                                              the maximum-modulus bound is used (warning) */
#define ZUVARTA_STATUS_SET_TIME_LIMIT 0x827fe809u          /* hypothesis-set time limit reached (warning) */
#define ZUVARTA_STATUS_OUT_OF_MEMORY 0x827fe80au           /* out of memory */
#define ZUVARTA_STATUS_NOT_COMPUTED 0x827fe80bu            /* Compute must run first */
#define ZUVARTA_STATUS_TYPE_OUT_OF_RANGE 0x827fe80cu       /* comparison type out of range */
#define ZUVARTA_STATUS_METHOD_OUT_OF_RANGE 0x827fe80du     /* adjustment method out of range */
#define ZUVARTA_STATUS_REQUEST_REJECTED 0x827fe80eu        /* the request was rejected */
#define ZUVARTA_STATUS_FAILED 0x827fe80fu                  /* the operation failed */
#define ZUVARTA_STATUS_ESTIMATES_MISSING 0x827fe810u       /* estimates absent or missing */
#define ZUVARTA_STATUS_ADJUSTED_P_MISSING 0x827fe811u      /* adjusted p-values absent or missing */
#define ZUVARTA_STATUS_SIMULATION_IMPOSSIBLE 0x827fe812u   /* level or accuracy impossible to simulate */
#define ZUVARTA_STATUS_NOT_ESTIMABLE 0x827fe813u           /* the comparisons are not estimable */
#define ZUVARTA_STATUS_ARRAYS_ABSENT 0x827fe814u           /* note: estimates or covariance absent */
#define ZUVARTA_STATUS_COUNT_TOO_SMALL 0x827fe815u         /* note: fewer than one mean */
#define ZUVARTA_STATUS_SIDEDNESS_INVALID 0x827fe816u       /* note: sidedness not B, L or U */
#define ZUVARTA_STATUS_SCALE_NEGATIVE 0x827fe817u          /* note: negative scale factor */
#define ZUVARTA_STATUS_VARIANCE_NOT_POSITIVE_MEANS 0x827fe818u /* a variance is not positive
                                                              (tests of each mean) */
#define ZUVARTA_STATUS_CREATE_FAILED 0x827fe819u           /* instance or sibling not created */
#define ZUVARTA_STATUS_BOUND_NO_COMMON_FACTOR 0x827fe81au  /* one-factor fit failed: the maximum-modulus
                                                              bound is used (warning) */
#define ZUVARTA_STATUS_LOADING_CAPPED 0x827fe81bu          /* a loading capped at sqrt(1 - 1e-6): the
                                                              results are conservative (warning) */

/* Platform exception codes the module raises (as SIGFPE; see the head of this file). */
#define ZUVARTA_EXCEPTION_OVERFLOW 0xC0000091u
#define ZUVARTA_EXCEPTION_DIVIDE_BY_ZERO 0xC000008Eu
#define ZUVARTA_EXCEPTION_INVALID 0xC0000090u
#define ZUVARTA_EXCEPTION_NEGATIVE_BASE 0xE0000001u /* negative base, non-integral exponent */

/* ---- host kernel interface: pools ----------------------------------------------------------- */
#define ZUVARTA_POOL_NAMED UINT64_C(0x80000000)   /* first option word of a named pool */
#define ZUVARTA_POOL_UNNAMED UINT64_C(1)          /* first option word of the unnamed pool */
#define ZUVARTA_ALLOC_ZERO_FILL 0x80000000u       /* every allocation passes this flag */

typedef struct zuvarta_pool_options {
  uint64_t kind; /* 0 (entry pool), ZUVARTA_POOL_NAMED or ZUVARTA_POOL_UNNAMED */
  uint64_t reserved[2];
} zuvarta_pool_options;

typedef struct zuvarta_pool zuvarta_pool;
struct zuvarta_pool {
  void (*PoolDestroy)(zuvarta_pool* pool);                          /* frees every block left */
  void* (*PoolAlloc)(zuvarta_pool* pool, uint64_t bytes, uint32_t flags); /* zero-filled, or NULL */
  void (*PoolFree)(zuvarta_pool* pool, void* block);
};

/* ---- journal -------------------------------------------------------------------------------- */
typedef struct zuvarta_journal zuvarta_journal;
struct zuvarta_journal {
  void (*JournalDestroy)(zuvarta_journal* journal);
  /* Prints one line at severity 0-4. length 0: text is a zero-terminated heading printed as it
   * stands; otherwise a format of that many characters filled from *args (%d a 64-bit integer,
   * %s a zero-terminated 16-bit text, %g/%f/%e a double, %.*g a 64-bit precision then a double). */
  int (*JournalPrint)(zuvarta_journal* journal, int severity, const zuvarta_char* text, int64_t length,
                      va_list* args);
  /* Renders the catalogue text of code; buffer NULL: only the length in *outLength. */
  int (*MessageText)(zuvarta_journal* journal, uint32_t code, zuvarta_char* buffer, int64_t capacity,
                     int64_t* outLength, va_list* args);
  /* Prints the catalogue text of code; a "%1z"/"%2z"/"%3z" prefix selects severity 4/3/2. */
  int (*ReportStatus)(zuvarta_journal* journal, int severity, uint32_t code, va_list* args);
};

typedef struct zuvarta_locale zuvarta_locale;
struct zuvarta_locale {
  void (*LocaleRelease)(zuvarta_locale* locale);
};

typedef struct zuvarta_journal_options {
  uint64_t sizeHint; /* 1024000 */
  int32_t zero;
  int32_t reserved;
  zuvarta_locale* locale;
} zuvarta_journal_options;

/* ---- lock ----------------------------------------------------------------------------------- */
typedef struct zuvarta_lock_options {
  uint8_t bytes[24]; /* byte 0 = 0; byte 1 = 1 unless the request's flags bit 1 is set */
} zuvarta_lock_options;

typedef struct zuvarta_lock zuvarta_lock;
struct zuvarta_lock {
  void (*LockDestroy)(zuvarta_lock* lock);
  int (*LockAcquire)(zuvarta_lock* lock, int mode, int wait);
  int (*LockRelease)(zuvarta_lock* lock);
};

/* ---- locale and encoding -------------------------------------------------------------------- */
typedef struct zuvarta_encoding_info {
  int32_t size;           /* 0 */
  int32_t method;         /* 4: encoding method */
  uint8_t reserved8[12];  /* 8 */
  int8_t maxCharWidth;    /* 20 */
  uint8_t reserved21;     /* 21 */
  zuvarta_char qax4[9];   /* 22 */
  zuvarta_char qax12[20]; /* 40 */
  zuvarta_char qax32[40]; /* 80 */
  zuvarta_char cei[24];   /* 160 */
  zuvarta_char description[64]; /* 208 */
} zuvarta_encoding_info;

typedef struct zuvarta_locale_service {
  zuvarta_locale* (*LocaleCreate)(const zuvarta_char* name, int64_t length);
  int (*EncodingInfo)(int32_t encodingId, zuvarta_encoding_info* out); /* 0 or a status code */
} zuvarta_locale_service;

/* ---- session -------------------------------------------------------------------------------- */
typedef struct zuvarta_session_info {
  int32_t messageMode; /* 1: the module renders message texts itself */
  int32_t reserved;
} zuvarta_session_info;

/* ---- loaded extensions ---------------------------------------------------------------------- */
/* A loaded extension handle starts with its release operation or, for the numeric-format
 * extension, with the 16-bit magic "ZUFM" followed by a pointer to its operation table. */
typedef struct zuvarta_extension zuvarta_extension;
struct zuvarta_extension {
  void (*ExtensionRelease)(zuvarta_extension* extension);
};

/* Wall clock ("zubelo"). */
typedef struct zuvarta_clock_time {
  uint64_t seconds;
  uint64_t microseconds;
} zuvarta_clock_time;

typedef struct zuvarta_clock_extension zuvarta_clock_extension;
struct zuvarta_clock_extension {
  void (*ExtensionRelease)(zuvarta_extension* extension);
  int (*ClockRead)(zuvarta_clock_extension* clock, zuvarta_clock_time* out);
};

/* Numeric formats ("zufarn"). The open format is the host's record; the module writes the
 * parameter block before each FormatValue call. */
typedef struct zuvarta_open_format zuvarta_open_format;
typedef struct zuvarta_open_format_ops {
  void* reserved[12];                              /* 0..95 */
  void (*FormatClose)(zuvarta_open_format* format); /* 96 */
} zuvarta_open_format_ops;

struct zuvarta_open_format {
  int32_t width;          /* 0 */
  int32_t zero4;          /* 4 */
  const double* value;    /* 8 */
  int32_t valueSize;      /* 16: 8 */
  int32_t pad20;          /* 20 */
  zuvarta_char* output;   /* 24 */
  int32_t capacity;       /* 32: 32 characters */
  int32_t renderedLength; /* 36: read back */
  uint8_t pad40[16];      /* 40 */
  int32_t zero56;         /* 56 */
  uint8_t pad60[92];      /* 60 */
  int (*FormatValue)(zuvarta_open_format* format, int flags); /* 152: 0 on success */
  uint8_t pad160[64];     /* 160 */
  const zuvarta_open_format_ops* ops; /* 224 */
};

typedef struct zuvarta_format_extension_ops {
  void (*ExtensionRelease)(zuvarta_extension* extension); /* called with the handle */
  zuvarta_open_format* (*FormatOpen)(const zuvarta_char* name, int64_t length, zuvarta_locale* locale, int mode,
                                     zuvarta_journal* environment);
} zuvarta_format_extension_ops;

typedef struct zuvarta_format_extension {
  zuvarta_char magic[4]; /* u"ZUFM" */
  const zuvarta_format_extension_ops* ops;
} zuvarta_format_extension;

/* ---- the host table ------------------------------------------------------------------------- */
/* ExtensionLoad(name, length, environment) loads a sibling extension by its 16-bit name, or
 * returns NULL. "zubelo" (wall clock) may be absent: the module then reads every time as 0.
 * "zufarn" (numeric formats) is needed when the request asks for debug output, diagnostics or a
 * simulation: without it create fails for such a request. "zuromil" (parallel executor) and
 * "zuvendi" (simulation worker) run simulations. */
typedef struct zuvarta_host_table {
  zuvarta_lock* (*LockCreate)(const zuvarta_lock_options* options, zuvarta_journal* journal,
                              const zuvarta_char* name);
  zuvarta_journal* (*JournalCreate)(const zuvarta_journal_options* options, void* parent,
                                    const zuvarta_char* name);
  zuvarta_pool* (*PoolCreate)(const zuvarta_pool_options* options, void* parent, const zuvarta_char* name);
  void* (*ExtensionLoad)(const zuvarta_char* name, int64_t length, zuvarta_journal* environment);
  const zuvarta_session_info* (*SessionInfo)(void);
  const zuvarta_locale_service* LocaleService;
  int (*FormatToBuffer)(void* context, const zuvarta_char* format, int64_t length, zuvarta_char* buffer,
                        int64_t capacity, int64_t* outLength, ...);
} zuvarta_host_table;

/* ---- records of the module ------------------------------------------------------------------ */
/* One result record per comparison, in enumeration order. */
typedef struct zuvarta_result {
  double t;         /* 0 */
  double lower;     /* 8: lower confidence limit */
  double estimate;  /* 16 */
  uint64_t user24;  /* 24: not touched by the module */
  double upper;     /* 32: upper confidence limit */
  double stderror;  /* 40: scaled standard error */
  double adjustedP; /* 48 */
  uint8_t selected; /* 56 */
  uint8_t pad57[7];
  uint64_t user64;  /* 64: not touched by the module */
} zuvarta_result;

/* Coefficient record: the means expressed in a linear model's parameters. */
typedef struct zuvarta_coefficients {
  int32_t n;          /* 0: parameters */
  int32_t kept;       /* 4: parameters kept by the mask */
  int32_t mode;       /* 8: storage mode of E and V (0, 1, other) */
  int32_t pad12;
  double tolerance;   /* 16: estimability tolerance; 0 becomes 1e-4 */
  double* rows;       /* 24: k rows of n doubles */
  double* covariance; /* 32: parameter covariance V, or NULL */
  double* estimates;  /* 40: parameter estimates, or NULL */
  double* averageRow; /* 48: managed by the type -5 statistic */
  int32_t* mask;      /* 56: n int32, nonzero = kept, or NULL */
  void* estimability; /* 64: E (mode 0: n x n row-major; mode 1: n row pointers), or NULL */
  double* work;       /* 72: work vector of n doubles, allocated by Compute */
} zuvarta_coefficients;

/* The request the caller fills (zero every field first) and hands to create, which copies it. */
typedef struct zuvarta_request {
  int32_t debug;              /* 0: nonzero prints diagnostics and notes */
  int32_t flags;              /* 4: bit 0 share the caller's arrays; bit 1 lock option */
  int32_t k;                  /* 8: number of means */
  int32_t rankReduction;      /* 12 */
  int32_t method;             /* 16: enum zuvarta_method */
  int32_t comparisonType;     /* 20: enum zuvarta_comparison_type */
  int32_t rowNorm;            /* 24 */
  uint8_t pad28[4];           /* 28 */
  double* hypothesisRows;     /* 32 */
  int32_t hypothesisColumns;  /* 40 */
  int32_t unitWeights;        /* 44 */
  char sidedness;             /* 48: ZUVARTA_SIDE_* */
  uint8_t pad49[3];           /* 49 */
  int32_t extraPointCount;    /* 52 */
  int32_t stepDown;           /* 56 */
  int32_t stepDownOption;     /* 60 */
  int32_t setLimit;           /* 64 */
  int32_t setOption;          /* 68 */
  int32_t engineOption;       /* 72 */
  int32_t timeLimit;          /* 76 */
  int32_t control;            /* 80: index of the control mean */
  int32_t singleBlock;        /* 84 */
  int32_t encodingId;         /* 88 */
  uint8_t pad92[4];           /* 92 */
  double df;                  /* 96: error degrees of freedom; missing = infinite */
  double* comparisonDf;       /* 104: one per comparison, or NULL */
  double* covariance;         /* 112: packed symmetric covariance of the estimates */
  double* meanWeights;        /* 120 */
  double* extraPoints;        /* 128 */
  double alpha;               /* 136: significance level */
  int32_t blockSize;          /* 144 */
  int32_t seed;               /* 148 */
  double accuracy;            /* 152 */
  double missProbability;     /* 160 */
  double sampleSize;          /* 168 */
  int32_t diagnostic;         /* 176 */
  int32_t controlVariate;     /* 180 */
  int32_t exactAccuracy;      /* 184 */
  int32_t progressInterval;   /* 188 */
  double* estimates;          /* 192: k estimates */
  int32_t* comparisonMask;    /* 200 */
  double scale;               /* 208: scale of the standard errors */
  zuvarta_coefficients* coefficients; /* 216: or NULL */
  zuvarta_result* results;    /* 224: one per comparison, or NULL */
  zuvarta_char* localeName;   /* 232 */
  uint8_t pad240[8];          /* 240 */
  uint64_t reserved248;       /* 248 */
  uint8_t work256[32];        /* 256: working values of the simulation */
} zuvarta_request;

/* The simulation-result record of an instance computed with ZUVARTA_METHOD_SIMULATION (attribute
 * ZUVARTA_ATTR_SIMULATION_RECORD), filled by Simulate. Its rows: first one per comparison (q is
 * the comparison's statistic), then, with `diagnostic`, the critical values of the exact,
 * unadjusted, Bonferroni, Sidak, maximum-modulus and Scheffe methods, then the request's extra
 * points. A row's simulatedP is the simulated P(max <= q) (missing when q is), variance its
 * variance, computedP the p-value the module computed at q for comparison. */
typedef struct zuvarta_simulation_row {
  double q;              /* 0 */
  double unused8[2];     /* 8 */
  double simulatedP;     /* 24 */
  double computedP;      /* 32 */
  double unused40;       /* 40 */
  double variance;       /* 48 */
  double rowNorm;        /* 56: length of the comparison's factor row (rowNorm option, single means) */
} zuvarta_simulation_row;

typedef struct zuvarta_simulation_record {
  uint32_t seed;                 /* 0: the seed the last run started from */
  uint8_t pad4[4];               /* 4 */
  double criticalValue;          /* 8: simulated critical value at alpha */
  uint8_t unused16[16];          /* 16 */
  double computedP;              /* 32: simulated probability at the critical value */
  uint8_t unused40[32];          /* 40 */
  int32_t rowCount;              /* 72 */
  uint8_t pad76[4];              /* 76 */
  zuvarta_simulation_row* rows;  /* 80 */
  int32_t blockCount;            /* 88: blocks of the last run */
  uint8_t pad92[4];              /* 92 */
} zuvarta_simulation_record;

/* The step-down record of an instance computed with stepDown != 0 (attribute
 * ZUVARTA_ATTR_STEP_DOWN_RECORD), written by Compute. Steps 0..m-1 order the comparisons from the
 * smallest raw p-value (m = the comparison count); a position is one hypothesis set serving one
 * step, and positions are grouped by step in increasing step order. Membership row l (m int32,
 * indexed by step) holds 1 for each step in set l. The step-down adjusted p-value of the
 * comparison of step s is the largest per-position p-value over the positions up to and including
 * those of step s. positionP is NULL when the type and method have no step-down values (the exact
 * method of mean deviations, simulation); groupLabels (positionCount rows of k) and setRanks are
 * filled only with stepDownOption (exact all pairs, Scheffe). status: ZUVARTA_STEP_DOWN_*. */
typedef struct zuvarta_step_down_record {
  double* positionStatistics;  /* 0: statistic of the comparison tested at each position */
  int32_t* comparisonOfStep;   /* 8: m, the comparison tested at each step */
  int32_t positionCount;       /* 16 */
  uint8_t pad20[4];            /* 20 */
  int32_t* membership;         /* 24: positionCount rows of m */
  int32_t* stepOfPosition;     /* 32 */
  double* bonferroniValues;    /* 40: set size x raw p-value, per position */
  double* positionP;           /* 48: per-position p-values, or NULL */
  double* simulationSums[3];   /* 56: written by Simulate */
  double* combinedEstimate;    /* 80: written by Simulate */
  double* combinedError;       /* 88: written by Simulate */
  double startTime;            /* 96: seconds of the host clock when the run began */
  int32_t status;              /* 104 */
  uint8_t pad108[4];           /* 108 */
  int32_t* groupLabels;        /* 112 */
  int32_t* setRanks;           /* 120 */
} zuvarta_step_down_record;

#define ZUVARTA_STEP_DOWN_OK 0                      /* every set found */
#define ZUVARTA_STEP_DOWN_TIME_LIMIT 2              /* the set search stopped at timeLimit: later
                                                       steps use the plain sets (conservative) */
#define ZUVARTA_STEP_DOWN_MISSING_STATISTIC 3       /* a statistic is missing: no positions */
#define ZUVARTA_STEP_DOWN_OUT_OF_MEMORY 0x7d8017f6  /* no positions */

/* The letter display BuildLetterDisplay leaves (after ComputeAtLevel): the means in descending
 * order of their estimates, with letters marking groups of means that are not significantly
 * different. Line 2i of the text is the letter line of position i, line 2i-1 the connecting line
 * before it; each line is ZUVARTA_LETTER_COLUMNS characters, without terminators. The letters of
 * a mean are its line's characters at the columns in use. columnCount is 0 while the display is
 * incomplete (too many groups open at once). Read it through zuvarta_state_letter_display. */
#define ZUVARTA_LETTER_COLUMNS 24
typedef struct zuvarta_letter_display {
  void* pool;             /* 0: the module's own */
  int32_t columnCount;    /* 8: letter columns in use, 0 until the display is complete */
  int32_t pad12;          /* 12 */
  int32_t* order;         /* 16: k means by descending estimate */
  int32_t* columnInUse;   /* 24: ZUVARTA_LETTER_COLUMNS flags */
  int32_t* groupEnd;      /* 32: k, for each position the last position of its group */
  char* text;             /* 40: 2k-1 lines */
} zuvarta_letter_display;

/* ---- reading the instance state (ZUVARTA_ATTR_STATE) ---------------------------------------- */
/* The state begins with the instance's copy of the request (zuvarta_request): its results field
 * points at the result records Compute filled (the caller's own records, or the instance's copy
 * of them when the request was copied deeply). Beyond the request a host reads two fields at the
 * offsets below; everything else in the state is the module's own. */
#define ZUVARTA_STATE_RANK_OFFSET 296            /* int32: rank of the comparisons' covariance,
                                                    -1 until Compute ran */
#define ZUVARTA_STATE_LETTER_DISPLAY_OFFSET 512  /* zuvarta_letter_display*, or NULL */

static inline const zuvarta_request* zuvarta_state_request(const void* state) {
  return (const zuvarta_request*)state;
}

static inline int32_t zuvarta_state_rank(const void* state) {
  int32_t rank;
  memcpy(&rank, (const unsigned char*)state + ZUVARTA_STATE_RANK_OFFSET, sizeof rank);
  return rank;
}

static inline const zuvarta_letter_display* zuvarta_state_letter_display(const void* state) {
  const zuvarta_letter_display* display;
  memcpy(&display, (const unsigned char*)state + ZUVARTA_STATE_LETTER_DISPLAY_OFFSET, sizeof display);
  return display;
}

typedef struct zuvarta_instance zuvarta_instance;

/* Progress block: word 0 an optional completion callback, word 1 the caller's progress callback
 * (elapsed seconds, count). The module writes neither. */
typedef void (*zuvarta_completion_callback)(zuvarta_instance* handle);
typedef void (*zuvarta_progress_callback)(zuvarta_instance* handle, double elapsedSeconds, double count);
typedef struct zuvarta_progress_block {
  zuvarta_completion_callback completion;
  zuvarta_progress_callback progress;
} zuvarta_progress_block;

/* The instance's operations, in slot order. */
typedef struct zuvarta_method_table {
  uint32_t (*QueryAttribute)(zuvarta_instance* handle, uint32_t code, void* destination, uint64_t* size);
  uint32_t (*DestroyInstance)(zuvarta_instance** handle); /* sets *handle to NULL */
  uint32_t (*ComputeAtLevel)(zuvarta_instance* handle);
  uint32_t (*Simulate)(zuvarta_instance* handle);
  uint32_t (*Compute)(zuvarta_instance* handle);
  uint32_t (*BuildLetterDisplay)(zuvarta_instance* handle);
} zuvarta_method_table;

struct zuvarta_instance {
  zuvarta_journal* journal; /* the instance journal (created through the host table) */
  void* state;              /* the instance state */
  zuvarta_progress_block* progress;
  zuvarta_method_table* methods;
};

typedef struct zuvarta_extension_entry zuvarta_extension_entry;
typedef uint32_t (*zuvarta_query_entry)(zuvarta_extension_entry* entry, uint64_t* out1, uint64_t* out2,
                                         uint64_t* out3);
typedef uint32_t (*zuvarta_unload_entry)(zuvarta_extension_entry* entry);
typedef zuvarta_instance* (*zuvarta_create_entry)(zuvarta_extension_entry* entry, const zuvarta_request* request,
                                                   zuvarta_journal* environment);

struct zuvarta_extension_entry {
  uint8_t zero0[24];           /* 0 */
  zuvarta_query_entry query1;  /* 24: stores 7, 1, 1 */
  zuvarta_query_entry query2;  /* 32: stores 1, 0, 0 */
  uint8_t zero40[8];           /* 40 */
  zuvarta_unload_entry unload; /* 48: ends the module's life */
  uint8_t zero56[16];          /* 56 */
  zuvarta_pool* pool;          /* 72 */
  zuvarta_extension* clock;    /* 80: the "zubelo" handle, or NULL */
  zuvarta_create_entry create; /* 88 */
};

/* zuvercn1 writes a version record of this many bytes: four pointers to zero-terminated texts
 * (product, version, source stamp, build stamp), one 32-bit value, zero fill. */
#define ZUVARTA_VERSION_RECORD_SIZE 208

/* ---- the exports of libzuvarta.so ----------------------------------------------------------- */
/* Link against the library (zuvarta::zuvarta, pkg-config zuvarta) or resolve these by name with
 * dlsym; the pointer types below are for the latter. */
zuvarta_extension_entry* zuvarta(void* ignored, zuvarta_journal* environment);
uint32_t zuextent(const zuvarta_host_table* table);
uint32_t zuextver(const zuvarta_host_table* table, uint64_t* major, uint64_t* minor);
uint32_t zuvercn1(void* destination);

typedef zuvarta_extension_entry* (*zuvarta_entry_export)(void* ignored, zuvarta_journal* environment);
typedef uint32_t (*zuvarta_extent_export)(const zuvarta_host_table* table);
typedef uint32_t (*zuvarta_extver_export)(const zuvarta_host_table* table, uint64_t* major, uint64_t* minor);
typedef uint32_t (*zuvarta_vercn1_export)(void* destination);

/* ---- layout checks (the same numbers as the C++ records) ------------------------------------ */
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_result) == 72, "result record is 72 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_result, adjustedP) == 48, "result record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_result, selected) == 56, "result record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_result, user64) == 64, "result record layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_coefficients) == 80, "coefficient record is 80 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_coefficients, work) == 72, "coefficient record layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_request) == 288, "request is 288 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, sidedness) == 48, "request layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, df) == 96, "request layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, alpha) == 136, "request layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, estimates) == 192, "request layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, results) == 224, "request layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_request, work256) == 256, "request layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_simulation_row) == 64, "simulation row is 64 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_simulation_row, simulatedP) == 24, "simulation row layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_simulation_row, variance) == 48, "simulation row layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_simulation_record) == 96, "simulation-result record is 96 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_simulation_record, criticalValue) == 8, "simulation-result record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_simulation_record, rows) == 80, "simulation-result record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_simulation_record, blockCount) == 88, "simulation-result record layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_step_down_record) == 128, "step-down record is 128 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, positionCount) == 16, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, membership) == 24, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, positionP) == 48, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, simulationSums) == 56, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, status) == 104, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, groupLabels) == 112, "step-down record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_step_down_record, setRanks) == 120, "step-down record layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_letter_display) == 48, "letter display record is 48 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_letter_display, order) == 16, "letter display record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_letter_display, columnInUse) == 24, "letter display record layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_letter_display, text) == 40, "letter display record layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_progress_block) == 16, "progress block is 16 bytes");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_method_table) == 48, "method table has six slots");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_instance) == 32, "instance handle is 32 bytes");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_extension_entry) == 96, "extension entry is 96 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_extension_entry, create) == 88, "extension entry layout");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_pool_options) == 24, "pool options are 24 bytes");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_journal_options) == 24, "journal options are 24 bytes");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_lock_options) == 24, "lock options are 24 bytes");
ZUVARTA_STATIC_ASSERT(sizeof(zuvarta_encoding_info) == 336, "encoding record is 336 bytes");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_open_format, FormatValue) == 152, "open format layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_open_format, ops) == 224, "open format layout");
ZUVARTA_STATIC_ASSERT(offsetof(zuvarta_format_extension, ops) == 8, "format extension layout");

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZUVARTA_ZUVARTA_H */
