// Standard normal variates, a panel at a time. See normal_variates.h.
//
// Built with -ffp-contract=off (CMakeLists.txt): no multiplication and addition here may be fused,
// or the AVX2 and AVX-512 paths would round differently from the plain one.
#include "host/normal_variates.h"

#include <immintrin.h>

#include <boost/random/normal_distribution.hpp>
#include <cstring>

namespace zuhost {
namespace {

using Table = boost::random::detail::normal_table<double>;
using UnitNormal = boost::random::detail::unit_normal_distribution<double>;

constexpr std::uint64_t kExponentOfOne = 0x3FF0000000000000;  // the bits of 1.0
constexpr int kLayerMask = 127;

inline double fromBits(std::uint64_t bits) noexcept {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
inline std::uint64_t toBits(double d) noexcept {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The candidate of word w: its layer, and x = r x_layer with r = (bits 12..63) 2^-52 (1 + r is
// exact in the 52 bits of a mantissa, and so is the subtraction of 1).
inline int layerOf(std::uint64_t w) noexcept { return static_cast<int>((w >> 1) & kLayerMask); }
inline double candidateOf(std::uint64_t w, int layer) noexcept {
  return (fromBits((w >> 12) | kExponentOfOne) - 1.0) * Table::table_x[layer];
}
// x with the word's sign (bit 0 clear: negative), by the sign bit alone.
inline double signed_(double x, std::uint64_t w) noexcept { return fromBits(toBits(x) ^ ((~w & 1) << 63)); }

// The scalar steps of a word whose candidate fell outside its layer's rectangle: the tail beyond
// x_1 for the base layer, otherwise the wedge test of Boost.Random's ziggurat (the tangent and
// chord bounds, then the density), and when the wedge rejects, a whole new variate -- every
// further word from `extra`.
__attribute__((noinline)) double finish(std::uint64_t w, CounterStream& extra) noexcept {
  const double* const tableX = Table::table_x;
  const double* const tableY = Table::table_y;
  const int i = layerOf(w);
  const double x = candidateOf(w, i);
  if (i == 0) return signed_(UnitNormal().generate_tail(extra), w);
  const double y01 = boost::random::uniform_01<double>()(extra);
  const double y = tableY[i] + y01 * (tableY[i + 1] - tableY[i]);
  double aboveUpper;
  double aboveLower;
  if (tableX[i] >= 1) {  // convex, including the layer of the inflection
    aboveUpper = (tableX[i] - tableX[i + 1]) * y01 - (tableX[i] - x);
    aboveLower = y - (tableY[i] + (tableX[i] - x) * tableY[i] * tableX[i]);
  } else {  // concave
    aboveLower = (tableX[i] - tableX[i + 1]) * y01 - (tableX[i] - x);
    aboveUpper = y - (tableY[i] + (tableX[i] - x) * tableY[i] * tableX[i]);
  }
  if (aboveUpper < 0 && (aboveLower < 0 || y < UnitNormal::f(x))) return signed_(x, w);
  return UnitNormal()(extra);
}

// The fast path over words[0, n): out[i] = +-x for every word; the positions whose candidate is
// not below x_{i+1} are listed in `rejected` (increasing), and their number returned.
inline int panelScalar(const std::uint64_t* words, int from, int n, double* out, int* rejected, int count) noexcept {
  for (int i = from; i < n; ++i) {
    const std::uint64_t w = words[i];
    const int layer = layerOf(w);
    const double x = candidateOf(w, layer);
    out[i] = signed_(x, w);
    rejected[count] = i;
    count += x < Table::table_x[layer + 1] ? 0 : 1;
  }
  return count;
}

int panelPlain(const std::uint64_t* words, int n, double* out, int* rejected) noexcept {
  return panelScalar(words, 0, n, out, rejected, 0);
}

__attribute__((target("avx2"))) int panelAvx2(const std::uint64_t* words, int n, double* out, int* rejected) noexcept {
  const __m256i layerMask = _mm256_set1_epi64x(kLayerMask);
  const __m256i exponent = _mm256_set1_epi64x(static_cast<long long>(kExponentOfOne));
  const __m256i low = _mm256_set1_epi64x(1);
  const __m256d one = _mm256_set1_pd(1.0);
  int count = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i));
    const __m256i layer = _mm256_and_si256(_mm256_srli_epi64(w, 1), layerMask);
    const __m256d r = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(w, 12), exponent)), one);
    const __m256d edge = _mm256_i64gather_pd(Table::table_x, layer, 8);
    const __m256d next = _mm256_i64gather_pd(Table::table_x + 1, layer, 8);
    const __m256d x = _mm256_mul_pd(r, edge);
    const __m256i sign = _mm256_slli_epi64(_mm256_andnot_si256(w, low), 63);
    _mm256_storeu_pd(out + i, _mm256_castsi256_pd(_mm256_xor_si256(_mm256_castpd_si256(x), sign)));
    unsigned bad = ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(x, next, _CMP_LT_OQ))) & 15u;
    while (bad != 0) {
      rejected[count++] = i + __builtin_ctz(bad);
      bad &= bad - 1;
    }
  }
  return panelScalar(words, i, n, out, rejected, count);
}

// The AVX-512 path in GCC's vector types (which avoid the undefined-register idiom of the
// intrinsics). The table entries are loaded one by one into the vectors and the rejected
// positions packed without a branch: on this machine 2.6 ns per variate, words and finishing
// included, against 3.1 ns with two gathers a group (which the AVX2 path keeps).
typedef std::uint64_t Words8 __attribute__((vector_size(64)));
typedef double Doubles8 __attribute__((vector_size(64)));
typedef int Ints16 __attribute__((vector_size(64)));

__attribute__((target("avx512f"))) int panelAvx512(const std::uint64_t* words, int n, double* out,
                                                  int* rejected) noexcept {
  const Ints16 lanes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int count = 0;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    Words8 w;
    std::memcpy(&w, words + i, sizeof w);
    const Doubles8 r = reinterpret_cast<Doubles8>((w >> 12) | kExponentOfOne) - 1.0;
    const double* t = Table::table_x;
    const std::uint64_t* q = words + i;
    const int l0 = layerOf(q[0]), l1 = layerOf(q[1]), l2 = layerOf(q[2]), l3 = layerOf(q[3]);
    const int l4 = layerOf(q[4]), l5 = layerOf(q[5]), l6 = layerOf(q[6]), l7 = layerOf(q[7]);
    const Doubles8 edge = {t[l0], t[l1], t[l2], t[l3], t[l4], t[l5], t[l6], t[l7]};
    const Doubles8 nextV = {t[l0 + 1], t[l1 + 1], t[l2 + 1], t[l3 + 1], t[l4 + 1], t[l5 + 1], t[l6 + 1], t[l7 + 1]};
    const __m512d next = reinterpret_cast<__m512d>(nextV);
    const Doubles8 x = r * edge;
    const Words8 sign = (~w & 1) << 63;
    const Words8 result = reinterpret_cast<Words8>(x) ^ sign;
    std::memcpy(out + i, &result, sizeof result);
    // The rejected positions packed to the front without a branch (about one group in five has
    // one); eight are stored, count <= i <= n - 8 keeps them inside the caller's n.
    const unsigned bad = ~static_cast<unsigned>(_mm512_cmp_pd_mask(reinterpret_cast<__m512d>(x), next, _CMP_LT_OQ)) & 255u;
    const Ints16 positions = lanes + i;
    const Ints16 packed = reinterpret_cast<Ints16>(
        _mm512_maskz_compress_epi32(static_cast<__mmask16>(bad), reinterpret_cast<__m512i>(positions)));
    std::memcpy(rejected + count, &packed, 8 * sizeof(int));
    count += __builtin_popcount(bad);
  }
  return panelScalar(words, i, n, out, rejected, count);
}

using Panel = int (*)(const std::uint64_t*, int, double*, int*) noexcept;

}  // namespace

bool variatePathRuns(VariatePath path) noexcept {
  switch (path) {
    case VariatePath::kAvx512:
      return __builtin_cpu_supports("avx512f") != 0;
    case VariatePath::kAvx2:
      return __builtin_cpu_supports("avx2") != 0;
    case VariatePath::kPlain:
      return true;
  }
  return false;
}

VariatePath fastestVariatePath() noexcept {
  static const VariatePath fastest = variatePathRuns(VariatePath::kAvx512) ? VariatePath::kAvx512
                                     : variatePathRuns(VariatePath::kAvx2) ? VariatePath::kAvx2
                                                                           : VariatePath::kPlain;
  return fastest;
}

void normalVariates(VariatePath path, CounterStream& words, CounterStream& extra, double* out, int n) noexcept {
  const Panel panel = path == VariatePath::kAvx512 ? panelAvx512 : path == VariatePath::kAvx2 ? panelAvx2 : panelPlain;
  int rejected[4 * kWordBatch];
  int done = 0;
  while (done < n) {
    unsigned got = 0;
    const std::uint64_t* w = words.next(static_cast<unsigned>(n - done), got);
    double* o = out + done;
    const int count = panel(w, static_cast<int>(got), o, rejected);
    for (int q = 0; q < count; ++q) o[rejected[q]] = finish(w[rejected[q]], extra);
    done += static_cast<int>(got);
  }
}

double normalVariate(CounterStream& words, CounterStream& extra) noexcept {
  const std::uint64_t w = words();
  const int layer = layerOf(w);
  const double x = candidateOf(w, layer);
  return x < Table::table_x[layer + 1] ? signed_(x, w) : finish(w, extra);
}

}  // namespace zuhost
