// Comparison factor matrix and the journal line builder of the diagnostic prints.
#include "methods/comparison_factors.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/state.h"
#include "linalg/cholesky_row.h"
#include "linalg/vector_kernels.h"
#include "zuvarta/common.h"

namespace zu {

namespace detail {

JournalLineBuilder::JournalLineBuilder() noexcept { line_[0] = 0; }

bool JournalLineBuilder::appendPiece(const ZuChar* piece, int n) noexcept {
  if (closed_) return false;
  if (n < 0 || length_ + n > kMaxLength) {
    closed_ = true;
    return false;
  }
  std::memcpy(line_ + length_, piece, static_cast<std::size_t>(n) * sizeof(ZuChar));
  length_ += n;
  line_[length_] = 0;
  return true;
}

void JournalLineBuilder::append(const ZuChar* text) noexcept {
  appendPiece(text, static_cast<int>(wideLength(text)));
}

void JournalLineBuilder::appendNumber(const ZuChar* format, double value, int scratchSize) noexcept {
  if (closed_) return;
  const ZuHostTable* host = hostTable();
  if (host == nullptr || host->FormatToBuffer == nullptr) return;
  ZuChar scratch[kCapacity];
  if (scratchSize > kCapacity) scratchSize = kCapacity;
  std::int64_t n = 0;
  if (host->FormatToBuffer(nullptr, format, static_cast<std::int64_t>(wideLength(format)), scratch,
                           scratchSize, &n, value) != 0) {
    return;
  }
  if (n > scratchSize) n = scratchSize;
  appendPiece(scratch, static_cast<int>(n));
}

void JournalLineBuilder::appendInteger(const ZuChar* format, std::int64_t value, int scratchSize) noexcept {
  if (closed_) return;
  const ZuHostTable* host = hostTable();
  if (host == nullptr || host->FormatToBuffer == nullptr) return;
  ZuChar scratch[kCapacity];
  if (scratchSize > kCapacity) scratchSize = kCapacity;
  std::int64_t n = 0;
  if (host->FormatToBuffer(nullptr, format, static_cast<std::int64_t>(wideLength(format)), scratch,
                           scratchSize, &n, value) != 0) {
    return;
  }
  if (n > scratchSize) n = scratchSize;
  appendPiece(scratch, static_cast<int>(n));
}

void JournalLineBuilder::appendClosing(const ZuChar* text) noexcept {
  const int n = static_cast<int>(wideLength(text));
  if (length_ + n > kMaxLength) return;
  std::memcpy(line_ + length_, text, static_cast<std::size_t>(n) * sizeof(ZuChar));
  length_ += n;
  line_[length_] = 0;
}

void JournalLineBuilder::print(ZuJournal* journal) const noexcept {
  // Printed as a fixed text (length 0): the line is never read as a format.
  if (journal != nullptr) JournalLine(journal, 0, line_, 0);
}

}  // namespace detail

namespace {

using detail::JournalLineBuilder;

// Pivot tolerance of the covariance factor, relative to the largest variance.
constexpr double kCholeskyTolerance = 1e-12;
constexpr const ZuChar* kEntryFormat = u" %16g";
constexpr const ZuChar* kUpperZero = u"     0.";
constexpr const ZuChar* kWideIndent = u"        ";
constexpr const ZuChar* kNarrowIndent = u"     ";

// One journal line per row; entry(i, j, line) appends element (i, j).
template <class Entry>
void printMatrix(ZuJournal* journal, const ZuChar* label, const ZuChar* indent, int rows, int cols, Entry entry) {
  for (int i = 0; i < rows; ++i) {
    JournalLineBuilder line;
    line.append(i == 0 ? label : indent);
    for (int j = 0; j < cols; ++j) entry(i, j, line);
    line.append(i + 1 < rows ? u"," : u"}");
    line.print(journal);
  }
}

void printRowsAndProducts(ZuJournal* journal, const double* rows, int m, int k) {
  printMatrix(journal, u"U    = {", kWideIndent, m, k, [&](int i, int j, JournalLineBuilder& line) {
    line.appendNumber(kEntryFormat, rows[static_cast<std::size_t>(i) * k + j], 32);
  });
  printMatrix(journal, u"UU`  = {", kWideIndent, m, m, [&](int i, int j, JournalLineBuilder& line) {
    line.appendNumber(kEntryFormat,
                      DotContiguous(rows + static_cast<std::size_t>(i) * k, rows + static_cast<std::size_t>(j) * k, k),
                      32);
  });
}

void printHeading(ZuJournal* journal, const ZuChar* text) {
  JournalLineBuilder line;
  line.append(text);
  line.print(journal);
}

}  // namespace

double* BuildComparisonFactors(ZuInstanceHandle* handle, std::int32_t type, std::int32_t* count,
                               const double* covariance, ZuPool* pool) {
  if (count != nullptr) *count = 0;
  ComparisonState* state = stateOf(handle);
  if (state == nullptr) return nullptr;
  if (covariance == nullptr) covariance = state->request.covariance;
  const int k = state->request.k;
  const int control = state->request.control;
  if (covariance == nullptr || k < 1) return nullptr;
  if (type == kTypeControlUpper || type == kTypeControlLower) type = kTypeControl;

  std::int64_t m64 = 0;
  switch (type) {
    case kTypeAllPairs:
      m64 = static_cast<std::int64_t>(k) * (k - 1) / 2;
      break;
    case kTypeControl:
      if (control < 0 || control >= k) return nullptr;
      m64 = k - 1;
      break;
    case kTypeMeanDeviation:
      m64 = k;
      break;
    default:
      return nullptr;
  }
  const int m = static_cast<int>(m64);
  const std::size_t kk = static_cast<std::size_t>(k);

  // 1. The lower Cholesky factor G of the covariance, row by row.
  double* G = poolAllocArray<double>(pool, packedSize(kk));
  if (G == nullptr) return nullptr;
  std::memcpy(G, covariance, packedSize(kk) * sizeof(double));
  // The pivot tolerance is relative to the largest variance, so that the factor of the same
  // covariance in other units has the same rank.
  double largest = 0.0;
  for (int i = 0; i < k; ++i) {
    const double v = G[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
    if (greaterQuiet(v, largest)) largest = v;
  }
  const double pivotTolerance = kCholeskyTolerance * (largest > 0.0 ? largest : 1.0);
  for (int i = 0; i < k; ++i) CholeskyRow(i, G, pivotTolerance);
  auto g = [&](int i, int l) { return l <= i ? G[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(l))] : 0.0; };

  double* rows = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
  double* weights = type == kTypeMeanDeviation ? poolAllocArray<double>(pool, kk) : nullptr;
  double* average = type == kTypeMeanDeviation ? poolAllocArray<double>(pool, kk) : nullptr;
  if (rows == nullptr || (type == kTypeMeanDeviation && (weights == nullptr || average == nullptr))) {
    poolFree(pool, average);
    poolFree(pool, weights);
    poolFree(pool, rows);
    poolFree(pool, G);
    return nullptr;
  }

  // 2. Weights of the mean-deviation type, normalised to sum 1 (equal weights when one is missing).
  if (type == kTypeMeanDeviation) {
    double W = 0.0;
    bool missingWeight = false;
    for (int i = 0; i < k; ++i) {
      const double v = covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(i))];
      double w;
      if (state->request.unitWeights != 0) {
        w = 1.0;
      } else if (v == 0.0 || std::isnan(v)) {
        w = missingValue();
      } else {
        w = 1.0 / v;
      }
      if (std::isnan(w)) {
        missingWeight = true;
      } else {
        W += w;
      }
      weights[i] = w;
    }
    // A zero or non-finite total (only possible with negative variances) is treated like a
    // missing weight: dividing by it would trap.
    if (missingWeight || !std::isfinite(W) || W == 0.0) {
      for (int i = 0; i < k; ++i) weights[i] = 1.0 / k;
    } else {
      for (int i = 0; i < k; ++i) weights[i] /= W;
    }
    for (int l = 0; l < k; ++l) {
      double s = 0.0;
      for (int i = l; i < k; ++i) s += weights[i] * g(i, l);
      average[l] = s;
    }
  }

  // 3. The rows, in enumeration order.
  const bool negate = type == kTypeControl && state->sidednessInUse == kSideUpper;
  int r = 0;
  if (type == kTypeAllPairs) {
    for (int i = 0; i + 1 < k; ++i) {
      for (int j = i + 1; j < k; ++j, ++r) {
        double* row = rows + static_cast<std::size_t>(r) * kk;
        for (int l = 0; l < k; ++l) row[l] = g(i, l) - g(j, l);
      }
    }
  } else if (type == kTypeControl) {
    for (int j = 0; j < k; ++j) {
      if (j == control) continue;
      double* row = rows + static_cast<std::size_t>(r) * kk;
      for (int l = 0; l < k; ++l) {
        const double d = g(j, l) - g(control, l);
        row[l] = negate ? -d : d;
      }
      ++r;
    }
  } else {
    for (int i = 0; i < k; ++i) {
      double* row = rows + static_cast<std::size_t>(i) * kk;
      for (int l = 0; l < k; ++l) row[l] = g(i, l) - average[l];
    }
  }

  const bool debug = state->request.debug != 0 && handle->journal != nullptr;
  ZuJournal* journal = handle->journal;

  // 4. The matrices before the scaling.
  if (debug) {
    printMatrix(journal, u"V    = {", kWideIndent, k, k, [&](int i, int j, JournalLineBuilder& line) {
      line.appendNumber(kEntryFormat, covariance[packedIndex(static_cast<std::size_t>(i), static_cast<std::size_t>(j))], 32);
    });
    printMatrix(journal, u"G    = {", kWideIndent, k, k, [&](int i, int j, JournalLineBuilder& line) {
      if (j > i) {
        line.append(kUpperZero);
      } else {
        line.appendNumber(kEntryFormat, g(i, j), 32);
      }
    });
    printHeading(journal, u"Before normalization:");
    printRowsAndProducts(journal, rows, m, k);
  }

  // 5. Unit length; a zero (or NaN) row stays as it is.
  for (int i = 0; i < m; ++i) {
    double* row = rows + static_cast<std::size_t>(i) * kk;
    const double norm = std::sqrt(DotContiguous(row, row, k));
    if (greaterQuiet(norm, 0.0)) {
      for (int l = 0; l < k; ++l) row[l] /= norm;
    }
  }

  // 6. The scaled rows, the contrast matrix and its covariance L V L`.
  if (debug) {
    printHeading(journal, u"After normalization:");
    printRowsAndProducts(journal, rows, m, k);
    double* L = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
    double* VL = poolAllocArray<double>(pool, static_cast<std::size_t>(m) * kk);
    if (L != nullptr && VL != nullptr) {
      r = 0;
      if (type == kTypeAllPairs) {
        for (int i = 0; i + 1 < k; ++i) {
          for (int j = i + 1; j < k; ++j, ++r) {
            L[static_cast<std::size_t>(r) * kk + i] = 1.0;
            L[static_cast<std::size_t>(r) * kk + j] = -1.0;
          }
        }
      } else if (type == kTypeControl) {
        for (int j = 0; j < k; ++j) {
          if (j == control) continue;
          L[static_cast<std::size_t>(r) * kk + control] = 1.0;
          L[static_cast<std::size_t>(r) * kk + j] = -1.0;
          ++r;
        }
      } else {
        // Mean i against the weighted average: e_i - w/W.
        for (int i = 0; i < k; ++i) {
          for (int l = 0; l < k; ++l) L[static_cast<std::size_t>(i) * kk + l] = (i == l ? 1.0 : 0.0) - weights[l];
        }
      }
      // VL row i = V L_i (V symmetric, read from packed storage).
      for (int i = 0; i < m; ++i) {
        for (int a = 0; a < k; ++a) {
          double s = 0.0;
          for (int b = 0; b < k; ++b) {
            s += covariance[packedIndex(static_cast<std::size_t>(a), static_cast<std::size_t>(b))] *
                 L[static_cast<std::size_t>(i) * kk + b];
          }
          VL[static_cast<std::size_t>(i) * kk + a] = s;
        }
      }
      printMatrix(journal, u"L = {", kNarrowIndent, m, k, [&](int i, int j, JournalLineBuilder& line) {
        line.appendNumber(kEntryFormat, L[static_cast<std::size_t>(i) * kk + j], 32);
      });
      printMatrix(journal, u"LVL` = {", kWideIndent, m, m, [&](int i, int j, JournalLineBuilder& line) {
        line.appendNumber(kEntryFormat,
                          DotContiguous(L + static_cast<std::size_t>(i) * kk, VL + static_cast<std::size_t>(j) * kk, k), 32);
      });
    }
    poolFree(pool, VL);
    poolFree(pool, L);
  }

  poolFree(pool, average);
  poolFree(pool, weights);
  poolFree(pool, G);
  if (count != nullptr) *count = m;
  return rows;
}

}  // namespace zu
