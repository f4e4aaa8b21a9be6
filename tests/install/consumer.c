/* A C program built against the installed zuvarta, through <zuvarta/zuvarta.h> only. It is its
 * own minimal host: it hands the module a host table (pools on calloc, journals that print to
 * stderr, no-op locks, no sibling extensions), takes the extension entry, creates an instance for
 * three independent means with equal variances (all pairs, exact method, 20 degrees of
 * freedom, alpha 0.05), runs Compute and ComputeAtLevel and prints the critical value of the
 * family. Exit 0 only when every step succeeded, the critical value agrees with the published
 * studentized range point, every attribute has the width the header documents, and every pool,
 * journal, lock and locale the module created was given back. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zuvarta/zuvarta.h>

static int live_pools, live_journals, live_locks, live_locales;

/* ---- pools: blocks on a list behind a sentinel, freed one by one or all at destroy ------------ */
typedef struct block {
  struct block* prev;
  struct block* next;
} block; /* 16 bytes: the caller's bytes that follow stay 16-byte aligned */

typedef struct host_pool {
  zuvarta_pool ops; /* first: the module sees a zuvarta_pool* */
  block head;
} host_pool;

static void* pool_alloc(zuvarta_pool* pool, uint64_t bytes, uint32_t flags) {
  host_pool* p = (host_pool*)pool;
  (void)flags; /* every block is zero-filled */
  if (bytes > (uint64_t)SIZE_MAX - sizeof(block)) return NULL;
  block* b = calloc(1, sizeof(block) + (size_t)bytes);
  if (b == NULL) return NULL;
  b->prev = &p->head;
  b->next = p->head.next;
  p->head.next->prev = b;
  p->head.next = b;
  return b + 1;
}

static void pool_free(zuvarta_pool* pool, void* memory) {
  (void)pool;
  if (memory == NULL) return;
  block* b = (block*)memory - 1;
  b->prev->next = b->next;
  b->next->prev = b->prev;
  free(b);
}

static void pool_destroy(zuvarta_pool* pool) {
  host_pool* p = (host_pool*)pool;
  while (p->head.next != &p->head) pool_free(pool, p->head.next + 1);
  free(p);
  --live_pools;
}

static zuvarta_pool* pool_create(const zuvarta_pool_options* options, void* parent, const zuvarta_char* name) {
  (void)options, (void)parent, (void)name;
  host_pool* p = calloc(1, sizeof *p);
  if (p == NULL) return NULL;
  p->ops.PoolDestroy = pool_destroy;
  p->ops.PoolAlloc = pool_alloc;
  p->ops.PoolFree = pool_free;
  p->head.prev = p->head.next = &p->head;
  ++live_pools;
  return &p->ops;
}

/* ---- text ---------------------------------------------------------------------------------- */
/* 16-bit text to ASCII ('?' for anything else); length < 0: zero-terminated. */
static void narrow(const zuvarta_char* text, int64_t length, char* out, size_t capacity) {
  size_t n = 0;
  for (int64_t i = 0; text != NULL && (length < 0 ? text[i] != 0 : i < length) && n + 1 < capacity; ++i)
    out[n++] = text[i] < 128 ? (char)text[i] : '?';
  out[n] = 0;
}

static int64_t widen(const char* text, zuvarta_char* out, int64_t capacity) {
  int64_t n = (int64_t)strlen(text);
  if (out != NULL && capacity > 0) {
    int64_t i = 0;
    for (; i < n && i + 1 < capacity; ++i) out[i] = (zuvarta_char)(unsigned char)text[i];
    out[i] = 0;
  }
  return n;
}

/* printf-style formatting of the host's kind: %d takes a 64-bit integer, %s a 16-bit text,
 * %g/%f/%e a double, %.*g a 64-bit precision and a double. Returns 0, or 1 for a directive this
 * small host does not know. */
static int format_text(char* out, size_t capacity, const zuvarta_char* format, int64_t length, va_list* args) {
  char f[256];
  size_t n = 0;
  narrow(format, length == 0 ? -1 : length, f, sizeof f);
  out[0] = 0;
  for (const char* c = f; *c != 0 && n + 1 < capacity; ++c) {
    if (*c != '%') {
      out[n++] = *c;
      out[n] = 0;
      continue;
    }
    char conversion[32] = "%";
    size_t s = 1;
    ++c;
    while (*c != 0 && strchr("-+ #0123456789.*", *c) != NULL && s + 2 < sizeof conversion) conversion[s++] = *c++;
    if (*c == 0) return 1;
    conversion[s++] = *c;
    conversion[s] = 0;
    int written = 0;
    if (*c == '%') {
      written = snprintf(out + n, capacity - n, "%%");
    } else if (*c == 'd') {
      conversion[s - 1] = 0;
      char wide[40];
      snprintf(wide, sizeof wide, "%slld", conversion);
      written = snprintf(out + n, capacity - n, wide, (long long)va_arg(*args, int64_t));
    } else if (strchr("gfe", *c) != NULL && strchr(conversion, '*') != NULL) {
      const int precision = (int)va_arg(*args, int64_t);
      written = snprintf(out + n, capacity - n, conversion, precision, va_arg(*args, double));
    } else if (strchr("gfe", *c) != NULL) {
      written = snprintf(out + n, capacity - n, conversion, va_arg(*args, double));
    } else if (*c == 's') {
      char text[256];
      narrow(va_arg(*args, const zuvarta_char*), -1, text, sizeof text);
      written = snprintf(out + n, capacity - n, "%s", text);
    } else {
      return 1;
    }
    if (written < 0) return 1;
    n += (size_t)written < capacity - n ? (size_t)written : capacity - n - 1;
  }
  return 0;
}

static int format_to_buffer(void* context, const zuvarta_char* format, int64_t length, zuvarta_char* buffer,
                            int64_t capacity, int64_t* outLength, ...) {
  char text[512];
  va_list args;
  (void)context;
  va_start(args, outLength);
  const int status = format_text(text, sizeof text, format, length, &args);
  va_end(args);
  if (status != 0) return (int)ZUVARTA_STATUS_FAILED;
  const int64_t n = widen(text, buffer, capacity);
  if (outLength != NULL) *outLength = n;
  return 0;
}

/* ---- journal: each line to stderr ---------------------------------------------------------- */
typedef struct host_journal {
  zuvarta_journal ops;
  int worst; /* highest severity printed */
} host_journal;

static void journal_destroy(zuvarta_journal* journal) {
  free(journal);
  --live_journals;
}

static int journal_print(zuvarta_journal* journal, int severity, const zuvarta_char* text, int64_t length,
                         va_list* args) {
  char line[512];
  if (length == 0) {
    narrow(text, -1, line, sizeof line);
  } else if (format_text(line, sizeof line, text, length, args) != 0) {
    narrow(text, length, line, sizeof line);
  }
  host_journal* j = (host_journal*)journal;
  if (severity > j->worst) j->worst = severity;
  fprintf(stderr, "journal (severity %d): %s\n", severity, line);
  return 0;
}

static int message_text(zuvarta_journal* journal, uint32_t code, zuvarta_char* buffer, int64_t capacity,
                        int64_t* outLength, va_list* args) {
  char text[64];
  (void)journal, (void)args;
  snprintf(text, sizeof text, "%%1zmessage 0x%08x", (unsigned)code);
  const int64_t n = widen(text, buffer, capacity);
  if (outLength != NULL) *outLength = n;
  return 0;
}

static int report_status(zuvarta_journal* journal, int severity, uint32_t code, va_list* args) {
  (void)args;
  host_journal* j = (host_journal*)journal;
  if (severity > j->worst) j->worst = severity;
  fprintf(stderr, "journal (severity %d): status 0x%08x\n", severity, (unsigned)code);
  return 0;
}

static zuvarta_journal* journal_create(const zuvarta_journal_options* options, void* parent,
                                       const zuvarta_char* name) {
  (void)options, (void)parent, (void)name;
  host_journal* j = calloc(1, sizeof *j);
  if (j == NULL) return NULL;
  j->ops.JournalDestroy = journal_destroy;
  j->ops.JournalPrint = journal_print;
  j->ops.MessageText = message_text;
  j->ops.ReportStatus = report_status;
  ++live_journals;
  return &j->ops;
}

/* ---- lock, locale, session, siblings ------------------------------------------------------- */
static void lock_destroy(zuvarta_lock* lock) {
  free(lock);
  --live_locks;
}
static int lock_acquire(zuvarta_lock* lock, int mode, int wait) { return (void)lock, (void)mode, (void)wait, 0; }
static int lock_release(zuvarta_lock* lock) { return (void)lock, 0; }

static zuvarta_lock* lock_create(const zuvarta_lock_options* options, zuvarta_journal* journal,
                                 const zuvarta_char* name) {
  (void)options, (void)journal, (void)name;
  zuvarta_lock* lock = calloc(1, sizeof *lock);
  if (lock == NULL) return NULL;
  lock->LockDestroy = lock_destroy;
  lock->LockAcquire = lock_acquire;
  lock->LockRelease = lock_release;
  ++live_locks;
  return lock;
}

static void locale_release(zuvarta_locale* locale) {
  free(locale);
  --live_locales;
}

static zuvarta_locale* locale_create(const zuvarta_char* name, int64_t length) {
  (void)name, (void)length;
  zuvarta_locale* locale = calloc(1, sizeof *locale);
  if (locale == NULL) return NULL;
  locale->LocaleRelease = locale_release;
  ++live_locales;
  return locale;
}

static int encoding_info(int32_t encodingId, zuvarta_encoding_info* out) {
  (void)encodingId, (void)out;
  return (int)ZUVARTA_STATUS_FAILED; /* no encodings known to this host */
}

static const zuvarta_locale_service kLocales = {locale_create, encoding_info};
static const zuvarta_session_info kSession = {1, 0};
static const zuvarta_session_info* session_info(void) { return &kSession; }

/* No sibling extensions: the module then reads no clock; this request asks for no debug output,
 * diagnostics or simulation, which would need the numeric formats. */
static void* extension_load(const zuvarta_char* name, int64_t length, zuvarta_journal* environment) {
  (void)name, (void)length, (void)environment;
  return NULL;
}

static const zuvarta_host_table kHost = {lock_create, journal_create, pool_create, extension_load,
                                         session_info, &kLocales, format_to_buffer};

/* ---- the computation ----------------------------------------------------------------------- */
#define CHECK(condition, what)                                \
  do {                                                        \
    if (!(condition)) {                                       \
      fprintf(stderr, "consumer.c: %s failed\n", what);       \
      return 1;                                               \
    }                                                         \
  } while (0)

int main(void) {
  uint64_t major = 0, minor = 0;
  CHECK(zuextver(&kHost, &major, &minor) == ZUVARTA_STATUS_OK, "zuextver");
  CHECK(major == ZUVARTA_INTERFACE_MAJOR && minor == ZUVARTA_INTERFACE_MINOR, "interface level");

  zuvarta_journal* environment = journal_create(NULL, NULL, NULL);
  CHECK(environment != NULL, "environment journal");
  zuvarta_extension_entry* entry = zuvarta(NULL, environment);
  CHECK(entry != NULL && entry->create != NULL && entry->unload != NULL, "zuvarta (extension entry)");

  double estimates[3] = {1.0, 2.0, 3.0};
  double covariance[6] = {0};
  for (size_t i = 0; i < 3; ++i) covariance[zuvarta_packed_index(i, i)] = 0.5;
  zuvarta_result results[3];
  memset(results, 0, sizeof results);
  zuvarta_request request;
  memset(&request, 0, sizeof request);
  request.k = 3;
  request.comparisonType = ZUVARTA_TYPE_ALL_PAIRS;
  request.method = ZUVARTA_METHOD_EXACT;
  request.sidedness = ZUVARTA_SIDE_BOTH;
  request.df = 20.0;
  request.alpha = 0.05;
  request.scale = 1.0;
  request.estimates = estimates;
  request.covariance = covariance;
  request.results = results;

  zuvarta_instance* instance = entry->create(entry, &request, environment);
  CHECK(instance != NULL && instance->methods != NULL, "create");
  CHECK(instance->methods->Compute(instance) == ZUVARTA_STATUS_OK, "Compute");
  CHECK(instance->methods->ComputeAtLevel(instance) == ZUVARTA_STATUS_OK, "ComputeAtLevel");

  /* Every attribute has the width its type in the header says. */
  static const uint64_t kWidths[ZUVARTA_ATTR_LAST + 1] = {4, 4, 4, 4, 4, 1, 4, 8, 8, 8, 8,
                                                          4, 4, 8, 8, 8, 8, 8, 8, 4, 4};
  for (uint32_t code = 0; code <= ZUVARTA_ATTR_LAST; ++code) {
    uint64_t size = 0;
    CHECK(instance->methods->QueryAttribute(instance, code, NULL, &size) == ZUVARTA_STATUS_OK, "attribute width");
    if (size != kWidths[code]) {
      fprintf(stderr, "consumer.c: attribute %u is %llu bytes wide, the header says %llu\n", (unsigned)code,
              (unsigned long long)size, (unsigned long long)kWidths[code]);
      return 1;
    }
  }
  uint64_t size = 0;
  CHECK(instance->methods->QueryAttribute(instance, ZUVARTA_ATTR_LAST + 1, NULL, &size) ==
            ZUVARTA_STATUS_ATTRIBUTE_UNKNOWN,
        "unknown attribute code refused");

  int32_t count = 0;
  size = sizeof count;
  CHECK(instance->methods->QueryAttribute(instance, ZUVARTA_ATTR_COMPARISON_COUNT, &count, &size) == 0 && count == 3,
        "comparison count");
  double critical = 0.0;
  size = sizeof critical;
  CHECK(instance->methods->QueryAttribute(instance, ZUVARTA_ATTR_CRITICAL_VALUE, &critical, &size) == 0,
        "critical value");
  CHECK(!isnan(critical), "critical value present");
  for (int i = 0; i < 3; ++i) CHECK(!isnan(results[i].adjustedP), "adjusted p-value present");

  printf("critical value %.12f\n", critical);
  /* Published 5% point of the studentized range, 3 means, 20 degrees of freedom: 3.578 (three
   * decimals); the critical value of all pairs is that point over sqrt(2). */
  const double q = critical * sqrt(2.0);
  if (!(fabs(q - 3.578) <= 0.0005)) {
    fprintf(stderr, "consumer.c: critical value %.12f gives a range point %.6f, published 3.578\n", critical, q);
    return 1;
  }
  const int worst = ((host_journal*)instance->journal)->worst;
  CHECK(worst < 3, "no failure in the instance journal");

  CHECK(instance->methods->DestroyInstance(&instance) == ZUVARTA_STATUS_OK && instance == NULL, "DestroyInstance");
  CHECK(entry->unload(entry) == ZUVARTA_STATUS_OK, "unload");
  journal_destroy(environment);
  if (live_pools != 0 || live_journals != 0 || live_locks != 0 || live_locales != 0) {
    fprintf(stderr, "consumer.c: left behind %d pools, %d journals, %d locks, %d locales\n", live_pools,
            live_journals, live_locks, live_locales);
    return 1;
  }
  return 0;
}
