// The simulation worker "zuvendi". See simulation_worker.h.
//
// Code run under the executor's guard (the chunk work and RunTask) owns nothing with a destructor
// that matters: its memory comes from the pool the executor hands in, so a platform exception
// that jumps out of it leaks nothing.
#include "host/simulation_worker.h"

#include <algorithm>
#include <atomic>
#include <boost/math/special_functions/gamma.hpp>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "host/chi_square_variates.h"
#include "host/counter_stream.h"
#include "host/normal_variates.h"
#include "host/status.h"
#include "zuvarta/common.h"

namespace zuhost {
namespace {

std::atomic<std::int64_t> gLiveWorkers{0};
std::atomic<std::int64_t> gFaultNth{0};
std::atomic<std::int64_t> gChunksSeen{0};

// Samples per tile: the normal variates of one tile are kept dimension by dimension so that the
// product with the factor rows runs over samples in the inner loop.
constexpr int kTile = 256;
static_assert(kTile <= ChiSquareVariates::kPanel, "a tile's divisors are one panel of chi-square variates");
// Tiles are processed in groups of 16 samples (four vectors of four doubles).
constexpr int kGroup = 16;

// ---- random streams -------------------------------------------------------------------------------
// Each chunk draws from two streams of words (counter_stream.h) keyed by (seed, block, chunk):
// the main one, one word per normal variate and per uniform, and the one the rare rejections of
// the variates are finished from.

// The seed that continues the stream after `chunks` chunks drawn from `seed`: the first word of
// the generator under a key no chunk uses (block number 2^64 - 1), 31 bits.
std::int32_t continuedSeed(std::int32_t seed, std::uint64_t chunks) noexcept {
  Threefry::key_type key{};
  key.v[0] = static_cast<std::uint32_t>(seed);
  key.v[1] = std::numeric_limits<std::uint64_t>::max();
  key.v[2] = chunks;
  const Threefry::ctr_type counter{};
  const auto out = Threefry()(counter, key);
  return static_cast<std::int32_t>(out.v[0] >> 33);
}

// ---- the product of the factor rows with a tile of normal variates ------------------------------------
// Each sample's value u_r . Z is summed over j in increasing order, with separate multiply and
// add (never fused), so the vector and the plain build give the same bits.

typedef double Vec4 __attribute__((vector_size(32)));

// Vectors are read and written through memcpy (any alignment) and never passed by value, so no
// function's calling convention depends on the instruction set it is built for.
#define ZU_LOAD4(v, p) std::memcpy(&(v), (p), sizeof(Vec4))
#define ZU_STORE4(p, v) std::memcpy((p), &(v), sizeof(Vec4))

// out[s] = max_r (u_r . Z_s) (of |u_r . Z_s| when twoSided) for s < n (n rounded up to kGroup).
template <bool TwoSided>
__attribute__((always_inline)) inline void maxRowsBody(const double* F, int m, int c, const double* Z, int n,
                                                      double* out) noexcept {
  const double start = TwoSided ? 0.0 : -std::numeric_limits<double>::infinity();
  for (int s = 0; s < n; s += kGroup) {
    Vec4 b0 = {start, start, start, start};
    Vec4 b1 = b0, b2 = b0, b3 = b0;
    for (int r = 0; r < m; ++r) {
      const double* f = F + static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
      Vec4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
      for (int j = 0; j < c; ++j) {
        const double* z = Z + static_cast<std::size_t>(j) * kTile + s;
        const double fj = f[j];
        Vec4 z0, z1, z2, z3;
        ZU_LOAD4(z0, z);
        ZU_LOAD4(z1, z + 4);
        ZU_LOAD4(z2, z + 8);
        ZU_LOAD4(z3, z + 12);
        a0 += fj * z0;
        a1 += fj * z1;
        a2 += fj * z2;
        a3 += fj * z3;
      }
      if (TwoSided) {
        a0 = a0 < 0.0 ? -a0 : a0;
        a1 = a1 < 0.0 ? -a1 : a1;
        a2 = a2 < 0.0 ? -a2 : a2;
        a3 = a3 < 0.0 ? -a3 : a3;
      }
      b0 = a0 > b0 ? a0 : b0;
      b1 = a1 > b1 ? a1 : b1;
      b2 = a2 > b2 ? a2 : b2;
      b3 = a3 > b3 ? a3 : b3;
    }
    ZU_STORE4(out + s, b0);
    ZU_STORE4(out + s + 4, b1);
    ZU_STORE4(out + s + 8, b2);
    ZU_STORE4(out + s + 12, b3);
  }
}

// rows[r * stride + s] = u_r . Z_s for every row r and s < n (n rounded up to kGroup).
__attribute__((always_inline)) inline void allRowsBody(const double* F, int m, int c, const double* Z, int n,
                                                      double* rows, int stride) noexcept {
  for (int s = 0; s < n; s += kGroup) {
    for (int r = 0; r < m; ++r) {
      const double* f = F + static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
      Vec4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
      for (int j = 0; j < c; ++j) {
        const double* z = Z + static_cast<std::size_t>(j) * kTile + s;
        const double fj = f[j];
        Vec4 z0, z1, z2, z3;
        ZU_LOAD4(z0, z);
        ZU_LOAD4(z1, z + 4);
        ZU_LOAD4(z2, z + 8);
        ZU_LOAD4(z3, z + 12);
        a0 += fj * z0;
        a1 += fj * z1;
        a2 += fj * z2;
        a3 += fj * z3;
      }
      double* o = rows + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride) + s;
      ZU_STORE4(o, a0);
      ZU_STORE4(o + 4, a1);
      ZU_STORE4(o + 8, a2);
      ZU_STORE4(o + 12, a3);
    }
  }
}

// All pairs in their factored form: out[s] = max over pairs i < j (in enumeration order) of
// (y_i - y_j) / |a_i - a_j| (absolute value when twoSided), y = A Z the vectors of the means.
template <bool TwoSided>
__attribute__((always_inline)) inline void pairMaxBody(const double* y, int k, const double* inverse, int n,
                                                      double* out) noexcept {
  const double start = TwoSided ? 0.0 : -std::numeric_limits<double>::infinity();
  for (int s = 0; s < n; s += kGroup) {
    Vec4 b0 = {start, start, start, start};
    Vec4 b1 = b0, b2 = b0, b3 = b0;
    const double* w = inverse;
    for (int i = 0; i + 1 < k; ++i) {
      const double* yi = y + static_cast<std::size_t>(i) * kTile + s;
      Vec4 i0, i1, i2, i3;
      ZU_LOAD4(i0, yi);
      ZU_LOAD4(i1, yi + 4);
      ZU_LOAD4(i2, yi + 8);
      ZU_LOAD4(i3, yi + 12);
      for (int j = i + 1; j < k; ++j) {
        const double* yj = y + static_cast<std::size_t>(j) * kTile + s;
        const double v = *w++;
        Vec4 a0, a1, a2, a3;
        ZU_LOAD4(a0, yj);
        ZU_LOAD4(a1, yj + 4);
        ZU_LOAD4(a2, yj + 8);
        ZU_LOAD4(a3, yj + 12);
        a0 = (i0 - a0) * v;
        a1 = (i1 - a1) * v;
        a2 = (i2 - a2) * v;
        a3 = (i3 - a3) * v;
        if (TwoSided) {
          a0 = a0 < 0.0 ? -a0 : a0;
          a1 = a1 < 0.0 ? -a1 : a1;
          a2 = a2 < 0.0 ? -a2 : a2;
          a3 = a3 < 0.0 ? -a3 : a3;
        }
        b0 = a0 > b0 ? a0 : b0;
        b1 = a1 > b1 ? a1 : b1;
        b2 = a2 > b2 ? a2 : b2;
        b3 = a3 > b3 ? a3 : b3;
      }
    }
    ZU_STORE4(out + s, b0);
    ZU_STORE4(out + s + 4, b1);
    ZU_STORE4(out + s + 8, b2);
    ZU_STORE4(out + s + 12, b3);
  }
}

__attribute__((target("avx2"))) void pairMaxTwoSidedAvx2(const double* y, int k, const double* inverse, int n,
                                                         double* out) noexcept {
  pairMaxBody<true>(y, k, inverse, n, out);
}
__attribute__((target("avx2"))) void pairMaxOneSidedAvx2(const double* y, int k, const double* inverse, int n,
                                                         double* out) noexcept {
  pairMaxBody<false>(y, k, inverse, n, out);
}
void pairMaxTwoSidedPlain(const double* y, int k, const double* inverse, int n, double* out) noexcept {
  pairMaxBody<true>(y, k, inverse, n, out);
}
void pairMaxOneSidedPlain(const double* y, int k, const double* inverse, int n, double* out) noexcept {
  pairMaxBody<false>(y, k, inverse, n, out);
}

__attribute__((target("avx2"))) void maxRowsTwoSidedAvx2(const double* F, int m, int c, const double* Z, int n,
                                                         double* out) noexcept {
  maxRowsBody<true>(F, m, c, Z, n, out);
}
__attribute__((target("avx2"))) void maxRowsOneSidedAvx2(const double* F, int m, int c, const double* Z, int n,
                                                         double* out) noexcept {
  maxRowsBody<false>(F, m, c, Z, n, out);
}
__attribute__((target("avx2"))) void allRowsAvx2(const double* F, int m, int c, const double* Z, int n, double* rows,
                                                 int stride) noexcept {
  allRowsBody(F, m, c, Z, n, rows, stride);
}
void maxRowsTwoSidedPlain(const double* F, int m, int c, const double* Z, int n, double* out) noexcept {
  maxRowsBody<true>(F, m, c, Z, n, out);
}
void maxRowsOneSidedPlain(const double* F, int m, int c, const double* Z, int n, double* out) noexcept {
  maxRowsBody<false>(F, m, c, Z, n, out);
}
void allRowsPlain(const double* F, int m, int c, const double* Z, int n, double* rows, int stride) noexcept {
  allRowsBody(F, m, c, Z, n, rows, stride);
}

using MaxRows = void (*)(const double*, int, int, const double*, int, double*) noexcept;
using AllRows = void (*)(const double*, int, int, const double*, int, double*, int) noexcept;
using PairMax = void (*)(const double*, int, const double*, int, double*) noexcept;

// The rows of all pairs of k means, u_ij = (a_i - a_j)/|a_i - a_j|, in their factored form: the
// k vectors a_i (k x c) and the reciprocal lengths. With it a sample costs k c products and
// k(k-1)/2 differences instead of k(k-1)/2 c products.
struct PairForm {
  int k = 0;
  double* vectors = nullptr;
  double* inverse = nullptr;
};

// Rebuilds the factored form from the unit rows of all pairs (i, j), i < j, in enumeration order:
// a_0 = 0, a_1 = -u_01, and for j >= 2, a_j = -r u_0j with r > 0 from the triangle (0, 1, j):
// s u_1j = r u_0j - u_01 (least squares in r and s). Every row must then be reproduced to 1e-10
// (the rows are unit vectors); false when they are not -- rows that are not the differences of k
// vectors, a degenerate triangle -- and the rows are used as they are.
bool rebuildPairs(const double* U, int k, int c, PairForm& form) noexcept {
  auto row = [&](int i, int j) {
    const std::size_t index = static_cast<std::size_t>(i) * static_cast<std::size_t>(k) -
                              static_cast<std::size_t>(i) * static_cast<std::size_t>(i + 1) / 2 +
                              static_cast<std::size_t>(j - i - 1);
    return U + index * static_cast<std::size_t>(c);
  };
  auto dot = [&](const double* a, const double* b) {
    double sum = 0.0;
    for (int l = 0; l < c; ++l) sum += a[l] * b[l];
    return sum;
  };
  double* A = form.vectors;
  for (int l = 0; l < c; ++l) {
    A[l] = 0.0;
    A[c + l] = -row(0, 1)[l];
  }
  const double* u01 = row(0, 1);
  for (int j = 2; j < k; ++j) {
    const double* u0j = row(0, j);
    const double* u1j = row(1, j);
    const double d = dot(u0j, u1j);
    const double det = 1.0 - d * d;
    if (!(det > 1e-8)) return false;
    const double b1 = dot(u0j, u01);
    const double b2 = -dot(u1j, u01);
    const double r = (b1 + d * b2) / det;
    const double s = (d * b1 + b2) / det;
    if (!(r > 0.0) || !(s > 0.0)) return false;
    for (int l = 0; l < c; ++l) A[static_cast<std::size_t>(j) * c + l] = -r * u0j[l];
  }
  std::size_t at = 0;
  for (int i = 0; i + 1 < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      const double* ai = A + static_cast<std::size_t>(i) * c;
      const double* aj = A + static_cast<std::size_t>(j) * c;
      double sum = 0.0;
      for (int l = 0; l < c; ++l) sum += (ai[l] - aj[l]) * (ai[l] - aj[l]);
      const double length = std::sqrt(sum);
      if (!(length > 0.0)) return false;
      const double* u = row(i, j);
      for (int l = 0; l < c; ++l) {
        if (!(std::fabs((ai[l] - aj[l]) / length - u[l]) <= 1e-10)) return false;
      }
      form.inverse[at++] = 1.0 / length;
    }
  }
  form.k = k;
  return true;
}

bool haveAvx2() noexcept {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  return avx2;
}

// ---- the plan of a task -----------------------------------------------------------------------------

using Wide = unsigned __int128;

// Per-thread scratch and counts.
struct Slot {
  double* z;            // c x kTile normal variates
  double* divisor;      // (distinct + 1) x kTile: 1/s per degrees-of-freedom class; the last class is the common one
  double* uniform;      // kTile
  double* maxima;       // kTile
  double* companions;   // kTile
  double* rows;         // m x kTile when every statistic is needed
  double* means;        // k x kTile: A Z for the factored form of all pairs
  std::int64_t* low;    // histogram of maxima (companion <= Xc with the control variate)
  std::int64_t* high;   // histogram of maxima with companion > Xc
  std::int64_t* companionsBelow;  // one count
  std::int64_t* reached;  // per position: samples with a member at or beyond the statistic
  Wide* members;          // per position: members reaching it, summed
  Wide* squares;          // per position: their number squared, summed
};

struct Plan {
  ZuSimulationTask* task;
  const WorkerServices* services;
  int m;
  int c;
  bool twoSided;
  bool finiteNu;
  double nu;
  // Per-comparison degrees of freedom: the distinct finite values, each comparison's class
  // (-1: infinite), and the class of the common value (-1: infinite).
  bool perComparison;
  int distinct;
  double* distinctNu;
  int* dfClass;
  int commonClass;
  // Rows: the distinct values q in increasing order (|q| two-sided) and each row's place.
  int sorted;
  double* sortedQ;
  int* rowPlace;
  // Control variate.
  bool controlVariate;
  double xc;
  // Step-down positions: each position's statistic and its members' comparisons.
  int positions;
  double* positionX;
  std::int64_t* memberStart;  // positions + 1
  std::int32_t* memberList;
  bool allRows;
  MaxRows maxRows;
  AllRows allRowsKernel;
  FillWords fillWords;
  VariatePath variatePath;
  PairMax pairMax;
  PairForm pairs;         // the comparisons' rows, when all pairs factor (pairs.k > 0)
  PairForm controlPairs;  // the control variate's rows likewise
  int slots;
  Slot* slot;
  // What the items write that is read after a batch (WorkerServices::declareOutputs): the block's
  // maxima and companions, then each slot's counts.
  WorkerOutput* outputs;
  int outputCount;
  // The block being drawn.
  std::int64_t block;
  std::int64_t blockSamples;
  double* maximaOut;
  double* companionsOut;
};

// A raised invalid operation: the hook's way of faulting a worker thread.
void raiseInvalidOperation() noexcept {
  feenableexcept(FE_INVALID);
  volatile double zero = 0.0;
  volatile double result = zero / zero;
  (void)result;
}

using InversePolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
    boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>,
    boost::math::policies::promote_double<false>>;

// 1/s = sqrt(nu / X) with X the chi-square quantile of u; X kept positive.
double inverseDivisor(double nu, double u) noexcept {
  double x = 2.0 * boost::math::gamma_p_inv(nu / 2.0, u, InversePolicy());
  if (!(x >= std::numeric_limits<double>::min())) x = std::numeric_limits<double>::min();
  return std::sqrt(nu / x);
}

// The number of the n increasing values a[] below x (std::lower_bound without branches on the
// data: the comparisons of a sample's maximum with the rows are not predictable).
inline std::int64_t placeOf(const double* a, std::int64_t n, double x) noexcept {
  std::int64_t base = 0;
  while (n > 1) {
    const std::int64_t half = n / 2;
    base = a[base + half] < x ? base + half : base;
    n -= half;
  }
  return base + (n == 1 && a[base] < x ? 1 : 0);
}

// Counts one sample's maximum (and companion) into the slot's histograms.
inline void countSample(const Plan& p, Slot& s, double maximum, double companion) noexcept {
  const std::int64_t place = placeOf(p.sortedQ, p.sorted, maximum);
  if (p.controlVariate && companion > p.xc) {
    ++s.high[place];
  } else {
    ++s.low[place];
    if (p.controlVariate) ++*s.companionsBelow;
  }
}

// The maximum of each sample of a tile over the rows F (or their factored form).
inline void tileMaxima(const Plan& p, const PairForm& form, const double* F, Slot& s, int padded,
                       double* out) noexcept {
  if (form.k > 0) {
    p.allRowsKernel(form.vectors, form.k, p.c, s.z, padded, s.means, kTile);
    p.pairMax(s.means, form.k, form.inverse, padded, out);
  } else {
    p.maxRows(F, p.m, p.c, s.z, padded, out);
  }
}

// The variates of n samples of a tile: the normals a dimension at a time (Z_j of the n samples
// from the next n words), then each sample's divisor 1/s (or, with per-comparison degrees of
// freedom, the uniform its quantiles are taken at).
void drawTile(const Plan& p, Slot& s, CounterStream& engine, CounterStream& extra,
              const ChiSquareVariates& chiSquare, int n) noexcept {
  for (int j = 0; j < p.c; ++j) normalVariates(p.variatePath, engine, extra, s.z + static_cast<std::size_t>(j) * kTile, n);
  if (p.perComparison) {
    for (int i = 0; i < n; ++i) s.uniform[i] = engine.uniformOpen();
  } else if (p.finiteNu) {
    chiSquare.inverseRoots(p.variatePath, engine, extra, s.divisor, n);
  } else {
    for (int i = 0; i < n; ++i) s.divisor[i] = 1.0;
  }
}

// One chunk of the current block: draws its samples, stores their maxima and counts them.
void runChunk(void* argument, std::int64_t chunk, int slotIndex) {
  Plan& p = *static_cast<Plan*>(argument);
  const std::int64_t nth = gFaultNth.load();
  if (nth > 0 && gChunksSeen.fetch_add(1) + 1 == nth) raiseInvalidOperation();
  Slot& s = p.slot[slotIndex];
  const std::int64_t first = chunk * kChunkSamples;
  const std::int64_t count = std::min<std::int64_t>(kChunkSamples, p.blockSamples - first);
  CounterStream engine(p.task->seed, p.block, chunk, p.fillWords);
  CounterStream extra(p.task->seed, p.block, chunk, p.fillWords, 1);
  const ChiSquareVariates chiSquare(p.finiteNu ? p.nu : 2.0);
  const int m = p.m;
  const int c = p.c;
  const int common = p.perComparison ? p.distinct : 0;  // the divisor row of the common value
  for (std::int64_t t0 = 0; t0 < count; t0 += kTile) {
    const int n = static_cast<int>(std::min<std::int64_t>(kTile, count - t0));
    const int padded = (n + kGroup - 1) / kGroup * kGroup;
    drawTile(p, s, engine, extra, chiSquare, n);
    for (int j = 0; j < c; ++j) {
      for (int i = n; i < padded; ++i) s.z[static_cast<std::size_t>(j) * kTile + i] = 0.0;
    }
    if (p.perComparison) {
      for (int d = 0; d <= p.distinct; ++d) {
        double* row = s.divisor + static_cast<std::size_t>(d) * kTile;
        const int cls = d < p.distinct ? d : p.commonClass;
        for (int i = 0; i < n; ++i) row[i] = cls < 0 ? 1.0 : inverseDivisor(p.distinctNu[cls], s.uniform[i]);
      }
    }
    const double* commonDivisor = s.divisor + static_cast<std::size_t>(common) * kTile;
    if (!p.allRows) {
      tileMaxima(p, p.pairs, p.task->factors, s, padded, s.maxima);
      for (int i = 0; i < n; ++i) s.maxima[i] *= commonDivisor[i];
    } else {
      p.allRowsKernel(p.task->factors, m, c, s.z, padded, s.rows, kTile);
      for (int r = 0; r < m; ++r) {
        double* row = s.rows + static_cast<std::size_t>(r) * kTile;
        const double* divisor = commonDivisor;
        if (p.perComparison) {
          const int cls = p.dfClass[r];
          divisor = cls < 0 ? nullptr : s.divisor + static_cast<std::size_t>(cls) * kTile;
        }
        for (int i = 0; i < n; ++i) {
          const double t = divisor != nullptr ? row[i] * divisor[i] : row[i];
          row[i] = p.twoSided ? std::fabs(t) : t;
        }
      }
      for (int i = 0; i < n; ++i) {
        double best = p.twoSided ? 0.0 : -std::numeric_limits<double>::infinity();
        for (int r = 0; r < m; ++r) best = std::max(best, s.rows[static_cast<std::size_t>(r) * kTile + i]);
        s.maxima[i] = best;
      }
      for (int l = 0; l < p.positions; ++l) {
        const double x = p.positionX[l];
        if (std::isnan(x)) continue;
        const std::int32_t* member = p.memberList + p.memberStart[l];
        const std::int64_t members = p.memberStart[l + 1] - p.memberStart[l];
        for (int i = 0; i < n; ++i) {
          std::int64_t reaching = 0;
          for (std::int64_t q = 0; q < members; ++q) {
            reaching += s.rows[static_cast<std::size_t>(member[q]) * kTile + i] >= x ? 1 : 0;
          }
          if (reaching > 0) {
            ++s.reached[l];
            s.members[l] += static_cast<Wide>(reaching);
            s.squares[l] += static_cast<Wide>(reaching) * static_cast<Wide>(reaching);
          }
        }
      }
    }
    if (p.controlVariate) {
      tileMaxima(p, p.controlPairs, p.task->controlFactors, s, padded, s.companions);
      for (int i = 0; i < n; ++i) s.companions[i] *= commonDivisor[i];
    }
    double* out = p.maximaOut + first + t0;
    for (int i = 0; i < n; ++i) {
      out[i] = s.maxima[i];
      countSample(p, s, s.maxima[i], p.controlVariate ? s.companions[i] : 0.0);
    }
    if (p.controlVariate) std::memcpy(p.companionsOut + first + t0, s.companions, static_cast<std::size_t>(n) * sizeof(double));
  }
  p.services->samplesDone(p.services->context, static_cast<std::uint64_t>(count));
}

// ---- set-up and the blocks ---------------------------------------------------------------------------

template <class T>
T* take(ZuPool* pool, std::int64_t count) noexcept {
  if (count < 0) return nullptr;
  const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 1;
  if (n > std::numeric_limits<std::uint64_t>::max() / sizeof(T) / 2) return nullptr;
  return static_cast<T*>(pool->PoolAlloc(pool, n * sizeof(T), kZuAllocZeroFill));
}

// A thread's own scratch: whole cache lines that no other allocation touches, so that one
// thread's writes never invalidate another's lines (sharing them cost 20 % of the run's time
// with two threads).
constexpr std::uint64_t kLine = 64;
template <class T>
T* takeOwn(ZuPool* pool, std::int64_t count) noexcept {
  if (count < 0) return nullptr;
  const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 1;
  if (n > std::numeric_limits<std::uint64_t>::max() / sizeof(T) / 4) return nullptr;
  auto* block = static_cast<unsigned char*>(pool->PoolAlloc(pool, n * sizeof(T) + 2 * kLine, kZuAllocZeroFill));
  if (block == nullptr) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  return reinterpret_cast<T*>(block + ((kLine - address % kLine) % kLine));
}

bool infiniteDf(double nu) noexcept { return std::isnan(nu) || !(nu <= 2147483647.0); }

// Whether the task can be read: every count in range and every array it promises present.
bool readable(const ZuSimulationTask& t) noexcept {
  if (t.comparisonCount < 1 || t.columns < 1 || t.factors == nullptr) return false;
  if (t.blockSize < 1 || t.blockCount < 1 || t.maxima == nullptr || t.result == nullptr) return false;
  const std::uint64_t b = static_cast<std::uint64_t>(t.blockSize);
  const std::uint64_t before = b * static_cast<std::uint64_t>(t.blockCount - 1);
  if (t.totalSamples <= before || t.totalSamples - before > b) return false;
  if (!(t.alpha > 0.0 && t.alpha < 1.0)) return false;
  if (t.rowCount < 0 || (t.rowCount > 0 && (t.rowValues == nullptr || t.result->rows == nullptr ||
                                            t.result->rowCount < t.rowCount))) {
    return false;
  }
  if (t.controlCount != 0 && (t.controlCount != t.comparisonCount || t.controlFactors == nullptr ||
                              t.companion == nullptr || !std::isfinite(t.controlCritical))) {
    return false;
  }
  if (t.dfCount != 0 && (t.dfCount != t.comparisonCount || t.comparisonDf == nullptr)) return false;
  if (t.positionCount < 0) return false;
  if (t.positionCount > 0) {
    if (t.membership == nullptr || t.comparisonOfStep == nullptr || t.positionStatistics == nullptr ||
        t.stepDownRecord == nullptr) {
      return false;
    }
    double* sums[3];
    std::memcpy(sums, static_cast<const char*>(t.stepDownRecord) + kZuStepDownSumsOffset, sizeof sums);
    if (sums[0] == nullptr || sums[1] == nullptr || sums[2] == nullptr) return false;
  }
  return true;
}

// Lays out the plan and its scratch; false when memory runs out.
bool preparePlan(Plan& p, ZuSimulationTask* t, ZuPool* pool, const WorkerServices* services) noexcept {
  p.task = t;
  p.services = services;
  p.m = t->comparisonCount;
  p.c = t->columns;
  p.twoSided = t->sidedness == 'B';
  p.finiteNu = !infiniteDf(t->df);
  p.nu = t->df;
  // Degrees-of-freedom classes.
  p.perComparison = t->dfCount > 0;
  p.distinct = 0;
  p.commonClass = -1;
  if (p.perComparison) {
    p.distinctNu = take<double>(pool, p.m + 1);
    p.dfClass = take<int>(pool, p.m);
    if (p.distinctNu == nullptr || p.dfClass == nullptr) return false;
    auto classOf = [&](double nu) {
      if (infiniteDf(nu)) return -1;
      for (int d = 0; d < p.distinct; ++d) {
        if (p.distinctNu[d] == nu) return d;
      }
      p.distinctNu[p.distinct] = nu;
      return p.distinct++;
    };
    for (int r = 0; r < p.m; ++r) {
      // A missing entry is infinite; an entry <= 0 takes the common value.
      const double nu = t->comparisonDf[r];
      p.dfClass[r] = classOf(!std::isnan(nu) && nu <= 0.0 ? t->df : nu);
    }
    p.commonClass = classOf(t->df);
  }
  // Rows.
  p.sortedQ = take<double>(pool, t->rowCount);
  p.rowPlace = take<int>(pool, t->rowCount);
  if (p.sortedQ == nullptr || p.rowPlace == nullptr) return false;
  p.sorted = 0;
  for (int r = 0; r < t->rowCount; ++r) {
    const double q = t->rowValues[r];
    if (!std::isnan(q)) p.sortedQ[p.sorted++] = p.twoSided ? std::fabs(q) : q;
  }
  std::sort(p.sortedQ, p.sortedQ + p.sorted);
  p.sorted = static_cast<int>(std::unique(p.sortedQ, p.sortedQ + p.sorted) - p.sortedQ);
  for (int r = 0; r < t->rowCount; ++r) {
    const double q = t->rowValues[r];
    p.rowPlace[r] = std::isnan(q) ? -1
                                  : static_cast<int>(std::lower_bound(p.sortedQ, p.sortedQ + p.sorted,
                                                                      p.twoSided ? std::fabs(q) : q) -
                                                     p.sortedQ);
  }
  p.controlVariate = t->controlCount > 0;
  p.xc = t->controlCritical;
  // Step-down positions and their members' comparisons.
  p.positions = t->positionCount;
  if (p.positions > 0) {
    p.positionX = take<double>(pool, p.positions);
    p.memberStart = take<std::int64_t>(pool, static_cast<std::int64_t>(p.positions) + 1);
    if (p.positionX == nullptr || p.memberStart == nullptr) return false;
    std::int64_t total = 0;
    for (int l = 0; l < p.positions; ++l) {
      p.memberStart[l] = total;
      for (int s = 0; s < p.m; ++s) total += t->membership[static_cast<std::size_t>(l) * p.m + s] != 0 ? 1 : 0;
    }
    p.memberStart[p.positions] = total;
    p.memberList = take<std::int32_t>(pool, total);
    if (p.memberList == nullptr) return false;
    std::int64_t at = 0;
    for (int l = 0; l < p.positions; ++l) {
      const double x = t->positionStatistics[l];
      p.positionX[l] = p.twoSided && !std::isnan(x) ? std::fabs(x) : x;
      for (int s = 0; s < p.m; ++s) {
        if (t->membership[static_cast<std::size_t>(l) * p.m + s] == 0) continue;
        const std::int32_t comparison = t->comparisonOfStep[s];
        p.memberList[at++] = comparison >= 0 && comparison < p.m ? comparison : 0;
      }
    }
  }
  p.allRows = p.perComparison || p.positions > 0;
  const bool avx2 = haveAvx2();
  p.maxRows = p.twoSided ? (avx2 ? maxRowsTwoSidedAvx2 : maxRowsTwoSidedPlain)
                         : (avx2 ? maxRowsOneSidedAvx2 : maxRowsOneSidedPlain);
  p.allRowsKernel = avx2 ? allRowsAvx2 : allRowsPlain;
  p.fillWords = chooseFillWords();
  p.variatePath = fastestVariatePath();
  p.pairMax = p.twoSided ? (avx2 ? pairMaxTwoSidedAvx2 : pairMaxTwoSidedPlain)
                         : (avx2 ? pairMaxOneSidedAvx2 : pairMaxOneSidedPlain);
  // All pairs of k means (every pair, k columns, k >= 3): the factored form when the rows have it.
  std::int32_t k = 0;
  while (static_cast<std::int64_t>(k) * (k - 1) / 2 < p.m) ++k;
  if (t->comparisonType == zu::kTypeAllPairs && !p.allRows && k >= 3 &&
      static_cast<std::int64_t>(k) * (k - 1) / 2 == p.m && p.c == k) {
    for (int which = 0; which < (p.controlVariate ? 2 : 1); ++which) {
      PairForm& form = which == 0 ? p.pairs : p.controlPairs;
      form.vectors = take<double>(pool, static_cast<std::int64_t>(k) * p.c);
      form.inverse = take<double>(pool, p.m);
      if (form.vectors == nullptr || form.inverse == nullptr) return false;
      if (!rebuildPairs(which == 0 ? t->factors : t->controlFactors, k, p.c, form)) form.k = 0;
    }
  }
  // Per-thread scratch.
  p.slots = services->slots > 0 ? services->slots : 1;
  p.slot = take<Slot>(pool, p.slots);
  if (p.slot == nullptr) return false;
  const std::int64_t histogram = static_cast<std::int64_t>(p.sorted) + 1;
  for (int i = 0; i < p.slots; ++i) {
    Slot& s = p.slot[i];
    s.z = takeOwn<double>(pool, static_cast<std::int64_t>(p.c) * kTile);
    s.divisor = takeOwn<double>(pool, static_cast<std::int64_t>(p.distinct + 1) * kTile);
    s.uniform = takeOwn<double>(pool, kTile);
    s.maxima = takeOwn<double>(pool, kTile);
    s.companions = takeOwn<double>(pool, kTile);
    s.rows = p.allRows ? takeOwn<double>(pool, static_cast<std::int64_t>(p.m) * kTile) : nullptr;
    const int factored = std::max(p.pairs.k, p.controlPairs.k);
    s.means = factored > 0 ? takeOwn<double>(pool, static_cast<std::int64_t>(factored) * kTile) : nullptr;
    s.low = takeOwn<std::int64_t>(pool, histogram);
    s.high = takeOwn<std::int64_t>(pool, histogram);
    s.reached = takeOwn<std::int64_t>(pool, p.positions);
    s.members = takeOwn<Wide>(pool, p.positions);
    s.squares = takeOwn<Wide>(pool, p.positions);
    s.companionsBelow = takeOwn<std::int64_t>(pool, 1);
    if (s.z == nullptr || s.divisor == nullptr || s.uniform == nullptr || s.maxima == nullptr ||
        s.companions == nullptr || (p.allRows && s.rows == nullptr) ||
        (std::max(p.pairs.k, p.controlPairs.k) > 0 && s.means == nullptr) || s.low == nullptr || s.high == nullptr ||
        s.reached == nullptr || s.members == nullptr || s.squares == nullptr || s.companionsBelow == nullptr) {
      return false;
    }
  }
  constexpr int kSlotOutputs = 6;
  p.outputs = take<WorkerOutput>(pool, 2 + static_cast<std::int64_t>(kSlotOutputs) * p.slots);
  if (p.outputs == nullptr) return false;
  p.outputCount = 2;
  const auto bytes = [](std::int64_t count, std::size_t size) { return static_cast<std::uint64_t>(count) * size; };
  for (int i = 0; i < p.slots; ++i) {
    const Slot& s = p.slot[i];
    const WorkerOutput counts[kSlotOutputs] = {
        {s.low, bytes(histogram, sizeof(std::int64_t)), 0},
        {s.high, bytes(histogram, sizeof(std::int64_t)), 0},
        {s.reached, bytes(p.positions, sizeof(std::int64_t)), 0},
        {s.members, bytes(p.positions, sizeof(Wide)), 0},
        {s.squares, bytes(p.positions, sizeof(Wide)), 0},
        {s.companionsBelow, sizeof(std::int64_t), 0}};
    for (const WorkerOutput& o : counts) {
      if (o.bytes > 0) p.outputs[p.outputCount++] = o;
    }
  }
  return true;
}

// The k-th smallest (1-based) of n values, found in a copy.
// The k-th smallest of values[0, n) (k counted from 1, clamped to [1, n]), exactly; copy has room
// for n values. A block holds millions of maxima and this runs on one thread between parallel
// blocks, so it avoids selecting in a full copy: every 64th value brackets the k-th smallest
// (the ranks k/64 -+ 8 binomial standard deviations + 2 of the subsample), one pass counts the
// values below the bracket and keeps those inside it, and the selection runs on those few. If
// the bracket misses the k-th smallest (it practically never does), the full selection is made.
double orderStatistic(const double* values, std::int64_t n, std::int64_t k, double* copy) noexcept {
  k = std::clamp<std::int64_t>(k, 1, n);
  constexpr std::int64_t kStep = 64;
  if (n >= 256 * kStep) {
    const std::int64_t m = n / kStep;
    for (std::int64_t i = 0; i < m; ++i) copy[i] = values[i * kStep];
    const double q = static_cast<double>(k) / static_cast<double>(n);
    const double spread = 8.0 * std::sqrt(static_cast<double>(m) * q * (1.0 - q)) + 2.0;
    const double centre = static_cast<double>(k) / static_cast<double>(kStep);
    const auto lowRank = static_cast<std::int64_t>(std::clamp(std::floor(centre - spread), 0.0, static_cast<double>(m - 1)));
    const auto highRank = static_cast<std::int64_t>(std::clamp(std::ceil(centre + spread), 0.0, static_cast<double>(m - 1)));
    std::nth_element(copy, copy + lowRank, copy + m);
    const double low = copy[lowRank];
    std::nth_element(copy + lowRank, copy + highRank, copy + m);
    const double high = copy[highRank];
    std::int64_t below = 0;
    std::int64_t kept = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      const double v = values[i];
      below += v < low ? 1 : 0;
      copy[kept] = v;
      kept += static_cast<std::int64_t>((v >= low) & (v <= high));  // no branch: most values fall outside
    }
    if (below < k && k <= below + kept) {
      std::nth_element(copy, copy + (k - 1 - below), copy + kept);
      return copy[k - 1 - below];
    }
  }
  std::memcpy(copy, values, static_cast<std::size_t>(n) * sizeof(double));
  std::nth_element(copy, copy + (k - 1), copy + n);
  return copy[k - 1];
}

std::uint32_t runTask(WorkerExtension* /*worker*/, ZuSimulationTask* task, ZuPool* pool,
                      const WorkerServices* services) {
  if (task == nullptr || pool == nullptr || services == nullptr || services->parallelFor == nullptr) {
    return status::kInvalidArgument;
  }
  ZuSimulationTask& t = *task;
  if (!readable(t)) return status::kInvalidArgument;
  Plan p{};
  if (!preparePlan(p, task, pool, services)) return status::kOutOfMemory;

  const std::int64_t b = t.blockSize;
  const std::int64_t blocks = t.blockCount;
  const std::int64_t total = static_cast<std::int64_t>(t.totalSamples);
  // Blocks after the first are drawn into scratch; order statistics are found in a copy.
  const std::int64_t firstBlock = blocks > 1 ? b : total;
  double* scratch = blocks > 1 ? take<double>(pool, b) : nullptr;
  double* scratchCompanions = blocks > 1 && p.controlVariate ? take<double>(pool, b) : nullptr;
  double* copy = take<double>(pool, firstBlock);
  if ((blocks > 1 && scratch == nullptr) || (blocks > 1 && p.controlVariate && scratchCompanions == nullptr) ||
      copy == nullptr) {
    return status::kOutOfMemory;
  }
  std::uint64_t chunksDrawn = 0;
  double criticalSum = 0.0;
  for (std::int64_t block = 0; block < blocks; ++block) {
    p.block = block;
    p.blockSamples = block + 1 < blocks ? b : total - b * (blocks - 1);
    p.maximaOut = block == 0 ? t.maxima : scratch;
    p.companionsOut = block == 0 ? t.companion : scratchCompanions;
    const std::int64_t chunks = (p.blockSamples + kChunkSamples - 1) / kChunkSamples;
    if (services->declareOutputs != nullptr) {
      const std::uint64_t chunkBytes = kChunkSamples * sizeof(double);
      const std::uint64_t blockBytes = static_cast<std::uint64_t>(p.blockSamples) * sizeof(double);
      p.outputs[0] = WorkerOutput{p.maximaOut, blockBytes, chunkBytes};
      // Without the control variate the companions are not written: an empty output.
      p.outputs[1] = WorkerOutput{p.companionsOut, p.controlVariate ? blockBytes : 0, chunkBytes};
      const std::uint32_t declared = services->declareOutputs(services->context, p.outputs, p.outputCount);
      if (declared != 0) return declared;
    }
    const std::uint32_t failure = services->parallelFor(services->context, chunks, runChunk, &p);
    if (failure != 0) return failure;
    chunksDrawn += static_cast<std::uint64_t>(chunks);
    // The block's critical value.
    const std::int64_t n = p.blockSamples;
    std::int64_t rank = 0;
    if (p.controlVariate) {
      for (std::int64_t i = 0; i < n; ++i) rank += p.companionsOut[i] <= p.xc ? 1 : 0;
    } else {
      rank = static_cast<std::int64_t>((1.0 - t.alpha) * (static_cast<double>(n) + 1.0));
    }
    criticalSum += static_cast<double>(n) * orderStatistic(p.maximaOut, n, rank, copy);
  }
  const double critical = criticalSum / static_cast<double>(total);

  // Counts over all samples.
  const std::int64_t places = static_cast<std::int64_t>(p.sorted) + 1;
  std::int64_t* low = take<std::int64_t>(pool, places);
  std::int64_t* high = take<std::int64_t>(pool, places);
  if (low == nullptr || high == nullptr) return status::kOutOfMemory;
  std::int64_t companionsBelow = 0;
  for (int i = 0; i < p.slots; ++i) {
    for (std::int64_t q = 0; q < places; ++q) {
      low[q] += p.slot[i].low[q];
      high[q] += p.slot[i].high[q];
    }
    companionsBelow += *p.slot[i].companionsBelow;
  }
  // Running sums: low[q] = samples with maximum <= sortedQ[q] (and companion <= Xc with the
  // control variate), high[q] likewise with companion > Xc.
  for (std::int64_t q = 1; q < places; ++q) {
    low[q] += low[q - 1];
    high[q] += high[q - 1];
  }
  const double T = static_cast<double>(total);
  const double missing = zu::missingValue();
  for (int r = 0; r < t.rowCount; ++r) {
    ZuSimulationRow& row = t.result->rows[r];
    const int place = p.rowPlace[r];
    if (place < 0) {
      row.simulatedP = missing;
      row.variance = missing;
      continue;
    }
    const double below = static_cast<double>(low[place] + high[place]);
    if (!p.controlVariate) {
      const double P = below / T;
      row.simulatedP = P;
      row.variance = P * (1.0 - P) / T;
    } else {
      // D = 1[max <= q] - 1[companion <= Xc]: E D = (below - companionsBelow)/T and
      // E D^2 = (below + companionsBelow - 2 both)/T.
      const double both = static_cast<double>(low[place]);
      const double cY = static_cast<double>(companionsBelow);
      const double mean = (below - cY) / T;
      const double square = (below + cY - 2.0 * both) / T;
      row.simulatedP = std::clamp(1.0 - t.alpha + mean, 0.0, 1.0);
      row.variance = std::max(0.0, square - mean * mean) / T;
    }
  }

  // The critical value and the probability at it over the stored first block.
  t.result->criticalValue = critical;
  {
    std::int64_t atOrBelow = 0;
    std::int64_t companionsAtOrBelow = 0;
    for (std::int64_t i = 0; i < firstBlock; ++i) {
      atOrBelow += t.maxima[i] <= critical ? 1 : 0;
      if (p.controlVariate) companionsAtOrBelow += t.companion[i] <= p.xc ? 1 : 0;
    }
    const double n = static_cast<double>(firstBlock);
    t.result->computedP = p.controlVariate
                              ? std::clamp(1.0 - t.alpha + static_cast<double>(atOrBelow - companionsAtOrBelow) / n, 0.0, 1.0)
                              : static_cast<double>(atOrBelow) / n;
  }

  // Step-down sums.
  if (p.positions > 0) {
    double* sums[3];
    std::memcpy(sums, static_cast<const char*>(t.stepDownRecord) + kZuStepDownSumsOffset, sizeof sums);
    for (int l = 0; l < p.positions; ++l) {
      std::int64_t reached = 0;
      Wide members = 0;
      Wide squares = 0;
      for (int i = 0; i < p.slots; ++i) {
        reached += p.slot[i].reached[l];
        members += p.slot[i].members[l];
        squares += p.slot[i].squares[l];
      }
      sums[0][l] = static_cast<double>(reached);
      sums[1][l] = static_cast<double>(members);
      sums[2][l] = static_cast<double>(squares);
    }
  }
  t.seedAfter = continuedSeed(t.seed, chunksDrawn);
  return 0;
}

void releaseWorker(ZuExtension* worker) {
  if (worker == nullptr) return;
  delete reinterpret_cast<WorkerExtension*>(worker);
  --gLiveWorkers;
}

}  // namespace

ZuExtension* loadWorker() {
  auto* worker = new (std::nothrow) WorkerExtension{releaseWorker, runTask};
  if (worker != nullptr) ++gLiveWorkers;
  return reinterpret_cast<ZuExtension*>(worker);
}

std::int64_t liveWorkers() { return gLiveWorkers.load(); }

void failWorkerChunk(std::int64_t nth) {
  gChunksSeen = 0;
  gFaultNth = nth;
}

}  // namespace zuhost
